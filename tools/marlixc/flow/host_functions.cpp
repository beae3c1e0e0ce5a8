#include "tools/marlixc/flow/host_functions.h"

#include <algorithm>
#include <optional>

namespace marlixc {

namespace {

// The guest functions' entries joined into sets, each named by one of its entries.
class Groups {
  public:
    explicit Groups(const FunctionGraph& graph) {
        for (const Function& function : graph.functions) root_[function.entry] = function.entry;
    }

    u32 find(u32 entry) {
        while (root_.at(entry) != entry) entry = root_[entry] = root_.at(root_.at(entry));
        return entry;
    }
    void join(u32 a, u32 b) { root_[find(a)] = find(b); }
    std::vector<u32> entries() const {
        std::vector<u32> out;
        for (const auto& [entry, root] : root_) out.push_back(entry);
        return out;
    }

  private:
    std::map<u32, u32> root_;
};

} // namespace

UnitFunctions unit_functions(const Plan& plan, const UnitPlan& unit, const FunctionGraph& graph) {
    UnitFunctions functions;
    if (unit.heads.size() <= max_single_body_instructions) {
        functions.heads.push_back(unit.heads);
        return functions;
    }
    std::map<u32, std::vector<u32>> functions_of_block;
    for (const Function& function : graph.functions)
        for (const u32 block : function.blocks) functions_of_block[block].push_back(function.entry);
    Groups groups(graph);
    for (const auto& [block, entries] : functions_of_block)
        for (const u32 entry : entries) groups.join(entry, entries.front());
    std::optional<u32> called;
    for (const u32 entry : groups.entries()) {
        if (plan.call_targets.contains(entry) || !called)
            called = entry;
        else
            groups.join(entry, *called);
    }
    std::map<u32, std::set<u32>> heads_of;
    std::optional<u32> last;
    for (const u32 head : unit.heads) {
        // A head outside every block (none is expected) goes with the code before it.
        if (const Block* block = graph.block_of(head);
            block != nullptr && functions_of_block.contains(block->first))
            last = groups.find(functions_of_block.at(block->first).front());
        else if (!last)
            last = head;
        heads_of[*last].insert(head);
    }
    for (auto& [root, heads] : heads_of) functions.heads.push_back(std::move(heads));
    std::sort(functions.heads.begin(), functions.heads.end(),
              [](const auto& a, const auto& b) { return *a.begin() < *b.begin(); });
    // Where most of the window is in functions too large to keep their registers anyway, the
    // split gains nothing there and would lose the one body's copies of other windows' code.
    std::size_t in_small = 0;
    for (const std::set<u32>& heads : functions.heads)
        if (heads.size() <= max_single_body_instructions) in_small += heads.size();
    if (in_small * 2 < unit.heads.size()) functions.heads = {unit.heads};
    if (!functions.split()) return functions;
    for (u32 index = 0; index < functions.heads.size(); ++index)
        for (const u32 head : functions.heads[index]) functions.function_of[head] = index;
    return functions;
}

std::map<u32, UnitFunctions> program_functions(const Program& program, const Plan& plan) {
    std::map<u32, UnitFunctions> out;
    for (const auto& [index, unit] : plan.units)
        out[index] = unit_functions(plan, unit, function_graph(program, unit));
    return out;
}

} // namespace marlixc
