/*
 * Supplies the frame size used for drawing and the sky colours of an hour, and shifts a colour
 * toward that sky. Recolouring combines two independent parts: the horizon interpolated from the
 * keyframe table, and a gate from the fog colour that scales the requested strength. Apart from
 * the frame size, which is kept after its first read, results depend on the arguments alone.
 */
#include "gpu/vulkan/sky_time.h"

#include "runtime/config/environment.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace marlix {

namespace {

constexpr FrameSize default_frame{512.0f, 320.0f};

// Hour, horizon R, G, B, zenith R, G, B.
constexpr float keyframes[14][7] = {
    {0.0f, 18, 14, 50, 7, 7, 30},         {4.5f, 24, 18, 64, 9, 9, 36},
    {5.5f, 96, 62, 128, 28, 24, 82},      {6.3f, 255, 176, 184, 132, 112, 198},
    {7.3f, 150, 206, 240, 74, 150, 236},  {9.0f, 120, 205, 245, 66, 154, 240},
    {17.0f, 120, 205, 245, 66, 154, 240}, {18.6f, 190, 205, 235, 90, 140, 224},
    {19.4f, 255, 176, 130, 132, 84, 176}, {19.9f, 255, 112, 160, 110, 52, 156},
    {20.4f, 150, 64, 160, 52, 28, 110},   {21.2f, 40, 22, 84, 14, 10, 52},
    {22.5f, 20, 14, 54, 7, 7, 32},        {24.0f, 18, 14, 50, 7, 7, 30},
};

float smoothstep(float t) {
    return t * t * (3.0f - 2.0f * t);
}

float channel(u32 colour, int k) {
    return static_cast<float>((colour >> (8 * k)) & 0xFF);
}

// How much of the tint a fog colour lets through: grey or dark fog takes none.
float fog_gate(u32 fog) {
    const float r = channel(fog, 0), g = channel(fog, 1), b = channel(fog, 2);
    const float m = std::max({r, g, b});
    // Black leaves here, whatever its alpha, so the division by m below never sees zero.
    if ((fog & 0xFFFFFF) == 0 || m < 1.0f) return 1.0f;
    const float low = std::min({r, g, b});
    // Saturation ramps from 0 at 5 percent to 1 at 14 percent. A peak of 200 with a low of 181 is
    // 9.5 percent, which gives 0.5.
    const float s = std::clamp(((m - low) / m - 0.05f) / 0.09f, 0.0f, 1.0f);
    const float bright = std::clamp((m - 30.0f) / 60.0f, 0.0f, 1.0f);
    // Saturation matters only as far as the fog is bright. With a peak of 30 or less the gate is
    // 1; from 90 up it is smoothstep(s), so a grey of 200 gives 0.
    return (smoothstep(s) - 1.0f) * smoothstep(bright) + 1.0f;
}

} // namespace

FrameSize frame_size_of(const std::optional<std::string>& value) {
    if (!value) return default_frame;
    unsigned width = 0, height = 0;
    // Both numbers must be read: "640" alone converts one and gets the default.
    if (std::sscanf(value->c_str(), "%ux%u", &width, &height) != 2) return default_frame;
    if (width < 240 || width > 2048 || height < 136 || height > 2048) return default_frame;
    return {static_cast<float>(width), static_cast<float>(height)};
}

FrameSize vulkan_ge_frame_size() {
    // Initialised on the first call, so later changes to the variable have no effect.
    static const FrameSize size = frame_size_of(env_value("MARLIX_VULKAN_FRAME"));
    return size;
}

SkyColours sky_keyframe_colours(float hour) {
    // Both pointers start at row 0 with t at 0, so an hour that no row reaches ends up with the
    // colours of row 0.
    const float* from = keyframes[0];
    const float* to = keyframes[0];
    float t = 0.0f;
    for (int i = 1; i < 14; ++i) {
        if (keyframes[i][0] >= hour) {
            from = keyframes[i - 1];
            to = keyframes[i];
            t = (hour - from[0]) / std::max(0.0001f, to[0] - from[0]);
            break;
        }
    }
    const float e = smoothstep(std::clamp(t, 0.0f, 1.0f));
    SkyColours c{};
    for (int k = 0; k < 3; ++k) {
        // At hour 5.0, halfway between the rows for 4.5 and 5.5, horizon red is 24 + 72 x 0.5 =
        // 60.
        c.horizon[k] = from[1 + k] + (to[1 + k] - from[1 + k]) * e;
        c.zenith[k] = from[4 + k] + (to[4 + k] - from[4 + k]) * e;
    }
    return c;
}

u32 recolour_toward_sky(u32 colour, float hour, float strength, u32 fog_colour) {
    if (std::max({channel(colour, 0), channel(colour, 1), channel(colour, 2)}) < 1.0f)
        return colour;
    // A strength that is not a number would pass through the clamps and make the integer
    // conversion below undefined.
    if (!std::isfinite(hour) || !std::isfinite(strength)) return colour;
    const float g = fog_gate(fog_colour) * std::clamp(strength, 0.0f, 1.0f);
    const SkyColours sky = sky_keyframe_colours(hour);
    u32 out = colour & 0xFF000000u;
    for (int k = 0; k < 3; ++k) {
        const float c = channel(colour, k);
        const float moved = std::clamp(c + (sky.horizon[k] - c) * g, 0.0f, 255.0f);
        // Adding 0.5 rounds to nearest. The clamp to 255 comes first, so the result still fits 8
        // bits and cannot spill into the next channel.
        out |= static_cast<u32>(moved + 0.5f) << (8 * k);
    }
    return out;
}

} // namespace marlix
