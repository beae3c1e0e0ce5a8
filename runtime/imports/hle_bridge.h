// The HLE import bridge: from a translated call of an imported PSP function to the native
// handler that emulates it.
//
// `install_profile` registers one `HleHandler` per (module, NID) with `register_hle`. Each
// import stub calls `call_hle` with its stub index; the first successful call of a stub caches
// the address of the handler's slot, so later calls cost a bounds check and a pointer load.
// The cache points at slots, not handlers: replacing a handler reaches stubs already cached.
// Slots live in node-based maps and never move, so a handler may register further handlers or
// call back into the bridge while it runs.
//
// The return rule, applied when a post-HLE hook is installed: a handler that leaves pc alone
// on the same thread returns to the caller's ra as it was before the call; one that sets pc, or
// switches threads, keeps what it did; one that stops the run ends everything, hook included.
// An import with no handler stops the run with "Missing HLE import " and its module and name
// (or NID). Exceptions from handlers pass through unchanged.
#pragma once

#include "runtime/runtime.h"

#include <string>
#include <string_view>

namespace marlix {

void register_hle(Runtime& rt, std::string module, u32 nid, HleHandler handler);

void call_hle(Runtime& rt, u32 stub_index, std::string_view module, u32 nid, AllegrexContext& ctx);

// The same call without a stub index or cache, for handlers that forward to another handler.
void call_hle_direct(Runtime& rt, std::string_view module, u32 nid, AllegrexContext& ctx);

} // namespace marlix
