// GE textures: one texel of any of the eleven formats decoded to RGBA8, palette look-up, texture
// sampling for the software pixel stage, and whole levels decoded to RGBA8 rows for upload.
//
// A `TextureLevel` describes one level as the registers give it, with optional host views of the
// texel data and the palette. Every read goes through the view when the computed offset plus the
// bytes it needs lie inside the view's size, and otherwise through the checked guest-memory path,
// so malformed registers (a texture wider than its buffer, say) never read outside guest memory:
// what lies outside reads as 0xFFFFFFFF.
//
// Colours are RGBA8 with red in bits 0-7 and alpha in bits 24-31.
#pragma once

#include "runtime/runtime.h"
#include "runtime/types.h"

#include <algorithm>

namespace marlix {

enum TextureFormat : u32 {
    texture_5650 = 0,
    texture_5551 = 1,
    texture_4444 = 2,
    texture_8888 = 3,
    texture_clut4 = 4,
    texture_clut8 = 5,
    texture_clut16 = 6,
    texture_clut32 = 7,
    texture_dxt1 = 8,
    texture_dxt3 = 9,
    texture_dxt5 = 10,
};

struct TextureLevel {
    const u8* data = nullptr; // host view of `data_size` bytes at `address`, or null
    const u8* clut = nullptr; // host view of `clut_size` bytes at `clut_address`, or null
    u32 address = 0;
    u32 clut_address = 0;
    u32 width = 1;
    u32 height = 1;
    u32 buffer_width = 1;
    u32 format = 0;
    u32 clut_format = 0; // 0 5650, 1 5551, 2 4444, 3 8888
    u32 clut_shift = 0;
    u32 clut_mask = 0;
    u32 clut_offset = 0;
    u32 clut_index_limit = 0x1FF;
    u32 clut_entry_bytes = 2;
    bool swizzled = false;
    bool clamp_u = false;
    bool clamp_v = false;
    bool bilinear = false;
    u32 level = 0;
    u64 data_size = 0;
    u64 clut_size = 0;
    // Vertex texture coordinates are texels of level 0; sampling another level scales them by
    // that level's size over level 0's (a power of two, so the product is exact).
    float u_scale = 1.0f;
    float v_scale = 1.0f;
    // The decoded colours of palette indices 0..15 of a 4-bit level, set by
    // `prepare_texture_sampling` when all sixteen entries lie inside the palette view.
    bool palette16_ready = false;
    u32 palette16[16] = {};
    // The same colours a channel a row (red, green, blue, alpha), byte i of row c being channel c
    // of index i, so that lanes can look a channel up by its index with one byte shuffle.
    alignas(16) u8 palette16_channels[4][16] = {};
};

inline constexpr u32 texel_outside = 0xFFFFFFFF;

// The bytes a level's reads can reach from its address: a row of its buffer width at the widest
// texel plus a margin, for its height plus a margin.
inline u64 texture_level_reach(const TextureLevel& t) {
    return (u64{4} * t.buffer_width + 128) * (u64{t.height} + 8);
}

// Texel coordinates as the sampler places them. texel_floor is floor() as an int: inside the
// range the truncation is exact (the int converts back exactly, being at most 2^24 or c itself),
// and coordinates far outside any level (or NaN) land on a fixed far value, which wrapping and
// clamping then bring into the level like any other.
inline bool texel_in_range(float c) {
    return c > -1.0e9f && c < 1.0e9f;
}
[[gnu::always_inline]] inline int texel_floor(float c) {
    if (!texel_in_range(c)) return c > 0 ? 1'000'000'000 : (c < 0 ? -1'000'000'000 : 0);
    const int whole = static_cast<int>(c);
    return static_cast<float>(whole) > c ? whole - 1 : whole;
}
// A level size the lane samplers place coordinates in with a mask: a power of two up to 2^30.
inline bool texture_size_in_lanes(u32 n) {
    return n != 0 && (n & (n - 1)) == 0 && n <= (1u << 30);
}

inline int texel_clamp(int c, u32 n) {
    if (n == 0) return 0;
    return std::clamp(c, 0, static_cast<int>(n) - 1);
}
inline int texel_wrap(int c, u32 n) {
    if (n == 0) return 0;
    if ((n & (n - 1)) == 0) return c & static_cast<int>(n - 1);
    const int m = c % static_cast<int>(n);
    return m < 0 ? m + static_cast<int>(n) : m;
}
[[gnu::always_inline]] inline int texel_place(int c, u32 n, bool clamp) {
    return clamp ? texel_clamp(c, n) : texel_wrap(c, n);
}

