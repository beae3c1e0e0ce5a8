/*
 * Holds the single set of draw hooks, created empty on first use.
 */
#include "ge/prim/draw_observers.h"

namespace marlix {

DrawObservers& draw_observers() {
    static DrawObservers observers;
    return observers;
}

} // namespace marlix
