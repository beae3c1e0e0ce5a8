#include "generated/registration.h"

namespace marlix {

// Compiled into generated code translated without the game's own table.
bool generated_for_game_release() {
    return false;
}

} // namespace marlix
