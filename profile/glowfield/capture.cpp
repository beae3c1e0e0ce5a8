/*
 * Sorts the frame's eligible draws into records, one per framebuffer and distinct camera, and
 * tallies their vertices by depth function. A draw that repeats the current camera key is counted
 * without its matrices; any other has them compared with the stored records, and the record found
 * or added becomes current. The table and the current capture must be reset together, since the
 * second holds an index into the first. The guest camera saved with a new record is what
 * project_to_screen later needs to turn world points into screen positions, radii and depths.
 */
#include "profile/glowfield/capture.h"

#include "profile/glowfield/settings.h"
#include "runtime/memory.h"

#include <bit>
#include <cmath>

namespace ombrel {

namespace {

constexpr u32 camera_matrix_address = 0x08BC8890;
constexpr u32 camera_position_address = 0x08BC87E0;

struct CurrentCapture {
    u32 fb = 0;
    // An index survives growth of the vector, where a pointer to the record could dangle.
    std::size_t index = 0; // in the framebuffer's array; records are only appended
    u64 key = 0;
    bool open = false;
};

CurrentCapture& current() {
    static CurrentCapture capture;
    return capture;
}

Runtime*& capture_runtime() {
    static Runtime* rt = nullptr;
    return rt;
}

u32 framebuffer_key(const DrawStateSnapshot& s) {
    // Keeps address bits 4 to 20, so 0x04088000 and 0x00088000 share the key 0x88000. A key of 0
    // makes the draw ineligible.
    return s.fb_address & 0x1FFFF0;
}

bool eligible(const DrawStateSnapshot& s, u32 vertex_count) {
    return glowfield_settings().enabled && !s.through_mode && !s.clear_mode && vertex_count != 0 &&
           framebuffer_key(s) != 0;
}

void count_into(CapturedDrawState& record, const DrawStateSnapshot& s, u32 vertex_count) {
    record.total_vertices += vertex_count;
    // Functions 0 and 1 add to the total only. The upper bound also keeps the index inside the
    // eight-element array.
    if (s.depth_test_enable && s.depth_func > 1 && s.depth_func < 8)
        record.depth_func_vertices[s.depth_func] += vertex_count;
}

bool all_finite(const float* values, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        if (!std::isfinite(values[i])) return false;
    return true;
}

bool same_camera(const CapturedDrawState& r, const float view[12], const float projection[16],
                 const CameraViewport& v) {
    // The comparison is exact, so the slightest change in a matrix starts a new record. NaN never
    // equals itself and would add a record for each draw, which is why the caller refuses it
    // first.
    for (int i = 0; i < 12; ++i)
        if (r.view[i] != view[i]) return false;
    for (int i = 0; i < 16; ++i)
        if (r.projection[i] != projection[i]) return false;
    const CameraViewport& w = r.viewport;
    return w.scale_x == v.scale_x && w.scale_y == v.scale_y && w.scale_z == v.scale_z &&
           w.centre_x == v.centre_x && w.centre_y == v.centre_y && w.centre_z == v.centre_z &&
           w.offset_x == v.offset_x && w.offset_y == v.offset_y && w.render_scale == v.render_scale;
}

float read_f32(Runtime& rt, u32 address) {
    return std::bit_cast<float>(marlix::read32(rt, address));
}

} // namespace

CaptureTable& capture_table() {
    static CaptureTable table;
    return table;
}

void reset_capture() {
    capture_table().clear();
    current() = {};
}

void set_capture_runtime(Runtime* rt) {
    capture_runtime() = rt;
}

void init_captured_draw_state(CapturedDrawState& state) {
    state = CapturedDrawState{};
    state.viewport.render_scale = 1.0f;
    state.snapshot.scissor_x2 = 479;
    state.snapshot.scissor_y2 = 271;
}

bool glowfield_count_draw(const DrawStateSnapshot& snapshot, u32 vertex_count, u64 camera_key) {
    if (!eligible(snapshot, vertex_count)) return true;
    const CurrentCapture& c = current();
    // Key 0 identifies no camera, so a draw that carries it takes the full route through the
    // matrices.
    if (camera_key == 0 || !c.open || c.key != camera_key || c.fb != framebuffer_key(snapshot))
        return false;
    count_into(capture_table()[c.fb][c.index], snapshot, vertex_count);
    return true;
}

void glowfield_capture_draw(const float view[12], const float projection[16],
                            const CameraViewport& viewport, const DrawStateSnapshot& snapshot,
                            u32 vertex_count, u64 camera_key) {
    if (!eligible(snapshot, vertex_count)) return;
    const u32 fb = framebuffer_key(snapshot);
    CurrentCapture& c = current();
    if (camera_key != 0 && c.open && c.key == camera_key && c.fb == fb) {
        count_into(capture_table()[fb][c.index], snapshot, vertex_count);
        return;
    }
    // A non-finite value here drops the draw uncounted. render_scale is left out of the test
    // because an unusable one is replaced by 1 just below.
    const float viewport_values[8] = {viewport.scale_x,  viewport.scale_y,  viewport.scale_z,
                                      viewport.centre_x, viewport.centre_y, viewport.centre_z,
                                      viewport.offset_x, viewport.offset_y};
    if (!all_finite(view, 12) || !all_finite(projection, 16) || !all_finite(viewport_values, 8))
        return;
    CameraViewport v = viewport;
    if (!std::isfinite(v.render_scale) || std::fabs(v.render_scale) <= 1e-6f) v.render_scale = 1.0f;

    std::vector<CapturedDrawState>& records = capture_table()[fb];
    std::size_t index = 0;
    while (index < records.size() && !same_camera(records[index], view, projection, v)) ++index;
    if (index == records.size()) {
        CapturedDrawState& r = records.emplace_back();
        init_captured_draw_state(r);
        std::copy(view, view + 12, r.view);
        std::copy(projection, projection + 16, r.projection);
        r.viewport = v;
        r.snapshot = snapshot;
        r.captured = 1;
        // Read when the record is made, so this is the camera in guest memory at the record's
        // first draw. After a failed read camera_valid is 0, and the frame pass tries once more.
        if (Runtime* rt = capture_runtime())
            r.camera_valid = read_guest_camera(*rt, r.camera_matrix, r.camera_position) ? 1 : 0;
    }
    // From here on glowfield_count_draw can handle draws with the same nonzero key and framebuffer
    // by itself.
    c = {fb, index, camera_key, true};
    count_into(records[index], snapshot, vertex_count);
}

bool read_guest_camera(Runtime& rt, float matrix[12], float position[3]) {
    if (!marlix::valid_range(rt, camera_position_address, 12) ||
        !marlix::valid_range(rt, camera_matrix_address, 64))
        return false;
    float m[16], p[3];
    for (u32 i = 0; i < 16; ++i) m[i] = read_f32(rt, camera_matrix_address + 4 * i);
    for (u32 i = 0; i < 3; ++i) p[i] = read_f32(rt, camera_position_address + 4 * i);
    const auto sane = [](float value) { return std::isfinite(value) && std::fabs(value) <= 1e6f; };
    for (float value : m)
        if (!sane(value)) return false;
    for (float value : p)
        if (!sane(value)) return false;
    // Drops the fourth value of each row: m[12], the start of the last row, goes to matrix[9].
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 3; ++col) matrix[row * 3 + col] = m[row * 4 + col];
    std::copy(p, p + 3, position);
    // A determinant near zero means that the 3x3 part is flattened or all zero. Both outputs have
    // been written by now, so callers must go by the return value and not by the contents.
    const float det = m[0] * (m[5] * m[10] - m[6] * m[9]) - m[4] * (m[1] * m[10] - m[2] * m[9]) +
                      m[8] * (m[1] * m[6] - m[2] * m[5]);
    return std::isfinite(det) && std::fabs(det) > 1e-6f;
}

