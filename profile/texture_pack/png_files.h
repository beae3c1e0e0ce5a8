// PNG files of the texture pack: dumps written from decoded texels, and replacements read from
// the texture folder.
//
// Replacement files are the player's own, so they are outside input: the loader reads the size
// from the PNG header first and refuses any size the texture could not take (1, 2, 4 or 8 times
// the texture in both directions, at most 8192 per side) before anything is decoded, and a file
// far larger than such an image could need is not read at all. Corrupt or truncated data ends
// in a refusal, never a crash.
#pragma once

#include "profile/texture_pack/upscale.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ombrel {

constexpr u32 max_replacement_side = 8192;

// The factor code (0 to 3) that makes a width x height texture image_width x image_height, or
// nothing when no factor does or a side would exceed max_replacement_side.
std::optional<u8> replacement_scale(u64 image_width, u64 image_height, u32 width, u32 height);

// Decodes the bytes of a PNG file as the replacement of a width x height texture into image
// (8-bit RGBA); false, with image untouched, when the data is no PNG, is damaged or has a
// refused size.
bool decode_replacement(std::span<const u8> file, u32 width, u32 height, UpscaledImage& image);

// Reads and decodes the file at path as decode_replacement does; false for a missing or
// unreadable file too.
bool load_replacement(const std::string& path, u32 width, u32 height, UpscaledImage& image);

// The PNG encoding of width x height RGBA8 texels (8 bits per channel, colour type 6); empty
// when encoding failed.
std::vector<u8> encode_png(const u8* rgba, u32 width, u32 height);

} // namespace ombrel
