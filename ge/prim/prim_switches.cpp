/*
 * Turns environment text into the on/off choices of the draw path. The parsers look only at the
 * string they are given, and prim_switches feeds them the process environment on its first call,
 * so later changes to the variables have no effect.
 */
#include "ge/prim/prim_switches.h"

#include <cstdlib>
#include <cstring>

namespace marlix {

std::optional<bool> skip_all_switch_from(const char* value) {
    if (value == nullptr || value[0] == '\0') return std::nullopt;
    return value[0] != '0';
}

bool default_on_switch_from(const char* value) {
    if (value == nullptr) return true;
    return value[0] != '\0' && value[0] != '0';
}

bool hw_lit_switch_from(const char* value) {
    if (value == nullptr) return true;
    // Compares the whole text, so "01" is on here but off under default_on_switch_from.
    return value[0] != '\0' && std::strcmp(value, "0") != 0;
}

const PrimSwitches& prim_switches() {
    static const PrimSwitches switches = [] {
        PrimSwitches s;
        s.skip_all = skip_all_switch_from(std::getenv("MARLIX_GE_GPU_SKIP_SOFTWARE_RASTER"));
        s.skip_owned = default_on_switch_from(std::getenv("MARLIX_GE_GPU_SKIP_OWNED_RASTER"));
        s.skip_displayed =
            default_on_switch_from(std::getenv("MARLIX_GE_GPU_SKIP_DISPLAYED_RASTER"));
        s.raster_skip_diag = std::getenv("MARLIX_RASTER_SKIP_DIAG") != nullptr;
        s.hw_lit = hw_lit_switch_from(std::getenv("MARLIX_GE_GPU_HW_LIT"));
        return s;
    }();
    return switches;
}

} // namespace marlix
