// Row bands of one draw over the raster pool, with per-worker statistics.
#pragma once

#include "ge/raster/raster_pool.h"
#include "ge/raster/raster_state.h"
#include "ge/render_stats.h"

#include <algorithm>
#include <array>

namespace marlix {

// Pixels of ordinary per-pixel work that make one participant's share of a pool job, so a
// smaller draw takes fewer participants (never fewer than two). A worker woken from its sleep
// joins a job late and costs the host a wake-up either way: measured on a 60 Hz run of the
// sample, a quarter of this share used a fifth more processor time in all, while the frame of
// many draws at eight workers was no faster; twice this share made that frame a fifth slower.
inline constexpr i64 pixels_per_participant = 16384;

// The participants of a draw of `work` pixels (see above) over `rows` rows on `workers` workers.
inline u32 row_band_participants(i64 work, i64 rows, u32 workers) {
    return static_cast<u32>(
        std::min({i64{workers}, rows, std::max<i64>(2, work / pixels_per_participant)}));
}

// Runs rows(first, last, worker_stats) over [first_row, last_row] split into pool chunks, each
// worker counting into its own zeroed record; the records' `tested` and `written` are then added
// to `stats`. The caller has decided that the draw is large enough for the pool; `work` is its
// pixel count, with cheap pixels (the fast clear's) counted at a fraction.
template <class Rows>
void run_row_bands(int first_row, int last_row, i64 work, GeRenderStats* stats, const Rows& rows) {
    RasterPool& pool = ensure_raster_pool();
    std::array<GeRenderStats, raster_max_workers> worker_stats{};
    auto band = [&](u32 worker, i32 first, i32 last) { rows(first, last, &worker_stats[worker]); };
    const i64 count = i64{last_row} - first_row + 1;
    pool.run(first_row, last_row, row_band_participants(work, count, pool.worker_count()), band);
    if (stats == nullptr) return;
    for (const GeRenderStats& w : worker_stats) {
        stats->tested += w.tested;
        stats->written += w.written;
    }
}

// Whether the draw samples its texture from the buffers it writes (a feedback effect): a pixel
// then reads what other pixels of the draw write, in any row.
bool samples_its_target(const RasterState& s);

// Whether the rows of a draw of state `s` with columns up to `last_column` may be drawn by
// different threads. A column at or past the framebuffer or depth stride lands in the next row's
// cells, where another band writes, and a feedback draw reads rows other bands write; such
// draws stay on one thread, in list and pixel order.
bool rows_draw_apart(const RasterState& s, i64 last_column);
// Whether `pixels` of work over rows [first_row, last_row] are worth sharing out, and the pool
// has threads to share them with.
bool pool_shares(i64 pixels, int first_row, int last_row);
// Both: whether a draw goes to the pool.
bool use_row_bands(const RasterState& s, i64 pixels, int first_row, int last_row, i64 last_column);

} // namespace marlix
