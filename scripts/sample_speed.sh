#!/usr/bin/env bash
# Measures how fast the sample runs when nothing holds it back: headless, without the frame
# limiter, for a number of vblanks (default 1200), once with the software renderer and once with
# the GPU renderer (Vulkan, on the device the loader finds; VK_ICD_FILENAMES chooses one). For
# each it prints the vblanks per second of the whole run (start-up and the boot movie included)
# and the median of the speed report's windows of 120 vblanks, which leaves start-up out.
#
#   scripts/sample_speed.sh [vblanks] [runs]
#
# With runs above 1 each renderer is measured that many times, alternately, and every run is
# printed. The program's own variables (MARLIX_*) are passed through.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
ensure_packages

vblanks=${1:-1200}
runs=${2:-1}
build_dir="$repo_root/build"
cmake -S "$repo_root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build_dir" -j "$jobs" --target OmbrelNative_sample
program="$build_dir/sample/OmbrelNative"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '[Display]\nShowFPS = false\n' >"$work/software.ini"
printf '[Display]\nShowFPS = false\n[Rendering]\nBackend = DirectX12\nDX12GEColor = true\n' \
    >"$work/gpu.ini"

# measure RENDERER: one run; prints its whole-run and steady vblanks per second.
measure() {
    local times="$work/times" err="$work/err"
    # The program exits with status 4 at the vblank stop.
    MARLIX_CONFIG="$work/$1.ini" MARLIX_WINDOW=0 MARLIX_FRAME_LIMIT=0 \
        MARLIX_STOP_VBLANK="$vblanks" MARLIX_REALTIME_SPEED_DIAG=1 \
        MARLIX_REALTIME_SPEED_INTERVAL=120 \
        bash -c 'TIMEFORMAT="%R"; { time "$1" >"$2.out" 2>"$2"; } 2>"$3"' \
        measure "$program" "$err" "$times" || true
    local active
    active=$(sed -n 's/^GE backend active: *//p' "$err.out" | head -n 1)
    read -r wall <"$times"
    grep -o 'simulated_vblank_hz=[0-9.]*' "$err" | cut -d= -f2 | sort -n |
        awk -v label="$1" -v active="${active:-software}" -v wall="$wall" -v n="$vblanks" '
            { hz[NR] = $1 }
            END {
                steady = NR ? (NR % 2 ? hz[(NR + 1) / 2] : (hz[NR / 2] + hz[NR / 2 + 1]) / 2) : 0
                printf "%s (%s): %d vblanks in %.2f s, %.0f vblanks/s; steady %.0f vblanks/s\n",
                       label, active, n, wall, n / wall, steady }'
}

for ((i = 0; i < runs; ++i)); do
    measure software
    measure gpu
done
