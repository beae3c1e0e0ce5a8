// The software renderer's per-draw pixel state, derived from the GE registers, and the pixel
// stage that shades and writes one covered pixel into guest video memory.
//
// A `RasterState` holds what the pixel stage needs: framebuffer and depth buffer (format, stride,
// address and host views sized for rows 0 .. `scissor_y2`), scissor, tests, blending, write
// masks, the texture function and the sampled texture level. Every host access checks its cell
// against the view's size: a depth cell outside the depth view counts as outside guest memory
// (the pixel passes without a depth test), a colour cell outside the framebuffer view is dropped.
// Without a view the pixel goes through the checked guest-memory accessors.
//
// Colours are RGBA8 with red in bits 0-7 and alpha in bits 24-31; depths are 16-bit unsigned.
// Calls on different rows may run at the same time on the raster pool's workers.
#pragma once

#include "ge/raster/texture/texture.h"
#include "ge/render_stats.h"
#include "runtime/runtime.h"
#include "runtime/types.h"

namespace marlix {

enum PixelFormat : u32 { pixel_5650 = 0, pixel_5551 = 1, pixel_4444 = 2, pixel_8888 = 3 };

struct RasterState {
    u32 fb_format = 0;
    u32 fb_stride = 0;
    u32 fb_address = 0;
    u32 fb_bytes_per_pixel = 2;
    i32 scissor_x1 = 0;
    i32 scissor_y1 = 0;
    i32 scissor_x2 = 0;
    i32 scissor_y2 = 0;
    u32 write_mask = 0;
    u32 depth_stride = 0;
    u32 depth_address = 0;
    u32 depth_func = 0;
    bool texture_enable = false;
    bool clear_mode = false;
    bool clear_colour = false;
    bool clear_alpha = false;
    bool clear_depth = false;
    bool depth_test = false;
    bool depth_write = false;
    bool valid = false;
    u8* fb_host = nullptr;
    u8* depth_host = nullptr;
    TextureLevel texture;
    bool blend_enable = false;
    u32 blend_equation = 0;
    u32 blend_src = 0;
    u32 blend_dst = 0;
    u32 fix_a = 0;
    u32 fix_b = 0;
    bool alpha_test_enable = false;
    u32 alpha_func = 0;
    u32 alpha_mask = 0;
    u32 alpha_ref = 0;
    u32 texture_function = 0;
    u32 env_colour = 0;
    bool texture_alpha = false;
    bool colour_doubling = false;
    u64 fb_size = 0;    // bytes of the `fb_host` view
    u64 depth_size = 0; // bytes of the `depth_host` view
};

// The register-derived part (no host views, no texture level); regs[c] = last word of command c.
RasterState make_raster_state(const u32* regs);
// Host views and texture level for the current draw (views only where wholly in guest memory).
void refresh_raster_views(Runtime& rt, const u32* regs, RasterState& s);
// The calling thread's state for a draw: rebuilt only when one of its source registers changed,
// views and texture refreshed every call.
const RasterState& prepare_raster_state(Runtime& rt, const u32* regs);

void shade_pixel(Runtime& rt, const RasterState& s, int x, int y, float z, float u, float v,
                 u32 colour, GeRenderStats* stats, bool depth_done);
bool test_and_write_depth(Runtime& rt, const RasterState& s, int x, int y, u16 depth,
                          bool force_write);
// The inclusive drawing-area test: 0 <= x < fb_stride, y >= 0, inside the scissor, state valid.
inline bool pixel_in_bounds(const RasterState& s, int x, int y) {
    return s.valid && x >= 0 && y >= 0 && static_cast<u32>(x) < s.fb_stride && x >= s.scissor_x1 &&
           x <= s.scissor_x2 && y >= s.scissor_y1 && y <= s.scissor_y2;
}
// The depth and alpha tests' comparison of a with b (0 never, 1 always, then ==, !=, <, <=, >, >=).
inline bool test_compare(u32 func, u32 a, u32 b) {
    switch (func & 7) {
    case 0: return false;
    case 1: return true;
    case 2: return a == b;
    case 3: return a != b;
    case 4: return a < b;
    case 5: return a <= b;
    case 6: return a > b;
    default: return a >= b;
    }
}
// Byte offset of cell `index` of `bytes` in a view of `size` bytes, or -1 when it lies outside.
inline i64 view_offset(u64 index, u32 bytes, u64 size) {
    const u64 offset = index * bytes;
    return offset + bytes <= size ? static_cast<i64>(offset) : -1;
}
// A channel product scaled back to 0..255, rounded.
inline u32 rounded_div255(u32 x) {
    return (x + 127) / 255;
}
inline u16 depth_from_z(float z) {
    if (!(z > 0.0f)) return 0;
    return z >= 65535.0f ? 65535 : static_cast<u16>(z);
}
bool alpha_test_passes(const RasterState& s, u32 colour);
u32 apply_texture_function(u32 vertex_colour, u32 texel, const RasterState& s);
u32 blend_pixel(u32 source, u32 destination, const RasterState& s);
// Clear mode's output: RGB and alpha each from the source when cleared, else kept.
u32 clear_output(const RasterState& s, u32 source, u32 destination);

u32 unpack_pixel(const u8* pixel, u32 format);
u32 pack_pixel16(u32 colour, u32 format);
u32 read_guest_pixel(Runtime& rt, u32 address, u32 format);
// A set bit of `mask` keeps the old bit (16-bit formats: the old channel, whole).
void write_host_pixel(u8* pixel, u32 format, u32 colour, u32 mask);
void write_guest_pixel(Runtime& rt, u32 address, u32 format, u32 colour, u32 mask);

// Reads, merges and writes the framebuffer pixel at (x, y); false when the cell is outside the
// view (or, without a view, outside guest memory). Clear mode selects, otherwise blends.
bool write_framebuffer_pixel(Runtime& rt, const RasterState& s, int x, int y, u32 source);

} // namespace marlix
