#include "generated/registration.h"

namespace marlix {

// Linked when the build was given no game executable to translate.
void register_generated_code(Runtime&) {}

bool generated_for_game_release() {
    return false;
}

} // namespace marlix
