/*
 * Sets variables through setenv, whose last argument decides whether an existing value is replaced
 * (1) or kept (0).
 */
#include "platform/environment.h"

#include <cstdlib>

namespace marlix::platform {

bool set_environment_if_absent(const char* name, const char* value) {
    if (std::getenv(name) != nullptr) return false;
    return setenv(name, value, 0) == 0;
}

bool set_environment(const char* name, const char* value) {
    return setenv(name, value, 1) == 0;
}

} // namespace marlix::platform
