/*
 * Holds the guest's display settings and answers the calls that set or query them. Setters check
 * their arguments before writing, so a refused call leaves the previous settings whole; getters
 * hand values back through guest pointers, with the status in v0. The vblank queries ignore these
 * settings and compute from the virtual clock and the display rate alone.
 */
#include "hle/display/display_state.h"

#include "hle/kernel/thread_manager.h"
#include "host/frame_limiter.h"
#include "runtime/format.h"
#include "runtime/memory.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace marlix {

DisplayState display_state;

namespace {

constexpr u32 max_stride = 2048;

bool display_diag_enabled() {
    // Read once, at the first call; presence alone turns it on, even with an empty value.
    static const bool enabled = std::getenv("MARLIX_DISPLAY_DIAG") != nullptr;
    return enabled;
}

// Null stores nothing; anything else must name four bytes of EDRAM or RAM.
bool usable_pointer(const Runtime& rt, u32 address) {
    return valid_range(rt, address, 4);
}

// Stores `values` through the pointers in a0, a1, a2 in order, skipping null ones; the first
// unusable pointer ends the stores with the address error.
void store_through_pointers(Runtime& rt, AllegrexContext& ctx, const u32 (&values)[3]) {
    const u32 pointers[3] = {ctx.gpr[reg_a0], ctx.gpr[reg_a1], ctx.gpr[reg_a2]};
    for (int i = 0; i < 3; ++i) {
        if (pointers[i] == 0) continue;
        if (!usable_pointer(rt, pointers[i])) {
            // Earlier stores stay: with a0 good and a1 bad, the first value is written and a2 is
            // not reached.
            ctx.gpr[reg_v0] = display_error_address;
            return;
        }
        store32(rt, pointers[i], values[i]);
    }
    ctx.gpr[reg_v0] = 0;
}

} // namespace

void reset_display_state() {
    display_state = DisplayState{};
}

DisplayFrame current_display_frame() {
    const DisplayState& d = display_state;
    return {d.framebuffer_address, d.width, d.height, d.stride, d.pixel_format};
}

void set_display_mode(Runtime&, AllegrexContext& ctx) {
    const u32 mode = ctx.gpr[reg_a0];
    const u32 width = ctx.gpr[reg_a1];
    const u32 height = ctx.gpr[reg_a2];
    // The values are unsigned, so a negative guest size arrives as a huge number and fails the
    // upper limit.
    if (mode != 0 || width < 1 || width > 480 || height < 1 || height > 272) {
        ctx.gpr[reg_v0] = display_error_argument;
        return;
    }
    display_state.mode = 0;
    display_state.width = width;
    display_state.height = height;
    if (display_diag_enabled()) std::fprintf(stderr, "[display] mode=0 %ux%u\n", width, height);
    ctx.gpr[reg_v0] = 0;
}

void get_display_mode(Runtime& rt, AllegrexContext& ctx) {
    const DisplayState& d = display_state;
    store_through_pointers(rt, ctx, {d.mode, d.width, d.height});
}

void set_display_framebuffer(Runtime& rt, AllegrexContext& ctx) {
    const u32 address = ctx.gpr[reg_a0];
    const u32 stride = ctx.gpr[reg_a1];
    const u32 format = ctx.gpr[reg_a2];
    const u32 sync = ctx.gpr[reg_a3];
    if (address != 0 && !usable_pointer(rt, address)) {
        ctx.gpr[reg_v0] = display_error_address;
        return;
    }
    // Zero is accepted as a stride; otherwise it is measured against the current width: at 480,
    // 479 fails while 480 and 2048 pass.
    const bool bad_stride = stride != 0 && (stride < display_state.width || stride > max_stride);
    if (bad_stride || format > 3 || sync > 1) {
        ctx.gpr[reg_v0] = display_error_argument;
        return;
    }
    display_state.framebuffer_address = address;
    display_state.stride = stride;
    display_state.pixel_format = format;
    display_state.sync_mode = sync;
    if (display_diag_enabled())
        std::fprintf(stderr, "[display] framebuffer=%s stride=%u format=%u sync=%u\n",
                     hex32(address).c_str(), stride, format, sync);
    ctx.gpr[reg_v0] = 0;
}

void get_display_framebuffer(Runtime& rt, AllegrexContext& ctx) {
    // a3 is only checked: one set of settings exists, so 0 and 1 give the same answer.
    if (ctx.gpr[reg_a3] >= 2) {
        ctx.gpr[reg_v0] = display_error_argument;
        return;
    }
    const DisplayState& d = display_state;
    store_through_pointers(rt, ctx, {d.framebuffer_address, d.stride, d.pixel_format});
}

void get_display_frame_rate(Runtime&, AllegrexContext& ctx) {
    // Scales the nominal rate: 60 gives 59.94006 and 30 gives 29.97003, returned in f0 with v0
    // left alone.
    ctx.fpr[0] = static_cast<float>(virtual_display_hz()) / 60.0f * 59.94006f;
}

u32 vblank_count_at(u64 virtual_us, u32 rate) {
    // Multiplying first keeps the fraction: at 60, 16,666 microseconds still count 0 and 16,667
    // count 1.
    return static_cast<u32>(static_cast<u64>(rate) * virtual_us / 1'000'000);
}

bool in_vblank_at(u64 virtual_us, u32 rate) {
    // The outer max keeps the window open for a rate above 43860, whose quotient is 0; at 60,
    // remainders 0 to 730 are inside.
    const u32 window = std::max<u32>(rate != 0 ? 43860 / rate : 1, 1);
    return virtual_us % vblank_period_us(rate) < window;
}

void get_vblank_count(Runtime&, AllegrexContext& ctx) {
    ctx.gpr[reg_v0] = vblank_count_at(virtual_time_us, virtual_display_hz());
}

void in_vblank_interval(Runtime&, AllegrexContext& ctx) {
    ctx.gpr[reg_v0] = in_vblank_at(virtual_time_us, virtual_display_hz()) ? 1 : 0;
}

} // namespace marlix
