#include "hle/kernel/uid_table.h"

namespace marlix {

std::optional<std::string> read_object_name(Runtime& rt, u32 address, const char* fallback) {
    if (address == 0) return std::string(fallback);
    std::string name;
    for (u32 i = 0; i < max_object_name; ++i) {
        const u32 at = address + i;
        if (!valid_range(rt, at, 1)) return std::nullopt;
        const u8 c = read8(rt, at);
        if (c == 0) break;
        name.push_back(static_cast<char>(c));
    }
    return name;
}

} // namespace marlix
