#include "runtime/dispatch/dispatch.h"

#include "runtime/compiler.h"
#include "runtime/dispatch/dispatch_diagnostics.h"
#include "runtime/registry.h"

#include <cstdint>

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

// The dispatch loop runs in one of two forms. The lean form does what every dispatch needs:
// the lookup, the call, the stop test and, when ticks are on, the tick accounting. The normal
// form adds the per-dispatch hooks and the diagnostics the switches ask for. The diagnostics are
// read once per run; the hooks can be installed and removed by the code a dispatch runs (an
// HLE handler, the scheduler's tick), so the lean form tests them around every call and hands
// the run to the normal form as soon as one is set, and the normal form hands it back once none
// is.
struct LoopState {
    u64 max_dispatches;
    u64 n = 0;
    NormalLoopSwitches switches;
    bool lean_allowed; // no diagnostic of the normal form is on
    bool ticks_on;
    bool status_on;
    u64 status_due;
};

bool dispatch_hooks_set() {
    return (reinterpret_cast<uintptr_t>(pre_dispatch_hook) |
            reinterpret_cast<uintptr_t>(post_dispatch_hook)) != 0;
}

// The function to run at pc: the unit table first (so an address inside a window that is not
// an entry reaches the unit's entry trap), then the registry.
MARLIX_ALWAYS_INLINE RecompiledFunction dispatch_target(const Runtime& rt, u32 pc) {
    if (const RecompiledFunction unit = lookup_unit_entry(rt, pc); MARLIX_LIKELY(unit != nullptr))
        return unit;
    return lookup_function(rt, pc);
}

MARLIX_COLD void stop_unregistered(Runtime& rt, u32 pc) {
    stop(rt, "No recompiled function registered at " + hex32(pc));
}

MARLIX_ALWAYS_INLINE void call_dispatched(Runtime& rt, AllegrexContext& context,
                                          RecompiledFunction function, u32 pc) {
    try {
        function(rt, context);
    } catch (const Error& error) {
        throw wrap_dispatch_error(rt, error, pc);
    }
}

// The end of a lean dispatch after which a hook is set or the run stopped. A post hook set
// during the call runs for it, as in the normal form.
MARLIX_NOINLINE void leave_lean_loop(Runtime& rt, AllegrexContext& context, u32 pc, i32 uid,
                                     bool ticks) {
    if (post_dispatch_hook != nullptr && !rt.stopped) post_dispatch_hook(rt, context, pc, uid);
    if (ticks) tick_if_due(rt, context, true);
}

// How a lean dispatch ended.
enum class LeanStep { go_on, leave_after_call, leave_before_call };

// One lean dispatch. It leaves the lean form after the call when a hook was set or the run
// stopped (hooks change only inside a call or a tick, so they are tested after each), and
// before any call when nothing is registered at pc (the run is then stopped).
template <bool Ticks>
MARLIX_ALWAYS_INLINE LeanStep lean_dispatch(Runtime& rt, AllegrexContext& context) {
    const u32 pc = context.pc;
    // Every dispatch starts with it clear; cleared only when set, since a byte store on every
    // dispatch costs more here than the test.
    if (MARLIX_UNLIKELY(rt.thread_switched)) rt.thread_switched = false;
    const RecompiledFunction function = dispatch_target(rt, pc);
    if (MARLIX_UNLIKELY(function == nullptr)) {
        stop_unregistered(rt, pc);
        return LeanStep::leave_before_call;
    }
    current_dispatch_pc = pc;
    const i32 uid = current_thread_uid;
    call_dispatched(rt, context, function, pc);
    // One test for both ways out: a hook was set, or the run stopped.
    if (MARLIX_UNLIKELY(dispatch_hooks_set() | rt.stopped)) {
        leave_lean_loop(rt, context, pc, uid, Ticks);
        return LeanStep::leave_after_call;
    }
    if constexpr (Ticks) {
        const u64 period = tick_period;
        if (period != 0 && ++rt.tick_counter >= period && tick_hook != nullptr) {
            run_tick_hook(rt, context);
            if (dispatch_hooks_set() || rt.stopped) return LeanStep::leave_after_call;
        }
    }
    return LeanStep::go_on;
}

// Runs dispatches `Index` to `lean_turn_size` - 1 of a turn of the lean loop and returns the
// number of calls the turn made, `step` holding how its last dispatch ended. Unrolled, so that
// the count is a constant on each way out and the turn has no branch back.
constexpr u64 lean_turn_size = 4;
template <bool Ticks, u64 Index = 0>
MARLIX_ALWAYS_INLINE u64 lean_turn(Runtime& rt, AllegrexContext& context, LeanStep& step) {
    if constexpr (Index == lean_turn_size) {
        return lean_turn_size;
    } else {
        step = lean_dispatch<Ticks>(rt, context);
        if (MARLIX_UNLIKELY(step != LeanStep::go_on))
            return step == LeanStep::leave_after_call ? Index + 1 : Index;
        return lean_turn<Ticks, Index + 1>(rt, context, step);
    }
}

