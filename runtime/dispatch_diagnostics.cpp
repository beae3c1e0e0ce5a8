/*
 * Reads the switches of the normal dispatch loop from the environment and prints its reports to
 * stderr. parse_count_pc fills a small table of watched PCs, count_pc_hit adds to it, and
 * counted_pc_hits copies it out; until the parse has run the table is empty and hits are ignored.
 */
#include "runtime/dispatch_diagnostics.h"

#include <cstdio>
#include <mutex>
#include <sstream>

#include "runtime/dispatch.h"
#include "runtime/environment.h"
#include "runtime/registry.h"

namespace marlix {

namespace {

constexpr std::size_t max_counted_pcs = 8;
u32 counted_pcs[max_counted_pcs] = {};
u64 counted_hits[max_counted_pcs] = {};
// Only the first counted_pc_count entries of both arrays are in use, and index i means the same PC
// in each.
std::size_t counted_pc_count = 0;

} // namespace

NormalLoopSwitches read_normal_loop_switches() {
    NormalLoopSwitches switches;
    switches.progress_every = env_u64("MARLIX_PROGRESS_EVERY", 0);
    switches.report_dispatch_count = env_present("MARLIX_REPORT_DISPATCH_COUNT");
    switches.strict_pc_progress = env_present("MARLIX_STRICT_PC_PROGRESS");
    return switches;
}

void parse_count_pc() {
    static std::once_flag once;
    // The parse appends to the table, so a second run would enter the whole list again.
    std::call_once(once, [] {
        const auto text = env_value("MARLIX_COUNT_PC");
        if (!text) return;
        std::stringstream items(*text);
        std::string item;
        while (counted_pc_count < max_counted_pcs && std::getline(items, item, ',')) {
            // An item that is not a number or needs more than 32 bits is skipped without using up
            // a slot.
            if (auto value = parse_unsigned_auto(item); value && *value <= 0xFFFFFFFFu)
                counted_pcs[counted_pc_count++] = static_cast<u32>(*value);
        }
    });
}

void count_pc_hit(u32 pc) {
    for (std::size_t i = 0; i < counted_pc_count; ++i) {
        // The comparison is exact, with no address masking, so a listed PC must have the form the
        // loop passes in.
        if (counted_pcs[i] == pc) {
            ++counted_hits[i];
            return;
        }
    }
}

std::vector<CountedPc> counted_pc_hits() {
    std::vector<CountedPc> result;
    for (std::size_t i = 0; i < counted_pc_count; ++i) result.push_back({counted_pcs[i], counted_hits[i]});
    return result;
}

void print_progress_line(u64 dispatches, u32 pc) {
    std::fprintf(stderr, "[progress] dispatch=%llu pc=%s\n",
                 static_cast<unsigned long long>(dispatches), hex32(pc).c_str());
}

void print_dispatch_count(const Runtime& rt, u64 executed) {
    std::fprintf(stderr, "[dispatch-count] executed=%llu chained=%llu total=%llu pc=%s\n",
                 static_cast<unsigned long long>(executed),
                 static_cast<unsigned long long>(rt.chained_count),
                 static_cast<unsigned long long>(executed + rt.chained_count),
                 hex32(rt.context.pc).c_str());
}

void check_pc_progress(Runtime& rt, u32 pc) {
    // A stopped run may leave pc where it was. Otherwise an equal pc would dispatch the same
    // function again, even if the guest code really branched to its own start.
    if (rt.stopped || rt.context.pc != pc) return;
    stop(rt, "Recompiled function returned without changing PC: " +
                 function_name_or_unknown(rt, pc) + " at " + hex32(pc));
}

bool run_diagnostic_forms(Runtime&, u64) { return false; }

} // namespace marlix
