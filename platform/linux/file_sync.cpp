/*
 * Flushes a file or directory to storage by opening it read-only and calling fsync on the
 * descriptor.
 */
#include "platform/file_sync.h"

#include <fcntl.h>
#include <unistd.h>

namespace marlix::platform {

namespace {

bool sync_path(const std::filesystem::path& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    // Close comes first in the test so the descriptor is released even when fsync failed.
    return ::close(fd) == 0 && ok;
}

} // namespace

bool sync_file(const std::filesystem::path& path) {
    return sync_path(path, O_RDONLY);
}

bool sync_directory(const std::filesystem::path& path) {
    return sync_path(path, O_RDONLY | O_DIRECTORY);
}

} // namespace marlix::platform
