/*
 * Answers the guest's controller calls from one global settings record and the live host pad.
 * Handlers take their arguments from a0 and a1 and leave their result in v0. The positive and
 * negative buffer reads share one routine that checks the request, then builds each 16-byte record
 * directly in guest memory. Buffer and latch reads mix held, host and pulse buttons through the
 * same helper.
 */
#include "hle/ctrl/controller.h"

#include "diag/ctrl_pulses.h"
#include "hle/kernel/thread_manager.h"
#include "host/display.h"
#include "host/input/host_pad.h"
#include "runtime/memory.h"

#include <algorithm>

namespace marlix {

ControllerState controller_state;

namespace {

constexpr u32 record_size = 16;
constexpr u32 latch_size = 16;

u32 active_pulse_buttons() {
    u32 bits = 0;
    // Slots active on the same vblank are ORed, so overlapping pulses press the union of their
    // buttons.
    for (const CtrlPulseSlot& slot : ctrl_pulse_slots())
        if (slot.active(vblank_count)) bits |= slot.buttons;
    return bits;
}

u32 button_word(const HostPadSample& s) {
    return controller_state.held_buttons | s.buttons | active_pulse_buttons();
}

void apply_pulse_sticks(u8& lx, u8& ly) {
    for (const CtrlPulseSlot& slot : ctrl_pulse_slots()) {
        if (!slot.active(vblank_count)) continue;
        // Each axis is overridden on its own, and where two active slots give the same axis the
        // later one wins.
        if (slot.lx_given) lx = slot.lx;
        if (slot.ly_given) ly = slot.ly;
    }
}

void publish_for_profile(const HostPadSample& s) {
    right_stick_x = std::clamp(s.rx, -127, 127);
    right_stick_y = std::clamp(s.ry, -127, 127);
    forward_input_byte = s.forward_held;
    reverse_input_byte = s.reverse_held;
}

void write_record(Runtime& rt, u32 address, bool negative) {
    const ControllerState& c = controller_state;
    // Only the low 32 bits are kept, so the stamp wraps after 2^32 microseconds, about 71.6
    // minutes.
    store32(rt, address, static_cast<u32>(virtual_time_us));
    const u32 buttons = button_word(sample_host_pad());
    store32(rt, address + 4, negative ? ~buttons : buttons);
    u8 lx = c.default_lx;
    u8 ly = c.default_ly;
    input_poll_diagnostics();
    const HostPadSample s = sample_host_pad();
    publish_for_profile(s);
    // Either axis off centre takes both host values: (128, 200) gives lx 128 whatever the default.
    // Only a fully centred stick leaves the defaults.
    if (s.lx != 128 || s.ly != 128) {
        lx = s.lx;
        ly = s.ly;
    }
    // Pulses go last so that they win over host and default positions, but digital mode still
    // writes 128.
    apply_pulse_sticks(lx, ly);
    const bool analog = c.sampling_mode != 0;
    store8(rt, address + 8, analog ? lx : u8{128});
    store8(rt, address + 9, analog ? ly : u8{128});
    store8(rt, address + 10, c.reserved_a);
    store8(rt, address + 11, c.reserved_b);
    store32(rt, address + 12, 0);
}

// The get handlers' pointer: non-null and a whole guest word.
bool store_through(Runtime& rt, AllegrexContext& ctx, u32 value) {
    const u32 pointer = ctx.gpr[reg_a0];
    if (pointer == 0 || !valid_range(rt, pointer, 4)) return false;
    store32(rt, pointer, value);
    return true;
}

} // namespace

void reset_controller_state() {
    controller_state = ControllerState{};
}

void ctrl_set_sampling_cycle(Runtime&, AllegrexContext& ctx) {
    const u32 old = controller_state.sampling_cycle;
    controller_state.sampling_cycle = ctx.gpr[reg_a0];
    ctx.gpr[reg_v0] = old;
}

void ctrl_get_sampling_cycle(Runtime& rt, AllegrexContext& ctx) {
    ctx.gpr[reg_v0] =
        store_through(rt, ctx, controller_state.sampling_cycle) ? 0 : ctrl_error_pointer;
}

void ctrl_set_sampling_mode(Runtime&, AllegrexContext& ctx) {
    const u32 mode = ctx.gpr[reg_a0];
    // Refused before the state changes, so the old mode returned on success is 0 or 1.
    if (mode >= 2) {
        ctx.gpr[reg_v0] = ctrl_error_argument;
        return;
    }
    ctx.gpr[reg_v0] = controller_state.sampling_mode;
    controller_state.sampling_mode = mode;
}

void ctrl_get_sampling_mode(Runtime& rt, AllegrexContext& ctx) {
    ctx.gpr[reg_v0] =
        store_through(rt, ctx, controller_state.sampling_mode) ? 0 : ctrl_error_pointer;
}

void read_ctrl_buffer(Runtime& rt, AllegrexContext& ctx, bool negative) {
    const u32 address = ctx.gpr[reg_a0];
    const u32 count = ctx.gpr[reg_a1];
    // Tested before the address, so a zero count succeeds even with a null pointer.
    if (count == 0) {
        ctx.gpr[reg_v0] = 0;
        return;
    }
    // The count limit is tested first, so the range check never covers more than 64 records, 1024
    // bytes.
    if (count > ctrl_max_records || !valid_range(rt, address, u64{record_size} * count)) {
        ctx.gpr[reg_v0] = ctrl_error_pointer;
        return;
    }
    for (u32 i = 0; i < count; ++i) write_record(rt, address + record_size * i, negative);
    ctx.gpr[reg_v0] = count;
}

void read_ctrl_buffer_positive(Runtime& rt, AllegrexContext& ctx) {
    read_ctrl_buffer(rt, ctx, false);
}

void read_ctrl_buffer_negative(Runtime& rt, AllegrexContext& ctx) {
    read_ctrl_buffer(rt, ctx, true);
}

void read_ctrl_latch(Runtime& rt, AllegrexContext& ctx) {
    const u32 address = ctx.gpr[reg_a0];
    if (address == 0 || !valid_range(rt, address, latch_size)) {
        ctx.gpr[reg_v0] = ctrl_error_pointer;
        return;
    }
    const u32 press = button_word(sample_host_pad());
    const u32 release = ~button_word(sample_host_pad());
    // No button edges are tracked, so the first two words are zero; the others hold the buttons
    // down now and an inverted button word.
    store32(rt, address, 0);
    store32(rt, address + 4, 0);
    store32(rt, address + 8, press);
    store32(rt, address + 12, release);
    ctx.gpr[reg_v0] = 0;
}

} // namespace marlix
