// The game profile as start-up, shutdown and the predicted-call path see it.
//
// The profile owns what is particular to this one game: native hooks that replace guest
// functions, fast paths for its hot routines, and the PC enhancements (lights, draw distance,
// texture pack, button prompts) with the settings sections they read from the main settings
// file. Start-up installs each part once, after the HLE services are in their power-on state and
// before guest code runs; the texture pack (texture_pack/) is configured by the GPU back end and
// its worker stopped by the run's shutdown. A part that is not built installs nothing, and the
// game runs on its own code there.
#pragma once

#include "profile/fast_paths/fast_paths.h"
#include "runtime/runtime.h"

#include <filesystem>

namespace ombrel {

using marlix::AllegrexContext;
using marlix::Runtime;

void install_glowfield(Runtime& rt, const std::filesystem::path& config_file);
void install_draw_distance(Runtime& rt, const std::filesystem::path& config_file);

} // namespace ombrel
