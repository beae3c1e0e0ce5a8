// The host audio output as the end of the run sees it.
#pragma once

namespace marlix {

// Closes the output device and any capture file and clears the mixer. Never fails.
void audio_host_shutdown();

// Once per vblank: advances the output to the current guest time. No output device is opened
// by this build, so there is nothing to advance yet.
void audio_host_pump();

} // namespace marlix
