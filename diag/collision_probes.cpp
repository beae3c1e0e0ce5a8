/*
 * Turns environment settings into two cached windows, one per probe, each pairing a span of
 * vblanks with a range of entry addresses. Before a dispatch the hook tests the pc against both
 * windows independently, so one dispatch can print two lines. A line is built whole in a string
 * stream, with guest words read only after a range check, and goes out in one write. The root
 * probe also draws on a running count of printed lines; the chain trace has no such limit.
 */
#include "diag/collision_probes.h"

#include "host/display.h"
#include "runtime/config/environment.h"
#include "runtime/format.h"
#include "runtime/memory.h"

#include <cstdio>
#include <sstream>

namespace marlix {

namespace {

constexpr u32 collision_root = 0x0899F9EC;

// Unset, empty and unparsable text all give the fallback, so a mistyped number acts like a missing
// one.
u64 setting(const char* name, u64 fallback) {
    const std::optional<std::string> text = env_value(name);
    if (!text || text->empty()) return fallback;
    return parse_unsigned_auto(*text).value_or(fallback);
}

struct ProbeWindow {
    bool on = false;
    u64 start_vblank = 0;
    u64 end_vblank = 0;
    u32 first_pc = 0;
    u32 last_pc = 0;

    // Both ends are inclusive, here and in `matches`, so equal ends select exactly one vblank or
    // address.
    bool active() const { return on && start_vblank <= vblank_count && vblank_count <= end_vblank; }
    bool matches(u32 pc) const { return first_pc <= pc && pc <= last_pc; }
};

// The window of one probe; `prefix` names its variables, `pc`/`pc_end` its range's suffixes.
ProbeWindow read_window(const std::string& prefix, const char* pc, const char* pc_end) {
    ProbeWindow w;
    w.on = env_present(prefix.c_str());
    w.start_vblank = setting((prefix + "_START_VBLANK").c_str(), 0);
    // The start must be read first because it is the default for the end. With only
    // _START_VBLANK=600 the window is vblank 600 alone; with neither set it is vblank 0 alone. An
    // end below the start gives a window that is never active.
    w.end_vblank = setting((prefix + "_END_VBLANK").c_str(), w.start_vblank);
    w.first_pc = static_cast<u32>(setting((prefix + pc).c_str(), collision_root));
    // Without an end suffix the range shrinks to the single address in `first_pc`.
    w.last_pc = static_cast<u32>(setting((prefix + pc_end).c_str(), w.first_pc));
    return w;
}

struct RootProbe {
    ProbeWindow window;
    u64 max_lines = 256;
    u32 a0_filter = 0;
};

const RootProbe& root_probe() {
    // Built on the first call and kept, so later changes to the environment have no effect.
    static const RootProbe probe = [] {
        RootProbe p;
        p.window = read_window("MARLIX_COLLISION_ROOT_PROBE", "_PC", "_PC_END");
        p.max_lines = setting("MARLIX_COLLISION_ROOT_PROBE_MAX", 256);
        // This name lacks the "_ROOT" part, so it cannot be formed from the prefix used above.
        p.a0_filter = static_cast<u32>(setting("MARLIX_COLLISION_PROBE_A0", 0));
        return p;
    }();
    return probe;
}

const ProbeWindow& chain_trace() {
    static const ProbeWindow trace =
        read_window("MARLIX_COLLISION_CHAIN_TRACE", "_ROOT_START", "_ROOT_END");
    return trace;
}

// Counts root probe lines over the whole process; nothing sets it back.
u64 root_probe_count = 0;

bool readable(const Runtime& rt, u32 address, u64 length) {
    return valid_range(rt, address, length);
}

std::string offset_word(Runtime& rt, u32 base, u32 offset) {
    // Sixteen bytes are enough: eight hexadecimal digits, the colon and the terminator take ten.
    char head[16];
    std::snprintf(head, sizeof head, "%x:", offset);
    return head + hex32(read32(rt, base + offset));
}

void enter_fields(std::ostringstream& line, const AllegrexContext& c, u32 pc, i32 uid) {
    line << " vblank=" << vblank_count << " uid=" << uid << " pc=" << hex32(pc)
         << " a0=" << hex32(c.gpr[reg_a0]) << " a1=" << hex32(c.gpr[reg_a1])
         << " a2=" << hex32(c.gpr[reg_a2]) << " a3=" << hex32(c.gpr[reg_a3])
         << " sp=" << hex32(c.gpr[reg_sp]) << " ra=" << hex32(c.gpr[reg_ra]) << " f12=" << c.fpr[12]
         << " f13=" << c.fpr[13] << " f14=" << c.fpr[14];
}

void print(const std::ostringstream& line) {
    const std::string text = line.str();
    std::fwrite(text.data(), 1, text.size(), stderr);
}

} // namespace

bool collision_root_probe_active() {
    return root_probe().window.active();
}

bool collision_root_probe_pc_match(u32 pc) {
    return root_probe().window.matches(pc);
}

// Asking does not spend the budget; only the hook advances the count, when it prints.
bool collision_root_probe_budget() {
    const u64 max = root_probe().max_lines;
    return collision_root_probe_active() && (max == 0 || root_probe_count < max);
}

bool collision_chain_trace_active() {
    return chain_trace().active();
}

u32 collision_chain_root_start() {
    return chain_trace().first_pc;
}

u32 collision_chain_root_range() {
    return chain_trace().last_pc;
}

// Looks only at whether the variables exist, so it stays true outside the vblank windows.
bool collision_diag_enabled() {
    static const bool on =
        env_present("MARLIX_COLLISION_ROOT_PROBE") || env_present("MARLIX_COLLISION_CHAIN_TRACE");
    return on;
}

bool pre_dispatch_diag_enabled() {
    static const bool on = collision_diag_enabled() || env_present("MARLIX_PHYSICS_VCALL_CENSUS");
    return on;
}

std::string format_guest_block(Runtime& rt, u32 address) {
    static constexpr u32 offsets[] = {0x0,  0x4,  0x8,  0xC,  0x30, 0x34, 0x38, 0x3C,
                                      0x48, 0x50, 0x54, 0x58, 0x70, 0x74, 0x78, 0x7C};
    // One check covers all the reads below: the last word starts at 0x7C and ends at 0x80, which
    // is 128.
    if (!readable(rt, address, 128)) return "invalid";
    std::string text;
    for (u32 offset : offsets) text += (text.empty() ? "" : ",") + offset_word(rt, address, offset);
    return text;
}

std::string format_guest_ptr70(Runtime& rt, u32 address) {
    static constexpr u32 offsets[] = {0x0,  0x10, 0x20, 0x30, 0x40, 0x48,
                                      0x4C, 0x50, 0x54, 0x58, 0x5C, 0x60};
    // Two reads can fail here, and the text tells them apart: "invalid-a0" when the pointer word
    // itself is unreadable, "ptr=...;invalid" when the block it points at is.
    if (!readable(rt, address + 0x70, 4)) return "invalid-a0";
    const u32 p = read32(rt, address + 0x70);
    std::string text = "ptr=" + hex32(p) + ";";
    if (!readable(rt, p, 96)) return text + "invalid";
    for (std::size_t i = 0; i < std::size(offsets); ++i) {
        if (i != 0) text += ",";
        char head[16];
        std::snprintf(head, sizeof head, "%x:", offsets[i]);
        // The block check covers offsets 0 to 0x5F, but the last listed word starts at 0x60. Each
        // word is therefore checked again, and one that fails prints as, for example,
        // "60:invalid".
        text += readable(rt, p + offsets[i], 4) ? offset_word(rt, p, offsets[i])
                                                : std::string(head) + "invalid";
    }
    return text;
}

std::string format_guest_quad(Runtime& rt, u32 address) {
    if (!readable(rt, address, 16)) return "invalid";
    std::string text;
    for (u32 i = 0; i < 4; ++i) text += (i ? "," : "") + hex32(read32(rt, address + 4 * i));
    return text;
}

void collision_pre_dispatch_hook(Runtime& rt, AllegrexContext& context, u32 pc, i32 uid) {
    const u32 a0 = context.gpr[reg_a0];
    const u32 a1 = context.gpr[reg_a1];
    const u32 filter = root_probe().a0_filter;
    if (collision_root_probe_budget() && collision_root_probe_pc_match(pc) &&
        (filter == 0 || filter == a0)) {
        // Counted only after the window, range and a0 filter have all passed, so other dispatches
        // leave the budget alone.
        ++root_probe_count;
        std::ostringstream line;
        line << "[collision-root-outer-enter]";
        enter_fields(line, context, pc, uid);
        line << " a0_words=" << format_guest_block(rt, a0)
             << " a0_ptr70=" << format_guest_ptr70(rt, a0)
             << " a1_words=" << format_guest_quad(rt, a1) << '\n';
        print(line);
    }
    if (collision_chain_trace_active() && collision_chain_root_start() <= pc &&
        pc <= collision_chain_root_range()) {
        std::ostringstream line;
        line << "[collision-outer-enter]";
        enter_fields(line, context, pc, uid);
        line << " a1_words=" << format_guest_quad(rt, a1) << '\n';
        print(line);
    }
}

} // namespace marlix
