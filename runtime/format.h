// Text formatting shared by every runtime message.
#pragma once

#include <string>

#include "runtime/types.h"

namespace marlix {

// "0x" and exactly eight upper-case hexadecimal digits.
std::string hex32(u32 value);

// Lower-case hexadecimal without leading zeros ("0" for zero).
std::string hex_lower(u64 value);

} // namespace marlix
