// The recording back end with everything kept: what each submission carried, and answers the
// tests steer (active, texture held, HUD scale, packed accepted, owned framebuffer).
#pragma once

#include "ge/ge_backend.h"
#include "ge/prim/draw_state_snapshot.h"
#include "ge/prim/gpu_vertex.h"
#include "ge/submit/hw_draw_params.h"

#include <vector>

namespace marlix::test {

// An object of this class is the current back end for as long as it lives. Submissions are copied
// into vectors the test can read after the call returns, when the caller's buffers may be gone.
class SubmitBackend : public RecordingGeBackend {
  public:
    struct ScreenDraw {
        DrawStateSnapshot snapshot;
        std::vector<GpuVertex> vertices;
    };
    struct HwDraw {
        DrawStateSnapshot snapshot;
        HwDrawParams params;
        std::vector<GpuVertex> vertices;
        std::vector<u32> indices;
    };
    struct PackedDraw {
        HwDrawParams params;
        std::vector<u8> bytes;
        // Kept separately because the packed bytes are untyped and their size alone does not give
        // the number of vertices.
        u64 vertex_count;
        std::vector<u32> indices;
    };
    struct SkyCall {
        u32 colour;
        float hour, strength;
    };

    bool texture_held = true;
    bool accept_packed = true;
    HudScale hud{1.0f, 240.0f, 1.0f};
    u32 owned = 0;
    // The top byte is zero, so an enable byte seen in a fog word cannot have come from here.
    u32 sky_result = 0x00123456;

    std::vector<ScreenDraw> screen;
    std::vector<HwDraw> hw;
    std::vector<PackedDraw> packed;
    // Counts refused offers as well, so a test can tell a refused draw from one that was never
    // offered.
    u32 packed_offers = 0;
    std::vector<SkyCall> sky_calls;

    SubmitBackend() {
        is_active = true;
        set_ge_backend(this);
    }
    // Leaves no back end installed rather than the previous one, so two of these must not overlap.
    ~SubmitBackend() override { set_ge_backend(nullptr); }
    // The installed pointer refers to one particular object; a copy's destructor would uninstall
    // it while the original was still in use.
    SubmitBackend(const SubmitBackend&) = delete;
    SubmitBackend& operator=(const SubmitBackend&) = delete;

    bool touch_texture(const DrawStateSnapshot&) override { return texture_held; }
    HudScale hud_scale(const DrawStateSnapshot&) override { return hud; }
    u32 readback_frame() override { return owned; }
    // The base class version runs first, so whatever it records stays in step with the copies
    // here.
    void submit_screen_space(const DrawStateSnapshot& s, const GpuVertex* v, u64 n) override {
        RecordingGeBackend::submit_screen_space(s, v, n);
        screen.push_back({s, std::vector<GpuVertex>(v, v + n)});
    }
    void submit_hw_transform(const DrawStateSnapshot& s, const HwDrawParams& p, const GpuVertex* v,
                             u64 n, const u32* indices, u64 index_count) override {
        RecordingGeBackend::submit_hw_transform(s, p, v, n, indices, index_count);
        // A null index pointer with a count of zero is fine and gives an empty vector.
        hw.push_back({s, p, std::vector<GpuVertex>(v, v + n),
                      std::vector<u32>(indices, indices + index_count)});
    }
    bool submit_hw_transform_packed(const DrawStateSnapshot&, const HwDrawParams& p, ByteSpan bytes,
                                    u64 vertex_count, const u32* indices,
                                    u64 index_count) override {
        ++packed_offers;
        // The offer is counted before this return, but a refused draw adds nothing to packed.
        if (!accept_packed) return false;
        packed.push_back({p, std::vector<u8>(bytes.data, bytes.data + bytes.size), vertex_count,
                          std::vector<u32>(indices, indices + index_count)});
        return true;
    }
    u32 recolour_sky(u32 colour, float hour, float strength) override {
        sky_calls.push_back({colour, hour, strength});
        return sky_result;
    }
};

} // namespace marlix::test
