// Bob Jenkins' 1996 hash function (lookup2): 12-byte blocks, each followed by its mix step,
// the length added to c before the last, partial block; the result is c.
#pragma once

#include "runtime/types.h"

#include <string_view>

namespace ombrel {

marlix::u32 lookup2_hash(std::string_view bytes, marlix::u32 initval);

} // namespace ombrel
