// A display list's draws kept back and drawn together, so that one pool job covers many draws.
//
// While a `RasterBatchScope` is open on a thread (the interpreter holds one for every run of a
// list), the triangle lists and sprites of draws that may wait are kept, each with a copy of its
// pixel state, and drawn when the scope closes or when a draw comes that may not wait behind
// them. The kept draws are drawn as one pool job over the rows of them all, every band drawing
// all of them in list order cut to its rows, or on the posting thread when together they are
// too small for the pool. A pixel is then written by the same draws in the same order as if
// each draw had been drawn at once, because every kept draw writes the same framebuffer and
// depth buffer through host views, none reads what the others write (texture, palette) and
// none reaches past a row's cells.
//
// Kept draws with enough pixels to fill the pool by themselves are posted to it as soon as they
// are kept, and the draws after them are kept apart: the workers draw the first while this
// thread decodes, lights and sets up the next. Whatever draws next (a flush, a draw that may not
// join) first waits for the posted draws, taking part in what is left of them, so the order of
// writes to every pixel stays that of the list; a draw whose texture or palette lies where the
// posted draws write waits for them too.
//
// A draw joins when its state allows row bands by itself (it does not sample its own buffers,
// its columns stay inside the strides), its colour and depth have host views, its targets are
// those of the kept draws and its texture and palette lie apart from where they write; a draw
// that writes elsewhere has the kept ones drawn first and starts a new batch, and one that may
// not join at all has them drawn first and is drawn at once. The caller keeps back only draws
// whose statistics nobody reads and whose other work (vertices, a GPU back end) reads no byte
// the kept draws write.
//
// Threads: the batch belongs to the thread that opened the scope; the pool's bands only read it.
#pragma once

#include "ge/raster/clip.h"
#include "ge/raster/raster_state.h"
#include "ge/vertex/screen_vertex.h"
#include "runtime/runtime.h"

#include <vector>

namespace marlix {

class RasterBatchScope {
  public:
    RasterBatchScope();
    // Draws whatever is kept.
    ~RasterBatchScope();
    RasterBatchScope(const RasterBatchScope&) = delete;
    RasterBatchScope& operator=(const RasterBatchScope&) = delete;
};

// Whether a scope is open on this thread.
bool raster_batch_open();
// Draws the kept draws now (nothing when none is kept).
void flush_raster_batch();
// Number of draws kept now.
size_t raster_batch_size();

// Whether reads from `address` on, as far as a draw's vertices, indices or bounding box reach,
// stay in RAM or past it outside guest memory, where no draw writes: the next mirror of EDRAM
// lies 384 MiB past RAM's end, far beyond any draw's reach.
bool reads_stay_in_ram(u32 address);

// Whether a draw of state `s` reads bytes the kept draws write (its texture or palette): it must
// not join, and its state must be prepared again after the kept draws are drawn, since the
// preparation reads the palette.
bool raster_batch_writes_into(const RasterState& s);

// Keeps the draw back and returns true when it may join (an empty list or an invalid state joins
// as nothing); otherwise draws what is kept, if the draw may not join it, and returns false, the
// caller then drawing it at once.
bool batch_triangles(Runtime& rt, const RasterState& s, const std::vector<RasterTriangle>& list);
bool batch_sprites(Runtime& rt, const RasterState& s, const ScreenVertex* corners, size_t count);

} // namespace marlix
