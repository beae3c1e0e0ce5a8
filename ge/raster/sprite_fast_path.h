// The sprite fast path: the pixel stages of a draw's sprites chosen once per draw instead of per
// pixel, and texel addresses computed once per column and row instead of per pixel.
//
// It takes sprites that need no depth work (no depth buffer, or neither test nor write) or that
// write one depth without testing it (a depth buffer with a host view apart from the
// framebuffer's, and corners of one finite z), outside clear mode, untextured or sampled nearest
// from a linear 16- or 32-bit texture level whose texels all lie inside its host view, with a
// constant usable q. Every other sprite, and every draw the plan cannot describe, takes the general
// rows of raster_sprites.cpp. The stages keep the general path's operations and order, so both give
// the same bytes.
//
// Terms: a draw's `SpriteDrawPlan` holds the chosen stages; a `FastSprite` holds one sprite's
// colour, rectangle and the start of its texel offsets in `FastSpriteOffsets`, which the batch
// fills on the posting thread and the bands only read.
#pragma once

#include "ge/raster/raster_state.h"
#include "ge/render_stats.h"
#include "ge/vertex/screen_vertex.h"
#include "runtime/runtime.h"

#include <vector>

namespace marlix {

// How the source colour comes out of the vertex colour and the texel.
enum class SpriteShade : u8 {
    vertex,   // untextured: the vertex colour
    modulate, // texture function 0
    replace,  // functions 3 and 5-7 without doubling: the texel's RGB
    general,  // apply_texture_function
};

// How the source colour reaches the framebuffer.
enum class SpriteWrite : u8 {
    opaque8888, // 8888, no blending, no write mask: stored whole
    over8888,   // 8888, source-alpha over, no write mask
    general,    // write_framebuffer_pixel
};

struct SpriteDrawPlan {
    bool usable = false; // false: the draw's sprites all take the general rows
    bool textured = false;
    u32 texel_bytes = 4;
    u32 texel_format = 0;
    SpriteShade shade = SpriteShade::general;
    SpriteWrite write = SpriteWrite::general;
    bool texel_alpha = false; // replace: alpha from the texel, else from the vertex
    bool texture_alpha = false;
    bool doubling = false;
    bool depth_write = false; // each pixel that passes the alpha test stores the sprite's depth
    bool alpha_pass[256] = {};
    const RasterState* state = nullptr;
    Runtime* runtime = nullptr;
};

struct FastSprite {
    u32 colour = 0;
    u16 depth = 0; // with the plan's `depth_write`
    int first_column = 0;
    int last_column = -1;
    int first_row = 0;
    int last_row = -1;
    u32 column_base = 0; // index of its first column in FastSpriteOffsets::columns
    u32 row_base = 0;    // index of its first row in FastSpriteOffsets::rows
};

// Byte offsets into the texture's view: per column the texel's offset in its row, per row the
// row's offset.
struct FastSpriteOffsets {
    std::vector<u32> columns;
    std::vector<u64> rows;
};

// A pixel centre's offset along a sprite edge as a fraction of the edge; 0 for an empty edge.
inline float sprite_fraction(float offset, float extent) {
    return extent == 0.0f ? 0.0f : offset / extent;
}

SpriteDrawPlan plan_sprite_draw(Runtime& rt, const RasterState& s);

// The sprite's part for the fast path, its offsets appended to `offsets`; false (offsets left as
// they were) when the sprite takes the general rows.
bool prepare_fast_sprite(const SpriteDrawPlan& plan, const ScreenVertex& a, const ScreenVertex& b,
                         FastSprite& sprite, FastSpriteOffsets& offsets);

void fast_sprite_rows(const SpriteDrawPlan& plan, const FastSprite& sprite,
                      const FastSpriteOffsets& offsets, int first_row, int last_row,
                      GeRenderStats* stats);

} // namespace marlix
