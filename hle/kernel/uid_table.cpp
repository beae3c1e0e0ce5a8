/*
 * Picks the fallback or reads at most 128 guest bytes, NUL included.
 */
#include "hle/kernel/uid_table.h"

namespace marlix {

std::string read_object_name(Runtime& rt, u32 address, const char* fallback) {
    if (address == 0) return fallback;
    return read_string(rt, address, max_object_name + 1);
}

} // namespace marlix
