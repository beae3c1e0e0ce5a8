// The primary screen, as the sizing rules of the display need it.
#pragma once

namespace marlix::platform {

struct ScreenSize {
    int width;
    int height;
};

// The primary screen's size in pixels; 0 x 0 when no display can be reached.
ScreenSize primary_screen_size();

} // namespace marlix::platform
