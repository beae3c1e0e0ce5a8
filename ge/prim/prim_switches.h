// The environment switches of the draw path, each read once on first use and cached. The
// `*_from` forms parse a value (null = unset) so the rules can be checked without the process
// environment.
#pragma once

#include <optional>

namespace marlix {

// MARLIX_GE_GPU_SKIP_SOFTWARE_RASTER: set and non-empty decides (on unless it starts with '0');
// otherwise nothing is decided and the configuration rule applies.
std::optional<bool> skip_all_switch_from(const char* value);
// MARLIX_GE_GPU_SKIP_OWNED_RASTER, MARLIX_GE_GPU_SKIP_DISPLAYED_RASTER: unset on; set, on when
// non-empty and not starting with '0'.
bool default_on_switch_from(const char* value);
// MARLIX_GE_GPU_HW_LIT: unset on; empty or exactly "0" off; anything else on.
bool hw_lit_switch_from(const char* value);

struct PrimSwitches {
    std::optional<bool> skip_all;
    bool skip_owned = true;
    bool skip_displayed = true;
    bool raster_skip_diag = false;
    bool hw_lit = true;
};

const PrimSwitches& prim_switches();

} // namespace marlix
