/*
 * Routes the GE's drawing calls and the frame path's calls to whichever `GeBackend` is installed,
 * or to a do-nothing one when there is none. The pointer is loaded afresh for each call, so a swap
 * takes effect at the next one. It also holds the counting back end for tests and the sky tint,
 * which blends a colour toward a palette entry for the hour and the scene's fog.
 */
#include "ge/ge_backend.h"

#include "ge/ge_async.h"
#include "ge/prim/draw_snapshot.h"
#include "ge/prim/draw_state_snapshot.h"
#include "ge/submit/sky_palette.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace marlix {

namespace {

// A plain `GeBackend` serves as the null back end, since the base class defaults already refuse or
// ignore each request.
GeBackend& null_backend() {
    static GeBackend backend;
    return backend;
}

std::atomic<GeBackend*> installed{nullptr};

} // namespace

// The acquire load pairs with the release store in `set_ge_backend`, so a thread that sees the new
// pointer also sees the object fully built.
GeBackend& ge_backend() {
    GeBackend* backend = installed.load(std::memory_order_acquire);
    return backend ? *backend : null_backend();
}

// The pointer is borrowed, not owned: the back end must outlive its installation, and is never
// deleted here.
void set_ge_backend(GeBackend* backend) {
    installed.store(backend, std::memory_order_release);
}

// Counted only while active, unlike the vertex counters and `frames_ended`, which rise in either
// state.
void RecordingGeBackend::note_draw(const DrawStateSnapshot&) {
    if (active()) ++draws_noted;
}

bool RecordingGeBackend::upload_texture(const DrawStateSnapshot&, u32 width, u32 height,
                                        ByteSpan data) {
    // Empty uploads are refused and not counted. The bytes themselves are never read.
    if (!active() || width == 0 || height == 0 || data.size == 0) return false;
    ++texture_uploads;
    return true;
}

void RecordingGeBackend::submit_screen_space(const DrawStateSnapshot&, const GpuVertex*,
                                             u64 count) {
    screen_space_vertices += count;
}

// Only vertices are counted, not indices. Packed submissions are not overridden, so they return
// false and leave this counter alone.
void RecordingGeBackend::submit_hw_transform(const DrawStateSnapshot&, const HwDrawParams&,
                                             const GpuVertex*, u64 vertex_count, const u32*, u64) {
    hw_transform_vertices += vertex_count;
}

bool RecordingGeBackend::end_frame(u64) {
    ++frames_ended;
    return active();
}

void texture_key(DrawStateSnapshot& s) {
    fill_texture_keys(s);
}

bool vulkan_ge_active() {
    return ge_backend().active();
}

void vulkan_ge_note_draw(const DrawStateSnapshot& snapshot) {
    ge_backend().note_draw(snapshot);
}

bool vulkan_ge_texture_missing(const DrawStateSnapshot& snapshot) {
    return ge_backend().texture_missing(snapshot);
}

bool vulkan_ge_draw_texture_missing(const DrawStateSnapshot& snapshot) {
    return ge_backend().draw_texture_missing(snapshot);
}

// Answers false without asking the installed back end.
bool vulkan_ge_gpu_only_texture(const DrawStateSnapshot&) {
    return false;
}

bool vulkan_ge_touch_texture(const DrawStateSnapshot& snapshot) {
    return ge_backend().touch_texture(snapshot);
}

bool vulkan_ge_upload_texture(const DrawStateSnapshot& snapshot, u32 width, u32 height,
                              ByteSpan data) {
    return ge_backend().upload_texture(snapshot, width, height, data);
}

bool vulkan_ge_upload_texture_vector(const DrawStateSnapshot& snapshot, u32 width, u32 height, u32,
                                     std::vector<u8>&& data) {
    // Takes the buffer over, so it is freed on return. The back end gets a view that is valid only
    // during the call and must copy what it keeps. The level count is not passed on.
    const std::vector<u8> bytes = std::move(data);
    return vulkan_ge_upload_texture(snapshot, width, height, {bytes.data(), bytes.size()});
}

void vulkan_ge_record_camera(const float view[12], const float projection[16],
                             const float viewport[6], const u32 camera_position[3],
                             const DrawStateSnapshot& snapshot, u32 vertex_count) {
    // The record holds the caller's four pointers, not copies of the arrays.
    ge_backend().record_camera({view, projection, viewport, camera_position}, snapshot,
                               vertex_count);
}

HudScale vulkan_ge_hud_scale(const DrawStateSnapshot& snapshot) {
    return ge_backend().hud_scale(snapshot);
}

void vulkan_ge_submit_screen_space(const DrawStateSnapshot& snapshot, const GpuVertex* vertices,
                                   u64 count) {
    ge_backend().submit_screen_space(snapshot, vertices, count);
}

