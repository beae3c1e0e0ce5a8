// Converting the system clock to the local calendar time.
#pragma once

#include <ctime>

namespace marlix::platform {

// The local broken-down time of `when`; thread-safe.
std::tm local_time(std::time_t when);

} // namespace marlix::platform
