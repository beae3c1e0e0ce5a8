// Deferred I/O hand-off: parking a reader after a virtual-disc read until the thread that took
// over reaches the point where the game expects the data.
//
// A read from the virtual disc completes at once inside sceIoRead. The game's streaming code,
// however, was written for a drive that takes time: after a read it lets another thread run and
// only later looks at the result. `io_handoff` keeps that order: it leaves the reader IoDeferred
// with its result already in place, switches to the most urgent other thread, and records which
// thread took over (`handoff_uid`) and which dispatch pc of that thread releases the reader
// (`release_pc`). The post-dispatch observer makes the reader ready again when that thread
// dispatches the release pc.
//
// A parked reader has no time limit. It never makes the run look deadlocked: when nothing else
// can run, the scheduler's deadlock rescue releases every parked reader first.
#pragma once

#include "runtime/runtime.h"

#include <unordered_map>

namespace marlix {

struct IoHandoff {
    i32 handoff_uid = 0;
    u32 handoff_pc = 0;
    u32 release_pc = 0;
    u64 observed = 0; // observer calls while pending
};

// Parked readers by uid.
std::unordered_map<i32, IoHandoff>& deferred_io();

// Parks the current thread with `result` as its v0; true when another thread now owns ctx.
// With nothing else ready the reader continues at once with v0 = result and false comes back.
bool io_handoff(Runtime& rt, AllegrexContext& ctx, u32 result, u32 release_pc);

// The release pc of a read made through the guest stream object at `object`, or 0.
u32 io_handoff_release_pc(Runtime& rt, u32 object);

// Drops a reader's entry (it exited or was deleted) and re-decides the post-dispatch hook.
void forget_deferred_io(i32 uid);

// Makes a parked reader ready again (only records Ready while it is suspended); true when it
// was queued.
bool release_parked_reader(i32 worker);

// Makes every parked reader ready and drops its entry; true when any was. The scheduler calls
// it when nothing else can run, before it would call the run deadlocked.
bool release_parked_readers();

// Empties `deferred_io`.
void reset_io_handoff();

} // namespace marlix
