// Writes the operations of one unit body: every head instruction in address order, each
// preceded by its case label (when it is an entry) and its goto label (when a branch of the
// body goes there), with the translation of control transfers, delay slots, calls into other
// units and the end of the window.
#pragma once

#include "tools/marlixc/decode/program.h"
#include "tools/marlixc/flow/analysis.h"
#include "tools/marlixc/flow/host_functions.h"
#include "tools/marlixc/ir/operation.h"

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace marlixc {

// One host function: the inside of its entry switch, and what follows the switch (the copies of
// other windows' code and the tail calls into other units' bodies).
struct FunctionText {
    std::string name; // empty: the unit's body itself
    // For a function of a split unit: the ordinal of the entry its callers enter at, and the
    // label there (0 and empty otherwise).
    u16 head_entry = 0;
    std::string head_label;
    std::vector<ir::Operation> statements;
    std::vector<ir::Operation> unit_jumps;
};

// A unit whose body would be large is written as one host function per guest function it holds
// (functions that share code form one), so that each keeps its registers in locals and a call
// between them is a host call. The unit's body then only passes each entry on to its function.
struct BodyText {
    std::vector<FunctionText> functions;
    // For a unit written as several functions: the index in `functions` of each entry's, by
    // ordinal (0 unused); empty for a unit that is one body.
    std::vector<u16> function_of_entry;
    std::set<u32> units_called;             // other units whose bodies are called directly
    std::set<std::string> functions_called; // other units' host functions called directly
};

// The name of the host function of the guest function at `entry` in unit `unit`.
std::string function_name(u32 unit, u32 entry);
// The label of the tail call of `function` that ends a host function of a split unit, with the
// entry ordinal in `entry`.
std::string tail_label(std::string_view function);
// The function a tail call's label names; empty for any other label.
std::string tail_target(std::string_view label);
// The name of the table of a split unit's function indices by entry ordinal.
std::string function_table_name(u32 unit);

BodyText write_body(const Program& program, const Plan& plan,
                    const std::map<u32, UnitFunctions>& functions, const UnitPlan& unit);

} // namespace marlixc
