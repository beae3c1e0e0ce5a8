// Text formatting shared by every runtime message.
#pragma once

#include "runtime/types.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace marlix {

// "0x" and exactly eight upper-case hexadecimal digits.
std::string hex32(u32 value);

// Lower-case hexadecimal without leading zeros ("0" for zero).
std::string hex_lower(u64 value);

// The most bytes of a text from outside the program (a settings line, a path, an environment
// value, a name from the executable or the guest) that a message quotes.
inline constexpr std::size_t quoted_text_limit = 256;

// `text` as every message quotes outside text: whole when it has at most `quoted_text_limit`
// bytes, else that many bytes at most (never cutting a UTF-8 character in two), then "..." and
// its whole length, as in "abc... (15728640 bytes)". No input can make a message long.
std::string quoted_text(std::string_view text);

} // namespace marlix
