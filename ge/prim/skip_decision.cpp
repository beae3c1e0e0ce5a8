/*
 * Decides whether a draw's software pixels can be left out by comparing its framebuffer address
 * with the frames the GPU back end reports. The skip-everything rule is settled once, on the first
 * call, while the back end's activity and frames are asked for again on later calls.
 */
#include "ge/prim/skip_decision.h"

#include "ge/ge_backend.h"
#include "ge/prim/prim_switches.h"
#include "runtime/config/config.h"
#include "runtime/format.h"

#include <atomic>
#include <cstdio>

namespace marlix {

namespace {

std::atomic<u64> skip_misses{0};

void note_skip_miss(u32 target, u32 owned) {
    const u64 before = skip_misses.fetch_add(1, std::memory_order_relaxed);
    // Prints misses 1, 1025, 2049 and so on, so a miss on every draw cannot flood the log.
    if (before % 1024 != 0) return;
    std::fprintf(stderr, "[raster-skip] miss target=%s owned=%s count=%llu\n",
                 hex32(target).c_str(), hex32(owned).c_str(),
                 static_cast<unsigned long long>(before + 1));
}

} // namespace

bool skip_all_rule(std::optional<bool> variable) {
    if (variable) return *variable;
    const RuntimeConfig& c = config();
    if (!c.loaded || c.rendering.backend != RenderingBackend::DirectX12 ||
        !c.rendering.dx12_ge_color)
        return false;
    const GeBackendCode code = ge_backend().active_backend();
    return code == 1 || code == 2;
}

bool may_skip_software_raster(const GeState& state) {
    const PrimSwitches& switches = prim_switches();
    static const bool skip_all = skip_all_rule(switches.skip_all);
    if (!vulkan_ge_active()) return false;
    if (skip_all) return true;
    const u32 target = state.regs[0x9C] & 0x1FFFF0;
    if (switches.skip_owned) {
        const u32 owned = vulkan_ge_readback_frame();
        // Zero means no frame is owned, so it must not match a draw whose target is address 0.
        if (owned != 0 && owned == target) return true;
        if (switches.raster_skip_diag) note_skip_miss(target, owned);
    }
    if (switches.skip_displayed && vulkan_ge_swapchain_presented()) {
        const u32 displayed = vulkan_ge_display_target();
        return displayed != 0 && displayed == target;
    }
    return false;
}

} // namespace marlix
