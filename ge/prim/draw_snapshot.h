// Building the draw-state snapshot from the register file, its per-thread cache keyed by the
// draw-state generation, and the two content hashes the back end keys textures by.
#pragma once

#include "ge/prim/draw_state_snapshot.h"
#include "runtime/runtime.h"

namespace marlix {

// Every register-derived field; the per-draw fields (type, count, hashes, keys, HUD flags)
// keep their defaults.
DrawStateSnapshot build_draw_snapshot(const u32* regs);
u32 snapshot_start_level(const u32* regs);

// The register-derived snapshot for a draw under draw-state generation `generation`: copied from
// this thread's cache when it was built under the same non-zero generation, else rebuilt (and
// cached when `generation` is not 0).
DrawStateSnapshot cached_draw_snapshot(const u32* regs, u64 generation);

// FNV-1a over the CLUT entries the texture can reach; 0 for non-CLUT formats, a zero CLUT
// address or a range without a host view.
u32 clut_hash(const Runtime& rt, const DrawStateSnapshot& s);

// The back end's texture key over the level-0 texture and CLUT (FNV-1a, 64 bits), written into
// `texture_key` and `texture_alias_key` where they are still 0.
void fill_texture_keys(DrawStateSnapshot& s);

// How many texture levels a draw uses for hashing and upload.
u32 texture_level_count(const u32* regs, const DrawStateSnapshot& s, bool gpu_only);
// Bytes of level `i` as laid out in memory, 0 for formats that are not hashed (11 to 15).
u64 texture_level_bytes(const u32* regs, const DrawStateSnapshot& s, u32 i);
// Content hash of the levels; large levels are sampled in 16 windows. 0 when no level hashed.
u64 texture_hash(const Runtime& rt, const u32* regs, const DrawStateSnapshot& s, bool gpu_only);

} // namespace marlix
