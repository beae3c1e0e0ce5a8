// The game controller on the SDL event thread: what the window thread calls.
#pragma once

#include <SDL2/SDL.h>

namespace marlix::platform {

// After the video subsystem is up: starts the controller subsystem and opens the first pad.
void sdl_pad_start();
// True when the event concerned a controller (and the snapshot was published again).
bool sdl_pad_event(const SDL_Event& event);
// Closes the pad and publishes "not connected".
void sdl_pad_stop();

} // namespace marlix::platform
