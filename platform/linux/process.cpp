/*
 * Finds the running executable by reading the /proc/self/exe link; throws on failure.
 */
#include "platform/process.h"

namespace marlix::platform {

std::filesystem::path program_path() {
    return std::filesystem::read_symlink("/proc/self/exe");
}

} // namespace marlix::platform
