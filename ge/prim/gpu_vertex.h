// One vertex as the GPU back end's vertex input reads it: fourteen four-byte fields in this order.
// Screen-space draws carry screen x, y, z and the clip w; hardware-transform draws carry model (or
// world) positions with w 1. The default is what a growing array is filled with.
#pragma once

#include "runtime/types.h"

namespace marlix {

struct GpuVertex {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 1.0f;
    u32 colour = 0xFFFFFFFF;
    float u = 0.0f;
    float v = 0.0f;
    u32 alpha_test = 0xFF000100;
    u32 backend_word = 0;
    u32 env_colour = 0;
    float fog = 1.0f;
    u32 fog_colour = 0;
    float q = 1.0f;
    u32 flags = 0;
};
static_assert(sizeof(GpuVertex) == 56);

} // namespace marlix
