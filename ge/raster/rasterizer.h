// The software rasterizers: points, lines, triangle lists, sprites and clear rectangles of one
// draw turned into covered pixels for the pixel stage.
//
// Points and lines come as transformed vertices (projected here, not clipped: a vertex outside
// the view volume drops its primitive), triangles as the set-up list, sprites as two corners of
// an axis-aligned rectangle in through mode. Triangle lists and the sprites of one draw (clears
// included) of at least `parallel_pixel_threshold()` pixels together are split into row bands
// over the raster pool; every band draws its triangles or sprites in list order, so parallel and
// serial drawing give the same pixels. A draw that samples its texture from the buffers it
// writes stays on one thread, since its pixels read rows that other bands would write. Pool
// jobs count `tested` and `written` per worker and add them to the draw's record afterwards.
// Inside a display list most draws do not come here at once but wait in the list's raster
// batch (raster_batch.h), which draws many of them as one pool job.
//
// A triangle row is walked only over the span its edges can cover: each edge's exact crossing
// of the row, widened by a bound on the rounding of the edge function, so the span holds every
// pixel the test covers; the few columns left between the bound and a cutting edge's covered
// run are then tested with the edge's own operations, so the span's ends are pixels the cutting
// edges cover (pixels another edge rejects are dropped by the lanes' test). The walk takes four
// pixels a step, one per SSE lane, or eight on processors with 256-bit lanes, each lane repeating
// the per-pixel operations in their order, so the pixels are bit for bit those of a pixel-by-pixel
// walk (the eight-pixel walk rounds colour channels and divides modulate's products by shorter
// forms that give the same results for every input they can meet). Opaque unmasked draws into a
// host 8888 framebuffer with an early depth test take a direct pixel path (no per-pixel branching
// on the state, depths and texel coordinates of a quad in lanes); every other draw goes through
// shade_pixel. On the eight-pixel walk, where the views are apart and the texture (if any) is a
// level the eight-pixel reader takes (texture/texture_lanes.h), an eight whose cells lie in one
// row of each view stays in lanes from its edge values to its stores; its texture coordinates
// and colours are worked out only when one of its pixels passes the depth test. The eight-pixel
// walk widens each crossing by the rounding bound alone (plus a margin for the doubles' own
// rounding, far below a column), so its span ends are tested only where that bound is wider
// than half a column and the span longer than one step.
//
// A clear-mode sprite that needs no per-pixel logic is filled with block stores into the host
// views (the fast clear); its spans are cut to the views' sizes.
#pragma once

#include "ge/ge_state.h"
#include "ge/raster/clip.h"
#include "ge/raster/raster_state.h"
#include "ge/render_stats.h"
#include "ge/vertex/screen_vertex.h"
#include "runtime/runtime.h"

#include <vector>

namespace marlix {

void raster_point(Runtime& rt, const GeState& ge, const RasterState& s, ScreenVertex& v,
                  bool through, GeRenderStats* stats);
void raster_line(Runtime& rt, const GeState& ge, const RasterState& s, ScreenVertex& a,
                 ScreenVertex& b, bool through, GeRenderStats* stats);
// The samples i = first .. last of the line from screen positions a to b in n steps whose
// pixels lie in the drawing area (scissor and framebuffer width); no other sample's does. Empty
// (first > last) when none does. raster_line walks only these.
struct LineSampleRange {
    int first = 0;
    int last = -1;
};
LineSampleRange line_samples_in_area(const RasterState& s, const ScreenVertex& a,
                                     const ScreenVertex& b, float n);
void raster_triangles(Runtime& rt, const GeState& ge, const RasterState& s,
                      const std::vector<RasterTriangle>& list, GeRenderStats* stats);
void raster_triangle_spans(Runtime& rt, const RasterState& s, const RasterTriangle& t,
                           int first_row, int last_row, GeRenderStats* stats);
// The rows first_row .. last_row of every triangle of the list, in list order.
void draw_triangle_rows(Runtime& rt, const RasterState& s, const std::vector<RasterTriangle>& list,
                        int first_row, int last_row, GeRenderStats* stats);
// Whether triangle rows are walked eight pixels a step (on processors with 256-bit integer
// lanes; the pixels are the same as four a step). On where available unless turned off, which
// tests do to compare the two walks.
bool wide_triangle_rows();
void set_wide_triangle_rows(bool on);

// Through-mode sprites with corners corners[2k] and corners[2k + 1], k < count, drawn as one
// batch: each sprite's scissored pixel rectangle by the fast clear, the sprite fast path or the
// general sprite rows, in list order. When the batch's pixels together reach the threshold its
// rows are split into bands over the pool, every band drawing all sprites cut to its rows. Timed
// when phase diagnostics are on.
void raster_sprites(Runtime& rt, const GeState& ge, const RasterState& s,
                    const ScreenVertex* corners, size_t count, GeRenderStats* stats);
// One sprite: a batch of one.
void raster_sprite(Runtime& rt, const GeState& ge, const RasterState& s, const ScreenVertex& a,
                   const ScreenVertex& b, GeRenderStats* stats);

struct SpriteJob {
    float dy = 0;
    float dx = 0;
    ScreenVertex a;
    ScreenVertex b;
    int first_column = 0;
    int last_column = -1;
    bool textured = false;
    Runtime* runtime = nullptr;
    const RasterState* state = nullptr;
};
// The general rows' job for the sprite with corners a and b over columns x0..x1.
SpriteJob sprite_job(Runtime& rt, const RasterState& s, const ScreenVertex& a,
                     const ScreenVertex& b, int x0, int x1);
void raster_sprite_rows(const SpriteJob& job, int first_row, int last_row, GeRenderStats* stats);

struct ClearFill {
    bool colour_fill = false;
    const RasterState* state = nullptr;
    int first_column = 0;
    int columns = 0;
    u32 fill32 = 0;
    u16 fill16 = 0;
    bool depth_fill = false;
    u16 depth = 0;
};
void clear_rows(const ClearFill& fill, int first_row, int last_row, GeRenderStats* stats);
// Whether a clear-mode sprite may use the fast clear, and its fill if so.
bool fast_clear_fill(const RasterState& s, const ScreenVertex& a, const ScreenVertex& b,
                     ClearFill& fill);

// Pixel count from which draws use the pool (`MARLIX_RASTER_PARALLEL_PIXELS`, default 2048).
i64 parallel_pixel_threshold();
i64 parallel_pixel_threshold_from(const char* value);

// Phase timing of pixel work into the frame statistics' `pixel_ns`.
void raster_timer_start(u64& start);
void raster_timer_stop(const u64& start);

} // namespace marlix
