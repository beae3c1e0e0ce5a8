// RAM accesses through a base register that a loop never writes, such as the guest compiler's
// stack spills through sp.
//
// Each such access would check its own address against RAM's bounds on every round, though the
// address never changes. Where the loop is entered it asks once for the span: the host address
// of the bytes every access through that base reaches, null unless they all lie in RAM's own
// segment. An access then tests only that pointer, which the compiler keeps in a register and
// tests once per round, and takes the ordinary checked path when it is null.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace marlixc {

// Guest memory a loop reaches through a pointer taken where it is entered, tested there to lie in
// RAM: a span (`span29`) or a table; `start` is the text of its guest address.
struct TestedRange {
    std::string name, start;
    std::int64_t size;
};

struct SpannedLoop {
    std::string declarations; // the spans, one line each, for where the loop is entered
    std::string text;         // the loop's lines with the accesses through them
    std::vector<TestedRange> spans;
};

// The loop's text (in the locals form, each access given the loop's `sync`) with the accesses
// through each base it never writes and reaches at least twice going through a span.
SpannedLoop use_ram_spans(std::string_view loop_text);

} // namespace marlixc
