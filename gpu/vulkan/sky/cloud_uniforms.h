// The uniform block of the volumetric clouds.
//
// Once per frame the clouds are seen through the camera of the game's main 3D view: the camera
// with the most depth-tested vertices drawn into the displayed framebuffer. Its view and
// projection are inverted to get the world-space ray basis of the screen; the settings of the
// clouds section, the game clock and the weather palette fill the rest. A block of zeros (valid
// bit clear) leaves the clouds off for the frame.
#pragma once

#include "gpu/vulkan/sky/matrix_inverse.h"
#include "gpu/vulkan/sky/weather_palette.h"
#include "runtime/types.h"

#include <array>
#include <bit>
#include <span>

namespace marlix {

struct VolumetricCloudsConfig;

// 60 words, f32 unless noted (see the word indices below).
struct CloudBlock {
    std::array<float, 60> words{};

    u32 flags() const { return std::bit_cast<u32>(words[flags_word]); }
    bool valid() const { return (flags() & valid_bit) != 0; }

    static constexpr unsigned right_word = 0; // 0-2
    static constexpr unsigned time_word = 3;  // seconds of game time
    static constexpr unsigned up_word = 4;    // 4-6
    static constexpr unsigned seed_word = 7;
    static constexpr unsigned forward_word = 8; // 8-10
    static constexpr unsigned opacity_word = 11;
    static constexpr unsigned position_word = 12; // 12-14
    static constexpr unsigned flags_word = 15;    // u32: layers, shadow steps << 8, valid
    static constexpr unsigned coverage_word = 16; // 16-18 low, mid, high
    static constexpr unsigned speed_word = 19;
    static constexpr unsigned sun_direction_word = 20; // 20-22
    static constexpr unsigned day_progression_word = 23;
    static constexpr unsigned sun_colour_word = 24; // 24-26
    static constexpr unsigned atmosphere_word = 27;
    static constexpr unsigned cloud_colour_word = 28; // 28-30
    static constexpr unsigned mist_word = 31;
    static constexpr unsigned fog_colour_word = 32; // 32-34
    static constexpr unsigned fog_start_word = 35;
    static constexpr unsigned brightness_word = 36;
    static constexpr u32 valid_bit = 1u << 16;
};
static_assert(sizeof(CloudBlock) == 240);

// What the clouds need of one recorded camera.
struct CloudCamera {
    ViewMatrix view{};
    Mat4 projection{};               // column-major
    std::array<float, 6> viewport{}; // scale x, y, centre x, y, screen offset x, y
    std::array<float, 3> position{};
};

struct CloudInputs {
    const VolumetricCloudsConfig* config = nullptr;
    const CloudCamera* camera = nullptr; // none: no clouds
    float frame_width = 512.0f;          // the GE frame space of the viewport
    float frame_height = 320.0f;
    u64 vblank = 0;
    u32 clock_minutes = 0xFFFFFFFF;
    SkyPalette palette;
};

// The camera the clouds are seen through: among `records` drawn into `target` with depth-tested
// vertices, the one with the most of them, then the most vertices, then the first.
template <class Record>
const Record* choose_cloud_camera(std::span<const Record> records, u32 target) {
    const Record* best = nullptr;
    for (const Record& r : records) {
        if (r.target != target || r.depth_compared_vertices == 0) continue;
        if (best == nullptr || r.depth_compared_vertices > best->depth_compared_vertices ||
            (r.depth_compared_vertices == best->depth_compared_vertices &&
             r.vertices > best->vertices))
            best = &r;
    }
    return best;
}

// The ray basis of the GE frame in world space: forward reaches the point at the frame's centre
// at half depth, right and up the steps from there to the right and top edges. False when the
// view or the projection adjusted to the frame is singular, or the unprojection degenerates.
struct CameraBasis {
    std::array<float, 3> right{}, up{}, forward{};
};
bool cloud_camera_basis(const CloudCamera& camera, float frame_width, float frame_height,
                        CameraBasis& basis);

CloudBlock build_cloud_uniforms(const CloudInputs& inputs);

} // namespace marlix
