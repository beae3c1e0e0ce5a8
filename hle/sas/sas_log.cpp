#include "hle/sas/sas_state.h"
#include "runtime/config/environment.h"

#include <cstdio>

namespace marlix {

bool sas_diag_enabled() {
    static const bool on = env_present("MARLIX_AUDIO_DIAG") || env_present("MARLIX_SAS_DIAG");
    return on;
}

// The first calls show how the game starts the synthesizer; after them one line in 256 is
// enough to follow it without flooding the log.
void log_sas_call(const SasState& state, const char* name, u64 count) {
    if (!sas_diag_enabled() || (count > 8 && count % 256 != 0)) return;
    u32 sounding = 0;
    for (const SasVoice& v : state.voices) sounding += v.active && !v.paused ? 1 : 0;
    std::fprintf(stderr, "[sas] %s call=%llu voices=%u dry=%d wet=%d effect_type=%d grain=%u\n",
                 name, static_cast<unsigned long long>(count), sounding,
                 state.effect.dry_on ? 1 : 0, state.effect.wet_on ? 1 : 0, state.effect.type,
                 state.grain);
}

} // namespace marlix
