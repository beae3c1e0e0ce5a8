/*
 * Works out which instructions are translated and sorts them into units. EntryFinder takes entries
 * from a work list, follows each with flow_at until the straight run ends, and adds the addresses
 * where control may go on. analyse groups the result by window and numbers the entries of each,
 * and unreached_table_addresses holds the per-game table against that plan.
 */
#include "tools/marlixc/flow/analysis.h"

#include "tools/marlixc/flow/control_flow.h"

namespace marlixc {

namespace {

// The search ends because an address joins the work list only when it is new to `entries_`, and a
// walk stops at an instruction already in `heads_`. Both sets are final only after run().
class EntryFinder {
  public:
    explicit EntryFinder(const Program& program) : program_(program) {}

    // Accepts any address and quietly drops those outside the windows or unaligned, so callers
    // pass targets on unchecked.
    void add_entry(u32 address) {
        if (!program_.in_windows(address) || (address & 3) != 0) return;
        if (entries_.insert(address).second) work_.push_back(address);
    }

    void run() {
        while (!work_.empty()) {
            const u32 start = work_.back();
            work_.pop_back();
            follow(start);
        }
    }

    std::set<u32> entries_;
    std::set<u32> heads_;
    std::set<u32> call_targets_;

  private:
    // Walks one straight run from `address`.
    void follow(u32 address) {
        const u32 end = program_.unit_base(program_.unit_of(address)) + window_size;
        while (heads_.insert(address).second) {
            const Flow flow = flow_at(program_, address);
            switch (flow.kind) {
            case FlowKind::straight:
                address += 4;
                // With a window from 0x08804000, a plain instruction at 0x08807FFC makes
                // 0x08808000 an entry of the next unit.
                if (address == end) {
                    add_entry(address); // the next window goes on where this one ran off
                    return;
                }
                continue;
            case FlowKind::trap: return;
            // The whole loop is one statement with a single head, so only its two exits are
            // followed.
            case FlowKind::copy_loop:
                add_entry(flow.error_target);
                add_entry(flow.exit_target);
                return;
            case FlowKind::branch_link:
            case FlowKind::call:
                if (program_.in_windows(flow.target)) call_targets_.insert(flow.target);
                [[fallthrough]];
            case FlowKind::branch:
                add_entry(flow.target);
                // Skips the delay slot, which is no head unless reached in its own right. For a
                // call this is the return address.
                add_entry(address + 8);
                return;
            case FlowKind::call_register: add_entry(address + 8); return;
            case FlowKind::jump: add_entry(flow.target); return;
            case FlowKind::jump_register: return;
            }
        }
    }

    const Program& program_;
    std::vector<u32> work_;
};

} // namespace

// Ordinals start at 1, which leaves 0 free to mean that the address is no entry.
u16 Plan::ordinal(const Program& program, u32 address) const {
    const auto unit = units.find(program.unit_of(address));
    if (unit == units.end()) return 0;
    const auto it = unit->second.ordinal_of.find(address);
    return it == unit->second.ordinal_of.end() ? 0 : it->second;
}

Plan analyse(const Program& program) {
    EntryFinder finder(program);
    for (const u32 seed : program.seeds) finder.add_entry(seed);
    for (const u32 seed : program.game.entries) finder.add_entry(seed);
    finder.run();

    Plan plan;
    plan.call_targets = std::move(finder.call_targets_);
    // The set yields ascending addresses, so ordinals rise with them: entries 0x08804000 and
    // 0x08804010 become 1 and 2. A window holds 4096 words, so u16 is wide enough.
    for (const u32 entry : finder.entries_) {
        UnitPlan& unit = plan.units[program.unit_of(entry)];
        unit.index = program.unit_of(entry);
        unit.base = program.unit_base(unit.index);
        unit.entries.push_back(entry);
        unit.ordinal_of[entry] = static_cast<u16>(unit.entries.size());
    }
    // Creates no new unit, as a walk stays in the window of the entry it began from.
    for (const u32 head : finder.heads_) plan.units[program.unit_of(head)].heads.insert(head);
    return plan;
}

std::set<u32> unreached_table_addresses(const Program& program, const Plan& plan) {
    // A delay slot counts as translated along with the transfer before it, although it is no head.
    const auto translated = [&](u32 address) {
        const auto unit = plan.units.find(program.unit_of(address));
        if (unit == plan.units.end()) return false;
        const std::set<u32>& heads = unit->second.heads;
        return heads.contains(address) ||
               (heads.contains(address - 4) && is_transfer(program.instruction_at(address - 4)));
    };
    // Collected in one set, so an address named in several parts of the table is reported once.
    std::set<u32> named(program.game.copy_loops);
    named.insert(program.game.entries.begin(), program.game.entries.end());
    for (const auto& [address, text] : program.game.trap_texts) named.insert(address);
    for (const auto& [address, insertion] : program.game.insertions) named.insert(address);
    std::set<u32> unreached;
    for (const u32 address : named)
        if (!program.in_windows(address) || !translated(address)) unreached.insert(address);
    return unreached;
}

} // namespace marlixc