// The level's record from the register file (regs[c] = last command word of command c), with
// host views where the ranges lie wholly inside guest memory.
TextureLevel fill_texture_level(Runtime& rt, const u32* regs, u32 level);

// Readies a level for `sample_texture`: the 4-bit palette decoded once instead of per texel.
void prepare_texture_sampling(TextureLevel& t);

// The level the software renderer samples for a draw: 0 unless constant-level mipmapping asks for
// another one (clamped to the texture mode's maximum level and to 7).
u32 software_texture_level(const u32* regs);

// 16-bit colour words (5650, 5551, 4444 laid out from bit 0) expanded by bit replication.
u32 expand_colour16(u32 word, u32 format);

u32 clut_lookup(Runtime& rt, const TextureLevel& t, u32 index);
// x and y already wrapped or clamped into the level.
u32 decode_texel(Runtime& rt, const TextureLevel& t, int x, int y);
// Texel coordinates of the level; nearest or bilinear as the level says, wrapped or clamped.
u32 sample_texture(Runtime& rt, const TextureLevel& t, float u, float v);

// Samples of four pixels at once: `texture_quad_coordinates` works out their placed texel
// coordinates (and for bilinear levels the second ones and the weights) in lanes, with the
// operations of `sample_texture` in its order; `sample_texture_quad` then reads and mixes
// lane i's texels, giving what sample_texture gives for that pixel. The lane form takes levels
// whose width and height are powers of two (false otherwise: sample each pixel alone).
struct TextureQuad {
    alignas(16) i32 x0[4];
    alignas(16) i32 x1[4];
    alignas(16) i32 y0[4];
    alignas(16) i32 y1[4];
    alignas(16) float fu[4];
    alignas(16) float fv[4];
};
bool texture_quad_coordinates(const TextureLevel& t, const float* u, const float* v,
                              TextureQuad& out);
// The same for processors with 256-bit integer lanes (built for them: call it only there).
bool texture_quad_coordinates_wide(const TextureLevel& t, const float* u, const float* v,
                                   TextureQuad& out);
u32 sample_texture_quad(Runtime& rt, const TextureLevel& t, const TextureQuad& q, int lane);
// sample_texture_quad for every lane i whose bit is set in `lanes`, into out[i].
void sample_texture_lanes(Runtime& rt, const TextureLevel& t, const TextureQuad& q, u32 lanes,
                          u32* out);
// The same for processors with 256-bit integer lanes (which it uses: call it only there); it may
// fill the other lanes of `out` too.
void sample_texture_lanes_wide(Runtime& rt, const TextureLevel& t, const TextureQuad& q, u32 lanes,
                               u32* out);

// Byte offset of texel (x, y) from the level's address in its layout (linear or swizzled; for
// DXT formats the offset of the texel's block).
u64 texel_offset(const TextureLevel& t, u32 x, u32 y);

struct TextureDecodeJob {
    bool clut4_fast = false; // format 4 with a host data view; `palette` holds entries 0..15
    TextureLevel level;
    u8* output = nullptr; // width * height * 4 bytes, rows of `width` texels, R G B A
    u32 palette[16] = {};
    Runtime* runtime = nullptr;
};

void decode_texture_rows(TextureDecodeJob& job, u32 first_row, u32 last_row);
// Rows 0 .. last_row over the raster pool with at most `participants`, or serially.
void parallel_texture_decode(u32 last_row, TextureDecodeJob& job, u32 participants);
// `MARLIX_GE_PARALLEL_TEXTURE_DECODE`: unset on; empty or exactly "0" off; anything else on.
bool parallel_texture_decode_enabled();
bool parallel_texture_decode_switch(const char* value);

// Participants the upload path gives a level: 0 or 1 means decode serially.
u32 texture_decode_participants(const TextureLevel& t, bool clut4_fast, u32 worker_count);

// Decodes a whole level for upload into `output` (width * height * 4 bytes): the CLUT4 palette,
// the parallel decision and the decode. False when the level cannot be uploaded (format above 10,
// width or height outside 1 .. 2048).
bool decode_texture_level(Runtime& rt, const TextureLevel& t, u8* output);

} // namespace marlix
