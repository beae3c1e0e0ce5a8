// Test names made from case names: every character that may not stand in one becomes '_'.
#pragma once

#include <string>

namespace marlix::test {

std::string test_name_from(const char* name);

} // namespace marlix::test
