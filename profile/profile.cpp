#include "profile/profile.h"

namespace ombrel {

// The native fast paths and the texture pack come with the game profile; until then the
// translated code runs as it is.
void install_native_fast_paths(Runtime&) {}
void stop_texture_pack_worker() {}

} // namespace ombrel
