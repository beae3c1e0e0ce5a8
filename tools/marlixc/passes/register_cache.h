// Guest registers held in host locals inside a unit body.
//
// The runtime looks at the guest state only at fixed points: a return from the body, a call
// into the runtime or into other generated code, a trap, and a fault. Between them a body may
// hold the general registers and hi/lo in locals, which the compiler keeps in host registers;
// the context is brought up to date before each fixed point and read back after each call, so
// the runtime sees exactly what a body that used the context at every instruction would show.
//
// Both forms work on the body's operations (ir/operation.h): each says which registers it reads
// and writes, whether it hands the context to the runtime, leaves the body, goes round the entry
// loop or reaches memory through the runtime, the labels it defines and jumps to, the case it
// opens and the blocks it opens and closes; the printer spells the registers as the locals. What
// is still read from the printed text is local to a line: where in a line that hands the context
// to the runtime the call stands (the store goes before it, inside its block), and the shape of
// a line's end (a return, a plain jump) where a loop's stretches are gathered. The loop passes
// (forwarding, spans, walks, products) take the loop's operations. Both forms hand the body on
// as operations too, for the straight runs' spans (run_spans.h): the locals form's spelled, the
// store before and the reload after an operation that hands the context to the runtime being
// operations of their own with the registers they read and write (or, where the call stands in
// a block of its line, inside that block), and the context form's with each loop that holds its
// registers one operation, its printed text, that no run enters. A fault is an exception
// from a memory access; the body's handler writes the locals back before it lets the exception
// go on, unless the context was already up to date because the fault came out of a call, so the
// fault finds the registers as of the faulting instruction.
#pragma once

#include "tools/marlixc/ir/operation.h"

#include <string>
#include <string_view>
#include <vector>

namespace marlixc {

struct CachedBody {
    std::string declarations; // the locals, loaded from the context; empty: nothing cached
    std::string statements;   // the body with every cached use rewritten
    std::string write_back;   // stores of every local the body writes, for the fault handler
    // The statements as operations, spelled (none when nothing is cached): each of the body's,
    // and the stores and reloads around a call as operations of their own, or inside its block.
    std::vector<ir::Operation> operations;
};

// The body's operations printed to keep every register they name in locals: loaded where the
// body starts, stored on each way out, and stored and read back around each operation that
// hands the context to the runtime.
CachedBody cache_registers(const std::vector<ir::Operation>& operations);

// The body with each outermost loop that lets the runtime see nothing (no call, no return to
// the loop, no entry but its head and the switch's cases) holding the registers it uses in
// locals, loaded when it is entered from outside and stored on every way out and on a fault; the
// rest uses the context. The loops inside it run in its locals, but one that the loop passes
// (walks, spans, forwarding, products) change keeps a region of its own, and the loop around
// it the context. A loop laid out in pieces is first gathered into one stretch.
struct RegionBody {
    std::string statements;
    // The statements as operations: the body's own, unspelled, and each loop that holds its
    // registers as one operation of kind control, its printed text.
    std::vector<ir::Operation> operations;
    std::size_t regions = 0;
    std::size_t instructions = 0; // in the loops the form was fitted on (see the .cpp)
};
RegionBody cache_regions(const std::vector<ir::Operation>& operations);

// The operations spelled with the registers in the context and the RAM accessors on a copy of
// the view of the body's own, so that no guest store makes the compiler read the view's base and
// bounds again; for bodies that keep the registers in the context. The declaration of the copy is
// empty when the body makes no access.
struct LocalView {
    std::string declaration;
    std::vector<ir::Operation> operations;
};
LocalView use_local_view(const std::vector<ir::Operation>& operations);

} // namespace marlixc