// Runs lean dispatches until the cap, a stop, or a hook is set, a turn of four at a time: the
// loop's taken branch back costs about as much as a dispatch's tests, so it is paid once a turn.
template <bool Ticks> void lean_loop(Runtime& rt, LoopState& state) {
    AllegrexContext& context = rt.context;
    u64 left = state.max_dispatches - state.n;
    LeanStep step = LeanStep::go_on;
    while (left >= lean_turn_size && step == LeanStep::go_on)
        left -= lean_turn<Ticks>(rt, context, step);
    while (left != 0 && step == LeanStep::go_on) {
        step = lean_dispatch<Ticks>(rt, context);
        if (step != LeanStep::leave_before_call) --left;
    }
    state.n = state.max_dispatches - left;
}

// Runs normal dispatches until the cap or a stop, or until the lean form may take over.
void normal_loop(Runtime& rt, LoopState& state) {
    AllegrexContext& context = rt.context;
    const NormalLoopSwitches& switches = state.switches;
    for (u64& n = state.n; n < state.max_dispatches && !rt.stopped;) {
        if (state.lean_allowed && !dispatch_hooks_set()) return;
        const u32 pc = context.pc;
        rt.thread_switched = false;
        const i32 uid = current_thread_uid;
        const RecompiledFunction function = dispatch_target(rt, pc);
        if (function == nullptr) {
            stop_unregistered(rt, pc);
            return;
        }
        current_dispatch_pc = pc;
        if (switches.count_pcs) count_pc_hit(pc);
        if (pre_dispatch_hook != nullptr) pre_dispatch_hook(rt, context, pc, uid);
        call_dispatched(rt, context, function, pc);
        ++n;
        if (!rt.stopped && post_dispatch_hook != nullptr) post_dispatch_hook(rt, context, pc, uid);
        if (switches.progress_every != 0 && n % switches.progress_every == 0)
            print_progress_line(n, context.pc);
        if (state.status_on && n >= state.status_due) {
            dispatch_status_callback(n, context.pc);
            state.status_due += dispatch_status_period;
        }
        if (state.ticks_on) tick_if_due(rt, context, true);
        if (switches.strict_pc_progress) check_pc_progress(rt, pc);
    }
}

// Returns the number of dispatches done.
u64 dispatch_loop(Runtime& rt, u64 max_dispatches, const NormalLoopSwitches& switches) {
    LoopState state{max_dispatches, 0, {}, false, false, false, 0};
    state.switches = switches;
    state.status_on = dispatch_status_callback != nullptr && dispatch_status_period != 0;
    state.status_due = dispatch_status_period;
    state.ticks_on = tick_hook != nullptr && tick_period != 0;
    state.lean_allowed = !switches.count_pcs && switches.progress_every == 0 &&
                         !switches.strict_pc_progress && !state.status_on;
    while (state.n < max_dispatches && !rt.stopped) {
        if (state.lean_allowed && !dispatch_hooks_set()) {
            if (state.ticks_on)
                lean_loop<true>(rt, state);
            else
                lean_loop<false>(rt, state);
        } else {
            normal_loop(rt, state);
        }
    }
    return state.n;
}

} // namespace

void run(Runtime& rt, u32 entry_pc, u64 max_dispatches) {
    rt.stopped = false;
    rt.stop_reason.clear();
    rt.context.pc = entry_pc;
    parse_count_pc();
    const NormalLoopSwitches switches = read_normal_loop_switches();
    if (run_diagnostic_forms(rt, max_dispatches)) return;
    const u64 dispatched = dispatch_loop(rt, max_dispatches, switches);
    if (switches.report_dispatch_count) print_dispatch_count(rt, dispatched);
    if (!rt.stopped && max_dispatches != 0)
        stop(rt, "Dispatch limit reached at " + hex32(rt.context.pc));
}

bool chain(Runtime& rt, AllegrexContext& context, MemoryView* view) {
    if (rt.chain_depth >= rt.chain_limit) return false;
    const u32 m = context.pc & guest_mask;
    if (rt.units_enabled) {
        if (const i64 unit = unit_index_of(rt, m); unit >= 0 && rt.unit_entry[unit] != nullptr) {
            if (rt.unit_overridden[unit] == 0 && rt.unit_body[unit] != nullptr) {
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
    if (rt.unit_body[unit_index] != nullptr) {
        const UnitBody body = rt.unit_body[unit_index];
        return chained_call(rt, context, [&] { body(rt, context, 0, view); });
    }
    const RecompiledFunction entry = rt.unit_entry[unit_index];
    return chained_call(rt, context, [&] { entry(rt, context); });
}

u16 jump_to_unit(Runtime& rt, AllegrexContext& context, u32 unit_index, u16 entry,
                 MemoryView* view) {
    if (rt.unit_tail_enter[unit_index] == 0) {
        if (!rt.units_enabled)
            (void)chain_unit(rt, context, unit_index, view);
        else
            (void)chain(rt, context, view);
        return 0;
    }
    if (rt.chain_depth >= rt.chain_limit) return 0;
    return count_tail_link(rt, context) ? entry : 0;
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
