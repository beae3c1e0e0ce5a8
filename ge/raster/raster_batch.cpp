#include "ge/raster/raster_batch.h"

#include "ge/phase_timers.h"
#include "ge/raster/rasterizer.h"
#include "ge/raster/row_bands.h"
#include "ge/raster/sprite_batch.h"

#include <algorithm>
#include <climits>
#include <memory>

namespace marlix {
namespace {

// Whether guest bytes [address, address + length) reach EDRAM bytes [offset, offset + size) in
// any of its mirrors.
bool reaches_edram(u32 address, u64 length, u64 offset, u64 size) {
    const u64 start = address & guest_mask;
    const u64 low = std::max<u64>(start, edram_start);
    const u64 high = std::min<u64>(start + length, edram_window_end);
    if (low >= high || size == 0) return false;
    if (high - low >= edram_size) return true;
    const u64 first = (low - edram_start) % edram_size;
    const u64 end = first + (high - low);
    auto overlaps = [&](u64 a, u64 b) { return a < offset + size && offset < b; };
    return overlaps(first, std::min<u64>(end, edram_size)) ||
           (end > edram_size && overlaps(0, end - edram_size));
}

// The bytes a palette's reads can reach: at most 512 entries of four bytes.
constexpr u64 palette_extent = 2048;

struct BatchedDraw {
    RasterState state;
    bool sprites = false;
    std::vector<RasterTriangle> triangles;
    SpriteBatch sprite_batch;
    int first_row = 0;
    int last_row = -1;
};

// The kept draws, in list order, and the buffers they all write.
struct RasterBatch {
    Runtime* runtime = nullptr;
    // Reused from batch to batch: draws[0 .. used) are kept.
    std::vector<std::unique_ptr<BatchedDraw>> draws;
    size_t used = 0;
    i64 work = 0;
    int first_row = INT_MAX;
    int last_row = INT_MIN;
    const u8* fb_host = nullptr;
    u32 fb_stride = 0;
    u32 fb_bytes_per_pixel = 0;
    const u8* depth_host = nullptr;
    u32 depth_stride = 0;
    // EDRAM offsets and sizes of what the kept draws write (the largest views).
    u64 fb_offset = 0;
    u64 fb_size = 0;
    u64 depth_offset = 0;
    u64 depth_size = 0;
};

// A thread's batches: the one that takes draws, and the one posted to the pool (if any), which
// its workers draw while the list goes on.
struct BatchThread {
    u32 scopes = 0;
    RasterBatch batches[2];
    RasterBatch* kept = &batches[0];
    RasterBatch* posted = nullptr;
};

BatchThread& batch_thread() {
    thread_local BatchThread value;
    return value;
}

RasterBatch& batch() {
    return *batch_thread().kept;
}

// Kept draws of this much work or more are posted to the pool as soon as they are kept: the
// workers draw them while this thread goes on with the next draws' vertices and set-up. Less
// than this is not worth a job of its own; it waits to be drawn with the draws after it. With
// fewer participants than `posted_batch_participants` the posting thread's share of the pixels
// is larger than the list work it would overlap, and the second job's tail costs more than
// the overlap saves (at two threads the frame was 5 % slower posted).
constexpr i64 posted_batch_work = 6 * pixels_per_participant;
constexpr u32 posted_batch_participants = 4;

void clear_batch(RasterBatch& b) {
    b.used = 0;
    b.work = 0;
    b.first_row = INT_MAX;
    b.last_row = INT_MIN;
    b.fb_size = 0;
    b.depth_size = 0;
}

bool same_targets(const RasterBatch& b, const RasterState& s) {
    return b.fb_host == s.fb_host && b.fb_stride == s.fb_stride &&
           b.fb_bytes_per_pixel == s.fb_bytes_per_pixel && b.depth_host == s.depth_host &&
           b.depth_stride == s.depth_stride;
}

// Whether a draw of state `s` whose columns reach `last_column` may join a batch by itself.
bool may_join(const RasterState& s, i64 last_column) {
    if (s.fb_host == nullptr || (s.depth_stride != 0 && s.depth_host == nullptr)) return false;
    return rows_draw_apart(s, last_column);
}

// Draws what is kept when the draw may not join it; false when the draw may not join at all.
// The caller has drawn what is kept already if the draw reads what it writes (its state must be
// prepared after that), but a draw that does is still refused here.
bool admit(Runtime& rt, const RasterState& s, i64 last_column) {
    RasterBatch& b = batch();
    if (!may_join(s, last_column) || raster_batch_writes_into(s)) {
        flush_raster_batch();
        return false;
    }
    if (b.used != 0 && (b.runtime != &rt || !same_targets(b, s))) flush_raster_batch();
    return true;
}

// A slot for the next kept draw, with a copy of `s`.
BatchedDraw& next_slot(const RasterState& s) {
    RasterBatch& b = batch();
    if (b.used == b.draws.size()) b.draws.push_back(std::make_unique<BatchedDraw>());
    BatchedDraw& d = *b.draws[b.used];
    d.state = s;
    return d;
}

// Counts the slot filled by next_slot as kept, over rows first .. last with `work` pixels.
void keep(Runtime& rt, BatchedDraw& d, int first, int last, i64 work) {
    RasterBatch& b = batch();
    const RasterState& s = d.state;
    if (b.used == 0) {
        b.runtime = &rt;
        b.fb_host = s.fb_host;
        b.fb_stride = s.fb_stride;
        b.fb_bytes_per_pixel = s.fb_bytes_per_pixel;
        b.depth_host = s.depth_host;
        b.depth_stride = s.depth_stride;
        b.fb_offset = s.fb_address & (edram_size - 1);
        b.depth_offset = s.depth_address & (edram_size - 1);
    }
    b.fb_size = std::max(b.fb_size, s.fb_size);
    b.depth_size = std::max(b.depth_size, s.depth_size);
    d.first_row = first;
    d.last_row = last;
    b.first_row = std::min(b.first_row, first);
    b.last_row = std::max(b.last_row, last);
    b.work += work;
    ++b.used;
}

void draw_band(const RasterBatch& b, int first_row, int last_row, GeRenderStats* stats) {
    for (size_t i = 0; i < b.used; ++i) {
        const BatchedDraw& d = *b.draws[i];
        const int y0 = std::max(first_row, d.first_row);
        const int y1 = std::min(last_row, d.last_row);
        if (y0 > y1) continue;
        if (d.sprites) {
            draw_sprite_band(d.sprite_batch, y0, y1, stats);
        } else {
            draw_triangle_rows(*b.runtime, d.state, d.triangles, y0, y1, stats);
        }
    }
}

void posted_band(void* context, u32, i32 first_row, i32 last_row) {
    GeRenderStats unused{};
    draw_band(*static_cast<const RasterBatch*>(context), first_row, last_row, &unused);
}

// Waits for the posted batch, drawing what is left of it on this thread too.
void finish_posted_batch() {
    BatchThread& t = batch_thread();
    if (t.posted == nullptr) return;
    ensure_raster_pool().finish_posted();
    clear_batch(*t.posted);
    t.posted = nullptr;
}

// Posts the kept draws when they are worth a pool job by themselves; later draws are kept in the
// other batch and drawn after them.
void post_if_large() {
    BatchThread& t = batch_thread();
    RasterBatch& b = *t.kept;
    if (b.work < posted_batch_work) return;
    RasterPool& pool = ensure_raster_pool();
    if (!pool.has_threads() || !pool_shares(b.work, b.first_row, b.last_row)) return;
    const i64 rows = i64{b.last_row} - b.first_row + 1;
    const u32 participants = row_band_participants(b.work, rows, pool.worker_count());
    if (participants < posted_batch_participants) return;
    finish_posted_batch();
    pool.post(b.first_row, b.last_row, participants, posted_band, &b);
    t.posted = &b;
    t.kept = &b == &t.batches[0] ? &t.batches[1] : &t.batches[0];
}

} // namespace

RasterBatchScope::RasterBatchScope() {
    ++batch_thread().scopes;
}

RasterBatchScope::~RasterBatchScope() {
    flush_raster_batch();
    --batch_thread().scopes;
}

bool raster_batch_open() {
    return batch_thread().scopes != 0;
}

size_t raster_batch_size() {
    return batch().used;
}

void flush_raster_batch() {
    finish_posted_batch();
    RasterBatch& b = batch();
    if (b.used == 0) return;
    const bool timed = ge_phase_diag_enabled();
    u64 start = 0;
    if (timed) raster_timer_start(start);
    if (pool_shares(b.work, b.first_row, b.last_row)) {
        run_row_bands(b.first_row, b.last_row, b.work, nullptr,
                      [&](int r0, int r1, GeRenderStats* worker) { draw_band(b, r0, r1, worker); });
    } else {
        GeRenderStats unused{};
        draw_band(b, b.first_row, b.last_row, &unused);
    }
    if (timed) raster_timer_stop(start);
    clear_batch(b);
}

bool reads_stay_in_ram(u32 address) {
    const u32 start = address & guest_mask;
    return start >= ram_start && start < ram_end;
}

namespace {

// Whether the texture or palette of `s` lies where the draws of `b` write.
bool batch_writes_into(const RasterBatch& b, const RasterState& s) {
    if (b.used == 0 || !s.texture_enable) return false;
    const TextureLevel& t = s.texture;
    const u64 extents[2] = {texture_level_reach(t), palette_extent};
    const u32 addresses[2] = {t.address, t.clut_address};
    for (int i = 0; i < 2; ++i) {
        if (reaches_edram(addresses[i], extents[i], b.fb_offset, b.fb_size) ||
            reaches_edram(addresses[i], extents[i], b.depth_offset, b.depth_size)) {
            return true;
        }
    }
    return false;
}

} // namespace

bool raster_batch_writes_into(const RasterState& s) {
    const BatchThread& t = batch_thread();
    return batch_writes_into(*t.kept, s) ||
           (t.posted != nullptr && batch_writes_into(*t.posted, s));
}

bool batch_triangles(Runtime& rt, const RasterState& s, const std::vector<RasterTriangle>& list) {
    if (!raster_batch_open()) return false;
    if (!s.valid || list.empty()) return true;
    const TriangleListExtent extent = extent_of(list);
    // Rows and columns outside the drawing area are never drawn.
    const int first = std::max({extent.first_row, s.scissor_y1, 0});
    const int last = std::min(extent.last_row, s.scissor_y2);
    if (first > last) return true;
    if (!admit(rt, s, std::min<i64>(extent.last_column, i64{s.fb_stride} - 1))) return false;
    if (ge_phase_diag_enabled()) ge_frame_stats().triangles += list.size();
    BatchedDraw& d = next_slot(s);
    d.sprites = false;
    d.triangles.assign(list.begin(), list.end());
    keep(rt, d, first, last, extent.pixels);
    post_if_large();
    return true;
}

bool batch_sprites(Runtime& rt, const RasterState& s, const ScreenVertex* corners, size_t count) {
    if (!raster_batch_open()) return false;
    if (!s.valid || count == 0) return true;
    // Sprites are cut to the scissor, so its right edge bounds their columns.
    if (!admit(rt, s, s.scissor_x2)) return false;
    BatchedDraw& d = next_slot(s);
    d.sprites = true;
    build_sprite_batch(rt, d.state, corners, count, d.sprite_batch);
    const SpriteBatch& sprites = d.sprite_batch;
    if (sprites.items.empty()) return true;
    keep(rt, d, sprites.first_row, sprites.last_row, sprites.work);
    post_if_large();
    return true;
}

} // namespace marlix
