// One frame to show: the displayed guest framebuffer as the display state named it at a vblank.
#pragma once

#include "runtime/types.h"

namespace marlix {

struct DisplayFrame {
    u32 address = 0; // guest address as the guest gave it, 0 when none
    u32 width = 0;
    u32 height = 0;
    u32 stride = 0;       // pixels per line
    u32 pixel_format = 0; // 0 5650, 1 5551, 2 4444, 3 8888
};

} // namespace marlix
