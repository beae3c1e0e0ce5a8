// A window record, clock, pad and drive counter of the test's own behind the pad sampler.
#pragma once

#include "host/input/host_pad.h"

namespace marlix::test {

struct FakeInput {
    u64 now_ns = 1'000'000'000;
    bool window_enabled = true;
    platform::PadSnapshot pad;
    u64 drive_counter = 0;
    bool invert_camera_y = false;

    WindowState& window();
    PadSources sources();
    // Moves the clock past the sample cache.
    void next_poll() { now_ns += 5'000'000; }
    void press(int code, bool down = true) { window().keys[code].store(down); }
};

// The one fake the sources read; `reset` clears it and the window record.
FakeInput& fake_input();
void reset_fake_input();

} // namespace marlix::test
