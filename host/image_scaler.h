// Scaling a 0x00RRGGBB image into a rectangle of the window's picture, nearest or bilinear.
//
// Both run on the window thread once per painted frame, at up to 4K output, so they work in
// integers from per-column tables built once per call. Bilinear scales each source row across
// once (a row serves several output rows when enlarging) and then blends two such rows per
// output row, four pixels at a time. Weights are in 256ths: a channel is
// (a (256 - w) + b w + 128) >> 8.
#pragma once

#include "runtime/types.h"

namespace marlix {

struct ScaleSource {
    const u32* pixels; // rows top to bottom, `width` words each
    u32 width;
    u32 height;
};

struct ScaleTarget {
    u32* pixels; // the rectangle's top-left pixel
    i32 width;
    i32 height;
    i32 pitch; // words per row
};

void scale_nearest(const ScaleSource& source, const ScaleTarget& target);
void scale_bilinear(const ScaleSource& source, const ScaleTarget& target);

} // namespace marlix
