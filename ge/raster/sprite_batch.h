// The sprites of one draw as a batch: each sprite cut to the scissor with its path chosen (fast
// clear, fast path or general rows), and the fast path's texel offsets filled. The posting
// thread builds a batch; then it draws the batch's rows itself or the pool's bands do, each band
// all sprites in list order cut to its rows.
#pragma once

#include "ge/raster/rasterizer.h"
#include "ge/raster/sprite_fast_path.h"

#include <climits>
#include <vector>

namespace marlix {

enum class SpritePath : u8 { clear, fast, general };

struct SpriteItem {
    SpritePath path = SpritePath::general;
    int first_row = 0;
    int last_row = -1;
    ClearFill fill;
    FastSprite fast;
    SpriteJob job;
};

struct SpriteBatch {
    std::vector<SpriteItem> items;
    FastSpriteOffsets offsets;
    SpriteDrawPlan plan;
    bool planned = false;
    bool feedback = false; // the draw samples the buffers it writes
    i64 pixels = 0;
    i64 work = 0; // pixels, the fast clear's counted at a fraction
    int first_row = INT_MAX;
    int last_row = INT_MIN;
    int last_column = 0;
};

// Fills `batch` with the sprites of corners[2k], corners[2k + 1], k < count. Its items and plan
// point at `s` and `rt`, which must outlive every draw of the batch.
void build_sprite_batch(Runtime& rt, const RasterState& s, const ScreenVertex* corners,
                        size_t count, SpriteBatch& batch);

// The batch's rows first_row .. last_row.
void draw_sprite_band(const SpriteBatch& batch, int first_row, int last_row, GeRenderStats* stats);

} // namespace marlix
