// One span for the stack accesses of a body that keeps its registers in the context.
//
// Guest compilers keep their spilled values on the stack, and a large function's code is full
// of `lw t8, 116(sp)`. Where the body keeps sp in the context, each such access reads sp back
// from the context (a guest store may have changed it, as far as the host compiler knows) and
// tests its address against RAM. The pass gives the body one span over the bytes its stack
// accesses reach from sp, taken where the body starts and again after every operation that may
// change sp; each access outside a loop then goes through the span, with the checked access as
// its way when the span is null (sp near RAM's ends or outside it).
//
// Terms: a loop is a stretch from a label to a later jump back to it; the loops' accesses stay
// as they are, for the loop passes and the loop finder. A body where an operation that may
// change sp also jumps, or where a loop changes sp other than by a call, is left as it is.
#pragma once

#include "tools/marlixc/ir/operation.h"

#include <string>
#include <vector>

namespace marlixc {

// Rewrites the stack accesses of `operations` to go through the body's stack span and adds its
// updates; returns the span's declaration, for after the body's view, or an empty text when the
// body is left as it was.
std::string use_stack_span(std::vector<ir::Operation>& operations);

} // namespace marlixc
