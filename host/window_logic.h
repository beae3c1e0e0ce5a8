// The platform-neutral part of the game window: how big it is, what its title says, and what
// each window event does to `WindowState`. `WindowHandlers` runs on the window thread; tests
// drive it directly.
#pragma once

#include "gpu/software_presenter.h"
#include "host/window_composer.h"
#include "host/window_state.h"
#include "platform/window.h"

#include <string>
#include <string_view>
#include <vector>

namespace marlix {

// MARLIX_WINDOW_SCALE: a whole base-10 value 1..16, else 0 (not set).
int parse_window_scale(const char* value);

platform::WindowPlan plan_window(const DisplayConfig& display, const platform::WindowGeometry& g,
                                 int scale);

std::string window_title(const std::string& status, i32 client_width, i32 client_height,
                         UpscaleFilter filter);

// Who else may own the window's surface and frames.
struct PaintSources {
    // The GPU back end presents into the window itself: the window paints nothing.
    bool (*swapchain_owns_surface)() = nullptr;
    // While ready, the presenter's frame is painted instead of the hand-off frame.
    SoftwarePresenter* presenter = nullptr;
    // Draws the client area from a frame the window thread holds on its own, with no lock
    // held: the frame hand-off must never wait for the picture to be scaled.
    void (*compose)(const TextTarget&, const ComposeFrame&,
                    std::string_view) = compose_client_image;
};

class WindowHandlers final : public platform::WindowEvents {
  public:
    WindowHandlers(WindowState& ws, PaintSources sources, int scale)
        : ws_(ws), sources_(sources), scale_(scale) {}

    platform::WindowPlan plan(const platform::WindowGeometry& geometry) override;
    void created(platform::NativeWindow* window, const platform::WindowGeometry& g) override;
    void close_requested() override;
    void focus_changed(bool focused) override;
    void resized(int client_width, int client_height) override;
    void moved() override;
    void wheel(int delta) override;
    void mouse_motion(int dx, int dy) override;
    void mouse_button(u32 button, bool down) override;
    void key(int code, bool down) override;
    void timer(platform::NativeWindow* window) override;
    bool paint(u32* pixels, int width, int height, int pitch) override;
    void ended() override;

  private:
    void clip_cursor_to_client(platform::NativeWindow* window);
    // Copies what is to be painted, under the lock of whoever owns it; false when there is
    // nothing to paint (the swapchain owns the surface).
    bool take_paint_frame();

    WindowState& ws_;
    PaintSources sources_;
    int scale_;
    // The window thread's own copy of the frame being painted, and the status text.
    std::vector<u32> paint_pixels_;
    ComposeFrame paint_frame_;
    std::string paint_status_;
};

// The live output size for a client area: the internal render size fitted into it.
void track_client_size(const DisplayConfig& display, int client_width, int client_height);

} // namespace marlix
