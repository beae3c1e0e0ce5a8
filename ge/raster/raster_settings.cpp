#include "ge/phase_timers.h"
#include "ge/raster/rasterizer.h"
#include "ge/raster/row_bands.h"

#include <cstdlib>

namespace marlix {

i64 parallel_pixel_threshold_from(const char* value) {
    constexpr i64 fallback = 2048;
    if (value == nullptr || *value < '0' || *value > '9') return fallback;
    char* end = nullptr;
    const long long parsed = std::strtoll(value, &end, 10);
    if (*end != '\0' || parsed < 0 || parsed > 16'777'216) return fallback;
    return parsed;
}

i64 parallel_pixel_threshold() {
    static const i64 threshold =
        parallel_pixel_threshold_from(std::getenv("MARLIX_RASTER_PARALLEL_PIXELS"));
    return threshold;
}

bool use_row_bands(const RasterState& s, i64 pixels, int first_row, int last_row, i64 last_column) {
    if (pixels < parallel_pixel_threshold() || first_row >= last_row) return false;
    if (last_column >= s.fb_stride || (s.depth_stride != 0 && last_column >= s.depth_stride))
        return false;
    const RasterPool& pool = ensure_raster_pool();
    return pool.worker_count() >= 2 && pool.has_threads();
}

void raster_timer_start(u64& start) {
    start = static_cast<u64>(ge_clock_ns());
}

void raster_timer_stop(const u64& start) {
    const u64 now = static_cast<u64>(ge_clock_ns());
    ge_frame_stats().pixel_ns += now - start;
}

} // namespace marlix
