#include "runtime/dispatch/dispatch.h"

#include "runtime/dispatch/dispatch_diagnostics.h"
#include "runtime/registry.h"

namespace marlix {

void stop(Runtime& rt, std::string reason) {
    rt.stopped = true;
    rt.stop_reason = std::move(reason);
}

Error wrap_dispatch_error(const Runtime& rt, const Error& error, u32 pc) {
    const AllegrexContext& c = rt.context;
    std::string text = error.what();
    text += " while executing " + function_name_or_unknown(rt, pc) + " dispatch=" + hex32(pc) +
            " guest_pc=" + hex32(c.pc) + " (a0=" + hex32(c.gpr[reg_a0]) +
            ", a1=" + hex32(c.gpr[reg_a1]) + ", a2=" + hex32(c.gpr[reg_a2]) +
            ", a3=" + hex32(c.gpr[reg_a3]) + ", sp=" + hex32(c.gpr[reg_sp]) +
            ", ra=" + hex32(c.gpr[reg_ra]) + ")";
    text += "\n  gpr:";
    for (u32 i = 0; i < 32; ++i) {
        if (i % 8 == 0) text += "\n   ";
        text += std::string(" ") + gpr_names[i] + "=" + hex32(c.gpr[i]);
    }
    text += "\n  (r2/r4-r7/r29/r31 may be stale: hot-register cache not flushed on unwind)";
    return Error(text);
}

namespace {

// Runs the tick hook after a counted call has reached the period; false when it switched
// guest threads.
bool run_tick_hook(Runtime& rt, AllegrexContext& context) {
    rt.tick_counter -= std::min(tick_period, rt.tick_counter);
    const ThreadSnapshot before = take_thread_snapshot();
    tick_hook(rt, context);
    if (same_thread(before)) return true;
    rt.thread_switched = true;
    return false;
}

template <typename Call> bool chained_call(Runtime& rt, AllegrexContext& context, Call call) {
    const u64 generation = thread_switch_generation;
    {
        const ChainDepthScope depth(rt);
        call();
    }
    if (tick_period == 0) return thread_switch_generation == generation;
    ++rt.tick_counter;
    if (thread_switch_generation != generation) return false;
    if (rt.tick_counter >= tick_period && tick_hook != nullptr) return run_tick_hook(rt, context);
    return true;
}

// The normal form of the loop: no per-dispatch diagnostics beyond what the switches ask.
// Returns the number of dispatches done.
u64 normal_loop(Runtime& rt, u64 max_dispatches, const NormalLoopSwitches& switches) {
    AllegrexContext& context = rt.context;
    const bool status_on = dispatch_status_callback != nullptr && dispatch_status_period != 0;
    const bool ticks_on = tick_hook != nullptr && tick_period != 0;
    u64 status_due = dispatch_status_period;
    u64 n = 0;
    for (; n < max_dispatches && !rt.stopped; ++n) {
        const u32 pc = context.pc;
        rt.thread_switched = false;
        const i32 uid = current_thread_uid;
        RecompiledFunction function = lookup_unit_entry(rt, pc);
        if (function == nullptr) function = lookup_function(rt, pc);
        if (function == nullptr) {
            stop(rt, "No recompiled function registered at " + hex32(pc));
            break;
        }
        current_dispatch_pc = pc;
        if (switches.count_pcs) count_pc_hit(pc);
        if (pre_dispatch_hook != nullptr) pre_dispatch_hook(rt, context, pc, uid);
        try {
            function(rt, context);
        } catch (const Error& error) {
            throw wrap_dispatch_error(rt, error, pc);
        }
        if (!rt.stopped && post_dispatch_hook != nullptr) post_dispatch_hook(rt, context, pc, uid);
        if (switches.progress_every != 0 && (n + 1) % switches.progress_every == 0)
            print_progress_line(n + 1, context.pc);
        if (status_on && n + 1 >= status_due) {
            dispatch_status_callback(n + 1, context.pc);
            status_due += dispatch_status_period;
        }
        if (ticks_on) tick_if_due(rt, context, true);
        if (switches.strict_pc_progress) check_pc_progress(rt, pc);
    }
    return n;
}

} // namespace

void run(Runtime& rt, u32 entry_pc, u64 max_dispatches) {
    rt.stopped = false;
    rt.stop_reason.clear();
    rt.context.pc = entry_pc;
    parse_count_pc();
    const NormalLoopSwitches switches = read_normal_loop_switches();
    if (run_diagnostic_forms(rt, max_dispatches)) return;
    const u64 dispatched = normal_loop(rt, max_dispatches, switches);
    if (switches.report_dispatch_count) print_dispatch_count(rt, dispatched);
    if (!rt.stopped && max_dispatches != 0)
        stop(rt, "Dispatch limit reached at " + hex32(rt.context.pc));
}

bool chain(Runtime& rt, AllegrexContext& context, MemoryView* view) {
    if (rt.chain_depth >= rt.chain_limit) return false;
    const u32 m = context.pc & guest_mask;
    if (rt.units_enabled) {
        if (const i64 unit = unit_index_of(rt, m); unit >= 0 && rt.unit_entry[unit] != nullptr) {
            if (view != nullptr && rt.unit_overridden[unit] == 0 && rt.unit_body[unit] != nullptr) {
                const UnitBody body = rt.unit_body[unit];
                return chained_call(rt, context, [&] { body(rt, context, 0, view); });
            }
            const RecompiledFunction entry = rt.unit_entry[unit];
            return chained_call(rt, context, [&] { entry(rt, context); });
        }
    }
    const i64 slot = dense_slot(rt, m);
    if (slot < 0 || rt.dense_chainable[slot] == nullptr) return false;
    const RecompiledFunction target = rt.dense_chainable[slot];
    return chained_call(rt, context, [&] { target(rt, context); });
}

bool chain_unit(Runtime& rt, AllegrexContext& context, u32 unit_index, MemoryView* view) {
    if (rt.chain_depth >= rt.chain_limit || unit_index >= max_units || !rt.units_enabled ||
        rt.unit_entry[unit_index] == nullptr)
        return false;
    if (view != nullptr && rt.unit_body[unit_index] != nullptr) {
        const UnitBody body = rt.unit_body[unit_index];
        return chained_call(rt, context, [&] { body(rt, context, 0, view); });
    }
    const RecompiledFunction entry = rt.unit_entry[unit_index];
    return chained_call(rt, context, [&] { entry(rt, context); });
}

bool tick(Runtime& rt, AllegrexContext& context) {
    if (tick_hook == nullptr || tick_period == 0) return true;
    return run_tick_hook(rt, context);
}

bool tick_if_due(Runtime& rt, AllegrexContext& context, bool counted) {
    if (tick_period == 0) return true;
    ++rt.tick_counter;
    if (counted && rt.tick_counter >= tick_period && tick_hook != nullptr)
        return run_tick_hook(rt, context);
    return true;
}

bool call_guest_function(Runtime& rt, u32 pc, AllegrexContext& context) {
    const RecompiledFunction function = lookup_function(rt, pc);
    if (function == nullptr) return false;
    context.pc = pc;
    function(rt, context);
    context.gpr[0] = 0;
    return true;
}

} // namespace marlix
