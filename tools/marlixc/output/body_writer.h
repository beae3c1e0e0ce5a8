// Writes the operations of one unit body: every head instruction in address order, each
// preceded by its case label (when it is an entry) and its goto label (when a branch of the
// body goes there), with the translation of control transfers, delay slots, calls into other
// units and the end of the window.
#pragma once

#include "tools/marlixc/decode/program.h"
#include "tools/marlixc/flow/analysis.h"
#include "tools/marlixc/ir/operation.h"

#include <set>
#include <string>
#include <vector>

namespace marlixc {

struct BodyText {
    std::vector<ir::Operation> statements; // the inside of the body's switch
    // After the switch: the copies of other windows' code and the tail calls into other units'
    // bodies.
    std::vector<ir::Operation> unit_jumps;
    std::set<u32> units_called; // other units whose bodies are called directly
};

BodyText write_body(const Program& program, const Plan& plan, const UnitPlan& unit);

} // namespace marlixc
