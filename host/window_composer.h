// The picture of the window's client area, composed on the window thread before it goes to
// the screen: the frame fitted into the area over black bars, or, before the first frame, the
// status text centred in light grey on black.
#pragma once

#include "host/bitmap_font.h"
#include "runtime/types.h"

#include <string_view>

namespace marlix {

struct ComposeFrame {
    const u32* pixels = nullptr; // 0x00RRGGBB, rows top to bottom; null when there is no frame
    u32 width = 0;
    u32 height = 0;
    bool stretch = false;
    bool integer_scale = false;
    bool bilinear = false;
};

inline constexpr u32 status_text_colour = 0x00C8C8C8;

void compose_client_image(const TextTarget& target, const ComposeFrame& frame,
                          std::string_view status);

} // namespace marlix
