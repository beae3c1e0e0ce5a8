// A GPU back end for draw-path tests: active or not as the test says, answers the texture and
// skip questions as told, and keeps what the draw path handed it.
#pragma once

#include "ge/ge_backend.h"
#include "ge/prim/draw_state_snapshot.h"

#include <vector>

namespace marlix::test {

class TestBackend : public GeBackend {
  public:
    bool is_active = true;
    bool texture_missing_answer = false;
    bool draw_texture_missing_answer = false;
    u32 readback = 0;
    u32 display = 0;
    bool presented = false;

    struct Upload {
        u32 width, height;
        u64 size;
    };
    std::vector<DrawStateSnapshot> noted;
    std::vector<Upload> uploads;
    u32 cameras = 0;

    TestBackend() { set_ge_backend(this); }
    ~TestBackend() override { set_ge_backend(nullptr); }
    TestBackend(const TestBackend&) = delete;
    TestBackend& operator=(const TestBackend&) = delete;

    bool active() override { return is_active; }
    GeBackendCode active_backend() override { return is_active ? 2 : 0; }
    void note_draw(const DrawStateSnapshot& s) override { noted.push_back(s); }
    bool texture_missing(const DrawStateSnapshot&) override { return texture_missing_answer; }
    bool draw_texture_missing(const DrawStateSnapshot&) override {
        return draw_texture_missing_answer;
    }
    bool upload_texture(const DrawStateSnapshot&, u32 width, u32 height, ByteSpan data) override {
        uploads.push_back({width, height, data.size});
        return width != 0;
    }
    void record_camera(const CameraRecord&, const DrawStateSnapshot&, u32) override { ++cameras; }
    u32 readback_frame() override { return readback; }
    bool swapchain_presented() override { return presented; }
    u32 display_target() override { return display; }
};

} // namespace marlix::test
