// The HLE name table: readable names of the imported PSP functions the system knows.
#pragma once

#include <string>
#include <unordered_map>

#include "runtime/types.h"

namespace marlix {

struct HleName {
    std::string module;
    u32 nid = 0;
    std::string name;
};

// The table keyed by `hle_key` (module, ":", "0x" and the NID in eight upper-case digits).
std::unordered_map<std::string, HleName> build_hle_name_table();

std::string hle_key(const std::string& module, u32 nid);

} // namespace marlix
