// Enlarging a game texture 2, 4 or 8 times, and measuring how faithful the result is.
//
// `upscale_texture` resamples RGBA8 texels with a Catmull-Rom filter that wraps round the
// texture's edges (game textures tile), in premultiplied alpha so that transparent texels lend
// no colour to their neighbours. A luma unsharp mask then restores some of the crispness the
// filter takes away, and cut-out textures (alpha only 0 or 255) get their edges steepened again
// by a smooth step, so that alpha testing keeps a clean outline. `texture_psnr` shrinks the
// result back to the source size by box averaging and compares it with the source.
//
// Both are pure computations on memory, free of shared state: the texture pack's worker runs
// them for one texture at a time.
#pragma once

#include "runtime/types.h"

#include <span>
#include <vector>

namespace ombrel {

using marlix::u32;
using marlix::u64;
using marlix::u8;

// An RGBA8 image, rows top to bottom; every field is 0 (and `rgba` empty) when a call refused.
struct UpscaledImage {
    u32 width = 0;
    u32 height = 0;
    u8 scale = 0; // factor code: 1 = 2x, 2 = 4x, 3 = 8x (0 = same size)
    std::vector<u8> rgba;
};

// Empty unless width and height are nonzero, factor_code is 1, 2 or 3 and source holds at least
// width * height * 4 bytes. sharpen is the unsharp-mask amount (0 leaves the resampled colours).
UpscaledImage upscale_texture(std::span<const u8> source, u32 width, u32 height, u32 factor_code,
                              float sharpen);

// Peak signal-to-noise ratio in dB of image, box-shrunk by its factor, against the width x height
// source (width * height * 4 bytes); 99 for an exact match. An image whose size is not the
// source's times its factor measures 0.
double texture_psnr(const UpscaledImage& image, const u8* source, u32 width, u32 height);

} // namespace ombrel
