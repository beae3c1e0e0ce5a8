#!/usr/bin/env bash
# Builds the project twice (optimised, and with AddressSanitizer + UBSan) and runs every test
# in both builds, with the fuzz targets for a bounded time in between; then builds the tests of
# the multi-threaded parts once more with ThreadSanitizer and runs them.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
ensure_packages

# The tests labelled "xvfb" open real windows: they run on a virtual display of their own, one
# at a time, since they share its pointer, keyboard and focus (a click sent to one test's window
# reaches whichever window lies under the pointer); the rest plainly.
run_tests() {
    ctest --test-dir "$1" -j "$jobs" --output-on-failure -LE xvfb
    xvfb-run -a ctest --test-dir "$1" -j 1 --output-on-failure -L xvfb
}

configure_and_build "$repo_root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_tests "$repo_root/build"

"$repo_root/scripts/fuzz.sh"

configure_and_build "$repo_root/build-sanitize" -DCMAKE_BUILD_TYPE=Debug -DMARLIX_SANITIZE=ON \
    -DMARLIX_BUILD_BENCHMARKS=OFF
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_tests "$repo_root/build-sanitize"

# ThreadSanitizer: only the test programs of code that runs on more than one host thread.
tsan_targets=(ge_core_tests ge_raster_tests texture_pack_tests)
cmake -S "$repo_root" -B "$repo_root/build-tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DMARLIX_TSAN=ON -DMARLIX_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$repo_root/build-tsan" -j "$jobs" --target "${tsan_targets[@]}"
for target in "${tsan_targets[@]}"; do
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
        "$(find "$repo_root/build-tsan/tests" -name "$target" -type f -perm -u+x | head -n 1)"
done
