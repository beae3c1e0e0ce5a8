// The draw state of one GE draw as the GPU back end, the overlay capture and the light capture
// see it: a plain value derived from the register file, rebuilt only when the draw-state
// generation moves (per thread) and then completed with the per-draw fields (type, count, CLUT
// hash, texture hash and keys, HUD flags).
#pragma once

#include "runtime/types.h"

namespace marlix {

struct DrawStateSnapshot {
    u32 prim_type = 0;
    u32 vertex_count = 0;
    u32 vertex_type = 0;
    u32 fb_address = 0;
    u32 fb_width = 0;
    u32 fb_format = 0;
    u32 texture_format = 0;
    u32 texture_address = 0;
    u32 texture_buffer_width = 0;
    u32 texture_width = 0;
    u32 texture_height = 0;
    u32 texture_function = 0;
    u8 texture_alpha = 0;
    u8 colour_doubling = 0;
    u32 env_colour = 0;
    u32 clut_address = 0;
    u32 clut_format = 0;
    u32 clut_shift = 0;
    u32 clut_mask = 0;
    u32 clut_offset = 0;
    u32 clut_hash = 0;
    u64 texture_hash = 0;
    u64 texture_key = 0;
    u64 texture_alias_key = 0;
    u8 swizzled = 0;
    u8 mag_linear = 0;
    u8 min_linear = 0;
    u8 sampler_linear = 0;
    u8 mip_filter = 0;
    u8 mip_linear = 0;
    u32 max_level = 0;
    u32 level_mode = 0;
    i32 level_bias = 0;
    float lod_slope = 0.0f;
    u32 start_level = 0;
    u32 level_address[8] = {};
    u32 level_buffer_width[8] = {};
    u32 level_width[8] = {};
    u32 level_height[8] = {};
    u8 clamp_u = 0;
    u8 clamp_v = 0;
    u32 scissor_x1 = 0;
    u32 scissor_y1 = 0;
    u32 scissor_x2 = 479;
    u32 scissor_y2 = 271;
    u8 through_mode = 0;
    u8 hud_shrunk = 0;
    u8 hud_candidate = 0;
    u8 texture_enable = 0;
    u8 blend_enable = 0;
    u32 blend_equation = 0;
    u32 blend_src = 0;
    u32 blend_dst = 0;
    u32 fix_a = 0;
    u32 fix_b = 0;
    u32 colour_mask = 0;
    u8 alpha_test_enable = 0;
    u32 alpha_func = 0;
    u32 alpha_ref = 0;
    u32 alpha_mask = 0;
    u8 depth_test_enable = 0;
    u8 depth_write_enable = 0;
    u32 depth_func = 0;
    u8 fog_enable = 0;
    u32 fog_colour = 0;
    float fog_end = 0.0f;
    float fog_slope = 0.0f;
    u8 clear_mode = 0;
    u8 clear_colour = 0;
    u8 clear_alpha = 0;
    u8 clear_depth = 0;
};

} // namespace marlix
