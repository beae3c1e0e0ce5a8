/*
 * Builds one controller sample from window state and game pad, and serves it from a cache until it
 * is old enough. `PadSampler::sample` runs in a fixed order: keys and mouse buttons, driving mode,
 * keyboard stick, wheel, then the pad, which may override the stick. The wheel and driving timers
 * count fresh samples, not time. The free functions at the end share one sampler, reached only
 * under `input_mutex`.
 */
#include "host/input/host_pad.h"
#include "runtime/config/config.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace marlix {

std::atomic<u64> drive_input_counter{0};
i32 right_stick_x = 0;
i32 right_stick_y = 0;
u8 forward_input_byte = 0;
u8 reverse_input_byte = 0;

namespace {

constexpr u64 cache_ns = 4'000'000;
constexpr u64 drive_hold_limit = 20;
constexpr i32 wheel_extra_polls = 3;

namespace vk {
constexpr int w = 0x57, a = 0x41, s = 0x53, d = 0x44;
constexpr int up = 0x26, down = 0x28;
constexpr int left_alt = 0xA4;
} // namespace vk

// For the keyboard `code` is an index into the window's key table; for the mouse it is a bit mask.
// Several entries may give the same button, as the bits are combined with OR.
struct KeyBits {
    int code;
    u32 bits;
};

constexpr KeyBits keyboard_button_map[] = {
    {0x20, psp_button::cross},    {0xA0, psp_button::square},    {0xA1, psp_button::square},
    {0x46, psp_button::triangle}, {0x0D, psp_button::triangle},  {0x51, psp_button::left},
    {0x45, psp_button::right},    {0x48, psp_button::l_trigger}, {0x26, psp_button::up},
    {0x28, psp_button::down},     {0x25, psp_button::left},      {0x27, psp_button::right},
    {0x1B, psp_button::start},    {0x09, psp_button::select},
};

constexpr KeyBits mouse_button_map[] = {
    {static_cast<int>(platform::mouse_left), psp_button::circle},
    {static_cast<int>(platform::mouse_right), psp_button::r_trigger},
    {static_cast<int>(platform::mouse_middle), psp_button::l_trigger},
};

struct PadBits {
    u16 pad;
    u32 psp;
};

constexpr PadBits pad_button_map[] = {
    {platform::pad_bit::a, psp_button::cross},
    {platform::pad_bit::x, psp_button::square},
    {platform::pad_bit::y, psp_button::triangle},
    {platform::pad_bit::b, psp_button::circle},
    {platform::pad_bit::left_shoulder, psp_button::l_trigger},
    {platform::pad_bit::right_shoulder, psp_button::r_trigger},
    {platform::pad_bit::start, psp_button::start},
    {platform::pad_bit::back, psp_button::select},
    {platform::pad_bit::dpad_up, psp_button::up},
    {platform::pad_bit::dpad_down, psp_button::down},
    {platform::pad_bit::dpad_left, psp_button::left},
    {platform::pad_bit::dpad_right, psp_button::right},
};

constexpr i32 stick_dead_zone = 7849;
// Higher than the dead zone, so a slightly displaced stick can move the guest's stick without
// marking the pad as active.
constexpr i32 activity_axis = 12000;
constexpr u8 trigger_pulled = 64;

bool held(const WindowState& ws, int code) {
    return ws.keys[static_cast<std::size_t>(code)].load();
}

int held_int(const WindowState& ws, int code) {
    return held(ws, code) ? 1 : 0;
}

// The deflection of one axis in stick units, -127..127.
i64 stick_units(i32 value) {
    const i32 magnitude = value < 0 ? -value : value;
    if (magnitude <= stick_dead_zone) return 0;
    const i64 sign = value < 0 ? -1 : 1;
    // 24918 is 32767 - 7849, so travel restarts from zero at the edge of the dead zone and still
    // reaches the end. An input of 20000 gives 12151 * 32767 / 24918 = 15978, then 61 units, which
    // is stick byte 189.
    const i64 m = sign * (i64{magnitude - stick_dead_zone} * 32767 / 24918);
    return m * 127 / 32767;
}

// The PSP's Y grows downwards, the pad's upwards.
u8 stick_byte_inverted(i32 value) {
    // Full up gives 128 - 127 = 1 and full down gives 255.
    return static_cast<u8>(std::clamp<i64>(128 - stick_units(value), 0, 255));
}

} // namespace

