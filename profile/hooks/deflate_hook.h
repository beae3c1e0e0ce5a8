// The game's raw DEFLATE routine, decoded natively, with the guest time the routine would have
// taken.
//
// Guest time moves with dispatches, so a native decode that returns at once would make the
// game's loading take no guest time at all. After the decode the hook therefore has itself
// entered again `deflate_guest_work` - 1 times before it returns to the caller; the results are
// final after the first entry. Each guest thread inside the routine has its own pending entry,
// since another thread may run between two re-entries.
#pragma once

#include "runtime/runtime.h"

namespace ombrel {

using marlix::AllegrexContext;
using marlix::Runtime;
using marlix::u32;
using marlix::u64;

inline constexpr u32 deflate_output_full = 0x80000104;
inline constexpr u32 deflate_bad_input = 0x80000108;

// Dispatches a successful decode costs in all, from its sizes (1 for a failed one).
u64 deflate_guest_work(u32 consumed, u32 produced);

void ombrel_raw_deflate_fast(Runtime& rt, AllegrexContext& ctx);

// Forgets every pending re-entry (start-up); the count of calls runs on.
void reset_deflate_hook();
// Re-entries still owed to a guest thread (0 when none).
u64 pending_deflate_entries(marlix::i32 thread_uid);

} // namespace ombrel
