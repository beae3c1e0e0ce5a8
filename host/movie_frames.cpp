/*
 * Keeps one process-wide address set, built on the first call and shared by reference with no lock
 * here.
 */
#include "host/movie_frames.h"

namespace marlix {

std::unordered_set<u32>& movie_frame_addresses() {
    static std::unordered_set<u32> addresses;
    return addresses;
}

} // namespace marlix
