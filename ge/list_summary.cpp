/*
 * Prints a finished or paused list's command histogram to stderr when the diagnostic switch is on.
 * The counts come from the list itself, while the value shown beside each command comes from the
 * shared register state. The text is gathered in one string and written with a single call.
 */
#include "ge/list_summary.h"

#include "runtime/config/environment.h"
#include "runtime/format.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace marlix {

namespace {

// Returns null for a code without a name here; the dump then leaves out the name field and still
// prints the number.
const char* command_name(u32 code) {
    switch (code) {
    case ge_cmd::nop: return "NOP";
    case ge_cmd::vaddr: return "VADDR";
    case ge_cmd::iaddr: return "IADDR";
    case ge_cmd::prim: return "PRIM";
    case ge_cmd::bezier: return "BEZIER";
    case ge_cmd::spline: return "SPLINE";
    case ge_cmd::bbox: return "BBOX";
    case ge_cmd::jump: return "JUMP";
    case ge_cmd::bjump: return "BJUMP";
    case ge_cmd::call: return "CALL";
    case ge_cmd::ret: return "RET";
    case ge_cmd::end: return "END";
    case ge_cmd::signal: return "SIGNAL";
    case ge_cmd::finish: return "FINISH";
    case ge_cmd::base: return "BASE";
    case ge_cmd::vtype: return "VTYPE";
    case ge_cmd::offset: return "OFFSET";
    case ge_cmd::origin: return "ORIGIN";
    case ge_cmd::fbptr: return "FBPTR";
    case ge_cmd::fbwidth: return "FBWIDTH";
    case ge_cmd::zbptr: return "ZBPTR";
    case ge_cmd::zbwidth: return "ZBWIDTH";
    case ge_cmd::fbformat: return "FBFORMAT";
    case ge_cmd::clearmode: return "CLEARMODE";
    case ge_cmd::transferstart: return "TRANSFERSTART";
    default: return nullptr;
    }
}

} // namespace

bool ge_diag_enabled() {
    static const bool on = env_present("MARLIX_GE_DIAG");
    return on;
}

void dump_ge_list_summary(const GeList& list) {
    if (!ge_diag_enabled()) return;
    std::string out = "[ge] list=" + hex32(list.id) + " start=" + hex32(list.start) +
                      " endpc=" + hex32(list.pc) + " commands=" + std::to_string(list.commands) +
                      " prim=" + std::to_string(list.prims) +
                      " state=" + std::to_string(static_cast<u32>(list.state)) + "\n";
    // The commands the list ran, the most frequent first; equal counts by command number.
    std::vector<std::pair<u32, u64>> ran;
    for (u32 code = 0; code < 256; ++code)
        if (list.op_counts[code] != 0) ran.emplace_back(code, list.op_counts[code]);
    // The pairs were added in rising code order, and the stable sort keeps that order among
    // equals: counts of 5 for 0x04, 9 for 0x12 and 5 for 0x01 print as 0x12, 0x01, 0x04.
    std::stable_sort(ran.begin(), ran.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    const GeState& state = ge_state();
    for (const auto& [code, count] : ran) {
        char head[48];
        std::snprintf(head, sizeof head, "[ge]   cmd=0x%02x count=", code);
        out += head + std::to_string(count);
        if (const char* name = command_name(code)) out += std::string(" name=") + name;
        // This is the register's content at the time of the dump, so it reflects whatever was
        // written there last, not a value saved per list.
        out += " last=" + hex32(state.regs[code]) + "\n";
    }
    std::fputs(out.c_str(), stderr);
}

} // namespace marlix