u8 stick_axis_byte(i32 value) {
    return static_cast<u8>(std::clamp<i64>(128 + stick_units(value), 0, 255));
}

HostPadSample PadSampler::sample() {
    const u64 now = sources_.now_ns();
    // A zero time means that nothing has been sampled yet, so the first call goes through whatever
    // the clock says.
    if (sample_time_ns_ != 0 && now - sample_time_ns_ < cache_ns) return cache_;
    sample_time_ns_ = now;
    // Cleared before the early returns, so that losing the window or the focus leaves a neutral
    // sample in the cache and no button stays held.
    cache_ = HostPadSample{};
    HostPadSample s;
    if (!sources_.window_enabled()) return s;
    WindowState& ws = sources_.window();
    {
        std::lock_guard lock(ws.mutex);
        if (!ws.ready) return s;
    }
    // Taken even without focus, so motion and notches from that time cannot show up after the
    // focus returns.
    const i32 dx = ws.raw_dx.exchange(0);
    const i32 dy = ws.raw_dy.exchange(0);
    const i32 wheel = ws.wheel_ticks.exchange(0);
    if (!ws.focused.load()) return s; // the motion taken above is dropped

    // `dx` and `dy` only tell whether the mouse is in use. A total of 3 counts is ignored as
    // jitter, while 4 counts as activity.
    bool kbm = std::abs(dx) + std::abs(dy) > 3 || wheel != 0 || held(ws, vk::w) ||
               held(ws, vk::s) || held(ws, vk::a) || held(ws, vk::d);
    sample_keys_and_mouse(ws, s, kbm);

    // Call this once per fresh sample, since it advances the hold counter.
    const bool drive = driving();
    const int h = held_int(ws, vk::d) - held_int(ws, vk::a);
    const int v = drive ? held_int(ws, vk::down) - held_int(ws, vk::up)
                        : held_int(ws, vk::s) - held_int(ws, vk::w);
    const int scale = held(ws, vk::left_alt) ? 60 : 127;
    // Opposite keys cancel to 128. A single key gives 1 or 255, or 68 or 188 with the modifier
    // held, so the sum always fits a byte.
    s.lx = static_cast<u8>(128 + h * scale);
    s.ly = static_cast<u8>(128 + v * scale);
    s.forward_held = held(ws, vk::w) ? 1 : 0;
    s.reverse_held = held(ws, vk::s) ? 1 : 0;

    apply_wheel(wheel, s);
    const platform::PadSnapshot pad = sources_.read_pad();
    if (pad.connected) apply_pad(pad, drive, s);
    // Runs after `apply_pad`, so keyboard or mouse wins when both were used in the same sample.
    if (kbm) pad_active_ = false;
    cache_ = s;
    return s;
}

// Only ever sets `kbm`, so activity the caller has already found is kept.
void PadSampler::sample_keys_and_mouse(const WindowState& ws, HostPadSample& s, bool& kbm) {
    for (const KeyBits& k : keyboard_button_map)
        if (held(ws, k.code)) {
            s.buttons |= k.bits;
            kbm = true;
        }
    const u32 mouse = ws.mouse_buttons.load();
    for (const KeyBits& m : mouse_button_map)
        if ((mouse & static_cast<u32>(m.code)) != 0) {
            s.buttons |= m.bits;
            kbm = true;
        }
}

bool PadSampler::driving() {
    const u64 c = sources_.drive_counter();
    if (c != drive_seen_counter_) {
        // A changed counter restarts the hold. The mode then lasts for 19 more fresh samples
        // without a change and ends on the twentieth, which bridges gaps between the game's polls.
        drive_seen_counter_ = c;
        drive_hold_polls_ = 0;
        return true;
    }
    if (drive_hold_polls_ >= drive_hold_limit) return false;
    ++drive_hold_polls_;
    return drive_hold_polls_ < drive_hold_limit;
}

