#include "profile/profile.h"

namespace ombrel {

// The PC enhancements come with the game profile; until then the translated code runs as it is.
void install_glowfield(Runtime&, const std::filesystem::path&) {}
void install_draw_distance(Runtime&, const std::filesystem::path&) {}

} // namespace ombrel
