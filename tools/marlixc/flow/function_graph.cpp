/*
 * Turns one window's heads into blocks, edges and functions in three passes over a shared graph.
 * Blocks are cut first, then each block's last instruction yields its edges, its calls and the
 * `leaves` mark, and finally functions are gathered by walking those edges from their entries. The
 * order matters: an edge is kept only if its target block already exists, and the gathering needs
 * both edges and calls. `block_of` looks addresses up in the finished graph.
 */
#include "tools/marlixc/flow/function_graph.h"

#include "tools/marlixc/flow/control_flow.h"

#include <algorithm>
#include <iterator>
#include <set>

namespace marlixc {

namespace {

// Keeps references to the program and the unit, so both must outlive it. It serves a single
// `build`, which moves the graph out.
class GraphBuilder {
  public:
    GraphBuilder(const Program& program, const UnitPlan& unit)
        : program_(program), unit_(unit), end_(unit.base + window_size) {}

    FunctionGraph build() {
        cut_blocks();
        for (auto& [first, block] : graph_.blocks) link(block);
        find_functions();
        return std::move(graph_);
    }

  private:
    // The end is exclusive. A stub's address inside the window does not count as part of it, so a
    // jump there leaves the window.
    bool in_unit(u32 address) const {
        return address >= unit_.base && address < end_ && !program_.stub_at.contains(address);
    }

    // The blocks, from the heads in address order: a block ends at anything but straight code,
    // at the window's end, and before a head that is an entry or does not follow it.
    void cut_blocks() {
        // Stays valid while blocks are added, because std::map never moves its nodes; null makes
        // the next head open a block. With heads 0x100, 0x104 and 0x10C and a branch at 0x104, one
        // block runs from 0x100 to 0x104 and 0x10C opens the next.
        Block* open = nullptr;
        for (const u32 head : unit_.heads) {
            if (open == nullptr || unit_.ordinal_of.contains(head) || open->last + 4 != head) {
                open = &graph_.blocks[head];
                open->first = head;
            }
            open->last = head;
            if (flow_at(program_, head).kind != FlowKind::straight) open = nullptr;
        }
    }

    // An edge to `to` when it stays in the window; else the block leaves it there.
    void reach(Block& block, EdgeKind kind, u32 to) {
        // An address that is not the first head of a block also counts as a way out, so an edge
        // added here has its block in the map.
        if (in_unit(to) && graph_.blocks.contains(to))
            block.edges.push_back({kind, to});
        else
            block.leaves = true;
    }

    void link(Block& block) {
        const u32 last = block.last;
        const Flow flow = flow_at(program_, last);
        switch (flow.kind) {
        case FlowKind::straight: reach(block, EdgeKind::next, last + 4); return;
        case FlowKind::trap: block.leaves = true; return;
        case FlowKind::branch:
            reach(block, EdgeKind::taken, flow.target);
            // Code behind an always-taken branch must not be drawn into the function through it.
            // For other branches at 0x104, the delay slot is 0x108 and the untaken way goes on at
            // 0x10C.
            if (!branch_always_taken(program_.instruction_at(last)))
                reach(block, EdgeKind::not_taken, last + 8);
            return;
        case FlowKind::branch_link:
            // Taken or not, control comes back after the delay slot, so one edge serves both
            // cases. The target is recorded as a call, which keeps the callee's blocks out of the
            // caller.
            block.calls.push_back(flow.target);
            reach(block, EdgeKind::returns, last + 8);
            return;
        case FlowKind::call:
            block.calls.push_back(flow.target);
            reach(block, EdgeKind::returns, last + 8);
            return;
        case FlowKind::call_register:
            reach(block, EdgeKind::returns, last + 8);
            block.edges.push_back({EdgeKind::computed});
            block.leaves = true;
            return;
        case FlowKind::jump: reach(block, EdgeKind::taken, flow.target); return;
        case FlowKind::jump_register:
            block.edges.push_back({EdgeKind::computed});
            block.leaves = true;
            return;
        case FlowKind::copy_loop:
            reach(block, EdgeKind::taken, flow.error_target);
            reach(block, EdgeKind::taken, flow.exit_target);
            return;
        }
    }

