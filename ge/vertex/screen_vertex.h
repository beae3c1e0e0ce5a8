// One vertex of the software pipeline after decoding and transform.
//
// Outside through mode x, y, z, w are clip coordinates and `inv_w` is 0 until triangle set-up
// projects the vertex; in through mode x, y are screen pixels, z the depth (0..65535), w and
// `inv_w` 1. u, v are in texels of texture level 0; `fog` 1 means no fog. Plain value, kept by
// value in per-thread arrays.
#pragma once

#include "runtime/types.h"

namespace marlix {

struct ScreenVertex {
    float u = 0.0f;
    float v = 0.0f;
    float q = 1.0f;
    u32 colour = 0xFFFFFFFF;
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 1.0f;
    float inv_w = 1.0f;
    float fog = 1.0f;
};

} // namespace marlix
