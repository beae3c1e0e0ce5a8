// The first game controller, as the window thread last saw it.
//
// The window thread owns the controller: it opens the first one that is plugged in, follows
// hot-plugging, and after every controller event publishes a snapshot under the pad's own
// mutex. Any thread may read the snapshot. Values use the conventions of the pad sampler:
// stick Y is positive upwards, triggers run 0..255, and the button word has the bit layout
// below.
#pragma once

#include <cstdint>

namespace marlix::platform {

namespace pad_bit {
inline constexpr std::uint16_t dpad_up = 0x0001;
inline constexpr std::uint16_t dpad_down = 0x0002;
inline constexpr std::uint16_t dpad_left = 0x0004;
inline constexpr std::uint16_t dpad_right = 0x0008;
inline constexpr std::uint16_t start = 0x0010;
inline constexpr std::uint16_t back = 0x0020;
inline constexpr std::uint16_t left_shoulder = 0x0100;
inline constexpr std::uint16_t right_shoulder = 0x0200;
inline constexpr std::uint16_t a = 0x1000;
inline constexpr std::uint16_t b = 0x2000;
inline constexpr std::uint16_t x = 0x4000;
inline constexpr std::uint16_t y = 0x8000;
} // namespace pad_bit

struct PadSnapshot {
    bool connected = false;
    std::uint16_t buttons = 0;
    std::uint8_t left_trigger = 0;
    std::uint8_t right_trigger = 0;
    std::int16_t lx = 0, ly = 0, rx = 0, ry = 0;
};

// The current snapshot; `connected` is false while no controller is plugged in.
PadSnapshot read_pad();

// Test support: a virtual controller with the standard layout, attached and opened on the
// calling thread, which must have no window thread running. Its buttons and axes are set in
// the snapshot's terms (Y up positive); `update_virtual_pad` pumps the controller events and
// publishes the snapshot, as the window thread would.
bool attach_virtual_pad();
void set_virtual_pad(const PadSnapshot& state);
void update_virtual_pad();
void detach_virtual_pad();

} // namespace marlix::platform
