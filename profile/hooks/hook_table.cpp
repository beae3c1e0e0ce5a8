/*
 * Holds the table of hooks and registers those whose condition the settings meet. Installation
 * splits the table by position: entry 0 goes in on its own, the rest together. The second step
 * also stores the services, which hooks fetch later through the accessor.
 */
#include "profile/hooks/deflate_hook.h"
#include "profile/hooks/profile_hooks.h"
#include "profile/sprintf.h"
#include "runtime/registry.h"

namespace ombrel {

namespace {

// The codec-module loader's way to the system services; set before it is registered.
ProfileHookServices& hook_services() {
    static ProfileHookServices services;
    return services;
}

// The frame limiter must stay first: one installer takes `hooks[0]` and the other skips exactly
// that entry. Other hooks can be added after it without touching the installers.
constexpr ProfileHook hooks[] = {
    {frame_limiter_pc, "ombrel_unlocked_frame_limiter", ombrel_unlocked_frame_limiter,
     HookCondition::frame_rate_above_30},
    {sprintf_pc, "ombrel_sprintf", ombrel_sprintf, HookCondition::always},
    {path_hash_pc, "ombrel_path_hash", ombrel_path_hash, HookCondition::always},
    {codec_modules_pc, "ombrel_load_codec_modules", ombrel_load_codec_modules,
     HookCondition::always},
    {raw_deflate_pc, "ombrel_raw_deflate_fast", ombrel_raw_deflate_fast,
     HookCondition::fast_deflate},
};

bool holds(HookCondition condition, const ProfileHookSettings& settings) {
    switch (condition) {
    case HookCondition::always: return true;
    // Strict: a target of 30 leaves the hook out, 31 installs it.
    case HookCondition::frame_rate_above_30: return settings.target_frame_rate > 30;
    case HookCondition::fast_deflate: return settings.fast_deflate;
    }
    return false;
}

bool install_hook(Runtime& rt, const ProfileHook& hook, const ProfileHookSettings& settings) {
    // A hook left out registers nothing, so its address keeps whatever function it had.
    if (!holds(hook.condition, settings)) return false;
    marlix::register_function(rt, hook.pc, hook.function, hook.name);
    return true;
}

} // namespace

std::span<const ProfileHook> profile_hooks() {
    return hooks;
}

bool install_frame_limiter_hook(Runtime& rt, const ProfileHookSettings& settings) {
    return install_hook(rt, hooks[0], settings);
}

void install_guest_routine_hooks(Runtime& rt, const ProfileHookSettings& settings,
                                 const ProfileHookServices& services) {
    hook_services() = services;
    // The results are dropped, since a condition that does not hold is a normal outcome and the
    // loop goes on to the next hook.
    for (const ProfileHook& hook : profile_hooks().subspan(1)) install_hook(rt, hook, settings);
}

const ProfileHookServices& profile_hook_services() {
    return hook_services();
}

} // namespace ombrel
