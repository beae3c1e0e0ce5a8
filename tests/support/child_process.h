// Runs a program in a child process and collects what it printed and how it ended.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace marlix::test {

struct ChildRun {
    std::vector<std::string> arguments;                           // the program first
    std::vector<std::pair<std::string, std::string>> environment; // added to this process's
    std::vector<std::string> unset; // removed from the child's environment
    std::filesystem::path working_directory;
};

struct ChildResult {
    int exit_code = -1; // -1 when the child did not exit normally
    int signal = 0;
    std::string out;
    std::string err;
};

ChildResult run_child(const ChildRun& run);

} // namespace marlix::test
