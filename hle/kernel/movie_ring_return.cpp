// The return of an MPEG ring-buffer callback, until the movie services exist.
//
// Only the ring-buffer put pushes frames of this kind, and no movie service is bound yet, so a
// return here cannot belong to any ring: the run stops with the movie services' own text for a
// return to an invalid ring. The movie services replace this file with the real completion.
#include "hle/kernel/callbacks.h"
#include "runtime/dispatch/dispatch.h"

namespace marlix {

bool complete_mpeg_ringbuffer_callback(Runtime& rt, AllegrexContext&, SavedThreadContext&) {
    stop(rt, "MPEG ringbuffer callback returned to an invalid ringbuffer");
    return false;
}

} // namespace marlix
