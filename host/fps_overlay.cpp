/*
 * Stores draw snapshots in a small table keyed by masked framebuffer address, then turns the
 * measured rate into text, the text into coloured quads and the quads into one draw that borrows
 * the matching snapshot's state. Each call of draw_fps_overlay empties the table, whether or not
 * it finds a match, so a snapshot is not carried past the next one. Nothing is captured until
 * install_fps_overlay has connected the observer.
 */
#include "host/fps_overlay.h"

#include "ge/ge_backend.h"
#include "ge/prim/draw_observers.h"
#include "runtime/config/config.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace marlix {

FpsMeasure fps_measure;

namespace {

// Keeps address bits 4 to 20, so addresses that differ only in other bits share a key: 0x04088000
// and 0x44088000 both give 0x088000.
constexpr u32 key_mask = 0x1FFFF0;
constexpr std::size_t max_captures = 16;
// Room for a usual text without growing: "FPS 59.9" lights 97 font pixels, which at 6 vertices
// each and two passes makes 1164. Longer texts still work, as the vector grows.
constexpr std::size_t vertex_room = 1200;
constexpr u32 shadow_colour = 0xFF000000;
constexpr u32 text_colour = 0xFFE8F8FF;
constexpr float text_scale = 1.5f;

struct OverlayCapture {
    u32 key = 0;
    DrawStateSnapshot snapshot;
};

struct CaptureTable {
    std::array<OverlayCapture, max_captures> entries;
    u64 count = 0;
    // Key of the latest draw looked at, which lets a run of draws into one framebuffer leave
    // before the table is searched.
    u32 last_key = 0;

    // The entries keep their old contents; searches stop at count, so they are out of reach.
    void clear() {
        count = 0;
        last_key = 0;
    }
};

CaptureTable overlay_captures;

struct Glyph {
    char c;
    u8 rows[7];
};

// Row bytes top to bottom; bit 4 is the leftmost column.
constexpr Glyph overlay_font[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1E, 0x01, 0x01, 0x0E, 0x01, 0x01, 0x1E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x10, 0x1E, 0x01, 0x01, 0x1E}},
    {'6', {0x0E, 0x10, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x01, 0x0E}},
    {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
};

const Glyph* find_glyph(char c) {
    for (const Glyph& g : overlay_font)
        if (g.c == c) return &g;
    return nullptr;
}

bool overlay_enabled() {
    const RuntimeConfig& c = config();
    return c.loaded && c.display.show_fps;
}

// Reusing one vector per thread keeps its capacity from frame to frame.
std::vector<GpuVertex>& overlay_vertices() {
    thread_local std::vector<GpuVertex> vertices;
    return vertices;
}

// The captured state with everything that would texture, blend, test or clip the text off.
DrawStateSnapshot overlay_record(const DrawStateSnapshot& captured, u32 vertex_count) {
    DrawStateSnapshot r = captured;
    r.prim_type = 3;
    r.vertex_count = vertex_count;
    r.vertex_type = 0;
    r.texture_format = 0;
    r.texture_address = 0;
    r.texture_alpha = 0;
    r.colour_doubling = 0;
    r.texture_hash = 0;
    r.scissor_x1 = 0;
    r.scissor_y1 = 0;
    r.scissor_x2 = 479;
    r.scissor_y2 = 271;
    r.through_mode = 1;
    r.texture_enable = 0;
    r.blend_enable = 0;
    r.colour_mask = 0;
    r.alpha_test_enable = 0;
    r.depth_test_enable = 0;
    r.depth_write_enable = 0;
    r.fog_enable = 0;
    r.clear_mode = 0;
    return r;
}

} // namespace

void capture_overlay_state(const DrawStateSnapshot& snapshot, u32 primitive_kind) {
    if (!overlay_enabled() || snapshot.clear_mode != 0 || primitive_kind == 0) return;
    CaptureTable& t = overlay_captures;
    const u32 key = snapshot.fb_address & key_mask;
    // Zero is both the empty value of last_key and the key draw_fps_overlay takes as no
    // framebuffer, so it is never stored.
    if (key == 0 || key == t.last_key) return;
    // Set before the checks below, so that a full table or a known key also takes the early way
    // out on the next draw.
    t.last_key = key;
    if (t.count >= max_captures) return;
    for (u64 i = 0; i < t.count; ++i)
        if (t.entries[i].key == key) return;
    t.entries[t.count] = {key, snapshot};
    ++t.count;
}

