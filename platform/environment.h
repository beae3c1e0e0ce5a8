// Writing the process's own environment.
#pragma once

namespace marlix::platform {

// Sets the variable only when the environment does not hold it yet, so a value the user set
// always wins. False when the variable was present or could not be set.
bool set_environment_if_absent(const char* name, const char* value);
// Sets the variable whatever it held; false when it could not be set.
bool set_environment(const char* name, const char* value);

} // namespace marlix::platform
