// Which host function holds each translated instruction of a window.
//
// A window of more than `max_single_body_instructions` instructions is written as one host
// function per guest function it holds, so that no body is large: each small one may keep its
// registers in locals, and a call between them is a host call. Guest functions that share a
// block (a common tail) form one host function, so that every jump from one host function into
// another reaches an entry of the window; code that no direct call enters (the arms of a jump
// table, a function reached only through a pointer) goes with the function before it, so that
// the jumps between such pieces stay inside one body. A smaller window is one host function,
// its unit's body, and so is a window that most of all is code of functions that are large
// themselves.
#pragma once

#include "tools/marlixc/decode/program.h"
#include "tools/marlixc/flow/analysis.h"
#include "tools/marlixc/flow/function_graph.h"

#include <map>
#include <set>
#include <vector>

namespace marlixc {

inline constexpr std::size_t max_single_body_instructions = 1024;

struct UnitFunctions {
    std::vector<std::set<u32>> heads; // each host function's, ordered by their lowest
    std::map<u32, u32> function_of;   // each head's host function; empty for a single body

    bool split() const { return heads.size() > 1; }
};

UnitFunctions unit_functions(const Plan& plan, const UnitPlan& unit, const FunctionGraph& graph);

// The host functions of every unit of the plan.
std::map<u32, UnitFunctions> program_functions(const Program& program, const Plan& plan);

} // namespace marlixc
