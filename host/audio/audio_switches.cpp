/*
 * Settles the mixer's switches and opening settings from environment variables, with the
 * configuration as fallback for some. The on/off switches keep their first answer for the whole
 * process, while the prebuffer sizes and capture path are worked out anew on each call.
 */
#include "host/audio/mixer_steps.h"
#include "runtime/config/config.h"
#include "runtime/config/environment.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace marlix {

namespace {

// Needs a non-null pointer. Only the exact text "0" or an empty one is off, so "00" and "off" both
// count as on.
bool set_and_not_zero(const char* value) {
    return *value != '\0' && std::strcmp(value, "0") != 0;
}

} // namespace

bool audio_enabled_value(const char* value, bool config_loaded, bool config_enabled) {
    if (value != nullptr) return set_and_not_zero(value);
    return !config_loaded || config_enabled;
}

bool audio_enabled() {
    // Without the variable, the configuration as it stands at the first call decides for good.
    static const bool enabled =
        audio_enabled_value(std::getenv("MARLIX_AUDIO"), config().loaded, config().audio.enabled);
    return enabled;
}

bool audio_diag() {
    static const bool on = env_present("MARLIX_AUDIO_DIAG");
    return on;
}

bool audio_submit_diag() {
    static const bool on = env_present("MARLIX_AUDIO_SUBMIT_DIAG");
    return on;
}

bool audio_summary() {
    static const bool on = [] {
        const char* value = std::getenv("MARLIX_AUDIO_SUMMARY");
        return value != nullptr ? set_and_not_zero(value) : config().audio.diagnostics;
    }();
    return on;
}

u64 startup_prebuffer_blocks(const char* value, u32 configured) {
    if (value == nullptr || *value == '\0') return std::clamp<u64>(configured, 2, 22);
    const CNumber n = parse_c_unsigned(value);
    if (!n.consumed || !n.whole) return 6;
    // "1" gives 2 and "30" gives 22.
    return std::clamp<u64>(std::min<u64>(n.value, 0xFFFFFFFF), 2, 22);
}

u64 recovery_prebuffer_blocks(u32 configured, u64 startup) {
    // Recovery never uses fewer blocks than startup: 4 configured with a startup of 6 gives 6.
    // `startup` must not exceed 22, or the clamp's bounds would cross.
    return std::clamp<u64>(configured, startup, 22);
}

std::optional<std::string> wav_capture_path() {
    const char* value = std::getenv("MARLIX_AUDIO_WAV");
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

} // namespace marlix
