/*
 * Defines shutdown and pump as empty functions that change no state.
 */
#include "host/audio_host.h"

namespace marlix {

void audio_host_shutdown() {}

void audio_host_pump() {}

} // namespace marlix
