/*
 * Keeps the guest's table of sub-interrupt handlers and answers the calls that add, drop, switch
 * and query its entries. The calls take the interrupt from a0 and the sub-interrupt from a1, join
 * them into one key and answer in v0. A pair must be registered before it can be enabled, and
 * releasing it drops its flags with it, so a new registration starts afresh.
 */
#include "hle/kernel/sub_interrupts.h"

#include "hle/kernel/uid_table.h"
#include "runtime/config/environment.h"

#include <cstdio>

namespace marlix {

namespace {

constexpr u32 error_illegal_interrupt = 0x80020064;
constexpr u32 error_handler_exists = 0x80020067;
constexpr u32 error_no_handler = 0x80020068;

SubInterruptHandler* entry_of(const AllegrexContext& ctx) {
    return find_sub_interrupt(ctx.gpr[reg_a0], ctx.gpr[reg_a1]);
}

void write_register_line(const AllegrexContext& ctx) {
    // The variable is read once, at the first successful registration, so later changes to it have
    // no effect.
    static const bool diag = env_present("MARLIX_GE_DIAG");
    if (!diag) return;
    const std::string line = "[intr] register int=" + std::to_string(ctx.gpr[reg_a0]) +
                             " sub=" + std::to_string(ctx.gpr[reg_a1]) +
                             " handler=" + hex32(ctx.gpr[reg_a2]) +
                             " arg=" + hex32(ctx.gpr[reg_a3]) + "\n";
    std::fputs(line.c_str(), stderr);
}

// Runs `change` on the pair's entry: v0 = 0, or "no handler" when the pair has none.
template <typename Change> void with_entry(AllegrexContext& ctx, Change change) {
    SubInterruptHandler* entry = entry_of(ctx);
    if (entry == nullptr) {
        ctx.gpr[reg_v0] = error_no_handler;
        return;
    }
    change(*entry);
    ctx.gpr[reg_v0] = 0;
}

} // namespace

SubInterruptTable& sub_interrupt_table() {
    static SubInterruptTable table;
    return table;
}

void reset_sub_interrupts() {
    sub_interrupt_table().clear();
}

SubInterruptHandler* find_sub_interrupt(u32 interrupt, u32 sub_interrupt) {
    auto& table = sub_interrupt_table();
    // The pair (30, 15) becomes key 0x1E0000000F, so equal sub-interrupt numbers under different
    // interrupts stay apart.
    const auto found = table.find(sub_interrupt_key(interrupt, sub_interrupt));
    return found == table.end() ? nullptr : &found->second;
}

void register_sub_interrupt_handler(Runtime&, AllegrexContext& ctx) {
    const u32 interrupt = ctx.gpr[reg_a0];
    const u32 handler = ctx.gpr[reg_a2];
    // Accepted interrupts run from 0 to 66. A zero handler is refused, and runnable() also treats
    // zero as nothing to enter.
    if (interrupt >= interrupt_count || handler == 0) {
        ctx.gpr[reg_v0] = error_illegal_interrupt;
        return;
    }
    const SubInterruptHandler entry{handler, ctx.gpr[reg_a3], false, false};
    // emplace leaves an existing entry as it is, so a second registration fails without changing
    // the handler, argument or flags.
    if (!sub_interrupt_table()
             .emplace(sub_interrupt_key(interrupt, ctx.gpr[reg_a1]), entry)
             .second) {
        ctx.gpr[reg_v0] = error_handler_exists;
        return;
    }
    write_register_line(ctx);
    ctx.gpr[reg_v0] = 0;
}

void release_sub_interrupt_handler(Runtime&, AllegrexContext& ctx) {
    const u64 key = sub_interrupt_key(ctx.gpr[reg_a0], ctx.gpr[reg_a1]);
    ctx.gpr[reg_v0] = sub_interrupt_table().erase(key) != 0 ? 0 : error_no_handler;
}

void enable_sub_interrupt(Runtime&, AllegrexContext& ctx) {
    with_entry(ctx, [](SubInterruptHandler& e) { e.enabled = true; });
}

void disable_sub_interrupt(Runtime&, AllegrexContext& ctx) {
    with_entry(ctx, [](SubInterruptHandler& e) { e.enabled = false; });
}

void suspend_sub_interrupts(Runtime& rt, AllegrexContext& ctx) {
    SubInterruptHandler* entry = entry_of(ctx);
    // The address is checked before anything changes, so a bad one leaves the handler's state as
    // it was. Address 0 just skips the store.
    const u32 state_result = ctx.gpr[reg_a2];
    if (entry == nullptr) {
        ctx.gpr[reg_v0] = error_no_handler;
    } else if (state_result != 0 && !valid_word(rt, state_result)) {
        ctx.gpr[reg_v0] = kernel_error_illegal_address;
    } else {
        if (state_result != 0) store32(rt, state_result, entry->enabled ? 1 : 0);
        entry->enabled = false;
        ctx.gpr[reg_v0] = 0;
    }
}

void resume_sub_interrupts(Runtime&, AllegrexContext& ctx) {
    // a2 is the state itself, not an address, and matches the word that suspend stores. Two
    // suspends in a row on an enabled handler store 1 and then 0; resuming with the 0 keeps it
    // off, and resuming with the 1 turns it on.
    const bool enable = ctx.gpr[reg_a2] != 0;
    with_entry(ctx, [enable](SubInterruptHandler& e) { e.enabled = enable; });
}

void query_sub_interrupt_occurred(Runtime&, AllegrexContext& ctx) {
    const SubInterruptHandler* entry = entry_of(ctx);
    // A pair with no entry answers 0 rather than an error, and asking does not clear the flag.
    ctx.gpr[reg_v0] = entry != nullptr && entry->triggered ? 1 : 0;
}

} // namespace marlix
