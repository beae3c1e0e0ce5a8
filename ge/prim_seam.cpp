/*
 * Creates the shared seam on first call, then returns the same object.
 */
#include "ge/prim_seam.h"

namespace marlix {

GePrimSeam& ge_prim_seam() {
    static GePrimSeam seam;
    return seam;
}

} // namespace marlix
