// Products by constants that the guest compiler spelled as shifts, adds and subtracts.
//
// A multiply is slow on the guest's processor, so its compiler writes `x * 16777619` as a chain
// such as `t = x << 15; t = t + x; t = t << 2; t = t - x; ...`, up to a dozen dependent steps.
// The host compiler does not see through such a chain, though the host multiplies in one
// instruction. The pass follows, in a loop that holds its registers in locals, what each local
// is as a multiple of another local's value (shifts left, adds, subtracts and moves keep it so,
// modulo 2^32) and writes each step that a chain computes as that multiple, `t = x * K`; the
// steps whose results nothing reads any more are then dead, and the host compiler writes the
// products that remain in its own best way.
//
// Terms: a straight run is a stretch of lines without a label, a block opening or closing
// (other than the bare block around a branch's delay slot) or a line that reaches the runtime;
// what the pass knows holds within one run only.
#pragma once

#include <string>
#include <string_view>

namespace marlixc {

// The text of a loop's lines (in the locals form) with each step of a shift-and-add chain
// computing a multiple of one local rewritten as a product of that local by a constant.
// Anything the pass does not understand stays as it is and ends the run.
std::string fold_shift_products(std::string_view loop_text);

} // namespace marlixc
