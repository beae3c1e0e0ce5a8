/*
 * Reads one game controller through SDL and publishes its state as a snapshot that other threads
 * can copy. Controller events reach sdl_pad_event, which opens or closes the pad where needed and
 * calls publish; read_pad returns the last published copy under the mutex. The controller, its id
 * and the started flag have no lock and belong to the event thread. The virtual pad functions feed
 * a simulated joystick through the same path, in the order attach, set, update, detach.
 */
#include "platform/linux/sdl_pad.h"

#include "platform/pad.h"

#include <mutex>

namespace marlix::platform {

namespace {

std::mutex& snapshot_mutex() {
    static std::mutex m;
    return m;
}
PadSnapshot published;

// Event-thread state: the open controller and its instance id.
SDL_GameController* controller = nullptr;
// -1 matches no instance id, since SDL numbers them from 0.
SDL_JoystickID controller_id = -1;
bool started = false;

struct ButtonBit {
    SDL_GameControllerButton button;
    std::uint16_t bit;
};
constexpr ButtonBit button_bits[] = {
    {SDL_CONTROLLER_BUTTON_A, pad_bit::a},
    {SDL_CONTROLLER_BUTTON_B, pad_bit::b},
    {SDL_CONTROLLER_BUTTON_X, pad_bit::x},
    {SDL_CONTROLLER_BUTTON_Y, pad_bit::y},
    {SDL_CONTROLLER_BUTTON_BACK, pad_bit::back},
    {SDL_CONTROLLER_BUTTON_START, pad_bit::start},
    {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, pad_bit::left_shoulder},
    {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, pad_bit::right_shoulder},
    {SDL_CONTROLLER_BUTTON_DPAD_UP, pad_bit::dpad_up},
    {SDL_CONTROLLER_BUTTON_DPAD_DOWN, pad_bit::dpad_down},
    {SDL_CONTROLLER_BUTTON_DPAD_LEFT, pad_bit::dpad_left},
    {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, pad_bit::dpad_right},
};

// SDL's Y axes grow downwards; the snapshot's grow upwards. -(-32768) saturates.
std::int16_t flip(Sint16 v) {
    return v == -32768 ? std::int16_t{32767} : static_cast<std::int16_t>(-v);
}

// Scales 0..32767 to 0..255, rounding down: 16384 gives 127 and 32767 gives 255; negative values
// become 0.
std::uint8_t trigger_byte(Sint16 v) {
    return v <= 0 ? 0 : static_cast<std::uint8_t>(v * 255 / 32767);
}

PadSnapshot read_controller() {
    PadSnapshot s;
    // Without an attached pad the default snapshot is returned, which readers see as not
    // connected.
    if (controller == nullptr || !SDL_GameControllerGetAttached(controller)) return s;
    s.connected = true;
    for (const ButtonBit& b : button_bits)
        if (SDL_GameControllerGetButton(controller, b.button) != 0) s.buttons |= b.bit;
    const auto axis = [](SDL_GameControllerAxis a) {
        return SDL_GameControllerGetAxis(controller, a);
    };
    s.lx = axis(SDL_CONTROLLER_AXIS_LEFTX);
    s.ly = flip(axis(SDL_CONTROLLER_AXIS_LEFTY));
    s.rx = axis(SDL_CONTROLLER_AXIS_RIGHTX);
    s.ry = flip(axis(SDL_CONTROLLER_AXIS_RIGHTY));
    s.left_trigger = trigger_byte(axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT));
    s.right_trigger = trigger_byte(axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT));
    return s;
}

void publish() {
    // SDL is read before the lock is taken, so readers wait just for the copy.
    const PadSnapshot s = read_controller();
    std::lock_guard lock(snapshot_mutex());
    published = s;
}

void open_first() {
    // Does nothing while a pad is open. Devices that SDL has no controller mapping for are
    // skipped, and a failed open moves on to the next.
    for (int i = 0; controller == nullptr && i < SDL_NumJoysticks(); ++i) {
        if (!SDL_IsGameController(i)) continue;
        controller = SDL_GameControllerOpen(i);
        if (controller != nullptr)
            controller_id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(controller));
    }
}

