// Where the display-list interpreter hands over a draw and a bounding-box test.
//
// `ge_execute_prim` runs one PRIM (several merged triangle-list PRIMs when `merged` > 1) and
// `ge_bbox_test` one BBOX; primitive execution and vertex decoding define them. The interpreter
// does not call them directly but through `ge_prim_seam()`, whose entries point at them by
// default, so a test or the fuzzer can put a recorder or a null draw in their place.
#pragma once

#include "ge/ge_state.h"
#include "ge/render_stats.h"
#include "runtime/runtime.h"

#include <string>

namespace marlix {

struct BboxResult {
    u8 visible;
    u32 vaddr;
    u32 iaddr;
};

// operand: bits 0-15 vertex count, bits 16-18 primitive type. Returns false with `error` set
// when a guest-memory check fails; `stats->vaddr_after`/`iaddr_after` hold the advanced
// addresses on success.
bool ge_execute_prim(Runtime& rt, GeState& state, const GeTransformState& transform, u32 vaddr,
                     u32 iaddr, u32 operand, GeRenderStats* stats, std::string* error, u32 merged,
                     u64 draw_generation, u64 camera_generation, u64 lighting_generation,
                     bool collect);

bool ge_bbox_test(Runtime& rt, const GeState& state, const GeTransformState& transform, u32 vaddr,
                  u32 iaddr, u32 count, BboxResult& out, std::string& error);

using GePrimFunction = bool (*)(Runtime&, GeState&, const GeTransformState&, u32, u32, u32,
                                GeRenderStats*, std::string*, u32, u64, u64, u64, bool);
using GeBboxFunction = bool (*)(Runtime&, const GeState&, const GeTransformState&, u32, u32, u32,
                                BboxResult&, std::string&);

struct GePrimSeam {
    GePrimFunction execute_prim = ge_execute_prim;
    GeBboxFunction bbox_test = ge_bbox_test;
};

// Set only while no display list runs (tests and the fuzzer before they start).
GePrimSeam& ge_prim_seam();

} // namespace marlix
