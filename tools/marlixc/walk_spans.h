// RAM accesses through pointers a loop steps by a constant each round, such as `lbu v0, 0(t1)`
// with `addiu t1, t1, 1` and `bne a1, t1, head`.
//
// The loop's one way back to its head is a branch on `p != end`, with `end` a local the loop
// never writes and `p` written only by one `p = p + step` that every round runs before the
// branch. Where the loop is entered with `end - p` a nonzero multiple of the step, the loop runs
// at most that many rounds, so `p` and every other local the loop steps once a round by a
// constant walk a known range. One test there of all those ranges against RAM's own segment
// yields the walk: RAM's host base when they lie in it, null otherwise. An access through such a
// pointer then tests only the walk and takes its ordinary checked path when it is null.
#pragma once

#include "tools/marlixc/ram_spans.h"

#include <string_view>

namespace marlixc {

// The loop's text (in the locals form, each access given the loop's `sync`, its back edge a
// `goto` to `again`) with the accesses through its stepped pointers going through a walk.
SpannedLoop use_ram_walks(std::string_view loop_text, std::string_view again);

} // namespace marlixc
