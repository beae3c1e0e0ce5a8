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

#include "tools/marlixc/passes/ram_spans.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace marlixc {

// A pointer the entry test covers: its local, its one increment's line, its step, and what its
// accesses reach past its lower and upper end.
struct WalkedPointer {
    std::string local;
    std::size_t line;
    std::int32_t step;
    std::int64_t low, high;
};

struct CopyLocals {
    std::vector<std::string> lines; // the copy's lines
    std::string entry;              // declarations before the copy's head label
    std::string exit;               // statements where the copy falls out at its end
    std::string tests;              // what the entry test must also ask, each ` && ...`
};

// The copy's lines (its back edge still a `goto again;`) with its walked pointers in 64 bits and
// its span slots in locals, where that is sound; the lines as they were otherwise.
CopyLocals hold_copy_locals(std::vector<std::string> lines, std::string_view again,
                            const std::vector<WalkedPointer>& walks,
                            const std::vector<TestedRange>& spans,
                            const std::vector<TestedRange>& tables);

} // namespace marlixc