void PadSampler::apply_wheel(i32 wheel, HostPadSample& s) {
    if (wheel != 0) {
        // Only the sign matters: several notches in one sample make one press. A new notch
        // replaces the direction and restarts the count, giving this sample plus three more.
        wheel_button_ = wheel > 0 ? psp_button::left : psp_button::right;
        wheel_polls_left_ = wheel_extra_polls;
        s.buttons |= wheel_button_;
    } else if (wheel_polls_left_ > 0) {
        --wheel_polls_left_;
        s.buttons |= wheel_button_;
    }
}

void PadSampler::apply_pad(const platform::PadSnapshot& pad, bool drive, HostPadSample& s) {
    const auto beyond = [](i32 axis) { return axis > activity_axis || axis < -activity_axis; };
    if (pad.buttons != 0 || beyond(pad.lx) || beyond(pad.ly) || beyond(pad.rx) || beyond(pad.ry) ||
        pad.left_trigger > trigger_pulled || pad.right_trigger > trigger_pulled)
        pad_active_ = true;
    for (const PadBits& b : pad_button_map)
        if ((pad.buttons & b.pad) != 0) s.buttons |= b.psp;

    const bool left_pulled = pad.left_trigger > trigger_pulled;
    const bool right_pulled = pad.right_trigger > trigger_pulled;
    // While driving, the triggers act only as accelerate and brake; the shoulder buttons still
    // give both trigger bits.
    if (!drive) {
        if (left_pulled) s.buttons |= psp_button::l_trigger;
        if (right_pulled) s.buttons |= psp_button::r_trigger;
    }
    if (right_pulled) s.forward_held = 1;
    if (left_pulled) s.reverse_held = 1;

    const u8 lx = stick_axis_byte(pad.lx);
    const u8 ly = stick_byte_inverted(pad.ly);
    // A centred pad stick leaves the keyboard's values alone. Otherwise both axes are replaced
    // together, so a sideways push also cancels a vertical key.
    if (lx != 128 || ly != 128) {
        s.lx = lx;
        s.ly = ly;
    }
    const i32 rx = stick_axis_byte(pad.rx) - 128;
    i32 ry = stick_axis_byte(pad.ry) - 128;
    if (sources_.invert_camera_y()) ry = -ry;
    if (rx != 0 || ry != 0) {
        s.rx = std::clamp(rx, -127, 127);
        s.ry = std::clamp(ry, -127, 127);
    }
}

namespace {

u64 steady_now_ns() {
    return static_cast<u64>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count());
}

struct ProgramSampler {
    PadSampler sampler{host_pad_sources()};
};

ProgramSampler& program_sampler() {
    // Built on first use, so it does not depend on the initialisation order of other globals.
    static ProgramSampler p;
    return p;
}

} // namespace

PadSources host_pad_sources() {
    PadSources s;
    s.now_ns = steady_now_ns;
    s.window_enabled = [] { return marlix::window_enabled(); };
    s.window = []() -> WindowState& { return window_state(); };
    s.read_pad = platform::read_pad;
    s.drive_counter = [] { return drive_input_counter.load(); };
    // Read again at each call, so a changed setting applies from the next fresh sample with a
    // connected pad.
    s.invert_camera_y = [] { return config().controls.invert_camera_y; };
    return s;
}

std::mutex& input_mutex() {
    static std::mutex m;
    return m;
}

HostPadSample sample_host_pad() {
    // The mutex is not recursive, so a caller already holding it would deadlock here; the same
    // goes for `pad_active` and the reset.
    std::lock_guard lock(input_mutex());
    return program_sampler().sampler.sample();
}

bool pad_active() {
    std::lock_guard lock(input_mutex());
    return program_sampler().sampler.pad_active();
}

void reset_host_pad_sampler(PadSources sources) {
    std::lock_guard lock(input_mutex());
    // Assigning a new object drops the cache, the pad activity and the wheel and driving counters
    // together.
    program_sampler().sampler = PadSampler(sources);
}

} // namespace marlix
