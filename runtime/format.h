// Text formatting shared by every runtime message.
#pragma once

#include "runtime/types.h"

#include <string>

namespace marlix {

// "0x" and exactly eight upper-case hexadecimal digits.
std::string hex32(u32 value);

// Lower-case hexadecimal without leading zeros ("0" for zero).
std::string hex_lower(u64 value);

} // namespace marlix
