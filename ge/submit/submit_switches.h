// The environment switches of the GPU submission paths, each read once on first use and cached.
// The `*_from` forms parse one value (null = unset) so their rules can be checked without the
// process environment.
#pragma once

#include "runtime/types.h"

#include <optional>

namespace marlix {

// Set, non-empty and not exactly "0".
bool set_and_not_zero_from(const char* value);
// Set, non-empty and none of "0", "false", "FALSE", "off", "OFF".
bool set_and_not_off_from(const char* value);
// Off only for "0", "false", "FALSE", "off", "OFF"; unset or empty gives `fallback`.
bool on_unless_off_from(const char* value, bool fallback);
// A decimal in [min, max] with nothing after it, else `fallback`.
u32 bounded_decimal_from(const char* value, u32 min, u32 max, u32 fallback);
// MARLIX_GE_GPU_HW_TRANSFORM when it decides (set and non-empty: on unless exactly "0").
std::optional<bool> hw_transform_switch_from(const char* value);
// The rule without the variable: off when the Vulkan GE is the active back end (code 2), else
// the configuration's Rendering.HardwareTransform once the configuration is loaded.
bool hw_transform_default(u32 active_backend_code, bool config_loaded, bool config_hw_transform);

struct SubmitSwitches {
    bool hw_transform = false;
    bool force_white = false;
    bool debug_colours = false;
    bool hw_cull = false;
    bool packed_0115 = true;
    bool direct_nonindexed = false;
    bool parallel_decode = true;
    u32 parallel_threshold = 256;
    u32 parallel_max_workers = 6;
    bool stage_vertices = false;
    bool hud_diag = false;
};

// The process's switches. Tests may change fields while no draw runs.
SubmitSwitches& submit_switches();

bool force_white_vertex_enabled();
bool geometry_debug_colours_enabled();
bool dx12_packed_0115_enabled();
bool direct_nonindexed_draw_enabled();
bool parallel_vertex_decode_enabled();

} // namespace marlix
