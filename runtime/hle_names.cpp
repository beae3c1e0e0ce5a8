/*
 * Joins module and NID into the lookup key and supplies an empty name table.
 */
#include "runtime/hle_names.h"

#include "runtime/format.h"

namespace marlix {

std::string hle_key(const std::string& module, u32 nid) { return module + ":" + hex32(nid); }

std::unordered_map<std::string, HleName> build_hle_name_table() { return {}; }

} // namespace marlix
