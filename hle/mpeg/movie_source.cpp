/*
 * Maps a PSMF header to a host file path and remembers the answer. A lookup builds a key from the
 * header bytes and the movie's total size, tries the process-wide cache, and on a miss walks the
 * disc file list, testing size and extension before it opens a file to compare bytes. An empty
 * path means no match.
 */
#include "hle/mpeg/movie_source.h"

#include "hle/io/io_state.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <unordered_map>

namespace marlix {

namespace {

// Process-wide and never cleared: a header names the same movie for the whole run.
std::unordered_map<u64, std::filesystem::path>& movie_source_cache() {
    static std::unordered_map<u64, std::filesystem::path> cache;
    return cache;
}

u64 header_hash(std::span<const u8> header) {
    u64 h = 0x14650FB0739D0383ull;
    const std::size_t n = std::min(header.size(), psmf_header_size);
    for (std::size_t i = 0; i < n; ++i) {
        h ^= header[i];
        h *= 0x100000001B3ull;
    }
    return h;
}

bool pmf_extension(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return ext == ".PMF";
}

bool starts_with_header(const std::filesystem::path& path, std::span<const u8> header) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    u8 bytes[psmf_header_size];
    if (!in.read(reinterpret_cast<char*>(bytes), psmf_header_size)) return false;
    const std::size_t n = std::min(header.size(), psmf_header_size);
    // A header shorter than 2048 bytes matches no file, since n is then below psmf_header_size.
    return n == psmf_header_size && std::memcmp(bytes, header.data(), n) == 0;
}

} // namespace

std::filesystem::path find_movie_source(std::span<const u8> header, const PsmfInfo& info) {
    // Added in 64 bits because two 32-bit fields can sum past 32 bits; offset 2048 and size
    // 1000000 give 1002048.
    const u64 total = u64{info.stream_offset} + info.stream_size;
    const u64 key = header_hash(header) ^ (total << 1);
    auto& cache = movie_source_cache();
    if (const auto hit = cache.find(key); hit != cache.end()) return hit->second;
    std::filesystem::path found;
    for (const auto& [guest, file] : io_state().disc_files) {
        if (file.size != total || !pmf_extension(file.host_path)) continue;
        if (starts_with_header(file.host_path, header)) {
            found = file.host_path;
            break;
        }
    }
    // A miss is stored as an empty path, so a file added to disc_files later is not found for this
    // key.
    cache.emplace(key, found);
    return found;
}

} // namespace marlix
