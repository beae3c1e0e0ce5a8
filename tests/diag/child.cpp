/*
 * Starts this same test binary again with a filter and a changed environment, so that switches
 * read once per process can be tried with other values.
 */
#include "tests/diag/child.h"

#include <filesystem>

namespace marlix::test {

ChildResult run_diag_child(const std::string& filter,
                           const std::vector<std::pair<std::string, const char*>>& variables,
                           const std::filesystem::path& working_directory) {
    ChildRun run;
    run.arguments = {std::filesystem::read_symlink("/proc/self/exe").string(),
                     "--gtest_filter=" + filter};
    run.environment = {{"DIAG_CHILD", "1"}};
    for (const auto& [name, value] : variables) {
        // A null value is put on the removal list, not just left out, so that a variable set for
        // the parent is not passed on to the child.
        if (value != nullptr)
            run.environment.emplace_back(name, value);
        else
            run.unset.push_back(name);
    }
    run.working_directory = working_directory;
    return run_child(run);
}

} // namespace marlix::test
