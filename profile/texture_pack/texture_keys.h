// The names the texture pack gives a texture: the file key that names its dump and replacement
// files, and the content hash the back end's cache compares a result against.
#pragma once

#include "runtime/types.h"

#include <span>
#include <string>

namespace ombrel {

using marlix::u32;
using marlix::u64;
using marlix::u8;

// FNV-1a over the width and the height (each as one whole 32-bit value) and then the first
// width * height * 4 bytes of rgba (fewer when rgba is shorter).
u64 texture_file_key(std::span<const u8> rgba, u32 width, u32 height);

// "%016llx.png" of the key.
std::string texture_file_name(u64 key);

// The texture cache's hash of texels: FNV-1a steps over whole little-endian 8-byte words, each
// followed by a shift-XOR, then over the remaining bytes, from the byte count XOR the basis.
u64 content_hash(std::span<const u8> bytes);

} // namespace ombrel
