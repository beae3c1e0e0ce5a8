#include "profile/profile.h"

namespace ombrel {

// The texture pack comes with the game profile; until then the game's own textures are used.
void stop_texture_pack_worker() {}

} // namespace ombrel
