/*
 * Two unrelated 64-bit hashes over texel bytes, one stepping by bytes for file names and one by
 * 8-byte words for comparing contents; both let unsigned multiplication wrap.
 */
#include "profile/texture_pack/texture_keys.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace ombrel {

namespace {

constexpr u64 fnv_basis = 0xcbf29ce484222325ull;
constexpr u64 fnv_prime = 0x100000001b3ull;

} // namespace

u64 texture_file_key(std::span<const u8> rgba, u32 width, u32 height) {
    u64 key = fnv_basis;
    // Mixing in the size gives 4 x 8 and 8 x 4 textures with the same bytes different keys.
    key = (key ^ width) * fnv_prime;
    key = (key ^ height) * fnv_prime;
    const u64 texels = static_cast<u64>(width) * height * 4;
    const std::size_t count = static_cast<std::size_t>(std::min<u64>(texels, rgba.size()));
    for (std::size_t i = 0; i < count; ++i) key = (key ^ rgba[i]) * fnv_prime;
    return key;
}

std::string texture_file_name(u64 key) {
    char name[32];
    std::snprintf(name, sizeof name, "%016llx.png", static_cast<unsigned long long>(key));
    return name;
}

u64 content_hash(std::span<const u8> bytes) {
    u64 hash = bytes.size() ^ fnv_basis;
    const std::size_t words = bytes.size() / 8;
    for (std::size_t i = 0; i < words; ++i) {
        u64 word = 0;
        // Built from the highest byte down, so the word is the same on any host byte order.
        for (int b = 7; b >= 0; --b) word = (word << 8) | bytes[i * 8 + b];
        hash = (hash ^ word) * fnv_prime;
        // Multiplication carries changes only upwards; this brings high bits back down.
        hash ^= hash >> 29;
    }
    for (std::size_t i = words * 8; i < bytes.size(); ++i) hash = (hash ^ bytes[i]) * fnv_prime;
    return hash;
}

} // namespace ombrel
