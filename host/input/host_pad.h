// Host input as the guest's controller sees it: keyboard, mouse and game pad turned into one
// PSP pad sample.
//
// `sample_host_pad` (main thread, under `input_mutex`) produces a `HostPadSample` from the
// window's key and mouse state and the first game controller. A fresh sample is taken at most
// every 4 ms; calls in between get the cached one, so the motion and wheel notches taken by a
// fresh sample are seen once. Nothing is sampled unless the window exists and has the focus.
// Besides the sample it keeps:
// - `pad_active`: the controller was used more recently than keyboard or mouse (the button
//   prompts follow it);
// - the driving mode: while the game polls its driving controls (`drive_input_counter` keeps
//   changing) the arrows, not W and S, move the stick vertically;
// - the wheel: a notch presses a d-pad direction on four consecutive fresh samples.
//
// `PadSampler` holds that state and takes its inputs through `PadSources`, so tests run the
// same rules on a window record and a clock of their own.
#pragma once

#include "host/window_state.h"
#include "platform/pad.h"
#include "runtime/types.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace marlix {

namespace psp_button {
inline constexpr u32 select = 0x0001;
inline constexpr u32 start = 0x0008;
inline constexpr u32 up = 0x0010;
inline constexpr u32 right = 0x0020;
inline constexpr u32 down = 0x0040;
inline constexpr u32 left = 0x0080;
inline constexpr u32 l_trigger = 0x0100;
inline constexpr u32 r_trigger = 0x0200;
inline constexpr u32 triangle = 0x1000;
inline constexpr u32 circle = 0x2000;
inline constexpr u32 cross = 0x4000;
inline constexpr u32 square = 0x8000;
} // namespace psp_button

struct HostPadSample {
    u32 buttons = 0;
    u8 lx = 128; // larger is right
    u8 ly = 128; // larger is down
    i32 rx = 0;  // -127..127, 0 = no right-stick input
    i32 ry = 0;
    u8 forward_held = 0;
    u8 reverse_held = 0;

    bool operator==(const HostPadSample&) const = default;
};

// Incremented by the game profile each time the game polls its driving controls.
extern std::atomic<u64> drive_input_counter;

// The last controller buffer read's right stick (-127..127) and accelerate and brake bytes,
// published by the sceCtrl handlers for the game profile's camera and driving input.
extern i32 right_stick_x;
extern i32 right_stick_y;
extern u8 forward_input_byte;
extern u8 reverse_input_byte;

struct PadSources {
    u64 (*now_ns)() = nullptr;
    bool (*window_enabled)() = nullptr;
    WindowState& (*window)() = nullptr;
    platform::PadSnapshot (*read_pad)() = nullptr;
    u64 (*drive_counter)() = nullptr;
    bool (*invert_camera_y)() = nullptr;
};

// The sources of the running program: steady clock, game window, SDL pad, configuration.
PadSources host_pad_sources();

class PadSampler {
  public:
    explicit PadSampler(PadSources sources) : sources_(sources) {}

    HostPadSample sample();
    bool pad_active() const { return pad_active_; }

  private:
    void sample_keys_and_mouse(const WindowState& ws, HostPadSample& s, bool& kbm);
    bool driving();
    void apply_wheel(i32 wheel, HostPadSample& s);
    void apply_pad(const platform::PadSnapshot& pad, bool driving, HostPadSample& s);

    PadSources sources_;
    HostPadSample cache_;
    u64 sample_time_ns_ = 0;
    bool pad_active_ = false;
    u32 wheel_button_ = 0;
    i32 wheel_polls_left_ = 0;
    u64 drive_seen_counter_ = 0;
    u64 drive_hold_polls_ = 20;
};

// One stick axis (-32768..32767, up positive for Y) as a PSP stick byte: the inner 7849 is
// centre, the rest scales to the full range.
u8 stick_axis_byte(i32 value);

// The program's sampler, serialised by `input_mutex`.
std::mutex& input_mutex();
HostPadSample sample_host_pad();
bool pad_active();
// Tests: replaces the sources of the program's sampler and forgets its state.
void reset_host_pad_sampler(PadSources sources);

// MARLIX_INPUT_SIM_MOUSE entries: motion added to the camera on polls first..last.
struct SimMouseEntry {
    i32 dx, dy, first_poll, last_poll;
};
std::vector<SimMouseEntry> parse_sim_mouse(const char* text);

// Once per controller record: the mouse simulation and the periodic raw-mouse report.
void input_poll_diagnostics();

} // namespace marlix
