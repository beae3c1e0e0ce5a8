// What each instruction does to the flow of control, as far as the translation must know it
// before it writes any code.
#pragma once

#include "tools/marlixc/decode/program.h"

#include <string>

namespace marlixc {

enum class FlowKind {
    straight,      // goes on with the next instruction
    trap,          // stands as a trap: nothing after it in the same run
    branch,        // conditional branch (target, and the address after the delay slot)
    branch_link,   // conditional branch that links ra whether taken or not
    jump,          // J
    call,          // JAL
    jump_register, // JR
    call_register, // JALR
    copy_loop,     // the per-game LZ byte-copy loop, replaced by one copy
};

struct Flow {
    Flow(FlowKind k = FlowKind::straight, u32 t = 0) : kind(k), target(t) {}

    FlowKind kind;
    u32 target;            // branch, branch_link, jump, call
    std::string condition; // branch, branch_link: C++ expression read before the delay slot
    bool likely = false;   // branch, branch_link: the delay slot runs only when taken
    u32 error_target = 0;  // copy_loop: where a failed bound test goes
    u32 exit_target = 0;   // copy_loop: where the copied loop ends
    // copy_loop registers: the bound flag, the bound, the source, the destination, the end.
    u32 flag = 0, bound = 0, source = 0, destination = 0, end = 0;
};

// The flow of the instruction at `address`. A transfer whose delay slot holds another transfer
// is a trap.
Flow flow_at(const Program& program, u32 address);

// True for every branch, jump and call encoding, translated or not.
bool is_transfer(const Instruction& insn);

// A branch that is taken whatever the registers hold (`beq r, r`, `bgez zero`): the code after
// its delay slot is not reached from it.
bool branch_always_taken(const Instruction& insn);

} // namespace marlixc
