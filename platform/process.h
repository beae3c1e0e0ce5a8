// Process services: where the running program lives.
#pragma once

#include <filesystem>

namespace marlix::platform {

// Full path of the running program's executable file.
std::filesystem::path program_path();

} // namespace marlix::platform
