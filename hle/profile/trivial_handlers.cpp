/*
 * Gives two handlers that set a constant result without reading their arguments, and a switch
 * taken from the environment.
 */
#include "hle/profile/trivial_handlers.h"

#include <cstdlib>

namespace ombrel {

void return_zero_handler(Runtime&, AllegrexContext& ctx) {
    ctx.gpr[marlix::reg_v0] = 0;
}

void return_one_handler(Runtime&, AllegrexContext& ctx) {
    ctx.gpr[marlix::reg_v0] = 1;
}

bool fast_deflate_disabled() {
    static const bool disabled = std::getenv("MARLIX_NO_FAST_DEFLATE") != nullptr;
    return disabled;
}

} // namespace ombrel
