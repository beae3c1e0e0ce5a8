/*
 * Keeps the one synthesizer state, built on first use, and returns all or part of it to its
 * declared defaults.
 */
#include "hle/sas/sas_state.h"

namespace marlix {

SasState& sas_state() {
    static SasState state;
    return state;
}

void init_sas_voices(SasVoices& voices) {
    voices.fill(SasVoice{});
}

void free_sas_buffers(SasState& state) {
    // Swapping with an empty temporary frees the ring's memory; clear() would keep the capacity.
    std::vector<i32>().swap(state.effect.left_ring);
    std::vector<i32>().swap(state.effect.right_ring);
}

void reset_sas_state() {
    SasState& state = sas_state();
    free_sas_buffers(state);
    state.initialised = false;
    state.core_address = 0;
    state.grain = 0;
    state.output_mode = 0;
    init_sas_voices(state.voices);
    state.effect = SasEffect{};
}

void clear_sas_playback(SasVoice& voice) {
    // The position becomes 28, a used-up block, so the next fetch decodes before it reads.
    voice.playback = SasPlayback{};
}

} // namespace marlix
