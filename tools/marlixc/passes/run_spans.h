// RAM accesses through one base in a straight run of a body, such as a function's prologue and
// epilogue, which save and restore registers through sp, or a structure's fields read through
// one pointer.
//
// Each such access would compute its address and check it against RAM's bounds. Where the run
// reaches the first of them, one test asks for the span of RAM the accesses through a base
// reach, null unless it all lies in RAM's own segment; when every span is there, a copy of the
// run makes those accesses straight into it, and otherwise the run as it was, every access with
// its check, so that one outside RAM takes the checked path, and faults, where it did. The
// copies hold no state of their own past the run, so they cost the host no register outside it.
// The copy also takes the accesses through the body's stack span (stack_span.h) unchecked, and
// runs only when that span is not null too; a piece with as many of them as a base's span asks
// gets a copy for them alone. With no checked access left in it, nothing in the copy can see the
// context, so the host compiler keeps in host registers what the run stores there.
#pragma once

#include <string>
#include <string_view>

namespace marlixc {

// The body's text with each straight run that makes at least `min_accesses` (two or more)
// accesses through one base,
// in either form (a local `gprN` or the context's `ctx.gpr[N]`, without a sync), going through
// the span of that base. A run is a sequence of lines without a label, a `case`, a block, a
// jump, a return or a point where the runtime sees the context; a write of a base whose new
// value the run reaches again ends the piece, and a line that takes the stack span anew ends
// every piece.
std::string use_run_spans(std::string_view statements, std::size_t min_accesses = 2);

} // namespace marlixc
