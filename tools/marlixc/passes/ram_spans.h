// RAM accesses through a base register that a loop never writes, such as the guest compiler's
// stack spills through sp.
//
// Each such access would check its own address against RAM's bounds on every round, though the
// address never changes. Where the loop is entered it asks once for the span: the host address
// of the bytes every access through that base reaches, null unless they all lie in RAM's own
// segment. An access then tests only that pointer, which the compiler keeps in a register and
// tests once per round, and takes the ordinary checked path when it is null.
#pragma once

#include "tools/marlixc/ir/operation.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace marlixc {

// Guest memory a loop reaches through a pointer taken where it is entered, tested there to lie in
// RAM: a span (`span29`) or a table; `start` is the text of its guest address. A span also says
// which base it is taken through and the offset from the base where it starts, so that its
// accesses are the base's, `offset - low` bytes into it.
struct TestedRange {
    std::string name, start;
    std::int64_t size;
    ir::u32 base = 0;
    std::int64_t low = 0;
};

struct SpannedLoop {
    std::string declarations; // the spans, one line each, for where the loop is entered
    std::string text;         // the loop's lines with the accesses through them
    std::vector<TestedRange> spans;
};

// Makes the accesses of `operations` (a loop's, in the locals form) through each base the loop
// never writes and reaches at least twice go through a span: `text` stays empty, and the
// declarations and the spans' starts are spelled as `spelling` spells the registers.
SpannedLoop use_ram_spans(std::vector<ir::Operation>& operations, const ir::Spelling& spelling);

} // namespace marlixc
