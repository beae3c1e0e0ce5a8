// Names for scratch files that do not collide between test processes running at once.
#pragma once

#include <filesystem>
#include <random>
#include <string>

namespace marlix::test {

inline std::filesystem::path unique_temp_path(const std::string& stem) {
    static const std::string tag = std::to_string(std::random_device{}());
    return std::filesystem::temp_directory_path() / ("marlix_" + stem + "_" + tag);
}

} // namespace marlix::test
