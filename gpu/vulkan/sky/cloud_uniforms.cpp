/*
 * Turns the camera, cloud settings, game clock and weather palette into one block of 60 words. The
 * block starts as zeros and is returned that way when clouds are off or no ray basis can be found.
 * Otherwise the basis and settings go in first, then the time of day replaces or blends some of
 * them, and the weather palette adjusts that result. This order matters, because the later steps
 * read colours and brightness that the earlier ones wrote.
 */
#include "gpu/vulkan/sky/cloud_uniforms.h"

#include "gpu/vulkan/sky/time_of_day.h"
#include "runtime/config/effect_settings.h"

#include <algorithm>
#include <cmath>

namespace marlix {
namespace {

using Vec3 = std::array<float, 3>;

Vec3 mix3(const Vec3& a, const Vec3& b, float t) {
    return {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t};
}

void put3(CloudBlock& block, unsigned word, const Vec3& v) {
    std::copy(v.begin(), v.end(), block.words.begin() + word);
}

Vec3 get3(const CloudBlock& block, unsigned word) {
    return {block.words[word], block.words[word + 1], block.words[word + 2]};
}

// Screen point (x, y) at half depth through the inverse projection, divided by w.
bool unproject(const Mat4& inverse, float x, float y, Vec3& out) {
    const double v[4] = {x, y, 0.5, 1.0};
    double r[4] = {};
    for (int row = 0; row < 4; ++row)
        for (int c = 0; c < 4; ++c) r[row] += static_cast<double>(inverse[c * 4 + row]) * v[c];
    // Written as a negated comparison so that a NaN w is refused along with one too close to zero.
    if (!(std::fabs(r[3]) >= 1e-12)) return false;
    for (int i = 0; i < 3; ++i) out[i] = static_cast<float>(r[i] / r[3]);
    return true;
}

// Uses only the first nine elements, the matrix's three columns, and leaves out the translation in
// elements 9 to 11. The rays therefore stay relative to the camera, whose position has its own
// words.
Vec3 rotate(const ViewMatrix& m, const Vec3& v) {
    Vec3 r{};
    for (int row = 0; row < 3; ++row)
        r[row] = m[row] * v[0] + m[3 + row] * v[1] + m[6 + row] * v[2];
    return r;
}

Vec3 minus(const Vec3& a, const Vec3& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

u32 cloud_flags(const VolumetricCloudsConfig& config) {
    const u32 layers = std::clamp<u32>(config.layers == 0 ? 1 : config.layers, 1, 3);
    const u32 shadow_steps = std::clamp<u32>(config.shadow_steps, 2, 8);
    // 3 layers and 6 shadow steps give 0x3 | 0x600 | 0x10000 = 0x10603. The clamps keep each count
    // inside its own bits.
    return layers | shadow_steps << 8 | CloudBlock::valid_bit;
}

void fill_settings(CloudBlock& block, const VolumetricCloudsConfig& c, u64 vblank) {
    auto& w = block.words;
    // Divided in double and narrowed last; 3600 vblanks give 60 seconds.
    w[CloudBlock::time_word] = static_cast<float>(static_cast<double>(vblank) / 60.0);
    w[CloudBlock::seed_word] = c.random_seed;
    w[CloudBlock::opacity_word] = c.opacity;
    // Stores the integer's bits unchanged, as `flags()` reads them back; a numeric conversion
    // would alter the bit pattern.
    w[CloudBlock::flags_word] = std::bit_cast<float>(cloud_flags(c));
    put3(block, CloudBlock::coverage_word, {c.coverage_low, c.coverage_mid, c.coverage_high});
    w[CloudBlock::speed_word] = c.speed;
    put3(block, CloudBlock::sun_direction_word,
         {c.sun_direction_x, c.sun_direction_y, c.sun_direction_z});
    w[CloudBlock::day_progression_word] = c.day_progression;
    put3(block, CloudBlock::sun_colour_word, {c.sun_color_r, c.sun_color_g, c.sun_color_b});
    w[CloudBlock::atmosphere_word] = c.atmosphere_density;
    put3(block, CloudBlock::cloud_colour_word,
         {c.cloud_base_color_r, c.cloud_base_color_g, c.cloud_base_color_b});
    w[CloudBlock::mist_word] = c.mist;
    put3(block, CloudBlock::fog_colour_word, {c.fog_color_r, c.fog_color_g, c.fog_color_b});
    w[CloudBlock::fog_start_word] = c.fog_start;
    w[CloudBlock::brightness_word] = c.brightness;
}

// The weather palette's pull on the clouds (its cloud tint weight is above zero).
void apply_weather(CloudBlock& block, const VolumetricCloudsConfig& c, const WeatherPalette& p,
                   const TimeOfDay& tod) {
    const float weight = p[palette_cloud_tint_weight];
    Vec3 cloud = get3(block, CloudBlock::cloud_colour_word);
    Vec3 sun = get3(block, CloudBlock::sun_colour_word);
    // A reference, so brightness changes reach the block at once, while the two colours are copies
    // written back at the end.
    float& brightness = block.words[CloudBlock::brightness_word];

    const float luma = 0.299f * cloud[0] + 0.587f * cloud[1] + 0.114f * cloud[2];
    // Part of the colour is drained towards its own grey before tinting, so less of the old hue
    // shows through.
    cloud = mix3(cloud, {luma, luma, luma}, 0.55f * weight);
    // At weight 1 the tint replaces the cloud colour fully by day (f = 1) and to 80% at full
    // twilight (f = 0.8).
    const float f = std::clamp((1.0f - 0.2f * tod.twilight) * weight, 0.0f, 1.0f);
    const Vec3 tint = {p[palette_cloud_tint], p[palette_cloud_tint + 1], p[palette_cloud_tint + 2]};
    cloud = mix3(cloud, tint, f);
    sun = mix3(sun, tint, 0.6f * f);
    // The palette's brightness fades out as night comes: a value of 1.5 multiplies by 1.5 at night
    // 0, by 1.25 at night 0.5 and by 1 at night 1.
    brightness *= (1.0f - tod.night) * (p[palette_cloud_brightness] - 1.0f) + 1.0f;
    if (tod.night > 0.0f) {
        cloud = mix3(cloud, {0.42f, 0.32f, 0.58f}, 0.6f * tod.night * weight);
        // A floor measured against the configured brightness: at full night and weight 1 it is
        // 0.38 of that setting.
        brightness = std::max(brightness, (0.28f * tod.night * weight + 0.1f) * c.brightness);
    }
    const float boost = 1.0f + 1.2f * p[palette_coverage_boost];
    // Starts from the configured coverage. A palette boost of 0.5 gives a factor of 1.6, so 0.4
    // becomes 0.64, while 0.6 would become 0.96 and stops at 0.92.
    block.words[CloudBlock::coverage_word] = std::min(0.92f, boost * c.coverage_low);
    block.words[CloudBlock::coverage_word + 1] = std::min(0.92f, boost * c.coverage_mid);
    block.words[CloudBlock::coverage_word + 2] = std::min(0.92f, boost * c.coverage_high);
    put3(block, CloudBlock::cloud_colour_word, cloud);
    put3(block, CloudBlock::sun_colour_word, sun);
}

void apply_time_of_day(CloudBlock& block, const CloudInputs& in) {
    const TimeOfDay tod = time_of_day_factors(in.clock_minutes);
    // Without valid factors the configured colours and brightness stand, and the weather palette
    // is not applied either.
    if (!tod.valid) return;
    const VolumetricCloudsConfig& c = *in.config;
    // The light is looked up by hour: 810 minutes become 13.5.
    const CloudLight light = cloud_light(static_cast<float>(in.clock_minutes) / 60.0f);
    put3(block, CloudBlock::cloud_colour_word, light.colour);
    put3(block, CloudBlock::sun_colour_word,
         mix3(get3(block, CloudBlock::sun_colour_word), light.colour, 0.7f));
    block.words[CloudBlock::brightness_word] = light.intensity * c.brightness;
    if (in.palette.active && in.palette.values[palette_cloud_tint_weight] > 0.0f)
        apply_weather(block, c, in.palette.values, tod);
}

} // namespace

// Folds the viewport into the projection so that -1 to 1 spans the whole frame, inverts the
// result, unprojects three points and rotates them into world space. `basis` is written only on
// success.
bool cloud_camera_basis(const CloudCamera& camera, float frame_width, float frame_height,
                        CameraBasis& basis) {
    const std::optional<ViewMatrix> to_world = invert_view(camera.view);
    if (!to_world) return false;
    const auto& vp = camera.viewport;
    const float ax = 2.0f / frame_width * vp[0];
    const float ay = 2.0f / frame_height * vp[1];
    // Refuses a zero or non-finite scale, which a zero frame size also produces, before it can
    // spoil the matrix.
    if (!std::isfinite(ax) || !std::isfinite(ay) || !(std::fabs(ax) >= 0.000001f) ||
        !(std::fabs(ay) >= 0.000001f))
        return false;
    // In a 512-wide frame, a scale of 256 and a centre 256 past the offset give ax = 1 and bx = 0,
    // leaving x unchanged.
    const float bx = (vp[2] - vp[4]) * 2.0f / frame_width - 1.0f;
    const float by = (vp[3] - vp[5]) * 2.0f / frame_height - 1.0f;
    Mat4 adjusted = camera.projection;
    for (int c = 0; c < 4; ++c) {
        const float* p = &camera.projection[c * 4];
        // The offset is multiplied by the w row so that it survives the later division by w.
        // Reading from the camera's own matrix keeps the inputs unmodified.
        adjusted[c * 4 + 0] = ax * p[0] + bx * p[3];
        // Negated because frame y grows downwards, while y = 1 has to unproject to the top edge.
        adjusted[c * 4 + 1] = -ay * p[1] - by * p[3];
    }
    const std::optional<Mat4> inverse = invert_4x4(adjusted);
    if (!inverse) return false;
    Vec3 corner[3];
    if (!unproject(*inverse, 0, 0, corner[0]) || !unproject(*inverse, 1, 0, corner[1]) ||
        !unproject(*inverse, 0, 1, corner[2]))
        return false;
    for (Vec3& v : corner) v = rotate(*to_world, v);
    // Steps between points, deliberately not normalised: their lengths carry the width and height
    // of the view.
    basis.right = minus(corner[1], corner[0]);
    basis.up = minus(corner[2], corner[0]);
    basis.forward = corner[0];
    return true;
}

CloudBlock build_cloud_uniforms(const CloudInputs& in) {
    CloudBlock block;
    if (in.config == nullptr || !in.config->enabled || in.camera == nullptr) return block;
    CameraBasis basis;
    // Checked before anything is written, so a failure returns a block that is still all zeros.
    if (!cloud_camera_basis(*in.camera, in.frame_width, in.frame_height, basis)) return block;
    put3(block, CloudBlock::right_word, basis.right);
    put3(block, CloudBlock::up_word, basis.up);
    put3(block, CloudBlock::forward_word, basis.forward);
    put3(block, CloudBlock::position_word, in.camera->position);
    // Sets the valid bit along with the settings.
    fill_settings(block, *in.config, in.vblank);
    apply_time_of_day(block, in);
    return block;
}

} // namespace marlix
