// RAM accesses through pointers a loop steps by a constant each round, such as `lbu v0, 0(t1)`
// with `addiu t1, t1, 1` and `bne a1, t1, head`, and through tables it indexes.
//
// The loop's one way back to its head is a `bne` on `p` and `end`, with `end` a register the
// loop never writes and `p` written only by one `addiu p, p, step` that every round runs before
// the branch. Where the loop is entered with `end - p` a nonzero multiple of the step, the loop
// runs at most that many rounds, so `p` and every other local the loop steps once a round by a
// constant walk a known range. A lookup through `base + index`, with `base` never written and the
// index bounded earlier in the same round, reaches a known table. One test there of all those
// ranges against RAM's own segment yields the walk: RAM's host base when they lie in it, null
// otherwise. The loop is then written twice: a copy whose accesses through them go straight to
// RAM, run when the walk is not null, and the loop as it was, every access with its check.
#pragma once

#include "tools/marlixc/ir/operation.h"
#include "tools/marlixc/passes/ram_spans.h"

#include <string_view>
#include <vector>

namespace marlixc {

// The loop from its head label `again` on, given its operations after that label (in the locals
// form, each access given the loop's `sync`, its back edge a jump to `again`) and how they spell
// the registers: the two copies and the walk's declarations, or the loop as it was when nothing
// goes through a walk. `spans` are the loop's spans (use_ram_spans), which the copy takes
// unchecked and may hold slots of (copy_locals.h).
SpannedLoop use_ram_walks(const std::vector<ir::Operation>& loop, std::string_view again,
                          const ir::Spelling& spelling, const std::vector<TestedRange>& spans = {});

} // namespace marlixc
