// What the SDL window thread and the outside probes share about one window.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

struct SDL_Window;

namespace marlix::platform {

struct NativeWindow {
    // Guards `open`, the event numbers and `pending_title`; a post holds it while it pushes, so
    // nothing is pushed once the window thread has shut the event system down.
    std::mutex mutex;
    bool open = false;
    std::uint32_t repaint_event = 0;
    std::uint32_t title_event = 0;
    std::uint32_t close_event = 0;
    std::string pending_title;
    std::atomic<bool> repaint_pending{false};
    // Client size packed as width << 32 | height, so no reader sees half an update.
    std::atomic<std::uint64_t> client_size{0};
    // The window on the X server, 0 when the window is not an X window or has closed.
    std::atomic<unsigned long> x11_window{0};
    // The same, kept after the window has closed: errors about it may arrive until the
    // connection to the server is shut.
    std::atomic<unsigned long> x11_id{0};
    // Destroyed by someone else: the window thread ends it as if its close button was pressed
    // and no longer draws into it.
    std::atomic<bool> gone{false};
    SDL_Window* sdl = nullptr;    // window thread only
    NativeWindow* next = nullptr; // every window the process made
};

} // namespace marlix::platform
