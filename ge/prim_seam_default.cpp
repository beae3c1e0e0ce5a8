// Stand-in for primitive execution until the draw path is linked: a draw is accepted without
// touching memory or advancing the addresses. Remove this file together with the commit that
// defines the real one (the bounding-box test is in ge/vertex/bbox_test.cpp).
#include "ge/prim_seam.h"

namespace marlix {

bool ge_execute_prim(Runtime&, GeState&, const GeTransformState&, u32 vaddr, u32 iaddr, u32,
                     GeRenderStats* stats, std::string*, u32, u64, u64, u64, bool collect) {
    stats->traced = collect ? 1 : 0;
    stats->vaddr_after = vaddr;
    stats->iaddr_after = iaddr;
    return true;
}

} // namespace marlix