std::string fps_overlay_text(double fps) {
    // Written as a negated comparison so that NaN lands here too, along with zero and negative
    // rates.
    if (!(fps > 0.0)) return "FPS --.-";
    char text[32];
    std::snprintf(text, sizeof text, "FPS %.1f", std::min(fps, 999.9));
    return text;
}

void emit_overlay_quad(std::vector<GpuVertex>& vertices, float x0, float y0, float x1, float y1,
                       u32 colour) {
    // Two triangles that share the diagonal from (x0, y0) to (x1, y1), with no index list needed.
    const float corners[6][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y0}, {x1, y1}, {x0, y1}};
    for (const auto& p : corners) {
        GpuVertex v;
        v.x = p[0];
        v.y = p[1];
        v.z = 0.0f;
        v.w = 1.0f;
        v.colour = colour;
        v.u = 0.0f;
        v.v = 0.0f;
        v.alpha_test = 0xFF000100;
        v.backend_word = 0;
        v.env_colour = 0;
        v.fog = 1.0f;
        v.fog_colour = 0;
        v.q = 1.0f;
        v.flags = 0;
        vertices.push_back(v);
    }
}

void draw_overlay_text(std::vector<GpuVertex>& vertices, const std::string& text, float x, float y,
                       float scale, u32 colour) {
    // Each character takes a cell 6 font pixels wide, 5 for the glyph and 1 for the gap. One
    // without a glyph, such as the space, draws nothing but still advances.
    for (const char c : text) {
        if (const Glyph* g = find_glyph(c)) {
            for (int r = 0; r < 7; ++r)
                for (int k = 0; k < 5; ++k) {
                    // Column k is bit 4 - k. The top row of '1' is 0x04, so only k = 2 is lit; at
                    // x = 8 and scale 1.5 it spans 11 to 12.5.
                    if ((g->rows[r] & (0x10 >> k)) == 0) continue;
                    const float left = x + static_cast<float>(k) * scale;
                    const float top = y + static_cast<float>(r) * scale;
                    emit_overlay_quad(vertices, left, top, left + scale, top + scale, colour);
                }
        }
        x += 6.0f * scale;
    }
}

void draw_fps_overlay(u32 key) {
    CaptureTable& t = overlay_captures;
    const u32 wanted = key & key_mask;
    // Emptying the table here keeps old snapshots from being used when the overlay is next
    // switched on.
    if (!overlay_enabled() || !vulkan_ge_active() || wanted == 0) {
        t.clear();
        return;
    }
    const OverlayCapture* found = nullptr;
    for (u64 i = 0; i < t.count && found == nullptr; ++i)
        if (t.entries[i].key == wanted) found = &t.entries[i];
    if (found == nullptr) {
        t.clear();
        return;
    }
    const DrawStateSnapshot captured = found->snapshot;
    t.clear();

    const std::string text = fps_overlay_text(fps_measure.measured_fps);
    std::vector<GpuVertex>& vertices = overlay_vertices();
    vertices.clear();
    vertices.reserve(vertex_room);
    // The shadow goes in first: with blending and depth testing off, the text drawn after it
    // covers it where they overlap.
    draw_overlay_text(vertices, text, 9.0f, 9.0f, text_scale, shadow_colour);
    draw_overlay_text(vertices, text, 8.0f, 8.0f, text_scale, text_colour);
    const DrawStateSnapshot record = overlay_record(captured, static_cast<u32>(vertices.size()));
    vulkan_ge_submit_screen_space(record, vertices.data(), vertices.size());
}

void install_fps_overlay() {
    draw_observers().capture_overlay_state = capture_overlay_state;
}

} // namespace marlix
