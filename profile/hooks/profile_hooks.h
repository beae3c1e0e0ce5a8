// Profile hooks: native functions registered at fixed guest addresses of the game's own release
// in place of the translated code there.
//
// The contract every hook keeps:
// 1. It is entered only from the dispatch loop, with pc at its own address. Registered under a
//    name that does not begin with "recomp_unit_", it leaves the address without a chainable
//    function and marks the unit whose window holds it as overridden, so translated code that
//    enters that unit returns to the dispatcher, which runs the hook.
// 2. It reads its inputs from the context and guest memory, writes its results, and sets pc
//    before it returns: to ra when it stands for a whole routine, to a fixed address inside the
//    routine when it stands for a few instructions, or to its own address to be entered again.
//    It never calls guest code.
// 3. A hook that must end the run calls `stop` and returns with pc untouched; guest memory
//    faults raise `Error` through the accessors like any fault of translated code.
//
// The addresses hold only for the game's own executable, so start-up installs the hooks only
// when the generated code was translated with the game's table. Registration happens once, at
// start-up; hooks are never removed.
#pragma once

#include "runtime/runtime.h"

#include <filesystem>
#include <span>
#include <string>

namespace ombrel {

using marlix::AllegrexContext;
using marlix::i32;
using marlix::Runtime;
using marlix::u32;

inline constexpr u32 frame_limiter_pc = 0x08A070C8;
inline constexpr u32 frame_limiter_resume_pc = 0x08A070D0;
inline constexpr u32 sprintf_pc = 0x08B562D8;
inline constexpr u32 path_hash_pc = 0x088B4FA8;
inline constexpr u32 codec_modules_pc = 0x08B1B36C;
inline constexpr u32 raw_deflate_pc = 0x08B648B0;

// What the codec-module loader needs of the system services, which sit above the profile.
struct ProfileHookServices {
    std::filesystem::path (*resolve_guest_path)(Runtime&, const std::string&) = nullptr;
    i32 (*take_module_uid)() = nullptr; // the kernel's next module uid, then counts it
};

// The conditions start-up decides the hooks by.
struct ProfileHookSettings {
    u32 target_frame_rate = 60;
    bool fast_deflate = true; // false when MARLIX_NO_FAST_DEFLATE is set
};

enum class HookCondition {
    always,
    frame_rate_above_30,
    fast_deflate,
};

struct ProfileHook {
    u32 pc;
    const char* name;
    marlix::RecompiledFunction function;
    HookCondition condition;
};

// The hooks of the system services' installation, in registration order; the frame limiter is
// registered first, before any state is reset, and the others after the kernel's return points.
std::span<const ProfileHook> profile_hooks();

// Registers the frame-limiter hook when its condition holds; true when it did.
bool install_frame_limiter_hook(Runtime& rt, const ProfileHookSettings& settings);
// Registers the formatting, path-hash, codec-module and (when on) DEFLATE hooks.
void install_guest_routine_hooks(Runtime& rt, const ProfileHookSettings& settings,
                                 const ProfileHookServices& services);

// The services the last installation was given.
const ProfileHookServices& profile_hook_services();

void ombrel_unlocked_frame_limiter(Runtime& rt, AllegrexContext& ctx);
void ombrel_path_hash(Runtime& rt, AllegrexContext& ctx);
void ombrel_load_codec_modules(Runtime& rt, AllegrexContext& ctx);

} // namespace ombrel
