/*
 * Draws screen-aligned sprites, with a quicker route for clears that store one constant value.
 * fast_clear_fill decides whether a clear qualifies and records its values in a ClearFill, from
 * which clear_rows fills whole runs of cells. Other sprites are packed into a SpriteJob, which
 * raster_sprite_rows walks pixel by pixel through texture, alpha test, depth and colour write.
 * Both row functions take an inclusive row range and keep no state between calls.
 */
#include "ge/raster/rasterizer.h"
#include "ge/raster/sprite_fast_path.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace marlix {
namespace {

// n cells of `bytes` (2 or 4) each from p set to `value`, least significant byte first; stored in
// 16-byte blocks.
void fill_cells(u8* p, u64 n, u32 value, u32 bytes) {
    u8 block[16];
    // Since 16 is a multiple of both cell sizes, each block starts in phase: a 2-byte value 0xF81F
    // gives 1F F8 1F F8 and so on.
    for (u32 i = 0; i < 16; ++i) block[i] = static_cast<u8>(value >> (8 * (i % bytes)));
    const u64 total = n * bytes;
    u64 done = 0;
    for (; done + 16 <= total; done += 16) std::memcpy(p + done, block, 16);
    std::memcpy(p + done, block, total - done);
}

// Cells [index, index + count) of `bytes` each in a view of `size` bytes: how many fit.
u64 cells_inside(u64 index, u64 count, u32 bytes, u64 size) {
    const u64 offset = index * bytes;
    // Returning here keeps size - offset from wrapping. With 4-byte cells, index 20, count 10 and
    // size 100, the offset is 80 and 5 cells fit.
    if (offset >= size) return 0;
    return std::min(count, (size - offset) / bytes);
}

} // namespace

// On false, fill is left untouched and the clear has to go pixel by pixel. On true it holds a
// pointer to s, which must outlive it; the column range that clear_rows needs is not set here.
bool fast_clear_fill(const RasterState& s, const ScreenVertex& a, const ScreenVertex& b,
                     ClearFill& fill) {
    // Unequal corner depths would be interpolated across the sprite, so no single value could fill
    // it.
    const bool same_depth = s.clear_depth && a.z == b.z && s.depth_host != nullptr;
    // Depth is no obstacle when there is no depth buffer, when it is cleared to one value, or when
    // it is neither tested nor written.
    const bool depth_ok =
        s.depth_stride == 0 || same_depth || (!s.clear_depth && !s.depth_test && !s.depth_write);
    // A fill overwrites whole pixels, so alpha must be cleared along with colour, except in 5650,
    // which has no alpha bits to keep.
    const bool plain_colour = s.fb_format == pixel_5650 || s.clear_alpha;
    const bool colour_ok = (!s.clear_colour && !s.clear_alpha) ||
                           (s.clear_colour && plain_colour && s.fb_host != nullptr);
    if (!depth_ok || !colour_ok) return false;
    fill.state = &s;
    fill.colour_fill = s.clear_colour && plain_colour;
    fill.fill32 = b.colour;
    fill.fill16 = static_cast<u16>(pack_pixel16(b.colour, s.fb_format));
    fill.depth_fill = s.depth_stride != 0 && same_depth;
    fill.depth = depth_from_z(b.z);
    return true;
}

void clear_rows(const ClearFill& fill, int first_row, int last_row, GeRenderStats* stats) {
    const RasterState& s = *fill.state;
    const u64 columns = static_cast<u64>(std::max(fill.columns, 0));
    for (int y = first_row; y <= last_row; ++y) {
        if (fill.colour_fill) {
            const u64 index =
                static_cast<u64>(y) * s.fb_stride + static_cast<u64>(fill.first_column);
            const u64 n = cells_inside(index, columns, s.fb_bytes_per_pixel, s.fb_size);
            u8* p = s.fb_host + index * s.fb_bytes_per_pixel;
            const bool wide = s.fb_bytes_per_pixel == 4;
            fill_cells(p, n, wide ? fill.fill32 : fill.fill16, wide ? 4 : 2);
        }
        if (fill.depth_fill) {
            const u64 index =
                static_cast<u64>(y) * s.depth_stride + static_cast<u64>(fill.first_column);
            const u64 n = cells_inside(index, columns, 2, s.depth_size);
            u8* p = s.depth_host + index * 2;
            fill_cells(p, n, fill.depth, 2);
        }
        if (stats != nullptr) {
            stats->tested += columns;
            stats->written += columns;
        }
    }
}

