#include "profile/hooks/lookup2.h"
#include "profile/hooks/profile_hooks.h"
#include "runtime/memory.h"

namespace ombrel {

namespace {
constexpr u32 path_hash_initval = 0x04C11DB7;
constexpr u32 path_limit = 0x10000;
} // namespace

// The game keys its file table by this hash of the path exactly as written: no case folding,
// no separator mapping.
void ombrel_path_hash(Runtime& rt, AllegrexContext& ctx) {
    const std::string path = marlix::read_string(rt, ctx.gpr[marlix::reg_a0], path_limit);
    ctx.gpr[marlix::reg_v0] = lookup2_hash(path, path_hash_initval);
    ctx.pc = ctx.gpr[marlix::reg_ra];
}

} // namespace ombrel
