// The GPU back end as the GE and the frame path call it.
//
// This is the contract between the GE and its back ends: it lives on the GE's side, so the back
// ends in gpu/ include it and implement `GeBackend`, and the GE depends on no back end.
//
// Every entry point below forwards to the installed `GeBackend`. The null back end (installed
// by default) renders nothing: it is never active, misses no texture, accepts no submission and
// produces no frame, so the GE draws in software only. The Vulkan back end installs its own
// implementation when it starts; tests install a `RecordingGeBackend` to see what the GE asked.
//
// Threads: the GE calls in on the thread that executes display lists, the frame path on the main
// thread. The back end is swapped only while the GE is idle.
//
// Conventions every back end relies on:
// - Screen-space GpuVertex (submit_screen_space): x, y in pixels of the GE frame, z the depth
//   0..65535, w the vertex's clip w (1 for through-mode and sprite vertices), u, v in texels of
//   texture level 0 (already scaled by the texture size), q the projective texture coordinate.
// - Hardware-transform GpuVertex (submit_hw_transform): x, y, z in model space (world space when
//   `HwDrawParams::clip_matrix` carries no world matrix, i.e. lit on the CPU), w 1; u, v as the
//   vertex held them or texture-coordinate generation made them, in units of the texture size
//   (1.0 = one texture width), before `texture_scale` and `texture_offset`, which the back end
//   applies as u * scale + offset. Packed submissions are the guest's 10-byte type-0x115 vertices.
// - Framebuffer keys: a framebuffer is named by its address & 0x1FFFF0 wherever it is compared.
//   readback_frame and display_target return keys in that form, and the skip decision masks
//   register 0x9C the same way, so the 0x04000000 bit of `fb_address` or an EDRAM mirror never
//   makes two keys of one framebuffer differ. Batches are keyed by `fb_address` & 0x1FFFF0 too.
// - active_backend codes: 0 no GE back end renders (software only), 1 the DirectX 12 GE colour
//   path, 2 the Vulkan GE. The skip decision treats 1 and 2 as a GPU back end; the default of
//   the hardware-transform switch is off under 2.
#pragma once

#include "runtime/types.h"

#include <atomic>
#include <vector>

namespace marlix {

// 0 software, 1 directx12, 2 vulkan.
using GeBackendCode = u8;

struct DrawStateSnapshot;
struct GpuVertex;
struct HwDrawParams;

struct ByteSpan {
    const u8* data;
    u64 size;
};

struct HudScale {
    float shrink;
    float centre_x;
    float width_scale;
};

struct CameraRecord {
    const float* view;          // 12 values
    const float* projection;    // 16 values
    const float* viewport;      // 6 values
    const u32* camera_position; // 3 values
};

class GeBackend {
  public:
    virtual ~GeBackend() = default;
    virtual bool active() { return false; }
    // 0 while no GE back end renders; 1 or 2 name the active one.
    virtual GeBackendCode active_backend() { return 0; }
    virtual void note_draw(const DrawStateSnapshot&) {}
    virtual bool texture_missing(const DrawStateSnapshot&) { return false; }
    virtual bool draw_texture_missing(const DrawStateSnapshot&) { return false; }
    virtual bool touch_texture(const DrawStateSnapshot&) { return false; }
    virtual bool upload_texture(const DrawStateSnapshot&, u32 width, u32 height, ByteSpan) {
        return false;
    }
    virtual void record_camera(const CameraRecord&, const DrawStateSnapshot&, u32 vertex_count) {}
    virtual HudScale hud_scale(const DrawStateSnapshot&) { return {1.0f, 240.0f, 1.0f}; }
    virtual void submit_screen_space(const DrawStateSnapshot&, const GpuVertex*, u64 count) {}
    virtual void submit_hw_transform(const DrawStateSnapshot&, const HwDrawParams&,
                                     const GpuVertex*, u64 vertex_count, const u32* indices,
                                     u64 index_count) {}
    virtual bool submit_hw_transform_packed(const DrawStateSnapshot&, const HwDrawParams&,
                                            ByteSpan vertices, u64 vertex_count, const u32* indices,
                                            u64 index_count) {
        return false;
    }
    virtual u32 readback_frame() { return 0; }
    virtual bool swapchain_presented() { return false; }
    virtual u32 display_target() { return 0; }
    virtual bool end_frame(u64 vblank) { return false; }
    virtual void pump_replacement_uploads() {}
    virtual void attach_window(void* window) {}
    virtual bool present_software_frame(ByteSpan rgba8, u32 width, u32 height, bool movie) {
        return false;
    }
    // Tints an RGB colour toward the sky colour of the hour (0 to 24) by `strength`; alpha kept.
    // The default is the time-of-day palette every back end shares.
    virtual u32 recolour_sky(u32 colour, float hour, float strength);
};

GeBackend& ge_backend();
// nullptr puts the null back end back.
void set_ge_backend(GeBackend* backend);

// Counts what the GE asks of the back end; active or not as the test sets it.
class RecordingGeBackend : public GeBackend {
  public:
    std::atomic<bool> is_active{false};
    std::atomic<u64> draws_noted{0};
    std::atomic<u64> screen_space_vertices{0};
    std::atomic<u64> hw_transform_vertices{0};
    std::atomic<u64> texture_uploads{0};
    std::atomic<u64> frames_ended{0};

