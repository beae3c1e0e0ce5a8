// Cost of the per-vblank frame path, with no window and without the frame limiter's sleep.
//
// - BM_VblankWait: a guest thread of the kernel test fixture sets a framebuffer once and then
//   waits for the vblank start over and over; each wait is one pass through the frame path plus
//   the scheduler's jump of the virtual clock to the next boundary. The time per vblank is the
//   counter `seconds_per_vblank`.
// - BM_SampleRun: the sample program run to MARLIX_STOP_VBLANK=N in a child process, start-up
//   and shut-down included; `vblanks_per_second` is N over the wall time. The difference of two
//   N gives the rate without the start-up.
//
// MARLIX_FRAME_LIMIT=0 and MARLIX_WINDOW=0 are set for this process and the children unless the
// caller set them.
#include "platform/environment.h"
#include "runtime/dispatch/dispatch.h"
#include "tests/support/child_process.h"
#include "tests/support/kernel_fixture.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <filesystem>
#include <string>

namespace marlix {
namespace {

using test::import_call;
using test::KernelFixture;

constexpr const char* display = "sceDisplay";
constexpr u32 set_frame_buffer = 0x289D82FE;
constexpr u32 wait_vblank_start = 0x984C27E7;

void BM_VblankWait(benchmark::State& state) {
    KernelFixture fx;
    const u32 wait = fx.stub(display, wait_vblank_start);
    const u32 set_buffer = fx.stub(display, set_frame_buffer);
    const u64 batch = 60;
    u64 left = 0;
    const u32 wait_step = KernelFixture::main_entry + 4;
    fx.body(KernelFixture::main_entry,
            {[&](Runtime&, AllegrexContext& ctx) {
                 import_call(ctx, set_buffer, {0x04000000, 512, 3, 1});
             },
             [&](Runtime&, AllegrexContext& ctx) { import_call(ctx, wait); },
             [&](Runtime& rt, AllegrexContext& ctx) {
                 if (--left == 0) {
                     stop(rt, "batch done");
                     return;
                 }
                 ctx.pc = wait_step;
             }});
    bool first = true;
    for (auto _ : state) {
        left = batch;
        fx.run(first ? KernelFixture::main_entry : wait_step, 1'000'000'000);
        first = false;
        if (left != 0) {
            state.SkipWithError("the run stopped before the batch of vblanks was done");
            return;
        }
    }
    const double vblanks = static_cast<double>(state.iterations() * batch);
    state.counters["seconds_per_vblank"] =
        benchmark::Counter(vblanks, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["vblanks_per_second"] = benchmark::Counter(vblanks, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_VblankWait)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SampleRun(benchmark::State& state) {
    const std::filesystem::path program = MARLIX_SAMPLE_PROGRAM;
    if (!std::filesystem::exists(program)) {
        state.SkipWithError("the sample program is not built");
        return;
    }
    const std::string vblanks = std::to_string(state.range(0));
    for (auto _ : state) {
        test::ChildRun run;
        run.arguments = {program.string()};
        run.environment = {{"MARLIX_STOP_VBLANK", vblanks}};
        run.working_directory = program.parent_path();
        const test::ChildResult child = test::run_child(run);
        // The run ends with the runtime's stop status and the stop line.
        const std::string stop_line = "VBlank diagnostic stop at " + vblanks;
        if (child.out.find(stop_line) == std::string::npos &&
            child.err.find(stop_line) == std::string::npos) {
            state.SkipWithError(("the sample run failed: " + child.err.substr(0, 300)).c_str());
            return;
        }
    }
    state.counters["vblanks_per_second"] = benchmark::Counter(
        static_cast<double>(state.iterations() * state.range(0)), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SampleRun)
    ->ArgName("vblanks")
    ->Arg(60)
    ->Arg(600)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace marlix

int main(int argc, char** argv) {
    marlix::platform::set_environment_if_absent("MARLIX_FRAME_LIMIT", "0");
    marlix::platform::set_environment_if_absent("MARLIX_WINDOW", "0");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
