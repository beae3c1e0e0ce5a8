// Waiting for a condition another thread (a window, a worker) brings about.
#pragma once

#include <functional>

namespace marlix::test {

// Polls the condition until it holds; false after 20 seconds. The bound only keeps a broken
// run from hanging; nothing is asserted about how long it took.
bool eventually(const std::function<bool()>& condition);

} // namespace marlix::test
