// The game profile as start-up, shutdown and the predicted-call path see it.
#pragma once

#include "runtime/runtime.h"

#include <filesystem>

namespace ombrel {

using marlix::AllegrexContext;
using marlix::Runtime;

void install_glowfield(Runtime& rt, const std::filesystem::path& config_file);
void install_draw_distance(Runtime& rt, const std::filesystem::path& config_file);
void install_native_fast_paths(Runtime& rt);
void stop_texture_pack_worker();

} // namespace ombrel
