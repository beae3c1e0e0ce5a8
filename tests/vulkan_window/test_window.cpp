/*
 * Opens a real X11 window on a thread of its own and lets a test watch it from outside. The
 * constructor starts the thread and blocks until the Events handler has delivered the window or
 * the window loop has ended without one. After that, shown and resize ask the display server over
 * short-lived connections, and pixel reads a capture of the window. The destructor asks the window
 * to close and waits for its thread.
 */
#include "tests/vulkan_window/test_window.h"

#include "platform/window.h"
#include "platform/window_probe.h"
#include "tests/support/eventually.h"

#include <X11/Xlib.h>

namespace marlix::test {

class TestWindow::Events : public platform::WindowEvents {
  public:
    explicit Events(TestWindow& owner) : owner_(owner) {}
    platform::WindowPlan plan(const platform::WindowGeometry&) override {
        return {"vulkan window test", 0, 0, owner_.width_, owner_.height_, false};
    }
    void created(platform::NativeWindow* window, const platform::WindowGeometry&) override {
        // Runs on the window thread, while the constructor waits on this mutex for the pointer.
        std::lock_guard lock(owner_.mutex_);
        owner_.window_ = window;
        owner_.decided_ = true;
        owner_.changed_.notify_all();
    }
    void close_requested() override {}
    void focus_changed(bool) override {}
    void resized(int, int) override {}
    void moved() override {}
    void wheel(int) override {}
    void mouse_motion(int, int) override {}
    void mouse_button(std::uint32_t, bool) override {}
    void key(int, bool) override {}
    void timer(platform::NativeWindow*) override {}
    bool paint(std::uint32_t*, int, int, int) override { return false; }
    void ended() override {}

  private:
    TestWindow& owner_;
};

namespace {

// The test's own connection, for the whole of one request.
class Connection {
  public:
    // Yields null when the server cannot be reached, so callers test get() before passing it to
    // Xlib.
    Connection() : display_(XOpenDisplay(nullptr)) {}
    ~Connection() {
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    Display* get() const { return display_; }

  private:
    Display* display_;
};

} // namespace

TestWindow::TestWindow(int width, int height) : width_(width), height_(height) {
    // Started in the body, not the initialiser list: thread_ is declared first, and the new thread
    // uses the mutex, the condition and the sizes declared after it.
    thread_ = std::thread([this] {
        Events events(*this);
        platform::run_window(events);
        std::lock_guard lock(mutex_);
        // Also reached when no window was created; without it the constructor would then wait for
        // good, with window_ still null.
        decided_ = true;
        changed_.notify_all();
    });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return decided_; });
}

TestWindow::~TestWindow() {
    platform::post_window_close(window_);
    thread_.join();
}

bool TestWindow::shown() const {
    if (window_ == nullptr) return false;
    return eventually([this] {
        Connection c;
        XWindowAttributes a{};
        // The null test has to come first, as Xlib would dereference the display.
        return c.get() != nullptr &&
               XGetWindowAttributes(c.get(), window_->x11_window.load(), &a) &&
               a.map_state == IsViewable;
    });
}

bool TestWindow::resize(int width, int height) const {
    Connection c;
    if (c.get() == nullptr || window_ == nullptr) return false;
    const Window id = window_->x11_window.load();
    XResizeWindow(c.get(), id, static_cast<unsigned>(width), static_cast<unsigned>(height));
    // Xlib only queues the request; this sends it and waits until the server has handled it. A
    // window manager may still act later, hence the polling.
    XSync(c.get(), False);
    return eventually([&] {
        XWindowAttributes a{};
        return XGetWindowAttributes(c.get(), id, &a) && a.width == width && a.height == height;
    });
}

std::uint32_t TestWindow::pixel(int x, int y) const {
    platform::CapturedImage image;
    // The failure value cannot be mistaken for a colour, since real pixels are masked to 24 bits.
    if (!platform::capture_window(window_, image) || x >= image.width || y >= image.height)
        return 0xFFFFFFFF;
    return image.pixels[static_cast<std::size_t>(y) * image.width + x] & 0xFFFFFF;
}

} // namespace marlix::test
