// Cost of painting the game window, and what it costs the main thread.
//
// - BM_Compose/<filter>/<width>/<height>: the window thread's picture of a 480x272 frame fitted
//   into a client area of that size, nearest (0) or bilinear (1); `frames_per_second` is how
//   many such pictures one thread composes in a second.
// - BM_HandOffWhilePainting/<width>/<height>: the main thread's present step for a 480x272
//   frame (the hand-off into the window's frame and the repaint request) while another thread
//   paints bilinear pictures of that client size one after another; each hand-off follows the
//   end of a paint, so it meets the next one at some point of its work. The hand-off must not
//   wait for the picture to be scaled.
#include "gpu/software_presenter.h"
#include "host/presentation.h"
#include "host/window_composer.h"
#include "host/window_logic.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <thread>
#include <vector>

namespace marlix {
namespace {

constexpr u32 frame_width = 480, frame_height = 272;

std::vector<u32> test_frame() {
    std::vector<u32> pixels(frame_width * frame_height);
    for (u32 i = 0; i < pixels.size(); ++i) pixels[i] = (i * 2654435761u) >> 8;
    return pixels;
}

void BM_Compose(benchmark::State& state) {
    const bool bilinear = state.range(0) != 0;
    const int width = static_cast<int>(state.range(1)), height = static_cast<int>(state.range(2));
    const std::vector<u32> frame = test_frame();
    std::vector<u32> client(static_cast<std::size_t>(width) * height);
    const TextTarget target{client.data(), width, height, width};
    for (auto _ : state) {
        compose_client_image(target,
                             {frame.data(), frame_width, frame_height, false, false, bilinear}, {});
        benchmark::DoNotOptimize(client.data());
        benchmark::ClobberMemory();
    }
    state.counters["frames_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Compose)
    ->ArgNames({"bilinear", "w", "h"})
    ->ArgsProduct({{0, 1}, {960}, {544}})
    ->ArgsProduct({{0, 1}, {1920}, {1080}})
    ->ArgsProduct({{0, 1}, {3840}, {2160}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The chain with no GPU link: every frame is handed off to the window.
struct HandOffLinks final : PresentationLinks {
    bool swapchain_up() override { return false; }
    bool swapchain_present(ByteSpan, u32, u32, bool) override { return false; }
    bool presenter_selected() override { return false; }
    bool presenter_ready() override { return false; }
    bool presenter_initialize(platform::NativeWindow*, std::string&) override { return false; }
    bool presenter_present(ByteSpan, u32, u32, const DisplayConfig&, bool, std::string&) override {
        return false;
    }
    void presenter_shutdown() override {}
    std::vector<u8> decode_rgba32(Runtime&, const DisplayFrame&) override { return {}; }
    void decode_xrgb32(Runtime&, const DisplayFrame&, std::vector<u32>&) override {}
    void request_repaint(platform::NativeWindow*) override {}
};

void no_window_start() {}

void BM_HandOffWhilePainting(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    WindowState ws;
    ws.display.upscale_filter = UpscaleFilter::Bilinear;
    // Any non-null handle will do: nothing looks behind it.
    ws.hwnd.store(reinterpret_cast<platform::NativeWindow*>(0x10));
    SoftwarePresenter presenter;
    HandOffLinks links;
    const Presentation chain{ws, links, no_window_start};
    std::vector<u8> rgba(frame_width * frame_height * 4);
    for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<u8>(i * 37);
    present_image(chain, {rgba.data(), rgba.size()}, frame_width, frame_height);

    std::atomic<bool> running{true};
    std::atomic<u64> paints{0};
    std::thread painter([&] {
        WindowHandlers handlers(ws, {nullptr, &presenter}, 0);
        std::vector<u32> client(static_cast<std::size_t>(width) * height);
        while (running.load(std::memory_order_relaxed)) {
            handlers.paint(client.data(), width, height, width);
            paints.fetch_add(1, std::memory_order_relaxed);
        }
    });
    for (auto _ : state) {
        present_image(chain, {rgba.data(), rgba.size()}, frame_width, frame_height);
        // The next frame comes once the window has painted again, so each hand-off meets the
        // painter somewhere in its work, as it does at the game's frame rate.
        state.PauseTiming();
        const u64 seen = paints.load();
        while (paints.load() == seen) std::this_thread::yield();
        state.ResumeTiming();
    }
    running.store(false);
    painter.join();
}
BENCHMARK(BM_HandOffWhilePainting)
    ->ArgNames({"w", "h"})
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

} // namespace
} // namespace marlix

BENCHMARK_MAIN();