// The vertices are copied, but rt and s are kept as pointers and must outlive the job. Both x0 and
// x1 are drawn, and clear mode turns texturing off.
SpriteJob sprite_job(Runtime& rt, const RasterState& s, const ScreenVertex& a,
                     const ScreenVertex& b, int x0, int x1) {
    SpriteJob job;
    job.dy = b.y - a.y;
    job.dx = b.x - a.x;
    job.a = a;
    job.b = b;
    job.first_column = x0;
    job.last_column = x1;
    job.textured = s.texture_enable && !s.clear_mode;
    job.runtime = &rt;
    job.state = &s;
    return job;
}

void raster_sprite_rows(const SpriteJob& job, int first_row, int last_row, GeRenderStats* stats) {
    const RasterState& s = *job.state;
    Runtime& rt = *job.runtime;
    const ScreenVertex& a = job.a;
    const ScreenVertex& b = job.b;
    // fx and the u numerator depend on the column only: computed once per column here, with the
    // same operations as per pixel. Columns lie within the 10-bit scissor, so at most 1024.
    constexpr int max_columns = 1024;
    const int columns = job.last_column - job.first_column + 1;
    if (columns <= 0) return;
    if (columns > max_columns) {
        // Cannot happen with a 10-bit scissor; kept whole rather than trusted.
        SpriteJob left = job;
        left.last_column = job.first_column + max_columns - 1;
        SpriteJob right = job;
        right.first_column = job.first_column + max_columns;
        // Both parts are drawn one row at a time to keep the left-to-right, top-to-bottom pixel
        // order. The right part splits again if needed: 2500 columns become 1024, 1024 and 452.
        for (int y = first_row; y <= last_row; ++y) {
            raster_sprite_rows(left, y, y, stats);
            raster_sprite_rows(right, y, y, stats);
        }
        return;
    }
    float column_fx[max_columns];
    float column_u[max_columns];
    for (int i = 0; i < columns; ++i) {
        const int x = job.first_column + i;
        column_fx[i] = sprite_fraction(static_cast<float>(x) + 0.5f - a.x, job.dx);
        column_u[i] = a.u + column_fx[i] * (b.u - a.u);
    }
    for (int y = first_row; y <= last_row; ++y) {
        const float fy = sprite_fraction(static_cast<float>(y) + 0.5f - a.y, job.dy);
        const float row_v = a.v + fy * (b.v - a.v);
        for (int i = 0; i < columns; ++i) {
            const int x = job.first_column + i;
            if (stats != nullptr) ++stats->tested;
            const float fx = column_fx[i];
            // Depth and q follow the mean of the two fractions, so fx = 0.25 and fy = 0.75 give
            // the halfway value.
            const float l = (fx + fy) / 2.0f;
            u32 colour = b.colour;
            if (job.textured) {
                const float q = a.q + std::clamp(l, 0.0f, 1.0f) * (b.q - a.q);
                // Skipped before the division, which would give useless coordinates; the pixel
                // stays counted as tested but not as written.
                if (!std::isfinite(q) || std::fabs(q) < 1e-20f) continue;
                // A division by exactly 1 changes nothing, and through-mode q is 1.
                const float u = q == 1.0f ? column_u[i] : column_u[i] / q;
                const float v = q == 1.0f ? row_v : row_v / q;
                colour = apply_texture_function(colour, sample_texture(rt, s.texture, u, v), s);
            }
            // Tested before depth, so that a rejected pixel leaves the depth buffer unchanged.
            if (!s.clear_mode && s.alpha_test_enable && !alpha_test_passes(s, colour)) continue;
            const u16 depth = depth_from_z(a.z + l * (b.z - a.z));
            if (!test_and_write_depth(rt, s, x, y, depth, s.clear_mode && s.clear_depth)) continue;
            if (!write_framebuffer_pixel(rt, s, x, y, colour)) continue;
            if (stats != nullptr) ++stats->written;
        }
    }
}

} // namespace marlix
