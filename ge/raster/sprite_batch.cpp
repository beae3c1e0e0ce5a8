// Sprites of one draw drawn as one batch. The posting thread cuts every sprite to the scissor,
// chooses its path (fast clear, fast path or general rows) and fills the fast path's texel
// offsets; then either it draws the batch's rows itself or the pool's bands do, each band all
// sprites in list order cut to its rows, so overlapping sprites blend as they would serially.
// A batch that samples the buffers it writes is drawn in list and pixel order on one thread,
// with the general rows.
#include "ge/raster/sprite_batch.h"

#include "ge/phase_timers.h"
#include "ge/raster/rasterizer.h"
#include "ge/raster/row_bands.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

namespace marlix {
namespace {

// Pixels min <= p < max along one axis, cut to [low, high]; false when empty or not finite.
bool sprite_span(float a, float b, i32 low, i32 high, int& first, int& last) {
    if (!std::isfinite(a) || !std::isfinite(b)) return false;
    const double from =
        std::max(std::ceil(static_cast<double>(std::min(a, b))), static_cast<double>(low));
    const double to =
        std::min(std::ceil(static_cast<double>(std::max(a, b))) - 1, static_cast<double>(high));
    if (from > to) return false;
    first = static_cast<int>(from);
    last = static_cast<int>(to);
    return true;
}

// The fast clear stores whole blocks; this many of its pixels cost about one ordinary pixel.
constexpr i64 clear_pixels_per_pixel = 8;

void add_sprite(Runtime& rt, const RasterState& s, const ScreenVertex& a, const ScreenVertex& b,
                int x0, int x1, SpriteItem& item, SpriteBatch& batch) {
    if (s.clear_mode && fast_clear_fill(s, a, b, item.fill)) {
        item.path = SpritePath::clear;
        item.fill.first_column = x0;
        item.fill.columns = x1 - x0 + 1;
        return;
    }
    if (!batch.planned) {
        batch.plan = plan_sprite_draw(rt, s);
        batch.planned = true;
        if (batch.feedback) batch.plan.usable = false;
    }
    item.fast.first_column = x0;
    item.fast.last_column = x1;
    item.fast.first_row = item.first_row;
    item.fast.last_row = item.last_row;
    if (prepare_fast_sprite(batch.plan, a, b, item.fast, batch.offsets)) {
        item.path = SpritePath::fast;
        return;
    }
    item.path = SpritePath::general;
    item.job = sprite_job(rt, s, a, b, x0, x1);
}

} // namespace

void draw_sprite_band(const SpriteBatch& batch, int first_row, int last_row, GeRenderStats* stats) {
    for (const SpriteItem& item : batch.items) {
        const int y0 = std::max(first_row, item.first_row);
        const int y1 = std::min(last_row, item.last_row);
        if (y0 > y1) continue;
        switch (item.path) {
        case SpritePath::clear: clear_rows(item.fill, y0, y1, stats); break;
        case SpritePath::fast:
            fast_sprite_rows(batch.plan, item.fast, batch.offsets, y0, y1, stats);
            break;
        default: raster_sprite_rows(item.job, y0, y1, stats); break;
        }
    }
}

void build_sprite_batch(Runtime& rt, const RasterState& s, const ScreenVertex* corners,
                        size_t count, SpriteBatch& batch) {
    batch.items.clear();
    batch.offsets.columns.clear();
    batch.offsets.rows.clear();
    batch.planned = false;
    batch.feedback = samples_its_target(s);
    batch.pixels = 0;
    batch.work = 0;
    batch.first_row = INT_MAX;
    batch.last_row = INT_MIN;
    batch.last_column = 0;
    for (size_t k = 0; k < count; ++k) {
        const ScreenVertex& a = corners[2 * k];
        const ScreenVertex& b = corners[2 * k + 1];
        int x0 = 0;
        int x1 = 0;
        SpriteItem item;
        if (!sprite_span(a.x, b.x, s.scissor_x1, s.scissor_x2, x0, x1) ||
            !sprite_span(a.y, b.y, s.scissor_y1, s.scissor_y2, item.first_row, item.last_row)) {
            continue;
        }
        add_sprite(rt, s, a, b, x0, x1, item, batch);
        batch.items.push_back(item);
        const i64 area = (i64{x1} - x0 + 1) * (i64{item.last_row} - item.first_row + 1);
        batch.pixels += area;
        batch.work += item.path == SpritePath::clear ? area / clear_pixels_per_pixel : area;
        batch.first_row = std::min(batch.first_row, item.first_row);
        batch.last_row = std::max(batch.last_row, item.last_row);
        batch.last_column = std::max(batch.last_column, x1);
    }
}

void raster_sprites(Runtime& rt, const GeState& ge, const RasterState& s,
                    const ScreenVertex* corners, size_t count, GeRenderStats* stats) {
    if (!s.valid || count == 0) return;
    const bool timed = ge_phase_diag_enabled();
    u64 start = 0;
    if (timed) raster_timer_start(start);
    thread_local SpriteBatch storage;
    // Bands on other threads must see this thread's batch, not their own thread_local one.
    SpriteBatch& batch = storage;
    build_sprite_batch(rt, s, corners, count, batch);
    if (!batch.items.empty()) {
        if (use_row_bands(s, batch.pixels, batch.first_row, batch.last_row, batch.last_column)) {
            run_row_bands(batch.first_row, batch.last_row, batch.work, stats,
                          [&](int r0, int r1, GeRenderStats* worker) {
                              draw_sprite_band(batch, r0, r1, worker);
                          });
        } else {
            draw_sprite_band(batch, batch.first_row, batch.last_row, stats);
        }
    }
    if (timed) raster_timer_stop(start);
}

void raster_sprite(Runtime& rt, const GeState& ge, const RasterState& s, const ScreenVertex& a,
                   const ScreenVertex& b, GeRenderStats* stats) {
    const ScreenVertex corners[2] = {a, b};
    raster_sprites(rt, ge, s, corners, 1, stats);
}

} // namespace marlix
