// The GE's 24-bit float registers: a command word's low 24 bits are the top 24 bits of an IEEE
// single.
#pragma once

#include "runtime/types.h"

#include <bit>

namespace marlix {

inline float ge_float(u32 word) {
    return std::bit_cast<float>(word << 8);
}

// A matrix element as uploaded (full IEEE single bits).
inline float ge_matrix_float(u32 bits) {
    return std::bit_cast<float>(bits);
}

} // namespace marlix