bool project_to_screen(Runtime& rt, u32 gp, const float camera[12], const float point[3],
                       float size, ScreenProjection& out) {
    const u32 words[6] = {gp + 0x1E70, gp + 0x1E74, gp - 0x0BAC,
                          gp - 0x2228, gp - 0x2224, gp - 0x4250};
    for (u32 address : words)
        if (!marlix::valid_range(rt, address, 4)) return false;
    const float near_clip = read_f32(rt, words[0]);
    const float far_clip = read_f32(rt, words[1]);
    const float margin = read_f32(rt, words[2]);
    const float* r0 = camera;
    const float* r1 = camera + 3;
    const float* r2 = camera + 6;
    const float* r3 = camera + 9;
    const float px = point[0], py = point[1], pz = point[2];

    // The point is multiplied as a row vector, so the third column gives the depth d, by which x
    // and y are divided below.
    const float d = px * r0[2] + py * r1[2] + pz * r2[2] + r3[2];
    if (!std::isfinite(d) || d <= near_clip + margin || d >= far_clip) return false;
    const float w = static_cast<float>(static_cast<marlix::i32>(marlix::read32(rt, words[3])));
    const float h = static_cast<float>(static_cast<marlix::i32>(marlix::read32(rt, words[4])));
    const float fov = read_f32(rt, words[5]);
    if (!std::isfinite(fov) || std::fabs(fov) < 1e-6f) return false;

    out.x = (px * r0[0] + py * r1[0] + pz * r2[0] + r3[0]) * w / d;
    out.y = (px * r0[1] + py * r1[1] + pz * r2[1] + r3[1]) * h / d;
    // Both radii shrink with depth through h / d: with w 480, h 272, fov 70 and size 1, a depth of
    // 272 gives a radius of 1 and a depth of 136 gives 2.
    out.radius_x = std::fabs(w / 480.0f * (70.0f / fov) * (h / d) * size);
    out.radius_y = std::fabs(h / 272.0f * (70.0f / fov) * (h / d) * size);
    out.depth = d;

    // Guards the division below. It also stops a NaN clip distance, which gets past the range test
    // above because comparisons with NaN are false.
    const float q = (far_clip - near_clip) * d;
    if (!std::isfinite(q) || std::fabs(q) < 1e-12f) return false;
    // Runs from 65530 at the near clip down to 0 at the far clip, but not linearly: with near 1,
    // far 1000 and d 2 it is already down to about 32732.
    const float zf = 65530.0f - (d - near_clip) * 65530.0f * far_clip / q;
    // Values past the 64-bit range would make the truncation undefined; no screen point has one.
    if (!std::isfinite(zf) || std::fabs(zf) >= 9.2e18f) return false;
    out.z = static_cast<float>(static_cast<u32>(static_cast<marlix::i64>(zf)) & 0xFFFF);

    if (!std::isfinite(out.x) || !std::isfinite(out.y) || !std::isfinite(out.radius_x) ||
        !std::isfinite(out.radius_y) || out.radius_x <= 0.01f || out.radius_y <= 0.01f)
        return false;
    // A centre that lies off the screen is accepted as long as the box around the corona still
    // touches the screen.
    return out.x + out.radius_x >= 0 && out.x - out.radius_x <= w && out.y + out.radius_y >= 0 &&
           out.y - out.radius_y <= h;
}

} // namespace ombrel
