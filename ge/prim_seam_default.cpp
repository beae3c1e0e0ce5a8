// Stand-ins for primitive execution and the bounding-box test until the vertex pipeline is
// linked: a draw is accepted without touching memory or advancing the addresses, and every box
// counts as visible. Remove this file together with the commit that defines the real ones.
#include "ge/prim_seam.h"

namespace marlix {

bool ge_execute_prim(Runtime&, GeState&, const GeTransformState&, u32 vaddr, u32 iaddr, u32,
                     GeRenderStats* stats, std::string*, u32, u64, u64, u64, bool collect) {
    stats->traced = collect ? 1 : 0;
    stats->vaddr_after = vaddr;
    stats->iaddr_after = iaddr;
    return true;
}

bool ge_bbox_test(Runtime&, const GeState&, const GeTransformState&, u32 vaddr, u32 iaddr, u32,
                  BboxResult& out, std::string&) {
    out = BboxResult{1, vaddr, iaddr};
    return true;
}

} // namespace marlix
