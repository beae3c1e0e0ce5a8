/*
 * Finds the host file of the disc image that an ATRAC header in guest memory belongs to. File size
 * and extension narrow the disc's files first, and leading bytes are compared only when several
 * are left. Results go into a process-wide cache keyed by those bytes and the size, so a repeated
 * request skips the search.
 */
#include "hle/atrac/atrac_source.h"

#include "hle/io/io_state.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <string>
#include <unordered_map>
#include <vector>

namespace marlix {

namespace {

constexpr std::size_t compared_bytes = 256;

std::unordered_map<u64, std::filesystem::path>& atrac_source_cache() {
    static std::unordered_map<u64, std::filesystem::path> cache;
    return cache;
}

u64 header_hash(std::span<const u8> bytes) {
    u64 h = 0x14650FB0739D0383ull;
    for (const u8 b : bytes) {
        h ^= b;
        h *= 0x100000001B3ull;
    }
    return h;
}

bool sound_extension(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return ext == ".AT3" || ext == ".AA3" || ext == ".OMA";
}

bool starts_with(const std::filesystem::path& path, std::span<const u8> prefix) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes(prefix.size());
    // A file shorter than the prefix fails the read and so does not match.
    if (!in || !in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return false;
    return std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

std::filesystem::path look_up(std::span<const u8> prefix, u32 file_size) {
    std::vector<const std::filesystem::path*> candidates;
    for (const auto& [key, file] : io_state().disc_files)
        if (file.size == file_size && sound_extension(file.host_path))
            candidates.push_back(&file.host_path);
    // A single candidate is taken as it is: the size alone names it.
    if (candidates.size() == 1) return *candidates.front();
    // If several files match, the first in the iteration order of disc_files wins.
    for (const auto* path : candidates)
        if (starts_with(*path, prefix)) return *path;
    return {};
}

} // namespace

std::filesystem::path find_atrac_source(std::span<const u8> header, const At3Info& info) {
    const auto prefix = header.first(std::min(header.size(), compared_bytes));
    // The size is mixed into the upper half, so headers with equal leading bytes but different
    // file sizes get different keys.
    const u64 key = header_hash(prefix) ^ (u64{info.file_size} << 32);
    auto& cache = atrac_source_cache();
    if (const auto hit = cache.find(key); hit != cache.end()) return hit->second;
    const std::filesystem::path found = look_up(prefix, info.file_size);
    // An empty path is stored too, so a header without a match is not searched for again, even if
    // disc_files changes later.
    cache.emplace(key, found);
    return found;
}

} // namespace marlix
