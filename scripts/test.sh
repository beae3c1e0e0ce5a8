#!/usr/bin/env bash
# Builds the project twice (optimised, and with AddressSanitizer + UBSan) and runs every test
# in both builds, with the fuzz targets for a bounded time in between.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
ensure_packages

configure_and_build "$repo_root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir "$repo_root/build" -j "$jobs" --output-on-failure

"$repo_root/scripts/fuzz.sh"

configure_and_build "$repo_root/build-sanitize" -DCMAKE_BUILD_TYPE=Debug -DMARLIX_SANITIZE=ON \
    -DMARLIX_BUILD_BENCHMARKS=OFF
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$repo_root/build-sanitize" -j "$jobs" --output-on-failure
