/*
 * Records each variable's earlier state before changing it and puts it back on destruction.
 */
#include "tests/support/scoped_env.h"

#include <cstdlib>

namespace marlix::test {

ScopedEnv& ScopedEnv::set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    // An absent variable is stored as `nullopt`, distinct from an empty one.
    saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
    return *this;
}

ScopedEnv::~ScopedEnv() {
    // Going backwards restores the original value last when one name was set twice.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->value)
            setenv(it->name.c_str(), it->value->c_str(), 1);
        else
            unsetenv(it->name.c_str());
    }
}

} // namespace marlix::test
