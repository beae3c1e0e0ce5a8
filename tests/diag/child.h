// Diagnostic switches are read once per process: their cases run in a child run of this test
// program, marked by DIAG_CHILD so that the parent run skips them.
#pragma once

#include "tests/support/child_process.h"

#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace marlix::test {

// Skips the current test unless this process is such a child.
#define DIAG_CHILD_ONLY()                                                                          \
    do {                                                                                           \
        if (std::getenv("DIAG_CHILD") == nullptr) GTEST_SKIP() << "runs in a child process";       \
    } while (0)

// Runs the tests matching `filter` in a child with these variables set (a null value unsets).
ChildResult run_diag_child(const std::string& filter,
                           const std::vector<std::pair<std::string, const char*>>& variables,
                           const std::filesystem::path& working_directory = {});

} // namespace marlix::test