    void find_functions() {
        std::set<u32> starts;
        const auto start_at = [&](u32 address) {
            if (in_unit(address) && graph_.blocks.contains(address)) starts.insert(address);
        };
        for (const auto& [first, block] : graph_.blocks)
            for (const u32 callee : block.calls) start_at(callee);
        for (const u32 seed : program_.seeds) start_at(seed);
        for (const u32 seed : program_.game.entries) start_at(seed);
        std::set<u32> reached;
        for (const u32 entry : starts) add_function(entry, entry, starts, reached);
        // Code no function's edges reach (the arms of a jump table, say) belongs to the function
        // before it.
        for (const auto& [first, block] : graph_.blocks) {
            if (reached.contains(first)) continue;
            // With starts 0x200 and 0x300, a block at 0x280 finds 0x300 here and goes to the
            // function at 0x200.
            const auto before = starts.upper_bound(first);
            if (before == starts.begin()) {
                add_function(first, first, starts, reached);
                // Later unreached blocks lie higher, so they now find this entry before them and
                // join it.
                starts.insert(first);
            } else {
                add_function(*std::prev(before), first, starts, reached);
            }
        }
    }

    // The blocks `from` reaches without a call, without entering another function's entry, as
    // blocks of the function at `entry`.
    void add_function(u32 entry, u32 from, const std::set<u32>& starts, std::set<u32>& reached) {
        std::set<u32> seen{from}, goes_on_in;
        std::vector<u32> work{from};
        while (!work.empty()) {
            const u32 at = work.back();
            work.pop_back();
            for (const Edge& edge : graph_.blocks.at(at).edges) {
                // A computed edge has 0 as its target, which must not be looked up as a block.
                if (edge.kind == EdgeKind::computed) continue;
                if (starts.contains(edge.to)) {
                    // A jump back to the function's own entry is a loop, not a way into another
                    // function.
                    if (edge.to != entry) goes_on_in.insert(edge.to);
                    continue;
                }
                if (seen.insert(edge.to).second) work.push_back(edge.to);
            }
        }
        reached.insert(seen.begin(), seen.end());
        // A function may be extended several times, once for each unreached piece given to it, so
        // the results are merged through sets to stay ascending and free of duplicates.
        const auto it = std::find_if(graph_.functions.begin(), graph_.functions.end(),
                                     [&](const Function& f) { return f.entry == entry; });
        Function& function = it != graph_.functions.end()
                                 ? *it
                                 : graph_.functions.emplace_back(Function{entry, {}, {}});
        std::set<u32> blocks(function.blocks.begin(), function.blocks.end());
        blocks.insert(seen.begin(), seen.end());
        function.blocks.assign(blocks.begin(), blocks.end());
        goes_on_in.insert(function.goes_on_in.begin(), function.goes_on_in.end());
        function.goes_on_in.assign(goes_on_in.begin(), goes_on_in.end());
    }

    const Program& program_;
    const UnitPlan& unit_;
    const u32 end_;
    FunctionGraph graph_;
};

} // namespace

const Block* FunctionGraph::block_of(u32 address) const {
    // Steps back from the first block above the address to the only one that can hold it. For a
    // block from 0x100 to 0x108, 0x104 is found, while 0x10C gives null unless another block
    // starts there.
    auto it = blocks.upper_bound(address);
    if (it == blocks.begin()) return nullptr;
    --it;
    return address <= it->second.last ? &it->second : nullptr;
}

FunctionGraph function_graph(const Program& program, const UnitPlan& unit) {
    return GraphBuilder(program, unit).build();
}

} // namespace marlixc
