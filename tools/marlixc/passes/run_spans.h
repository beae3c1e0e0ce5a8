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
//
// The pass reads the body's operations (ir/operation.h): whether one keeps to the straight line
// from its kind, label, case, jumps and blocks; each access's base, offset, width and direction
// from its `access`, and those through the stack span from its `stack_access`; where a base is
// written from its `writes`. A copy's statement is the operation's with the accessor call that
// its fields spell, found by that exact text, replaced by the span's.
#pragma once

#include "tools/marlixc/ir/operation.h"

#include <string>
#include <vector>

namespace marlixc {

// Where the body keeps the registers a run's accesses go through: in locals `gprN` (the
// whole-body form) or in the context, `ctx.gpr[N]`.
enum class RunBases { locals, context };

// The body's text with each straight run that makes at least `min_accesses` (two or more)
// accesses through one base going through the span of that base. The operations' patterns are
// spelled already, the RAM accessors on the body's own view `&fast_view`. A run is a sequence of
// operations that neither enter nor leave the straight line (no label, case, jump or block, no
// return) and let the runtime see nothing; a write of a base whose new value the run reaches
// again ends the piece, and an operation that takes the stack span anew ends every piece.
std::string use_run_spans(const std::vector<ir::Operation>& operations, RunBases bases,
                          std::size_t min_accesses = 2);

} // namespace marlixc
