// A small guest scene for the Glowfield tests: the game's camera (identity view at the origin),
// the clip, screen and field-of-view words round gp, and a back end that records what it is sent.
#pragma once

#include "ge/ge_backend.h"
#include "ge/prim/draw_state_snapshot.h"
#include "ge/prim/gpu_vertex.h"
#include "profile/glowfield/capture.h"
#include "profile/glowfield/frame_pass.h"
#include "profile/glowfield/light_table.h"
#include "profile/glowfield/settings.h"
#include "runtime/memory.h"
#include "tests/profile/guest_call.h"

#include <bit>
#include <vector>

namespace marlix::test {

// Prepares guest memory and process-wide Glowfield state for a test, then records the screen-space
// draws that reach the back end. Constructing the scene resets the settings, capture state and
// light table, writes the camera and gp-relative words, and installs the fake back end. A test
// then adjusts camera or clock, feeds draws in through capture(), and reads the result from
// backend.submissions. Because that state is shared by the process, only one scene should be alive
// at a time.
inline void store_f32(Runtime& rt, u32 address, float value) {
    store32(rt, address, std::bit_cast<u32>(value));
}

// Holds its own copy of the vertices, so it stays readable after the submitted pointer is gone.
struct Submission {
    DrawStateSnapshot snapshot;
    std::vector<GpuVertex> vertices;
};

class FakeSubmitBackend : public GeBackend {
  public:
    bool is_active = true;
    std::vector<Submission> submissions;
    bool active() override { return is_active; }
    GeBackendCode active_backend() override { return is_active ? 2 : 0; }
    void submit_screen_space(const DrawStateSnapshot& s, const GpuVertex* v, u64 count) override {
        submissions.push_back({s, std::vector<GpuVertex>(v, v + count)});
    }
};

class GlowfieldScene : public HookCall {
  public:
    static constexpr u32 gp = 0x08C00000;
    static constexpr u32 scene_fb = 0x04088000;

    GlowfieldScene() {
        ombrel::glowfield_settings() = {};
        ombrel::glowfield_settings().enabled = true;
        ombrel::reset_capture();
        ombrel::forget_last_vblank();
        ombrel::set_capture_runtime(&rt());
        ombrel::lod_light_table().clear();
        // Matrix first, then position: an identity view at the origin.
        set_camera({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, {0, 0, 0});
        store_f32(rt(), gp + 0x1E70, 1.0f);    // near
        store_f32(rt(), gp + 0x1E74, 1000.0f); // far
        store_f32(rt(), gp - 0x0BAC, 0.0f);    // near margin
        store32(rt(), gp - 0x2228, 480);
        store32(rt(), gp - 0x2224, 272);
        store_f32(rt(), gp - 0x4250, 70.0f);
        set_ge_backend(&backend);
    }
    ~GlowfieldScene() {
        // Runs before the backend member and the runtime are destroyed, so no global pointer is
        // left to either of them.
        set_ge_backend(nullptr);
        ombrel::set_capture_runtime(nullptr);
        ombrel::glowfield_settings() = {};
        ombrel::lod_light_table().clear();
    }

    // Reads 16 and 3 elements without a size check, so shorter vectors must not be passed.
    void set_camera(const std::vector<float>& matrix, const std::vector<float>& position) {
        for (u32 i = 0; i < 16; ++i) store_f32(rt(), 0x08BC8890 + 4 * i, matrix[i]);
        for (u32 i = 0; i < 3; ++i) store_f32(rt(), 0x08BC87E0 + 4 * i, position[i]);
    }
    void set_clock(u32 hour, u32 minute, u32 milliseconds = 0) {
        // Hour and minute are neighbouring single bytes, while the milliseconds fill a whole word.
        store8(rt(), gp + 0x1DE0, static_cast<u8>(hour));
        store8(rt(), gp + 0x1DE1, static_cast<u8>(minute));
        store32(rt(), gp + 0x1D64, milliseconds);
    }

    static DrawStateSnapshot scene_draw(u32 depth_func = 4) {
        DrawStateSnapshot s;
        s.fb_address = scene_fb;
        s.fb_width = 512;
        s.depth_test_enable = 1;
        s.depth_func = depth_func;
        return s;
    }
    // One depth-tested scene draw with a camera of its own (the key) and the shared matrices.
    static void capture(u64 key = 1, const DrawStateSnapshot& s = scene_draw(), u32 count = 3,
                        float projection_0 = 1.0f) {
        // Nine identity values followed by a zero translation.
        float view[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
        float projection[16] = {projection_0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        // 2048 - 1808 = 240 and 2048 - 1912 = 136, the middle of the 480 by 272 screen set up in
        // the constructor.
        const ombrel::CameraViewport viewport{240, -136, 1, 2048, 2048, 0, 1808, 1912, 1};
        ombrel::glowfield_capture_draw(view, projection, viewport, s, count, key);
    }

    FakeSubmitBackend backend;
};

} // namespace marlix::test
