/*
 * Decides whether a draw may be split into row bands for the raster pool, and times the pixel
 * stage. A draw is split when its texture shares no bytes with its targets, its columns stay
 * within one row of each buffer, and its pixel count reaches a threshold the environment can set.
 * The draw's own state is checked first, so one that fails does not reach the pool from here.
 */
#include "ge/phase_timers.h"
#include "ge/raster/rasterizer.h"
#include "ge/raster/row_bands.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace marlix {

i64 parallel_pixel_threshold_from(const char* value) {
    constexpr i64 fallback = 2048;
    // Asking for a leading digit turns away the empty string, and the blanks and signs strtoll
    // would accept.
    if (value == nullptr || *value < '0' || *value > '9') return fallback;
    char* end = nullptr;
    const long long parsed = std::strtoll(value, &end, 10);
    // An overflowing number comes back as the largest long long and fails the range check; "4096k"
    // fails on its tail.
    if (*end != '\0' || parsed < 0 || parsed > 16'777'216) return fallback;
    return parsed;
}

i64 parallel_pixel_threshold() {
    // Read once, on the first call; later changes to the environment have no effect.
    static const i64 threshold =
        parallel_pixel_threshold_from(std::getenv("MARLIX_RASTER_PARALLEL_PIXELS"));
    return threshold;
}

namespace {

bool ranges_overlap(u64 a, u64 a_size, u64 b, u64 b_size) {
    return a_size != 0 && b_size != 0 && a < b + b_size && b < a + a_size;
}

} // namespace

bool samples_its_target(const RasterState& s) {
    if (!s.texture_enable || s.clear_mode) return false;
    const TextureLevel& t = s.texture;
    const u64 rows = static_cast<u64>(std::max(s.scissor_y2, 0)) + 1;
    const u64 fb_bytes = u64{s.fb_bytes_per_pixel} * s.fb_stride * rows;
    const u64 depth_bytes = u64{s.depth_stride} * rows * 2;
    if (ranges_overlap(t.address, t.data_size, s.fb_address, fb_bytes) ||
        ranges_overlap(t.address, t.data_size, s.depth_address, depth_bytes)) {
        return true;
    }
    auto host = [](const void* p) { return static_cast<u64>(reinterpret_cast<uintptr_t>(p)); };
    if (t.data == nullptr) return false;
    return (s.fb_host != nullptr &&
            ranges_overlap(host(t.data), t.data_size, host(s.fb_host), s.fb_size)) ||
           (s.depth_host != nullptr &&
            ranges_overlap(host(t.data), t.data_size, host(s.depth_host), s.depth_size));
}

bool rows_draw_apart(const RasterState& s, i64 last_column) {
    if (samples_its_target(s)) return false;
    // Column fb_stride of row y is the cell of column 0 in row y + 1, which another band may own.
    return last_column < s.fb_stride && (s.depth_stride == 0 || last_column < s.depth_stride);
}

bool pool_shares(i64 pixels, int first_row, int last_row) {
    if (pixels < parallel_pixel_threshold() || first_row >= last_row) return false;
    const RasterPool& pool = ensure_raster_pool();
    return pool.worker_count() >= 2 && pool.has_threads();
}

bool use_row_bands(const RasterState& s, i64 pixels, int first_row, int last_row, i64 last_column) {
    return rows_draw_apart(s, last_column) && pool_shares(pixels, first_row, last_row);
}

void raster_timer_start(u64& start) {
    start = static_cast<u64>(ge_clock_ns());
}

void raster_timer_stop(const u64& start) {
    const u64 now = static_cast<u64>(ge_clock_ns());
    ge_frame_stats().pixel_ns += now - start;
}

} // namespace marlix
