// The GPU internal-frame dump: the GPU back end's frame at its internal resolution, read back to
// the CPU, written as a binary PPM with one "[gpu-internal-frame]" line of its render statistics.
//
// The frame path calls `dump_gpu_internal_frame` after presenting, on vblanks that produced a
// GPU frame. A dump is taken once at the first such vblank at or after MARLIX_GE_GPU_DUMP_VBLANK
// (decimal; unset, malformed or 0: never), and at each press of F9 while the window is in use.
// Files go to MARLIX_GE_GPU_DUMP_PATH, overwritten by each dump, or else to
// "OmbrelNative_internal_<w>x<h>_vblank_<vblank>.ppm" in the working directory. A frame with no
// statistics or readback, or a file that cannot be opened, writes nothing and says nothing.
// The settings are read once per process. Main thread only.
#pragma once

#include "runtime/types.h"

#include <string>
#include <vector>

namespace marlix {

// The render statistics of the dumped frame, in the order the line prints them. Flags are 0 or 1.
struct GpuFrameStats {
    u64 vblank = 0;
    u32 width = 0;
    u32 height = 0;
    u64 readback_bytes = 0;
    u64 game_changed_pixels = 0, game_checksum = 0;
    bool depth_attachment = false;
    u64 depth_pipeline_variants = 0, depth_tested_game_draws = 0, depth_writing_game_draws = 0;
    bool alpha_shader = false;
    u64 alpha_tested_game_draws = 0;
    bool blend_active = false, observed_blends_active = false;
    u64 blend_variants = 0, standard_blended_game_draws = 0, fixed_replace_blended_game_draws = 0;
    u64 additive_blended_game_draws = 0, unsupported_blend_game_draws = 0;
    bool texture_function_active = false, complete_texture_functions = false;
    u64 modulate_texture_game_draws = 0, decal_texture_game_draws = 0;
    u64 blend_texture_game_draws = 0, replace_texture_game_draws = 0;
    u64 add_texture_game_draws = 0, double_color_texture_game_draws = 0;
    u64 unsupported_texture_function_game_draws = 0;
    bool color_mask_active = false;
    u64 color_mask_variants = 0, masked_color_game_draws = 0, unsupported_partial_color_masks = 0;
    bool base_texture_formats = false;
    u64 decoded_direct16 = 0, decoded_direct32 = 0, decoded_indexed16 = 0, decoded_indexed32 = 0;
    bool compressed_texture_formats = false;
    u64 decoded_dxt1 = 0, decoded_dxt3 = 0, decoded_dxt5 = 0;
    bool mipmap_state = false;
    u64 mipmapped_game_draws = 0, mip_linear_game_draws = 0, fixed_lod_game_draws = 0;
    u64 selected_nonzero_mip_game_draws = 0;
    bool fog_shader = false;
    u64 fogged_game_draws = 0;
};

// What the dump reads of the back end and the host: the statistics of the last GPU frame, its
// readback (four bytes a pixel, top row first) and whether it is there, and the window's F9.
struct GpuFrameSource {
    GpuFrameStats (*stats)() = nullptr;
    const std::vector<u8>* (*readback)() = nullptr; // null when no readback was made
    bool (*window_in_use)() = nullptr;
    bool (*f9_down)() = nullptr;
    u64 (*vblank)() = nullptr;
};

// The source over the GPU back end's state and the host window.
GpuFrameSource gpu_frame_back_end_source();
// Replaces the source (tests); the back end's is used until this is called.
void set_gpu_frame_source(const GpuFrameSource& source);

void dump_gpu_internal_frame();

// The "[gpu-internal-frame]" line of a frame written to `path`.
std::string gpu_internal_frame_line(const GpuFrameStats& stats, const std::string& path);

} // namespace marlix
