// The small pieces of the time-of-day look that the draws need: the GE frame space that
// screen-space coordinates live in, the sky keyframes by hour, and the tint of a fog colour
// toward the sky of the hour.
#pragma once

#include "runtime/types.h"

#include <optional>
#include <string>

namespace marlix {

struct FrameSize {
    float width;
    float height;
};

// 512 x 320 unless MARLIX_VULKAN_FRAME reads as "<W>x<H>" with 240 <= W <= 2048 and
// 136 <= H <= 2048; read once.
FrameSize vulkan_ge_frame_size();
// The rule itself, for a value of the variable (nothing: unset).
FrameSize frame_size_of(const std::optional<std::string>& value);

struct SkyColours {
    float horizon[3];
    float zenith[3];
};

// The keyframes eased by smoothstep between the rows around `hour`; past the last row, the first.
SkyColours sky_keyframe_colours(float hour);

// Moves a colour (0xAABBGGRR) toward the horizon colour of the hour by `strength`, less so when
// `fog_colour` is a grey or dark fog; black and alpha are kept.
u32 recolour_toward_sky(u32 colour, float hour, float strength, u32 fog_colour);

} // namespace marlix
