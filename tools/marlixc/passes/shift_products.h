// Products by constants that the guest compiler spelled as shifts, adds and subtracts.
//
// A multiply is slow on the guest's processor, so its compiler writes `x * 16777619` as a chain
// such as `t = x << 15; t = t + x; t = t << 2; t = t - x; ...`, up to a dozen dependent steps.
// The host compiler does not see through such a chain, though the host multiplies in one
// instruction. The pass follows, in every body (and again in each loop that the loop passes
// take), what each register is as a multiple of another register's value (shifts left, adds,
// subtracts and moves keep it so, modulo 2^32) and writes each step that a chain computes as that
// multiple, `t = x * K`; the steps whose results nothing reads any more are then dead, and the
// host compiler writes the products that remain in its own best way.
//
// Terms: a step is an operation of the integer rules `sll`, `addu`, `subu`, `or` (with r0),
// `addiu`/`ori` with a zero immediate, or a move (a load that takes a stored register); a straight
// run is a stretch of operations without a label, a block opening or closing (other than the bare
// block around a branch's delay slot) or an operation that reaches the runtime; what the pass knows
// holds within one run only.
#pragma once

#include "tools/marlixc/ir/operation.h"

#include <cstddef>
#include <string_view>
#include <vector>

namespace marlixc {

// The rule a rewritten step carries: the loop passes count a loop that holds one as changed.
inline constexpr std::string_view product_rule = "product";

// Rewrites each step of `operations[first, last)` that continues a shift-and-add chain computing
// a multiple of one register as a product of that register by a constant; true when it rewrote
// one. Anything the pass does not understand stays as it is and ends the run.
bool fold_shift_products(std::vector<ir::Operation>& operations, std::size_t first,
                         std::size_t last);

} // namespace marlixc
