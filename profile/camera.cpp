/*
 * Gives translated game code plain answers about camera and drive input: which axis value to use,
 * which pad slots to read and whether the optional features are on. The feature choices sit in
 * function-local statics, so the configuration must be loaded before the first call that needs
 * them. The trace functions change no input; they count and print, and their counters move only
 * while the diagnostic switch is on.
 */
#include "profile/camera.h"

#include "host/input/host_pad.h"
#include "host/input/mouse_camera_input.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace ombrel {

namespace {

constexpr u32 axis_line_period = 30;
constexpr u32 vertical_line_period = 20;
constexpr u32 read_line_period = 240;

// Each trace function reads the switch on its own first call.
bool diag_switch() {
    return std::getenv("MARLIX_CAMERA_DIAG") != nullptr;
}

bool modern_scheme() {
    static const bool on = modern_scheme_setting(marlix::config());
    return on;
}

u32 axis_y_calls = 0;
u32 vertical_trace_calls = 0;
std::atomic<u32> camera_reads[4];
std::atomic<u32> camera_reads_total{0};
// Starts outside the 0 to 3 range named in the trace line, so the first mode traced counts as a
// change and prints.
std::atomic<i32> last_pad_mode{-9999};

} // namespace

bool camera_stick_setting(const marlix::RuntimeConfig& config) {
    // A configuration that was not loaded gives false, whatever its controls say.
    return config.loaded && config.controls.camera_stick;
}

bool modern_scheme_setting(const marlix::RuntimeConfig& config) {
    return config.loaded && config.controls.modern_control_scheme;
}

bool camera_stick_enabled() {
    static const bool on = camera_stick_setting(marlix::config());
    return on;
}

i32 camera_axis_x() {
    // The mouse shows through only while the stick reads zero: stick 0 and mouse 12 give 12, stick
    // -5 and mouse 12 give -5.
    return marlix::right_stick_x != 0 ? marlix::right_stick_x : marlix::mouse_camera_x;
}

i32 camera_axis_y() {
    static const bool diag = diag_switch();
    const i32 value = marlix::right_stick_y != 0 ? marlix::right_stick_y : marlix::mouse_camera_y;
    if (diag && axis_y_calls++ % axis_line_period == 0)
        std::fprintf(stderr, "[camera] axis x=%d y=%d\n", marlix::right_stick_x, value);
    return value;
}

float ped_camera_up_limit_radians() {
    return static_cast<float>(marlix::config().controls.ped_camera_up_limit_degrees) *
           degrees_to_radians;
}

void trace_camera_read(i32 kind) {
    static const bool diag = diag_switch();
    if (!diag) return;
    // The mask keeps the index inside the four counters, so kind 5 would count as 1.
    camera_reads[static_cast<u32>(kind) & 3].fetch_add(1);
    if (camera_reads_total.fetch_add(1) % read_line_period != 0) return;
    std::fprintf(stderr, "[camera] enterX=%u readX=%u enterY=%u readY=%u  axis x=%d y=%d\n",
                 camera_reads[0].load(), camera_reads[1].load(), camera_reads[2].load(),
                 camera_reads[3].load(), marlix::right_stick_x, marlix::right_stick_y);
}

void trace_camera_y(i32 value) {
    static const bool diag = diag_switch();
    const i32 stick = marlix::right_stick_y;
    // A zero stick returns before the counter moves, so the line period counts only calls with
    // stick input.
    if (!diag || stick == 0) return;
    if (vertical_trace_calls++ % vertical_line_period != 0) return;
    std::fprintf(stderr, "[camera] Y in=%d out=%d %s\n", stick, value,
                 stick > 0 ? "(olhando para cima)" : "(olhando para baixo)");
}

void trace_pad_mode(i32 mode) {
    static const bool diag = diag_switch();
    if (!diag) return;
    // Reading and replacing in one atomic step keeps two threads that report the same change from
    // both printing it.
    const i32 previous = last_pad_mode.exchange(mode);
    if (previous != mode)
        std::fprintf(stderr, "[camera] pad Mode %d -> %d  (camera reads need 0..3)\n", previous,
                     mode);
}

i32 modern_controls_slot_a() {
    return modern_scheme() ? modern_forward_slot : classic_forward_slot;
}

i32 modern_controls_slot_b() {
    return modern_scheme() ? modern_reverse_slot : classic_reverse_slot;
}

u8 forward_input_held() {
    return marlix::forward_input_byte;
}

u8 reverse_input_held() {
    return marlix::reverse_input_byte;
}

void mark_drive_input_poll() {
    marlix::drive_input_counter.fetch_add(1);
}

} // namespace ombrel
