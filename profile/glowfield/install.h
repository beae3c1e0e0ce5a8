// Glowfield's start-up step and the two helicopter-height hooks, which replace the game's height
// limit routines whole with the configured ceiling.
#pragma once

#include "runtime/runtime.h"

#include <filesystem>

namespace ombrel {

inline constexpr marlix::u32 heli_height_1_pc = 0x08B01D50;
inline constexpr marlix::u32 heli_height_2_pc = 0x08B01DA0;

void install_glowfield(marlix::Runtime& rt, const std::filesystem::path& config_file);

void ombrel_gfd_heli_height_1(marlix::Runtime& rt, marlix::AllegrexContext& ctx);
void ombrel_gfd_heli_height_2(marlix::Runtime& rt, marlix::AllegrexContext& ctx);

} // namespace ombrel
