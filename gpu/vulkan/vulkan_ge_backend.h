// The Vulkan GE as the GE's back end: the `GeBackend` that start-up installs. Each entry reads
// `vulkan_ge_state()` and answers as the null back end does while the Vulkan GE is not active,
// so installing it never changes what the software GE draws.
#pragma once

#include "ge/ge_backend.h"
#include "runtime/config/render_size.h"

namespace marlix {

class VulkanGeBackend : public GeBackend {
  public:
    bool active() override;
    GeBackendCode active_backend() override;
    void note_draw(const DrawStateSnapshot& snapshot) override;
    bool texture_missing(const DrawStateSnapshot& snapshot) override;
    bool draw_texture_missing(const DrawStateSnapshot& snapshot) override;
    bool touch_texture(const DrawStateSnapshot& snapshot) override;
    bool upload_texture(const DrawStateSnapshot& snapshot, u32 width, u32 height,
                        ByteSpan texels) override;
    void record_camera(const CameraRecord& camera, const DrawStateSnapshot& snapshot,
                       u32 vertex_count) override;
    HudScale hud_scale(const DrawStateSnapshot& snapshot) override;
    void submit_screen_space(const DrawStateSnapshot& snapshot, const GpuVertex* vertices,
                             u64 count) override;
    void submit_hw_transform(const DrawStateSnapshot& snapshot, const HwDrawParams& input,
                             const GpuVertex* vertices, u64 vertex_count, const u32* indices,
                             u64 index_count) override;
    bool submit_hw_transform_packed(const DrawStateSnapshot& snapshot, const HwDrawParams& input,
                                    ByteSpan vertices, u64 vertex_count, const u32* indices,
                                    u64 index_count) override;
    u32 recolour_sky(u32 colour, float hour, float strength) override;
    u32 readback_frame() override;
    bool swapchain_presented() override;
    u32 display_target() override;
    bool end_frame(u64 vblank) override;
    void pump_replacement_uploads() override;
    void attach_window(void* window) override;
    bool present_software_frame(ByteSpan rgba8, u32 width, u32 height, bool movie) override;
};

VulkanGeBackend& vulkan_ge_backend();

// The size of the host output that the through-mode squeeze follows. The window belongs to a
// layer above this one, so start-up names the function that measures it; until then the
// [Display] settings' size is used.
using OutputSizeSource = OutputSize (*)();
void set_vulkan_output_size_source(OutputSizeSource source);
OutputSize vulkan_output_size();

} // namespace marlix
