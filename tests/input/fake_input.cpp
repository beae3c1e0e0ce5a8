/*
 * Supplies the pad sampler with a clock, pad, drive counter and window record that tests can set.
 * One static FakeInput and one window record serve the whole process.
 */
#include "tests/input/fake_input.h"

namespace marlix::test {

namespace {
// Owned here. A reset deletes it, so a reference from window() must not be kept across one.
WindowState* window_record = nullptr;
} // namespace

FakeInput& fake_input() {
    static FakeInput f;
    return f;
}

WindowState& FakeInput::window() {
    if (window_record == nullptr) window_record = new WindowState;
    return *window_record;
}

void reset_fake_input() {
    FakeInput& f = fake_input();
    f = FakeInput{};
    delete window_record;
    window_record = new WindowState;
    window_record->ready = true;
    window_record->focused.store(true);
}

PadSources FakeInput::sources() {
    PadSources s;
    // These lambdas capture nothing and read the fake at each call, so a change made after the
    // sampler was built is seen by its next fresh sample.
    s.now_ns = [] { return fake_input().now_ns; };
    s.window_enabled = [] { return fake_input().window_enabled; };
    s.window = []() -> WindowState& { return fake_input().window(); };
    s.read_pad = [] { return fake_input().pad; };
    s.drive_counter = [] { return fake_input().drive_counter; };
    s.invert_camera_y = [] { return fake_input().invert_camera_y; };
    return s;
}

} // namespace marlix::test
