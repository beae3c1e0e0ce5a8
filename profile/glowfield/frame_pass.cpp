/*
 * Draws the glow over a captured scene, at most once for a given vblank number.
 * glowfield_end_frame copies the chosen scene, empties the capture table, gathers camera, clock
 * and counters in a FrameView, and runs the light pass and then the star pass. Both passes project
 * their points, append triangles with emit_corona and hand the batch to submit_corona_vertices.
 * That function borrows the scene's own draw state, so coronas are tested against the depth the
 * scene left behind.
 */
#include "profile/glowfield/frame_pass.h"

#include "ge/ge_backend.h"
#include "profile/glowfield/light_table.h"
#include "profile/glowfield/settings.h"
#include "profile/glowfield/star_field.h"
#include "profile/glowfield_frame.h"
#include "runtime/memory.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>

namespace ombrel {

namespace {

constexpr u64 no_vblank = ~u64{0};
u64 last_vblank = no_vblank;

// The blink patterns 1 to 7: milliseconds on, then off.
constexpr u32 blink_on_off[7][2] = {{500, 500},   {1000, 1000}, {2000, 2000}, {3000, 3000},
                                    {4000, 4000}, {5000, 5000}, {6000, 4000}};

std::vector<GpuVertex>& light_batch() {
    // Kept between frames, because clear() leaves the capacity in place and later frames can then
    // fill the batch without allocating again.
    thread_local std::vector<GpuVertex> batch;
    return batch;
}
std::vector<GpuVertex>& star_batch() {
    thread_local std::vector<GpuVertex> batch;
    return batch;
}

u64 depth_sum(const CapturedDrawState& s) {
    u64 sum = 0;
    for (u64 count : s.depth_func_vertices) sum += count;
    return sum;
}

// Takes the record with the largest depth-tested tally, then the largest total; on a full tie the
// first one met stays. It returns a copy because the caller empties the table straight afterwards.
std::optional<CapturedDrawState> choose_scene() {
    const CapturedDrawState* best = nullptr;
    for (const auto& [fb, records] : capture_table())
        for (const CapturedDrawState& r : records) {
            if (!r.captured) continue;
            if (best == nullptr || depth_sum(r) > depth_sum(*best) ||
                (depth_sum(r) == depth_sum(*best) && r.total_vertices > best->total_vertices))
                best = &r;
        }
    if (best == nullptr) return std::nullopt;
    return *best;
}

float night_factor(u32 hour, u32 minute) {
    const float t = static_cast<float>(hour * 60 + minute);
    float n = 255.0f;
    // The brightness falls from 255 at 3:00 to 30 at 7:00 and climbs from 30 at 19:00 to 255 at
    // midnight. At 21:30, t is 1290 and n is 150 * 0.75 + 30 = 142.5, a factor of about 0.56.
    // Hours 7 to 18 would get the full 255, but render_lod_lights returns before it asks for them.
    if (hour >= 3 && hour <= 6)
        n = 255.0f - (t - 180.0f) * 0.9375f;
    else if (hour >= 19)
        n = (t - 1140.0f) * 0.75f + 30.0f;
    return std::clamp(n, 30.0f, 255.0f) / 255.0f;
}

enum class Signal { red, amber, green, none };

Signal signal_of(const LodLight& l) {
    if (l.red > 249 && l.green < 100 && l.blue == 0) return Signal::red;
    if (l.red > 249 && l.green >= 100 && l.blue <= 100) return Signal::amber;
    if (l.red == 0 && l.green >= 250 && l.blue == 0) return Signal::green;
    return Signal::none;
}

// The cycle lasts 20 game minutes. Minutes 9 and 19 show amber alone. In minutes 0 to 8, lights
// turned by more than a quarter turn show red and the others green; in 10 to 18 the two groups
// swap. At minute 5, a green light with angle 0 is drawn and a red one with the same angle is not.
bool traffic_light_shows(const LodLight& l, u32 minute) {
    const Signal signal = signal_of(l);
    if (signal == Signal::none) return false;
    const u32 in_ten = minute % 10, in_twenty = minute % 20;
    if (signal == Signal::amber) return in_ten == 9;
    if (in_ten == 9) return false;
    const bool phase_a = in_twenty <= 8;
    const bool facing_back = std::fabs(l.angle) > 1.5707964f;
    const Signal shown = (phase_a == facing_back) ? Signal::red : Signal::green;
    return signal == shown;
}

bool light_shows(const LodLight& l, const GlowfieldSettings& s, const GameClock& clock) {
    // A size of 0.45 marks a traffic light, with a tolerance because it is a float. With the
    // setting off such a light is hidden, not drawn steadily.
    if (std::fabs(l.size - 0.45f) < 0.0001f)
        return s.traffic_lights && traffic_light_shows(l, clock.minute);
    if (s.blinking_lights && l.blink_type >= 1 && l.blink_type <= 7) {
        // Type 7 is on for 6000 ms out of 10000: at 15000 ms the remainder 5000 shows the light,
        // at 17000 ms the remainder 7000 hides it.
        const u32* pattern = blink_on_off[l.blink_type - 1];
        return clock.milliseconds % (pattern[0] + pattern[1]) < pattern[0];
    }
    return true;
}

u32 colour_byte(i32 channel, float brightness) {
    // Clamping comes before the conversion, so 200 at brightness 1.5 gives 255 and cannot spill
    // into the neighbouring channel when the bytes are packed.
    const float value = std::clamp(static_cast<float>(channel) * brightness, 0.0f, 255.0f);
    return static_cast<u32>(std::lround(value));
}

GpuVertex corona_vertex(float x, float y, float z, u32 colour) {
    GpuVertex v;
    v.x = x;
    v.y = y;
    v.z = z;
    v.w = 1.0f;
    v.colour = colour;
    v.u = v.v = 0.0f;
    v.alpha_test = 0xFF000100;
    v.backend_word = 0;
    v.env_colour = 0;
    v.fog = 1.0f;
    v.fog_colour = 0;
    v.q = 1.0f;
    v.flags = 0;
    return v;
}

} // namespace

void forget_last_vblank() {
    last_vblank = no_vblank;
}

GameClock read_game_clock(Runtime& rt, u32 gp, u64 vblank) {
    GameClock clock;
    bool from_guest = false;
    if (gp != 0 && marlix::valid_range(rt, gp + 0x1DE0, 2)) {
        const u32 hour = marlix::read8(rt, gp + 0x1DE0);
        const u32 minute = marlix::read8(rt, gp + 0x1DE1);
        // Hour and minute are accepted together or not at all; if either is out of range, both
        // come from the vblank count.
        from_guest = hour < 24 && minute < 60;
        if (from_guest) clock.hour = hour, clock.minute = minute;
    }
    if (!from_guest) {
        // One game minute passes per 60 vblanks: vblank 90000 is minute 1500, which wraps to 60,
        // so the clock reads 1:00.
        const u64 minutes = (vblank / 60) % 1440;
        clock.hour = static_cast<u32>(minutes / 60);
        clock.minute = static_cast<u32>(minutes % 60);
    }
    // The milliseconds fall back separately from the hour and minute. Vblank 90 gives 1500.
    if (gp != 0 && marlix::valid_range(rt, gp + 0x1D64, 4))
        clock.milliseconds = marlix::read32(rt, gp + 0x1D64);
    else
        clock.milliseconds = static_cast<u32>(vblank * 1000 / 60);
    return clock;
}

void emit_corona(std::vector<GpuVertex>& batch, const ScreenProjection& at, float radius_x,
                 float radius_y, const CoronaColour& c, u32 segments) {
    if (c.brightness <= 0.001f || radius_x <= 0.01f || radius_y <= 0.01f) return;
    const u32 colour = colour_byte(c.red, c.brightness) | colour_byte(c.green, c.brightness) << 8 |
                       colour_byte(c.blue, c.brightness) << 16 | 0xFF000000u;
    constexpr float two_pi = 6.2831855f;
    // Each slice is a triangle of its own with a coloured centre and a black rim. Black adds
    // nothing to the picture, so the glow fades outwards. One slice's beta is computed just as the
    // next one's alpha, so their shared edge leaves no gap. Twelve segments give 36 vertices.
    for (u32 i = 0; i < segments; ++i) {
        const float alpha = static_cast<float>(i) * two_pi / static_cast<float>(segments);
        const float beta = static_cast<float>(i + 1) * two_pi / static_cast<float>(segments);
        batch.push_back(corona_vertex(at.x, at.y, at.z, colour));
        batch.push_back(corona_vertex(at.x + std::cos(alpha) * radius_x,
                                      at.y + std::sin(alpha) * radius_y, at.z, 0xFF000000u));
        batch.push_back(corona_vertex(at.x + std::cos(beta) * radius_x,
                                      at.y + std::sin(beta) * radius_y, at.z, 0xFF000000u));
    }
}

bool submit_corona_vertices(const CapturedDrawState& scene, const std::vector<GpuVertex>& batch) {
    if (batch.empty()) return false;
    // Picks the function with the largest vertex tally, so that coronas are hidden much as the
    // scene's own triangles are. On a tie the lower number wins, and without any tally no batch is
    // sent.
    u32 depth_func = 0;
    for (u32 i = 1; i < 8; ++i)
        if (scene.depth_func_vertices[i] > scene.depth_func_vertices[depth_func]) depth_func = i;
    if (scene.depth_func_vertices[depth_func] == 0) return false;

    // Changing a copy lets the star batch start from the same scene state as the light batch.
    // Fields not set below, such as the framebuffer address, carry over from the captured draw.
    DrawStateSnapshot s = scene.snapshot;
    s.prim_type = 3;
    s.vertex_count = static_cast<u32>(batch.size());
    s.vertex_type = 0;
    s.texture_format = 0;
    s.texture_alpha = 0;
    s.colour_doubling = 0;
    s.texture_key = 0;
    s.scissor_x1 = s.scissor_y1 = 0;
    s.scissor_x2 = s.fb_width == 0 ? 479 : s.fb_width - 1;
    s.scissor_y2 = 271;
    s.through_mode = 1;
    s.texture_enable = 0;
    s.blend_enable = 1;
    s.blend_equation = 0;
    s.blend_src = s.blend_dst = 10;
    s.fix_a = s.fix_b = 0xFFFFFF;
    s.colour_mask = 0;
    s.alpha_test_enable = 0;
    s.depth_test_enable = 1;
    s.depth_func = depth_func;
    // Coronas are tested against the depth buffer but do not write to it, so they never hide one
    // another.
    s.depth_write_enable = 0;
    s.fog_enable = 0;
    s.clear_mode = 0;
    marlix::vulkan_ge_submit_screen_space(s, batch.data(), batch.size());
    return true;
}

void render_lod_lights(const FrameView& f) {
    const GlowfieldSettings& s = glowfield_settings();
    const std::vector<LodLight>& lights = lod_light_table();
    if (!s.lod_lights || (f.clock.hour >= 7 && f.clock.hour <= 18) || lights.empty()) return;
    f.counters.lights_scanned = lights.size();
    std::vector<GpuVertex>& batch = light_batch();
    batch.clear();
    // Room is set aside for at most 1024 lights, however long the table is; the vector grows if
    // more of them pass the tests.
    batch.reserve(std::min<std::size_t>(lights.size(), 1024) * s.segments * 3);
    const float night = night_factor(f.clock.hour, f.clock.minute);
    const float far2 = s.far_clip * s.far_clip;
    u64 emitted = 0;
    for (const LodLight& l : lights) {
        if (!light_shows(l, s, f.clock)) continue;
        const float dx = l.x - f.position[0], dy = l.y - f.position[1], dz = l.z - f.position[2];
        const float d2 = dx * dx + dy * dy + dz * dz;
        const float half = l.range * 0.5f;
        // Skips lights within half their range as well as those beyond far_clip. A light with
        // always_draw set bypasses both limits.
        if (!l.always_draw && !(d2 > half * half && d2 < far2)) continue;
        ++f.counters.lights_in_range;
        const float dist = std::sqrt(std::max(d2, 0.0f));
        // Grows from 0 at half the range to 3.5 at the full range: with range 200, a distance of
        // 150 gives 3.5 / 100 * 50 = 1.75. The lower bound on the divisor covers a range of 0. The
        // result scales the size, not the brightness.
        const float fade =
            l.always_draw
                ? 3.5f
                : std::clamp(3.5f / std::max(l.range - half, 0.0001f) * (dist - half), 0.0f, 3.5f);
        float size = l.size * s.radius_multiplier * fade;
        // The factor reaches 1 at distance 300 and stays at 4 from 1500 on.
        if (s.distance_growth) size *= std::min(dist * 0.0025f + 0.25f, 4.0f);
        const float point[3] = {l.x, l.y, l.z};
        ScreenProjection p;
        if (!project_to_screen(f.rt, f.gp, f.camera, point, size, p)) continue;
        ++f.counters.lights_projected;
        const float brightness =
            night * std::clamp(static_cast<float>(l.alpha) / 255.0f, 0.0f, 1.0f) * s.intensity;
        emit_corona(batch, p, p.radius_x, p.radius_y, {l.red, l.green, l.blue, brightness},
                    s.segments);
        ++f.counters.lights_emitted;
        // Lights are taken in table order, so the limit keeps the first ones that qualify, not the
        // nearest. A limit of 0 means none.
        if (s.corona_limit != 0 && ++emitted >= s.corona_limit) break;
    }
    f.counters.light_vertices = batch.size();
    submit_corona_vertices(f.scene, batch);
}

void render_stars(const FrameView& f) {
    const GlowfieldSettings& s = glowfield_settings();
    if (!s.stars) return;
    const u32 hour = f.clock.hour, minute = f.clock.minute;
    // Stars fade in during hour 22 and out during hour 5: 22:30 gives 0.5 and 5:45 gives 0.25.
    // Outside hours 22 to 5 the fade stays 0 and nothing is drawn.
    float fade = 0.0f;
    if (hour == 23 || hour <= 4)
        fade = 1.0f;
    else if (hour == 22)
        fade = static_cast<float>(minute) / 60.0f;
    else if (hour == 5)
        fade = static_cast<float>(60 - minute) / 60.0f;
    if (fade <= 0.0f) return;
    std::vector<GpuVertex>& batch = star_batch();
    batch.clear();
    batch.reserve(std::size_t{s.stars_per_side} * 60);
    for (int side = 0; side < 5; ++side)
        for (const Star& star : star_field()[side]) {
            float point[3];
            star_position(side, star, f.position, point);
            ScreenProjection p;
            if (!project_to_screen(f.rt, f.gp, f.camera, point, star.size, p)) continue;
            ++f.counters.stars_projected;
            emit_corona(batch, p, p.radius_x, p.radius_y, {255, 255, 255, fade}, s.segments);
        }
    f.counters.star_vertices = batch.size();
    submit_corona_vertices(f.scene, batch);
}

void glowfield_end_frame(Runtime& rt, u32 gp, u64 vblank, u32 framebuffer_address) {
    if (!glowfield_settings().enabled || vblank == last_vblank) return;
    if (!marlix::vulkan_ge_active()) {
        reset_capture();
        return;
    }
    // Stored only once the back end is known to be active, so a call that found it inactive does
    // not use up its vblank number.
    last_vblank = vblank;
    const std::optional<CapturedDrawState> scene = choose_scene();
    reset_capture();
    if (!scene) return;

    const auto start = std::chrono::steady_clock::now();
    GlowfieldFrameCounters counters;
    float camera[12], position[3];
    std::copy(scene->camera_matrix, scene->camera_matrix + 12, camera);
    std::copy(scene->camera_position, scene->camera_position + 3, position);
    // A camera that could not be read during the capture gets a second chance here. If that fails
    // too, nothing can be projected and the frame is left out of the totals.
    if (!scene->camera_valid && !read_guest_camera(rt, camera, position)) return;

    // The view refers to locals of this function, so a pass must not keep it after returning. Its
    // counters are a reference, which is how the passes can update them through a const view.
    const FrameView frame{rt,      gp, *scene, camera, position, read_game_clock(rt, gp, vblank),
                          counters};
    render_lod_lights(frame);
    render_stars(frame);

    const auto elapsed = std::chrono::steady_clock::now() - start;
    GlowfieldPerfTotals& totals = glowfield_perf_totals();
    ++totals.frames;
    totals.cpu_ns += static_cast<u64>(
        std::max<std::chrono::nanoseconds::rep>(0, std::chrono::nanoseconds(elapsed).count()));
    add_frame_counters(counters);
    write_glowfield_perf_line(vblank, *scene, framebuffer_address & 0x1FFFF0);
}

} // namespace ombrel
