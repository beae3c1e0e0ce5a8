// Accesses at addresses the guest code builds from constants.
//
// Guest code reaches a global variable through a register it has just loaded with the
// variable's address: `lui v0, 0x881; addiu v0, v0, 240; lw a2, 28(v0)`. Where the body keeps
// its registers in the context, every guest store makes the host compiler read such a register
// back (the store might have changed the context) and test the address against RAM again. The
// pass follows which registers hold a value the code made from constants, and writes each
// access through one of them at its address as a constant: the host compiler then decides the
// RAM test while compiling, and a fault still reports the address the guest computed. The
// register is written as before.
//
// Terms: a value is known from the operation that makes it (`lui`, `ori` or `addiu` of r0 or of a
// known register, a move of a known register) to the next write of its register, label, `case`
// or fixed point; after an `if` or `else` block, only what held both where the block opened and
// at its end is known, and after a loop or a switch nothing.
#pragma once

#include "tools/marlixc/ir/operation.h"

#include <vector>

namespace marlixc {

// Rewrites every byte, halfword and word access in `operations` whose base register holds a
// known value to use the address as a constant; true when it rewrote one.
bool fold_constant_addresses(std::vector<ir::Operation>& operations);

} // namespace marlixc
