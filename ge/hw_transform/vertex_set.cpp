/*
 * Picks the vertices a draw needs and tells where each index lands among them. For an indexed
 * draw, raw is filled first and then the set is built; position and identity read what the builder
 * chose, so they hold until raw changes.
 */
#include "ge/hw_transform/vertex_set.h"

#include <algorithm>

namespace marlix {

void VertexSet::clear() {
    indexed = false;
    sequential = true;
    first = 0;
    count = 0;
    ascending_run = false;
    raw.clear();
    unique.clear();
    remapped.clear();
}

u32 VertexSet::position(u32 i) const {
    if (!indexed) return i;
    return sequential ? raw[i] - first : remapped[i];
}

bool VertexSet::identity(u32 draw_count) const {
    return indexed && sequential && ascending_run && !raw.empty() && raw[0] == first &&
           count == draw_count;
}

void build_sequential_vertex_set(VertexSet& set, u32 count) {
    set.indexed = false;
    set.sequential = true;
    set.first = 0;
    set.count = count;
}

void build_indexed_vertex_set(VertexSet& set) {
    set.indexed = true;
    if (set.raw.empty()) {
        set.sequential = true;
        set.first = 0;
        set.count = 0;
        return;
    }
    const auto [lo, hi] = std::minmax_element(set.raw.begin(), set.raw.end());
    const u32 min = *lo, max = *hi;
    set.ascending_run = true;
    for (size_t i = 0; i < set.raw.size(); ++i)
        if (set.raw[i] != set.raw[0] + static_cast<u32>(i)) {
            set.ascending_run = false;
            break;
        }
    // The span is 64-bit because indices 0 and 0xFFFFFFFF together would wrap it to 0 in 32 bits.
    const u64 span = static_cast<u64>(max) - min + 1;
    // Indices 10, 12, 11 span 3 vertices, so first is 10, count is 3 and position(1) is 2. Indices
    // 0, 5, 1000 span 1001, above the limit of 64, and take the sparse path below with count 3.
    if (max - min < 0x10000 && span <= std::max<u64>(64, 2 * static_cast<u64>(set.raw.size()))) {
        set.sequential = true;
        set.first = min;
        set.count = static_cast<u32>(span);
        return;
    }
    set.sequential = false;
    set.unique = set.raw;
    std::sort(set.unique.begin(), set.unique.end());
    set.unique.erase(std::unique(set.unique.begin(), set.unique.end()), set.unique.end());
    set.count = static_cast<u32>(set.unique.size());
    set.remapped.resize(set.raw.size());
    for (size_t i = 0; i < set.raw.size(); ++i)
        set.remapped[i] =
            static_cast<u32>(std::lower_bound(set.unique.begin(), set.unique.end(), set.raw[i]) -
                             set.unique.begin());
}

} // namespace marlix