void close_controller() {
    if (controller != nullptr) SDL_GameControllerClose(controller);
    controller = nullptr;
    controller_id = -1;
}

} // namespace

void sdl_pad_start() {
    // The started test comes first, so a repeated call does not take a second subsystem reference
    // that sdl_pad_stop would not release.
    if (started || SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) return;
    started = true;
    open_first();
    publish();
}

bool sdl_pad_event(const SDL_Event& e) {
    switch (e.type) {
    case SDL_CONTROLLERDEVICEADDED: open_first(); break;
    case SDL_CONTROLLERDEVICEREMOVED:
        // For a removal, which is an instance id. Losing another pad leaves the snapshot
        // unchanged, yet the event counts as handled.
        if (e.cdevice.which != controller_id) return true;
        close_controller();
        open_first(); // another pad may still be plugged in
        break;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
    case SDL_CONTROLLERAXISMOTION:
    case SDL_CONTROLLERDEVICEREMAPPED: break;
    default: return false;
    }
    publish();
    return true;
}

void sdl_pad_stop() {
    if (!started) return;
    close_controller();
    // With the controller closed, this replaces the last buttons and axes, so no button stays held
    // for readers.
    publish();
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    started = false;
}

PadSnapshot read_pad() {
    std::lock_guard lock(snapshot_mutex());
    return published;
}

namespace {
SDL_Joystick* virtual_joystick = nullptr;
int virtual_index = -1;
} // namespace

bool attach_virtual_pad() {
    // This reference is separate from the one sdl_pad_start takes; detach_virtual_pad releases it
    // last, after the joystick is gone.
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) return false;
    virtual_index = SDL_JoystickAttachVirtual(
        SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX, SDL_CONTROLLER_BUTTON_MAX, 0);
    if (virtual_index < 0) return false;
    virtual_joystick = SDL_JoystickOpen(virtual_index);
    sdl_pad_start();
    update_virtual_pad();
    return virtual_joystick != nullptr && controller != nullptr;
}

// The values reach read_pad once update_virtual_pad has pumped them through and published.
void set_virtual_pad(const PadSnapshot& state) {
    if (virtual_joystick == nullptr) return;
    for (const ButtonBit& b : button_bits)
        SDL_JoystickSetVirtualButton(virtual_joystick, b.button, (state.buttons & b.bit) ? 1 : 0);
    const auto set = [](SDL_GameControllerAxis a, Sint16 v) {
        SDL_JoystickSetVirtualAxis(virtual_joystick, a, v);
    };
    set(SDL_CONTROLLER_AXIS_LEFTX, state.lx);
    set(SDL_CONTROLLER_AXIS_LEFTY, flip(state.ly));
    set(SDL_CONTROLLER_AXIS_RIGHTX, state.rx);
    set(SDL_CONTROLLER_AXIS_RIGHTY, flip(state.ry));
    // The controller layer maps a trigger's full joystick range onto 0..32767.
    const auto trigger = [](std::uint8_t t) {
        // 0 gives -32768, 128 gives 128 and 255 gives 32767.
        return static_cast<Sint16>(t * 65535 / 255 - 32768);
    };
    set(SDL_CONTROLLER_AXIS_TRIGGERLEFT, trigger(state.left_trigger));
    set(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, trigger(state.right_trigger));
}

void update_virtual_pad() {
    SDL_PumpEvents();
    SDL_Event e;
    while (SDL_PollEvent(&e) != 0) sdl_pad_event(e);
    publish();
}

void detach_virtual_pad() {
    // The controller is closed before the joystick beneath it, and the device is detached after
    // both.
    sdl_pad_stop();
    if (virtual_joystick != nullptr) SDL_JoystickClose(virtual_joystick);
    virtual_joystick = nullptr;
    if (virtual_index >= 0) SDL_JoystickDetachVirtual(virtual_index);
    virtual_index = -1;
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

} // namespace marlix::platform
