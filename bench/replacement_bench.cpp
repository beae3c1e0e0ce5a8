// Replacement streaming on the CPU device: one pump that stages a batch of three 4x upscales of
// 256 x 256 textures (4 MiB each, the most one batch takes) and records and submits their uploads
// with mip chains, and the pump after it that installs them. The decoded textures are made, and
// the GPU's work waited for, outside the timed part, so the times are the pump's own work on the
// main thread within the vblank.
#include "ge/prim/draw_state_snapshot.h"
#include "gpu/vulkan/gpu_buffers.h"
#include "gpu/vulkan/replacement/replacement_pump.h"
#include "gpu/vulkan/staging_ring.h"
#include "gpu/vulkan/texture_cache.h"
#include "gpu/vulkan/vulkan_ge_create.h"
#include "gpu/vulkan/vulkan_ge_shutdown.h"

#include <benchmark/benchmark.h>
#include <cstring>
#include <deque>
#include <string>

namespace marlix {
namespace {

std::deque<ReplacementResult> results;

bool take(ReplacementResult& out) {
    if (results.empty()) return false;
    out = std::move(results.front());
    results.pop_front();
    return true;
}

// Three decoded textures of distinct content under fresh keys, and their upscaled results.
void offer_batch(VulkanGeState& state, u64& next_key) {
    std::vector<u8> texels(256 * 256 * 4, 0x40);
    for (int i = 0; i < 3; ++i) {
        const u64 key = ++next_key;
        std::memcpy(texels.data(), &key, sizeof key);
        DrawStateSnapshot d;
        d.texture_enable = 1;
        d.texture_key = d.texture_alias_key = key;
        upload_texture(state, d, 256, 256, {texels.data(), texels.size()});
        const TextureCacheEntry& e = state.texture_cache.at(key);
        ReplacementResult r{key, e.content_hash, 256, 256, 1024, 1024, 2, {}};
        r.rgba.assign(1024 * 1024 * 4, 0x80);
        results.push_back(std::move(r));
    }
    flush_staging(state);
    settle_staging(state);
}

void BM_ReplacementPump(benchmark::State& bench) {
    setenv("MARLIX_INTERNAL_WIDTH", "480", 1);
    setenv("MARLIX_INTERNAL_HEIGHT", "272", 1);
    VulkanGeState state;
    std::string error;
    if (!vulkan_ge_create(state, error)) {
        bench.SkipWithError(error.c_str());
        vulkan_ge_shutdown(state);
        return;
    }
    state.active = 1;
    state.replacement_budget = ~0ull;
    set_replacement_result_source(take);
    ReplacementUploadQueue& queue = replacement_queue();
    const bool install = bench.range(0) == 1;
    u64 next_key = 0;
    for (auto _ : bench) {
        bench.PauseTiming();
        offer_batch(state, next_key);
        if (install) {
            pump_replacement_uploads(state, queue);
            vkWaitForFences(state.device, 1, &queue.fence, VK_TRUE, fence_timeout_ns);
        }
        bench.ResumeTiming();
        pump_replacement_uploads(state, queue);
        bench.PauseTiming();
        if (!install) {
            vkWaitForFences(state.device, 1, &queue.fence, VK_TRUE, fence_timeout_ns);
            pump_replacement_uploads(state, queue);
        }
        bench.ResumeTiming();
    }
    bench.SetLabel(install ? "install pump" : "staging pump");
    set_replacement_result_source(nullptr);
    vulkan_ge_shutdown(state);
}

BENCHMARK(BM_ReplacementPump)->Arg(0)->Arg(1)->Iterations(30)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace marlix
