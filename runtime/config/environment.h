// Reading MARLIX_ environment variables.
//
// Switches of the runtime core are on when the variable exists, whatever its value. Numbers
// are written in the C "automatic base" form (decimal, 0x hexadecimal, leading 0 octal) and
// count only when the whole value is a number: no sign, no blanks, no trailing text.
#pragma once

#include "runtime/types.h"

#include <optional>
#include <string>
#include <string_view>

namespace marlix {

bool env_present(const char* name);

// The value, or nothing when the variable is absent.
std::optional<std::string> env_value(const char* name);

// Parses an unsigned number in automatic base; nothing when the text is not one whole number
// or does not fit 64 bits.
std::optional<u64> parse_unsigned_auto(std::string_view text);

// A number read as the C library's strtoull reads it with base 0: leading blanks, a sign (a '-'
// negates in 64 bits) and the automatic base are allowed.
struct CNumber {
    u64 value = 0;
    bool consumed = false;     // at least one digit was read
    bool whole = false;        // nothing is left after the number
    bool out_of_range = false; // the magnitude does not fit 64 bits (value is then all ones)
};
CNumber parse_c_unsigned(const std::string& text);

// The variable as a number, or `fallback` when it is missing, empty or malformed.
u64 env_u64(const char* name, u64 fallback);

} // namespace marlix
