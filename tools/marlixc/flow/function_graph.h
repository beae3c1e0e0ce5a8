// The guest functions a window holds, as blocks of straight code and the edges between them.
//
// A block is a run of head instructions (analysis.h) in address order that control enters only
// at its first and leaves only after its last: it starts at an entry or a jump target of the
// window and ends at a transfer (with its delay slot), a trap, the end of the window, or where
// the next head starts a block. A function starts at each address of the window that a call
// reaches or that is a seed of the program, and holds the blocks its entry reaches without a
// call; a block reached from two functions (a shared tail) is listed in both. What no function
// reaches that way (the arms of a jump table, code entered only from other windows) belongs,
// with what it reaches, to the function whose entry comes last before it, or forms a function of
// its own from its lowest block on when none does.
#pragma once

#include "tools/marlixc/decode/program.h"
#include "tools/marlixc/flow/analysis.h"

#include <map>
#include <vector>

namespace marlixc {

enum class EdgeKind {
    next,      // straight code goes on into the next block
    taken,     // a conditional branch taken, or a jump
    not_taken, // a conditional branch not taken: after its delay slot
    returns,   // a call comes back: after its delay slot
    computed,  // a jump through a register: anywhere
};

struct Edge {
    EdgeKind kind;
    u32 to = 0; // the block it reaches; 0 for `computed`
    bool operator==(const Edge&) const = default;
};

struct Block {
    u32 first = 0, last = 0; // the first and the last head of the block
    std::vector<Edge> edges; // to blocks of this window; a way out of it is no edge
    std::vector<u32> calls;  // the addresses it calls, in this window or not
    bool leaves = false;     // some way out of it leaves the window (a jump, a return, a trap)
};

struct Function {
    u32 entry = 0;
    std::vector<u32> blocks; // the first heads of its blocks, ascending
    // The entries of the functions its code goes on in without a call (a tail call, or code
    // that runs on into the next function), ascending: their returns go where its own do.
    std::vector<u32> goes_on_in;
};

struct FunctionGraph {
    std::map<u32, Block> blocks; // by first head
    std::vector<Function> functions;

    // The block holding the head at `address`, or null.
    const Block* block_of(u32 address) const;
};

FunctionGraph function_graph(const Program& program, const UnitPlan& unit);

} // namespace marlixc