    bool active() override { return is_active.load(); }
    GeBackendCode active_backend() override { return is_active.load() ? 2 : 0; }
    void note_draw(const DrawStateSnapshot&) override;
    bool upload_texture(const DrawStateSnapshot&, u32 width, u32 height, ByteSpan data) override;
    void submit_screen_space(const DrawStateSnapshot&, const GpuVertex*, u64 count) override;
    void submit_hw_transform(const DrawStateSnapshot&, const HwDrawParams&, const GpuVertex*,
                             u64 vertex_count, const u32*, u64) override;
    bool end_frame(u64 vblank) override;
};

// The entry points by their back-end names.
bool vulkan_ge_active();
// Fills the snapshot's texture key (FNV-1a over the texture's identity) and its alias key when
// they are still 0; the same for every back end.
void texture_key(DrawStateSnapshot& snapshot);
void vulkan_ge_note_draw(const DrawStateSnapshot& snapshot);
bool vulkan_ge_texture_missing(const DrawStateSnapshot& snapshot);
bool vulkan_ge_draw_texture_missing(const DrawStateSnapshot& snapshot);
bool vulkan_ge_gpu_only_texture(const DrawStateSnapshot& snapshot);
bool vulkan_ge_touch_texture(const DrawStateSnapshot& snapshot);
bool vulkan_ge_upload_texture(const DrawStateSnapshot& snapshot, u32 width, u32 height,
                              ByteSpan data);
bool vulkan_ge_upload_texture_vector(const DrawStateSnapshot& snapshot, u32 width, u32 height,
                                     u32 levels, std::vector<u8>&& data);
void vulkan_ge_record_camera(const float view[12], const float projection[16],
                             const float viewport[6], const u32 camera_position[3],
                             const DrawStateSnapshot& snapshot, u32 vertex_count);
HudScale vulkan_ge_hud_scale(const DrawStateSnapshot& snapshot);
void vulkan_ge_submit_screen_space(const DrawStateSnapshot& snapshot, const GpuVertex* vertices,
                                   u64 count);
void vulkan_ge_submit_hw_transform(const DrawStateSnapshot& snapshot, const HwDrawParams& params,
                                   const GpuVertex* vertices, u64 vertex_count, const u32* indices,
                                   u64 index_count);
bool vulkan_ge_submit_hw_transform_packed(const DrawStateSnapshot& snapshot,
                                          const HwDrawParams& params, ByteSpan vertices,
                                          u64 vertex_count, const u32* indices, u64 index_count);
u32 vulkan_ge_readback_frame();
bool vulkan_ge_swapchain_presented();
u32 vulkan_ge_display_target();
bool parallel_vertex_decode_default();
bool vulkan_ge_end_frame(u64 vblank);
void vulkan_ge_pump_replacement_uploads();
void vulkan_ge_attach_window(void* window);
// Holds `render_mutex` for the whole present.
bool vulkan_ge_present_software_frame(ByteSpan rgba8, u32 width, u32 height, bool movie);
// Reads the GE's `last_fog_colour` too: the tint leans toward the fog the scene uses.
u32 recolour_sky_vertex(u32 colour, float hour, float strength);
// The shared time-of-day palette behind the default `recolour_sky`.
u32 sky_palette_recolour(u32 colour, float hour, float strength, u32 fog_colour);

} // namespace marlix
