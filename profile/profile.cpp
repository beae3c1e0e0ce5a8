#include "profile/profile.h"

namespace ombrel {

// The PC enhancements and the native fast paths come with the game profile; until then the
// translated code runs as it is.
void install_glowfield(Runtime&, const std::filesystem::path&) {}
void install_draw_distance(Runtime&, const std::filesystem::path&) {}
void install_native_fast_paths(Runtime&) {}

} // namespace ombrel
