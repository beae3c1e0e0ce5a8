// The presentation chain: one finished frame, a guest framebuffer or a host RGBA image, on its
// way to the screen. The links are tried in order: the GPU back end's swapchain when it is up;
// the presenter when Rendering.Backend is DirectX12 and DX12GEColor is off (initialised again
// on every frame that finds it not ready, shut down after a failed present); otherwise, and as
// the fall-back of both, the hand-off frame that the window thread paints.
//
// Everything here runs on the main thread. The hand-off frame is converted beforehand and the
// window's mutex is held only while it is swapped in; the repaint request is posted after the
// mutex is released.
#pragma once

#include "ge/ge_backend.h"
#include "host/display_frame.h"
#include "host/window_state.h"
#include "runtime/runtime.h"

#include <string>
#include <vector>

namespace marlix {

// What the chain calls; the process's own links are `default_presentation_links`, tests
// bring fakes.
class PresentationLinks {
  public:
    virtual ~PresentationLinks() = default;
    virtual bool swapchain_up() = 0;
    virtual bool swapchain_present(ByteSpan rgba, u32 width, u32 height, bool movie) = 0;
    virtual bool presenter_selected() = 0;
    // Reads the presenter's ready flag under its mutex.
    virtual bool presenter_ready() = 0;
    virtual bool presenter_initialize(platform::NativeWindow* window, std::string& error) = 0;
    virtual bool presenter_present(ByteSpan rgba, u32 width, u32 height,
                                   const DisplayConfig& display, bool movie,
                                   std::string& error) = 0;
    // Under the presenter's mutex: "dx12 presenter shutdown" to the log when it was ready,
    // then the shutdown.
    virtual void presenter_shutdown() = 0;
    virtual std::vector<u8> decode_rgba32(Runtime& rt, const DisplayFrame& frame) = 0;
    // Fills `words` with the frame's 0x00RRGGBB words, as the window paints them.
    virtual void decode_xrgb32(Runtime& rt, const DisplayFrame& frame, std::vector<u32>& words) = 0;
    virtual void request_repaint(platform::NativeWindow* window) = 0;
};

PresentationLinks& default_presentation_links();

struct Presentation {
    WindowState& window;
    PresentationLinks& links;
    // Starts the window once and returns when it exists (or has failed).
    void (*ensure_window)();
};

void present_framebuffer(const Presentation& p, Runtime& rt, const DisplayFrame& frame);
// `rgba` holds tightly packed rows, R, G, B, A per pixel; bytes beyond the image are ignored.
void present_image(const Presentation& p, ByteSpan rgba, u32 width, u32 height);

} // namespace marlix
