/*
 * Turns environment text into a fixed table of eight pulses, each an inclusive span of vblanks
 * with a button mask and two stick axes. The builder gets its text through a lookup function, and
 * the accessor caches the table built from `getenv`.
 */
#include "diag/ctrl_pulses.h"

#include <cerrno>
#include <cstdlib>
#include <string>

namespace marlix {

namespace {

// A base-0 unsigned number that must make up the whole text.
bool parse_whole(const char* text, u64& out) {
    if (text == nullptr || *text == '\0') return false;
    // `strtoull` sets errno on overflow but does not clear it on success, so an old ERANGE would
    // reject a good number.
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 0);
    if (*end != '\0' || errno == ERANGE) return false;
    out = v;
    return true;
}

void read_stick(const char* text, u8& value, bool& given) {
    if (text == nullptr) return;
    given = true;
    u64 v = 0;
    // Values above 255 are clamped, so 300 gives 255. Unparsable text gives 0x80, yet still counts
    // as given.
    value = parse_whole(text, v) ? static_cast<u8>(v > 255 ? 255 : v) : u8{0x80};
}

} // namespace

CtrlPulseSlots build_ctrl_pulse_slots(const char* (*lookup)(const char* name)) {
    CtrlPulseSlots slots{};
    for (std::size_t i = 0; i < slots.size(); ++i) {
        const std::string prefix =
            i == 0 ? "MARLIX_CTRL_PULSE" : "MARLIX_CTRL_PULSE" + std::to_string(i + 1);
        const auto get = [&](const char* suffix) { return lookup((prefix + suffix).c_str()); };
        CtrlPulseSlot& s = slots[i];
        u64 v = 0;
        if (parse_whole(get("_BUTTONS"), v)) s.buttons = static_cast<u32>(v);
        if (parse_whole(get("_START_VBLANK"), v)) s.first_vblank = v;
        s.last_vblank = parse_whole(get("_END_VBLANK"), v) ? v : s.first_vblank;
        // An end before the start is raised to it: 100 to 50 becomes vblank 100 alone.
        if (s.last_vblank < s.first_vblank) s.last_vblank = s.first_vblank;
        read_stick(get("_LX"), s.lx, s.lx_given);
        read_stick(get("_LY"), s.ly, s.ly_given);
    }
    return slots;
}

const CtrlPulseSlots& ctrl_pulse_slots() {
    static const CtrlPulseSlots slots =
        build_ctrl_pulse_slots([](const char* name) -> const char* { return std::getenv(name); });
    return slots;
}

} // namespace marlix
