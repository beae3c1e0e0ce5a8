// The display-list interpreter.
//
// `execute_display_list` runs one list from its pc, one command word after another, until it
// reaches its stall address, ends with END after FINISH, fails, or passes the command limit of
// 4,000,000 words counted across all its runs. Every word is recorded in the register file
// first; the flow-control and address commands, BBOX and PRIM then act. SIGNAL and FINISH act
// through the END that follows them; the callbacks they ask for are appended to `events` for the
// caller to deliver.
//
// A display list is guest data: every fetch, jump, call and return target goes through the
// guest-memory checks, so a broken list ends in state error with a message (passed to
// `report_ge_failure`), never with a host fault.
//
// Threads: one thread at a time runs lists (the GE worker, else the main thread).
// `shared_stall`, when given, is the stall value a stall update may change while the list runs;
// it is read before every command and before every merged PRIM.
#pragma once

#include "ge/ge_list.h"
#include "runtime/runtime.h"

#include <atomic>
#include <vector>

namespace marlix {

// True when the list stalled or ended with END after FINISH; false after a reported failure.
bool execute_display_list(Runtime& rt, GeList& list, std::vector<GeCallbackEvent>& events,
                          std::atomic<u32>* shared_stall);

} // namespace marlix
