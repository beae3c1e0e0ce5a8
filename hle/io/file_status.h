// The guest file status record (88 bytes): mode, attributes, 64-bit size, three date-time
// records and six private words. Directory entries (352 bytes) begin with one.
#pragma once

#include "runtime/runtime.h"

namespace marlix {

inline constexpr u32 status_record_bytes = 88;
inline constexpr u32 dir_entry_bytes = 352;
inline constexpr u32 dir_entry_name_offset = 88;
inline constexpr u32 dir_entry_name_bytes = 256;

// Writes the 64-bit size at +8 of a status record already checked to be in guest memory.
void store_status_size(Runtime& rt, u32 status, u64 size);

} // namespace marlix
