// The game's sprintf, done on the host.
//
// The format and the arguments come from the guest context and guest memory; the text is
// built on the host and reaches guest memory in one copy, with its NUL, at the end. The guest
// routine has its own rules, kept here: argument slots are the registers a2, a3, t0 to t3 and
// then the stack words from sp, a 64-bit integer takes the next two slots as they come, a double
// the next even pair; length modifiers never truncate an integer; a '%' followed by anything
// but a known conversion ends the run. No destination size is given, so the only bound is
// guest memory itself.
#pragma once

#include "runtime/runtime.h"

#include <string>

namespace ombrel {

using marlix::AllegrexContext;
using marlix::Runtime;

// One integer field. A width or precision may exceed 32 bits (the magnitude of a '*' width of
// INT_MIN); precision -1 means none.
struct IntegerFormat {
    marlix::u64 magnitude = 0;
    bool negative = false;
    int base = 10; // 8, 10 or 16
    bool upper = false;
    marlix::i64 width = 0;
    marlix::i64 precision = -1;
    bool left = false;
    bool zero = false;
    bool plus = false;
    bool space = false;
    bool alternate = false;
};

std::string format_integer(const IntegerFormat& f);

// Hook: formats into a0 from the format at a1; v0 = the text's length, pc = ra.
void ombrel_sprintf(Runtime& rt, AllegrexContext& ctx);

} // namespace ombrel
