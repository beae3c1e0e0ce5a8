#!/usr/bin/env bash
# Measures how much processor time the sample uses while it plays in a window at its normal
# 60 Hz pace: it runs the sample for a number of vblanks (default 600, ten seconds) on a virtual
# display and prints the process's CPU time per second of the run, in cores (user plus system
# time over wall time, start-up included).
#
#   scripts/sample_cpu.sh [vblanks] [raster thread counts...]
#
# With thread counts it measures once per MARLIX_RASTER_THREADS value; without, once at the
# default settings. The program's own variables (MARLIX_*) are passed through.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
ensure_packages

vblanks=${1:-600}
shift || true
build_dir="$repo_root/build"
cmake -S "$repo_root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build_dir" -j "$jobs" --target OmbrelNative_sample
program="$build_dir/sample/OmbrelNative"

# measure LABEL: one windowed run; prints wall seconds, CPU seconds and cores.
measure() {
    local times
    times=$(mktemp)
    # The program exits with status 4 at the vblank stop.
    MARLIX_WINDOW=1 MARLIX_WINDOW_HOLD=0 MARLIX_STOP_VBLANK="$vblanks" \
        xvfb-run -a bash -c 'TIMEFORMAT="%R %U %S"; { time "$1" >/dev/null 2>&1; } 2>"$2"' \
        measure "$program" "$times" || true
    read -r wall user system <"$times"
    rm -f "$times"
    awk -v label="$1" -v wall="$wall" -v user="$user" -v sys="$system" 'BEGIN {
        printf "%s: %.2f s wall, %.2f s CPU (%.2f user, %.2f system), %.3f cores\n",
               label, wall, user + sys, user, sys, (user + sys) / wall }'
}

if [ $# -eq 0 ]; then
    measure "default settings, $vblanks vblanks"
else
    for threads in "$@"; do
        MARLIX_RASTER_THREADS=$threads measure "$threads raster threads, $vblanks vblanks"
    done
fi
