// The vertices a hardware-transform draw submits and the position of each index's vertex in them.
//
// A draw without indices uses vertices 0 .. count - 1. An indexed draw whose indices span a dense
// range (under 0x10000 wide and at most max(64, 2 x count) vertices) submits that whole range,
// unused vertices included, so it decodes as one run; a sparse one submits the sorted unique
// vertex numbers and remaps each index to its position among them.
#pragma once

#include "runtime/types.h"

#include <vector>

namespace marlix {

struct VertexSet {
    bool indexed = false;
    bool sequential = true;
    u32 first = 0;
    u32 count = 0;
    // Every index equals the first index plus its position.
    bool ascending_run = false;
    std::vector<u32> raw;      // the draw's indices (indexed draws)
    std::vector<u32> unique;   // sorted unique vertex numbers (sparse draws)
    std::vector<u32> remapped; // positions in `unique` per index (sparse draws)

    void clear();
    // Position in the set of the vertex of index position i.
    u32 position(u32 i) const;
    // The draw's indices are exactly the set in order (an identity index list).
    bool identity(u32 draw_count) const;
};

// `raw` must hold the draw's indices; fills the rest.
void build_indexed_vertex_set(VertexSet& set);
void build_sequential_vertex_set(VertexSet& set, u32 count);

} // namespace marlix
