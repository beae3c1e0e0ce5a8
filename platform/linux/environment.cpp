#include "platform/environment.h"

#include <cstdlib>

namespace marlix::platform {

bool set_environment_if_absent(const char* name, const char* value) {
    if (std::getenv(name) != nullptr) return false;
    return setenv(name, value, 0) == 0;
}

} // namespace marlix::platform
