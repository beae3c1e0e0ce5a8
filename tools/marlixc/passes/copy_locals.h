// What the walk's copy of a loop (walk_spans.h) holds in locals of its own.
//
// The copy runs only when the entry test proved that every access it makes lies in RAM, and it
// has no slow path: nothing in it reaches the runtime, so between its head and its ways out
// nothing but the copy itself reads the guest's memory or the locals it leaves. Two things then
// hold in locals what the loop as it was keeps elsewhere:
// - a stepped pointer the entry test covers never wraps in the copy, so it is held in 64 bits,
//   which the host uses as an address without widening it every round;
// - a slot of a span (ram_spans.h), such as a stack spill the loop stores every round, is held
//   in a local loaded where the copy starts, its stores and loads going to the local, and stored
//   back on every way out of the copy, before anything the runtime can see. The entry test then
//   also asks that nothing else the copy reaches (its walks, tables and other spans) shares a
//   byte with the span, so that no other access could read or write the slot meanwhile.
#pragma once

#include "tools/marlixc/ir/operation.h"
#include "tools/marlixc/passes/ram_spans.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace marlixc {

// A pointer the entry test covers: its register, the operation of its one increment, its step,
// and what its accesses reach past its lower and upper end.
struct WalkedPointer {
    ir::u32 reg;
    std::size_t op;
    std::int32_t step;
    std::int64_t low, high;
};

// An access of the copy through a span, unchecked there (`guest_span_load32(span29, 4u)`): its
// operation, the span, the offset into it, its width and, for a store, the value's pattern.
struct SpanSite {
    std::size_t op;
    std::string span;
    std::int64_t at;
    unsigned width;
    bool load;
    std::string value;
};

// The unchecked call of such an access, as the copy holds it.
std::string span_call(const SpanSite& site);

// The copy as the walk made it: its operations (its back edge still a jump to `again`), whether
// it stands alone (see `stands_alone`), its walked pointers, its accesses through spans, and the
// ranges of the spans and tables it reaches.
struct Copy {
    std::vector<ir::Operation> ops;
    bool alone = false;
    std::vector<WalkedPointer> walks;
    std::vector<SpanSite> span_sites;
    std::vector<TestedRange> spans, tables;
};

// Whether nothing runs in the copy but its own operations: none reaches the runtime, and every
// one that reaches memory on the view is `unchecked` (its access goes through the walk, a table
// or a span).
bool stands_alone(const std::vector<ir::Operation>& ops, const std::vector<bool>& unchecked);

// A walked pointer taken whole, as the walk's accesses take it: its 64-bit local in a copy that
// stands alone, else its register as `spelling` spells it.
std::string whole_pointer(ir::u32 reg, bool alone, const ir::Spelling& spelling);

struct CopyLocals {
    std::vector<std::string> lines; // the copy's lines
    std::string entry;              // declarations before the copy's head label
    std::string exit;               // statements where the copy falls out at its end
    std::string tests;              // what the entry test must also ask, each ` && ...`
};

// The copy's lines, spelled as `spelling` spells the registers (its back edge still a jump to
// `again`), with its walked pointers in 64 bits and its span slots in locals where it stands
// alone, and as they were otherwise.
CopyLocals hold_copy_locals(Copy copy, std::string_view again, const ir::Spelling& spelling);

} // namespace marlixc
