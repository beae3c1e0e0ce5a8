// The host audio output as the end of the run sees it.
#pragma once

namespace marlix {

// Closes the output device and any capture file and clears the mixer. Never fails.
void audio_host_shutdown();

} // namespace marlix
