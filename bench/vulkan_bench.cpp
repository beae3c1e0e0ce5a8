// The Vulkan GE's frame end on the CPU device: a game-shaped vblank of screen-space draws is
// batched, chosen, uploaded, recorded and submitted, and the previous frame is read back.
// "cpu" times the back end's work with the device idle before each frame, so no wait for the
// device is in it; "whole" adds the device's rendering and the wait for it. Each row also splits
// its time into counters: "readback_us" is the host copy of the previous frame out of the
// readback memory, "bloom_add_us" the bloom glow's copy and add on top of it (effects only), and
// "backend_us" the rest, the batching, uploads, recording and submit. Run at 480 x 272 and at
// four times that in each direction; the "effects" runs add bloom, FXAA and the colour grade
// (with sharpening and CAS) at 480 x 272.
//
// After its own rows the program runs `bench_ge`'s whole software frame at one and at eight
// raster threads, with the benchmark arguments given to it, so both GEs are measured under the
// same load.
#include "ge/prim/draw_state_snapshot.h"
#include "gpu/vulkan/draw_batches.h"
#include "gpu/vulkan/frame_end.h"
#include "gpu/vulkan/vulkan_ge_create.h"
#include "gpu/vulkan/vulkan_ge_shutdown.h"
#include "runtime/config/config.h"
#include "tests/support/child_process.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace marlix {
namespace {

// About the shape of the software GE benchmark's frame: a background quad, 480 scene
// triangles in 48 draws and 114 HUD sprites of two triangles each, one draw per sprite.
struct Scene {
    std::vector<GpuVertex> background, scene, sprites;
};

Scene make_scene() {
    Scene s;
    const auto quad = [](std::vector<GpuVertex>& out, float x0, float y0, float x1, float y1,
                         u32 colour) {
        const float xs[6] = {x0, x1, x0, x1, x1, x0}, ys[6] = {y0, y0, y1, y0, y1, y1};
        for (int i = 0; i < 6; ++i) {
            GpuVertex v;
            v.x = xs[i];
            v.y = ys[i];
            v.colour = colour;
            out.push_back(v);
        }
    };
    quad(s.background, 0, 0, 480, 272, 0xFF402010);
    for (int i = 0; i < 240; ++i)
        quad(s.scene, static_cast<float>(i % 20) * 24, static_cast<float>(i / 20) * 22,
             static_cast<float>(i % 20) * 24 + 24, static_cast<float>(i / 20) * 22 + 22,
             0xFF000000u | static_cast<u32>(i * 0x010305));
    for (int i = 0; i < 114; ++i)
        quad(s.sprites, static_cast<float>(i % 19) * 25, static_cast<float>(i / 19) * 40,
             static_cast<float>(i % 19) * 25 + 16, static_cast<float>(i / 19) * 40 + 16,
             0xC0FFFFFF);
    return s;
}

void submit_scene(VulkanGeState& state, const Scene& scene) {
    DrawStateSnapshot snapshot;
    snapshot.fb_address = 0x04000000;
    snapshot.fb_width = 512;
    snapshot.fb_format = 3;
    submit_screen_space(state, snapshot, scene.background.data(), scene.background.size());
    for (std::size_t i = 0; i < scene.scene.size(); i += 30)
        submit_screen_space(state, snapshot, scene.scene.data() + i, 30);
    snapshot.blend_enable = 1;
    snapshot.blend_src = 2; // source alpha
    snapshot.blend_dst = 3; // one minus source alpha
    for (std::size_t i = 0; i < scene.sprites.size(); i += 6)
        submit_screen_space(state, snapshot, scene.sprites.data() + i, 6);
}

// The post effects a player would switch on together, or none.
void set_effects(bool on) {
    RuntimeConfig& c = config();
    c.loaded = on;
    c.simulate_hdr.enabled = on;
    c.rendering.smaa = on;
    c.color_grading.enabled = on;
    c.rendering.sharpen = on ? 0.3f : 0.0f;
    c.cas.enabled = on;
}

// A frame's time split into the readback's host copy, the bloom add and the rest, summed over
// the run and reported per frame in microseconds.
struct Split {
    u64 total_ns = 0, readback_ns = 0, bloom_ns = 0;