void vulkan_ge_submit_hw_transform(const DrawStateSnapshot& snapshot, const HwDrawParams& params,
                                   const GpuVertex* vertices, u64 vertex_count, const u32* indices,
                                   u64 index_count) {
    ge_backend().submit_hw_transform(snapshot, params, vertices, vertex_count, indices,
                                     index_count);
}

bool vulkan_ge_submit_hw_transform_packed(const DrawStateSnapshot& snapshot,
                                          const HwDrawParams& params, ByteSpan vertices,
                                          u64 vertex_count, const u32* indices, u64 index_count) {
    return ge_backend().submit_hw_transform_packed(snapshot, params, vertices, vertex_count,
                                                   indices, index_count);
}

u32 vulkan_ge_readback_frame() {
    return ge_backend().readback_frame();
}

bool vulkan_ge_swapchain_presented() {
    return ge_backend().swapchain_presented();
}

u32 vulkan_ge_display_target() {
    return ge_backend().display_target();
}

bool parallel_vertex_decode_default() {
    return true;
}

bool vulkan_ge_end_frame(u64 vblank) {
    return ge_backend().end_frame(vblank);
}

void vulkan_ge_pump_replacement_uploads() {
    ge_backend().pump_replacement_uploads();
}

void vulkan_ge_attach_window(void* window) {
    ge_backend().attach_window(window);
}

bool vulkan_ge_present_software_frame(ByteSpan rgba8, u32 width, u32 height, bool movie) {
    // Presentation waits here while the worker is running a list. The mutex is recursive, so a
    // thread that already holds it can present.
    const std::lock_guard<std::recursive_mutex> lock(render_mutex());
    return ge_backend().present_software_frame(rgba8, width, height, movie);
}

namespace {

// Sky colours (RGB, red in the low byte) at the hours 0, 3, ... 21 and again at 24.
constexpr u32 sky_palette[9] = {0x2A1408, 0x3A1E10, 0x6A7AD8, 0xE8C898, 0xF0C8A0,
                                0xD89860, 0x5A60C0, 0x40200C, 0x2A1408};

float lerp(float a, float b, float t) {
    return a + (b - a) * t;
}

// Channel 0 is the low byte: 0x6A7AD8 gives 216 for k = 0 and 106 for k = 2.
float channel_of(u32 colour, int k) {
    return static_cast<float>((colour >> (8 * k)) & 0xFF);
}

u32 to_channel(float value) {
    // Written as a negated comparison so that NaN also gives 0; converting NaN to an integer is
    // undefined.
    if (!(value > 0.0f)) return 0;
    // Rounds to nearest, so 127.5 gives 128. The upper bound keeps a channel from spilling into
    // the next byte.
    return value >= 255.0f ? 255u : static_cast<u32>(value + 0.5f);
}

} // namespace

u32 sky_palette_recolour(u32 colour, float hour, float strength, u32 fog_colour) {
    // A NaN would pass through the clamps below and reach the integer conversion, so non-finite
    // input leaves the colour unchanged.
    if (!std::isfinite(hour) || !std::isfinite(strength)) return colour;
    const float h = std::clamp(hour, 0.0f, 24.0f) / 3.0f;
    // Hour 13.5 gives h = 4.5, so slot 4 and t = 0.5. Hour 24 gives h = 8; the limit of 7 keeps
    // slot + 1 inside the nine entries, and t = 1 then selects the last one.
    const int slot = std::min(static_cast<int>(h), 7);
    const float t = h - static_cast<float>(slot);
    const float s = std::clamp(strength, 0.0f, 1.0f);
    u32 out = colour & 0xFF000000u;
    for (int k = 0; k < 3; ++k) {
        // At hour 13.5 red lies halfway between 160 and 96, so the target is 128. A fog red of 64
        // pulls it to 112. A fog colour of 0 means no fog, so black fog has no effect.
        float target =
            lerp(channel_of(sky_palette[slot], k), channel_of(sky_palette[slot + 1], k), t);
        // A quarter of the scene's own fog keeps the sky and the fogged horizon together.
        if (fog_colour != 0) target = lerp(target, channel_of(fog_colour, k), 0.25f);
        // With strength 0.5, a red of 200 and a target of 112 give 156. The OR works because `out`
        // starts with only the alpha bits set.
        out |= to_channel(lerp(channel_of(colour, k), target, s)) << (8 * k);
    }
    return out;
}

u32 GeBackend::recolour_sky(u32 colour, float hour, float strength) {
    // The mask drops the top byte, so a fog value with nothing but that byte set counts as no fog.
    // Relaxed order is enough because no other data depends on this value.
    return sky_palette_recolour(colour, hour, strength,
                                last_fog_colour.load(std::memory_order_relaxed) & 0xFFFFFF);
}

u32 recolour_sky_vertex(u32 colour, float hour, float strength) {
    // Goes through the virtual call, so a back end that overrides `recolour_sky` replaces the
    // shared palette.
    return ge_backend().recolour_sky(colour, hour, strength);
}

} // namespace marlix
