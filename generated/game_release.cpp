#include "generated/registration.h"

namespace marlix {

// Compiled into generated code translated with the game's own table.
bool generated_for_game_release() {
    return true;
}

} // namespace marlix
