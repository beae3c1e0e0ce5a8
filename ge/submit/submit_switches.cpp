/*
 * Collects the submission switches from environment variables into one SubmitSwitches, built on
 * the first call of submit_switches and then served through small getters. The parsers take the
 * text itself, not a variable name. Because the struct is filled once, the configuration must be
 * loaded before that first call for its hardware-transform setting to count; later changes to it
 * or to the environment are not picked up.
 */
#include "ge/submit/submit_switches.h"

#include "ge/ge_backend.h"
#include "ge/prim/gpu_route.h"
#include "runtime/config/config.h"

#include <cstdlib>
#include <cstring>

namespace marlix {

namespace {

// The match is on exact spelling, so "Off" or "no" is not an off word.
bool is_off_word(const char* value) {
    for (const char* word : {"0", "false", "FALSE", "off", "OFF"})
        if (std::strcmp(value, word) == 0) return true;
    return false;
}

SubmitSwitches read_switches() {
    SubmitSwitches s;
    const std::optional<bool> hw =
        hw_transform_switch_from(std::getenv("MARLIX_GE_GPU_HW_TRANSFORM"));
    // A non-empty variable wins outright, even over the back-end check in hw_transform_default:
    // "1" gives hardware transform with back end 2 as well.
    s.hw_transform = hw ? *hw
                        : hw_transform_default(ge_backend().active_backend(), config().loaded,
                                               config().rendering.hardware_transform);
    s.force_white = set_and_not_zero_from(std::getenv("MARLIX_GE_GPU_FORCE_WHITE_VERTEX"));
    s.debug_colours = set_and_not_zero_from(std::getenv("MARLIX_GE_GPU_GEOMETRY_DEBUG_COLORS"));
    s.hw_cull = set_and_not_zero_from(std::getenv("MARLIX_GE_GPU_HW_CULL"));
    s.packed_0115 = on_unless_off_from(std::getenv("MARLIX_DX12_PACKED_0115"), true);
    s.direct_nonindexed = set_and_not_off_from(std::getenv("MARLIX_GE_DIRECT_NONINDEXED_DRAW"));
    s.parallel_decode = on_unless_off_from(std::getenv("MARLIX_GE_PARALLEL_VERTEX_DECODE"),
                                           parallel_vertex_decode_default());
    s.parallel_threshold =
        bounded_decimal_from(std::getenv("MARLIX_GE_PARALLEL_VERTEX_THRESHOLD"), 0, 1048576, 256);
    // Values out of range are replaced by the fallback, not clamped: 64 workers gives 6, not 32.
    s.parallel_max_workers =
        bounded_decimal_from(std::getenv("MARLIX_GE_PARALLEL_VERTEX_MAX_WORKERS"), 1, 32, 6);
    s.stage_vertices = set_and_not_zero_from(std::getenv("MARLIX_GE_GPU_STAGE_VERTICES"));
    s.hud_diag = std::getenv("MARLIX_HUD_DIAG") != nullptr;
    return s;
}

} // namespace

bool set_and_not_zero_from(const char* value) {
    // Only "0" turns such a switch off; "false" counts as set here, unlike in the parsers that use
    // is_off_word.
    return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

bool set_and_not_off_from(const char* value) {
    return value != nullptr && value[0] != '\0' && !is_off_word(value);
}

bool on_unless_off_from(const char* value, bool fallback) {
    if (value == nullptr || value[0] == '\0') return fallback;
    return !is_off_word(value);
}

u32 bounded_decimal_from(const char* value, u32 min, u32 max, u32 fallback) {
    if (value == nullptr || value[0] == '\0') return fallback;
    u64 n = 0;
    for (const char* p = value; *p != '\0'; ++p) {
        // A sign, a space or a trailing letter gives the fallback, so "12x" does not read as 12.
        if (*p < '0' || *p > '9') return fallback;
        n = n * 10 + static_cast<u64>(*p - '0');
        // Testing after each digit keeps n within a 32-bit max before the next multiplication, so
        // however long the text is, the 64-bit n cannot overflow.
        if (n > max) return fallback;
    }
    return n < min ? fallback : static_cast<u32>(n);
}

std::optional<bool> hw_transform_switch_from(const char* value) {
    if (value == nullptr || value[0] == '\0') return std::nullopt;
    return std::strcmp(value, "0") != 0;
}

bool hw_transform_default(u32 active_backend_code, bool config_loaded, bool config_hw_transform) {
    if (active_backend_code == 2) return false;
    return config_loaded && config_hw_transform;
}

SubmitSwitches& submit_switches() {
    // The language runs this initialiser once even when several threads arrive together. The
    // returned reference is writable and its fields have no lock.
    static SubmitSwitches switches = read_switches();
    return switches;
}

bool hw_transform_enabled() {
    return submit_switches().hw_transform;
}

bool force_white_vertex_enabled() {
    return submit_switches().force_white;
}

bool geometry_debug_colours_enabled() {
    return submit_switches().debug_colours;
}

bool dx12_packed_0115_enabled() {
    return submit_switches().packed_0115;
}

bool direct_nonindexed_draw_enabled() {
    return submit_switches().direct_nonindexed;
}

bool parallel_vertex_decode_enabled() {
    return submit_switches().parallel_decode;
}

} // namespace marlix
