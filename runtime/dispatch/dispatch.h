// The dispatch loop, chaining and tick accounting.
//
// `run` calls the function registered at the context's pc until the run is stopped or the
// dispatch cap is reached; each function leaves the next pc in the context. Generated code may
// call a known target directly through `chain` and `chain_unit` (up to `chain_limit` nested
// calls); a false result tells it to return toward `run` at once. Every dispatch and chained
// call counts one tick; every `tick_period` ticks the scheduler's `tick_hook` runs, and a guest
// thread switch it makes unwinds chained code back to the loop.
//
// The loop has a lean form (lookup, call, stop test, tick) that runs whenever no dispatch hook
// and no per-dispatch diagnostic is on; a hook set by the code a dispatch runs switches it to
// the full form from the next dispatch on (a post hook already for the dispatch that set it).
#pragma once

#include "runtime/compiler.h"
#include "runtime/runtime.h"

#include <string>

namespace marlix {

void run(Runtime& rt, u32 entry_pc, u64 max_dispatches);

// One more chained call on the host stack for as long as it lives (`step` 0: none, at a unit's
// entry from the runtime). A unit body's jump to another unit in tail position counts one more
// link without a scope, since it leaves no frame; `chain_depth` goes back to what it was before
// the scope however the call ends, exceptions included, and so the links of the chain go with it.
class ChainDepthScope {
  public:
    MARLIX_ALWAYS_INLINE explicit ChainDepthScope(Runtime& rt, u32 step = 1)
        : rt_(rt), saved_(rt.chain_depth) {
        rt_.chain_depth += step;
    }
    MARLIX_ALWAYS_INLINE ~ChainDepthScope() { rt_.chain_depth = saved_; }
    ChainDepthScope(const ChainDepthScope&) = delete;
    ChainDepthScope& operator=(const ChainDepthScope&) = delete;

  private:
    Runtime& rt_;
    u32 saved_;
};

// Ends the run after the current call; the last reason given wins.
void stop(Runtime& rt, std::string reason);
inline bool stopped(const Runtime& rt) {
    return rt.stopped;
}

bool chain(Runtime& rt, AllegrexContext& context, MemoryView* view);
bool chain_unit(Runtime& rt, AllegrexContext& context, u32 unit_index, MemoryView* view);
// A generated jump, with context.pc at its target, to entry `entry` of the unit `unit_index` that
// ends the body making it, off its common path (see `jump_to_unit_at_once` in
// generated/generated_abi.h). `entry` when the body is to go on there in that unit's body as a
// tail call: the jump then counted one link of the chain and one tick. 0 when the body must
// return at once: the chain is at its limit, the jump went through the registry (through the
// unit's entry when units are off, else by `chain`), or the tick switched threads or stopped the
// run. Handing the entry through the call spares the body a register to keep it in.
MARLIX_COLD u16 jump_to_unit(Runtime& rt, AllegrexContext& context, u32 unit_index, u16 entry,
                             MemoryView* view);

bool tick(Runtime& rt, AllegrexContext& context);

// Counts a jump that goes on in another unit's body as a tail call: one link of the chain and one
// tick, the tick hook running when the period is reached. True when the run goes on on the same
// thread; false when the tick switched threads or stopped the run.
MARLIX_ALWAYS_INLINE bool count_tail_link(Runtime& rt, AllegrexContext& context) {
    ++rt.chain_depth;
    if (tick_period == 0 || ++rt.tick_counter < tick_period) return true;
    return tick(rt, context) && !rt.stopped;
}
bool tick_if_due(Runtime& rt, AllegrexContext& context, bool counted);

// Runs the function registered at pc once on `context`; false when none is registered.
bool call_guest_function(Runtime& rt, u32 pc, AllegrexContext& context);

// The error a dispatched function's `Error` becomes: its text plus the guest state.
Error wrap_dispatch_error(const Runtime& rt, const Error& error, u32 pc);

} // namespace marlix
