#include "profile/hooks/profile_hooks.h"
#include "runtime/memory.h"

namespace ombrel {

// At this address the game loads its frame counter word into a0 and, until the word changes,
// calls its vblank wait and comes back here. Above 30 frames per second the host paces the
// frames, so the hook does the load and goes on past the wait.
void ombrel_unlocked_frame_limiter(Runtime& rt, AllegrexContext& ctx) {
    const u32 at = ctx.gpr[marlix::reg_gp] - 0x2294;
    ctx.gpr[marlix::reg_a0] = marlix::read32(rt, at);
    ctx.pc = frame_limiter_resume_pc;
}

} // namespace ombrel
