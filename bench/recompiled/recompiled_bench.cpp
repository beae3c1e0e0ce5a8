// The recompiler's speed on one CPU-bound guest program (sorting, CRC-32, hashing), run three
// ways: recompiled in the runtime, under qemu-mipsel (a whole process per run, start-up
// included), and the same C compiled for the host. After the benchmarks it prints the two
// ratios from the fastest run of each.
#include "runtime/dispatch/dispatch.h"
#include "tests/recompiler/runner/guest_runner.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

extern "C" void run_test(unsigned* out);

namespace marlix::bench_workload {
void register_generated_code(Runtime&);
}

namespace {

using Clock = std::chrono::steady_clock;

struct Best {
    double seconds = std::numeric_limits<double>::max();
    void add(Clock::duration d) {
        seconds = std::min(seconds, std::chrono::duration<double>(d).count());
    }
};

Best recompiled_best, native_best, qemu_best;
unsigned native_results[512];

void recompiled(benchmark::State& state) {
    marlix::test::GuestRunner runner(WORKLOAD_ELF, marlix::bench_workload::register_generated_code,
                                     {48, true, 4'000'000'000});
    for (auto _ : state) {
        const auto start = Clock::now();
        runner.run();
        recompiled_best.add(Clock::now() - start);
    }
    if (runner.runtime().stop_reason != "All PSP threads completed")
        state.SkipWithError(runner.runtime().stop_reason.c_str());
    const auto words = runner.words(runner.context().gpr[marlix::reg_v0], 4);
    run_test(native_results);
    if (!std::equal(words.begin(), words.end(), native_results))
        state.SkipWithError("results differ from the host's");
}

void native(benchmark::State& state) {
    for (auto _ : state) {
        const auto start = Clock::now();
        run_test(native_results);
        benchmark::DoNotOptimize(native_results);
        native_best.add(Clock::now() - start);
    }
}

void qemu(benchmark::State& state) {
    const std::string command =
        std::string("\"") + QEMU_MIPSEL + "\" \"" + WORKLOAD_LINUX + "\" > /dev/null";
    for (auto _ : state) {
        const auto start = Clock::now();
        if (std::system(command.c_str()) != 0) state.SkipWithError("qemu-mipsel failed");
        qemu_best.add(Clock::now() - start);
    }
}

} // namespace

BENCHMARK(recompiled)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(native)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(qemu)->Unit(benchmark::kMillisecond)->MinTime(1.0);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (recompiled_best.seconds < std::numeric_limits<double>::max() && native_best.seconds > 0)
        std::printf("recompiled / native: %.2f\n", recompiled_best.seconds / native_best.seconds);
    if (qemu_best.seconds < std::numeric_limits<double>::max() && recompiled_best.seconds > 0)
        std::printf("qemu-mipsel / recompiled: %.2f\n",
                    qemu_best.seconds / recompiled_best.seconds);
    return 0;
}
