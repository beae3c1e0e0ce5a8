// The "[decode-diag]" switch, read again at every use: on when MARLIX_DECODE_DIAG is set at all.
#pragma once

#include <cstdlib>

namespace marlix {

inline bool decode_diag_on() {
    return std::getenv("MARLIX_DECODE_DIAG") != nullptr;
}

} // namespace marlix