    void add(std::chrono::steady_clock::duration frame, const VulkanGeState& state) {
        total_ns +=
            static_cast<u64>(std::chrono::duration_cast<std::chrono::nanoseconds>(frame).count());
        readback_ns += state.readback_copy_ns;
        bloom_ns += state.bloom_add_ns;
    }

    // A whole frame's rest holds the wait for the device, so it has no "backend_us".
    void report(benchmark::State& bench, bool whole) const {
        const auto per_frame = [](u64 ns) {
            return benchmark::Counter(static_cast<double>(ns) / 1e3,
                                      benchmark::Counter::kAvgIterations);
        };
        if (!whole) bench.counters["backend_us"] = per_frame(total_ns - readback_ns - bloom_ns);
        bench.counters["readback_us"] = per_frame(readback_ns);
        bench.counters["bloom_add_us"] = per_frame(bloom_ns);
    }
};

void frame_end(benchmark::State& bench, bool whole, bool effects = false) {
    const std::string scale = std::to_string(bench.range(0));
    const std::string width = std::to_string(480 * bench.range(0));
    const std::string height = std::to_string(272 * bench.range(0));
    setenv("MARLIX_INTERNAL_WIDTH", width.c_str(), 1);
    setenv("MARLIX_INTERNAL_HEIGHT", height.c_str(), 1);
    set_effects(effects);
    VulkanGeState state;
    std::string error;
    const bool made = vulkan_ge_create(state, error);
    set_effects(false);
    if (!made) {
        bench.SkipWithError(error.c_str());
        vulkan_ge_shutdown(state);
        return;
    }
    state.active = 1;
    const Scene scene = make_scene();
    u64 vblank = 0;
    Split split;
    for (auto _ : bench) {
        if (!whole) {
            bench.PauseTiming();
            vkQueueWaitIdle(state.queue);
            bench.ResumeTiming();
        }
        const auto start = std::chrono::steady_clock::now();
        submit_scene(state, scene);
        benchmark::DoNotOptimize(end_vulkan_frame(state, ++vblank));
        split.add(std::chrono::steady_clock::now() - start, state);
    }
    split.report(bench, whole);
    bench.SetLabel(width + "x" + height);
    vulkan_ge_shutdown(state);
}

void BM_VulkanFrameEndCpu(benchmark::State& bench) {
    frame_end(bench, false);
}
void BM_VulkanFrameWhole(benchmark::State& bench) {
    frame_end(bench, true);
}

void BM_VulkanFrameEffectsCpu(benchmark::State& bench) {
    frame_end(bench, false, true);
}
void BM_VulkanFrameEffectsWhole(benchmark::State& bench) {
    frame_end(bench, true, true);
}

BENCHMARK(BM_VulkanFrameEndCpu)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VulkanFrameWhole)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VulkanFrameEffectsCpu)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VulkanFrameEffectsWhole)->Arg(1)->Unit(benchmark::kMicrosecond);

// The software GE's frame, run by its own benchmark program once per raster pool size with
// this run's arguments, less the filter.
int run_software_frames(const std::vector<std::string>& arguments) {
    int result = 0;
    for (const char* threads : {"1", "8"}) {
        test::ChildRun run;
        run.arguments = {MARLIX_BENCH_GE, "--benchmark_filter=BM_GeFrame/part:0/"};
        for (std::size_t i = 1; i < arguments.size(); ++i)
            if (arguments[i].rfind("--benchmark_filter", 0) != 0)
                run.arguments.push_back(arguments[i]);
        run.environment = {{"MARLIX_RASTER_THREADS", threads}};
        const test::ChildResult child = test::run_child(run);
        std::printf("=== software GE, MARLIX_RASTER_THREADS=%s\n%s", threads, child.out.c_str());
        std::fputs(child.err.c_str(), stderr);
        std::fflush(stdout);
        if (child.exit_code != 0) result = 1;
    }
    return result;
}

} // namespace
} // namespace marlix

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv, argv + argc);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return marlix::run_software_frames(arguments);
}
