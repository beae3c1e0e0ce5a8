// Store-to-load forwarding in a loop that holds its registers in locals.
//
// Guest compilers spill values to the stack and read them back a few instructions later, inside
// the same loop. Once the loop's registers live in locals, such a reload is the only thing that
// still goes through RAM and its bound check. The pass gives a load the value that an earlier
// store of the same straight run put at the same address (same base local, same offset, same
// width), with the load's own extension; the store itself stays, so RAM and every fixed point
// after it are as before. In the same way a multiply or divide that repeats one whose result hi
// and lo still hold, with operands unchanged, is dropped: it would write the same values again.
//
// Terms: a straight run is a stretch of the loop's operations that no label splits; within it a
// store is known to have happened at every later operation of its own block and of blocks inside
// it, and, once a bare block (one no condition guards) that holds it closes, after that block too.
#pragma once

#include "tools/marlixc/ir/operation.h"

#include <cstddef>
#include <vector>

namespace marlixc {

// Rewrites, in `operations[first, last)` (a loop's, which holds its registers in locals), every
// load that may take a stored value to take it, and drops every repeated product; true when it
// changed one. Anything the pass does not understand stays as it is.
bool forward_stores(std::vector<ir::Operation>& operations, std::size_t first, std::size_t last);

} // namespace marlixc
