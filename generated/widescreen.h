// What the widescreen insertions in the game's camera code compute: the aspect that replaces
// the game's 16:9 and the widened horizontal view value. Both read the settings and the host
// output size afresh at every call, so a resized window takes effect at the next frame.
#pragma once

namespace marlix {

// The widescreen aspect when the settings are loaded and it is positive, else `guest_value`.
float widescreen_aspect_or_default(float guest_value);

// x times the widescreen scale when the settings are loaded, else x.
float widescreen_scaled_x(float x);

} // namespace marlix
