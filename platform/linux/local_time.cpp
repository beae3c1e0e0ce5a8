/*
 * Converts a time to local calendar fields with the reentrant localtime_r.
 */
#include "platform/local_time.h"

namespace marlix::platform {

std::tm local_time(std::time_t when) {
    std::tm out{};
    localtime_r(&when, &out);
    return out;
}

} // namespace marlix::platform
