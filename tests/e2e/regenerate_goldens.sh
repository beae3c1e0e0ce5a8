#!/usr/bin/env bash
# Rewrites the golden frames and the sound capture's hash of the sample's end-to-end tests from
# this build's runs. Look at the new frames (any viewer reads PPM) and listen to a capture
# (MARLIX_AUDIO_WAV) before committing them.
#   tests/e2e/regenerate_goldens.sh [build folder, default build]
set -euo pipefail
repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${1:-$repo_root/build}
cmake --build "$build" --target sample_headless_tests sample_window_tests sample_sound_tests
tests=$(find "$build/tests/e2e" -name sample_headless_tests -type f -perm -u+x | head -n 1)
MARLIX_E2E_REGENERATE=1 "$tests" --gtest_filter='SampleHeadless.FirstRun*:SampleHeadless.PadMoves*:SampleHeadless.TheBootMovie*'
sound=$(find "$build/tests/e2e" -name sample_sound_tests -type f -perm -u+x | head -n 1)
MARLIX_E2E_REGENERATE=1 "$sound" --gtest_filter='SampleSound.CaptureIsTheSame*:SampleSound.CrossAdds*'
git -C "$repo_root" status --short tests/e2e/golden
