// Making written files survive a crash or a power cut.
#pragma once

#include <filesystem>

namespace marlix::platform {

// Forces the file's contents to the storage device; false when that failed.
bool sync_file(const std::filesystem::path& path);

// Forces the directory's entries (a rename into it) to the storage device; false when that
// failed.
bool sync_directory(const std::filesystem::path& path);

} // namespace marlix::platform
