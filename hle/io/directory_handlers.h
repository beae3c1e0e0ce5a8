// Directory listing order.
#pragma once

#include "hle/io/io_state.h"

namespace marlix {

// True when `a`'s file name sorts before `b`'s: unsigned bytes, a prefix first, case counts.
bool compare_entry_filenames(const DirEntry& a, const DirEntry& b);

} // namespace marlix
