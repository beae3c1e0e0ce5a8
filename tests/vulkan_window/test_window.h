// A bare window on the display server for the back end to present into: its own window
// thread, which paints nothing, and a connection of the test's own to look at and resize it
// from outside, as a window manager would.
#pragma once

#include "platform/linux/native_window.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace marlix::test {

class TestWindow {
  public:
    TestWindow(int width, int height);
    ~TestWindow();
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    // Null when no window could be opened.
    platform::NativeWindow* native() const { return window_; }
    // Once the window is on the screen.
    bool shown() const;
    // Asks the server for a new size and waits until the window has it.
    bool resize(int width, int height) const;
    // The window's pixel (0x00RRGGBB) as the server holds it, or 0xFFFFFFFF.
    std::uint32_t pixel(int x, int y) const;

  private:
    class Events;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool decided_ = false;
    platform::NativeWindow* window_ = nullptr;
    int width_, height_;
};

} // namespace marlix::test
