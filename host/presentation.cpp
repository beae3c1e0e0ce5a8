/*
 * Takes a finished guest frame or host image to the screen through the calls in PresentationLinks,
 * whose default set wraps the GPU swapchain, the software presenter, the framebuffer decoders and
 * the window's repaint request. Both entry points make sure of the window and then stop at the
 * first stage that accepts the frame. A stage that returns false passes the frame on, while a
 * decode that throws drops it and leaves the earlier picture in place. The last stage fills a
 * spare buffer and swaps it with WindowState::pixels, from which the window thread copies it when
 * it paints.
 */
#include "host/presentation.h"

#include "gpu/software_presenter.h"
#include "host/framebuffer_decode.h"
#include "host/gpu_surface.h"
#include "runtime/log.h"

#include <cstdio>
#include <exception>

namespace marlix {

namespace {

class DefaultLinks final : public PresentationLinks {
  public:
    bool swapchain_up() override { return gpu_swapchain_up(); }
    bool swapchain_present(ByteSpan rgba, u32 width, u32 height, bool movie) override {
        return vulkan_ge_present_software_frame(rgba, width, height, movie);
    }
    bool presenter_selected() override {
        const RenderingConfig& r = config().rendering;
        return r.backend == RenderingBackend::DirectX12 && !r.dx12_ge_color;
    }
    bool presenter_ready() override {
        SoftwarePresenter& p = software_presenter();
        std::lock_guard lock(p.mutex);
        return p.ready;
    }
    bool presenter_initialize(platform::NativeWindow* window, std::string& error) override {
        return software_presenter_initialize(software_presenter(), window, error);
    }
    bool presenter_present(ByteSpan rgba, u32 width, u32 height, const DisplayConfig& display,
                           bool movie, std::string& error) override {
        return software_presenter_present(software_presenter(), rgba, width, height, display, movie,
                                          error);
    }
    void presenter_shutdown() override {
        SoftwarePresenter& p = software_presenter();
        std::lock_guard lock(p.mutex);
        if (p.ready) log_line("dx12 presenter shutdown");
        software_presenter_shutdown(p);
    }
    std::vector<u8> decode_rgba32(Runtime& rt, const DisplayFrame& frame) override {
        return decode_framebuffer_rgba32(rt, frame);
    }
    void decode_xrgb32(Runtime& rt, const DisplayFrame& frame, std::vector<u32>& words) override {
        decode_framebuffer_xrgb32(rt, frame, words);
    }
    void request_repaint(platform::NativeWindow* window) override {
        platform::post_window_repaint(window);
    }
};

// The span only borrows the bytes, so the vector must outlive each use of it.
ByteSpan span_of(const std::vector<u8>& bytes) {
    return {bytes.data(), bytes.size()};
}

// The main thread's spare buffer: the frame before last, reused for the next one.
std::vector<u32>& staged_words() {
    // One buffer per thread, so it can be filled without a lock. After swap_in() it holds the
    // words that were in ws.pixels, so its size and content are stale and must be set anew for
    // each frame.
    thread_local std::vector<u32> staged;
    return staged;
}

// Swaps the staged words in as the hand-off frame: the window's mutex is held for the swap only.
void swap_in(const Presentation& p, platform::NativeWindow* window, u32 width, u32 height) {
    WindowState& ws = p.window;
    {
        std::lock_guard lock(ws.mutex);
        // Size and words change under one lock because take_paint_frame() checks the number of
        // words against width times height. The swap trades storage and copies no pixels.
        ws.frame_width = width;
        ws.frame_height = height;
        ws.pixels.swap(staged_words());
    }
    p.links.request_repaint(window);
}

// Converts the frame, one word per pixel from `word_of(i)`, and hands it off.
template <class WordOf>
void hand_off(const Presentation& p, platform::NativeWindow* window, u32 width, u32 height,
              WordOf word_of) {
    std::vector<u32>& staged = staged_words();
    // Widened before multiplying, since the product of two u32 values may not fit in 32 bits.
    const u64 count = static_cast<u64>(width) * height;
    staged.resize(count);
    for (u64 i = 0; i < count; ++i) staged[i] = word_of(i);
    swap_in(p, window, width, height);
}

// Brings the presenter up when it is not; false when the frame must go on down the chain.
bool presenter_up(const Presentation& p, platform::NativeWindow* window) {
    PresentationLinks& links = p.links;
    if (!links.presenter_ready()) {
        std::string error;
        if (!links.presenter_initialize(window, error)) {
            log_status("dx12 initialize", error);
            std::fprintf(stderr, "[dx12] initialize failed: %s\n", error.c_str());
        }
    }
    // The flag is read again, so a failed initialize gives false here and the frame goes on to the
    // hand-off.
    return links.presenter_ready();
}

// A failed present shuts the presenter down, so the next frame creates it again.
bool presenter_took(const Presentation& p, ByteSpan rgba, u32 width, u32 height) {
    std::string error;
    const bool movie = p.window.movie_frame.load();
    if (p.links.presenter_present(rgba, width, height, p.window.display, movie, error)) return true;
    log_status("dx12 present", error);
    std::fprintf(stderr, "[dx12] present failed: %s\n", error.c_str());
    p.links.presenter_shutdown();
    return false;
}

// The guest framebuffer decoded straight into the staged words and handed off.
void hand_off_framebuffer(const Presentation& p, Runtime& rt, const DisplayFrame& frame,
                          platform::NativeWindow* window) {
    std::vector<u32>& staged = staged_words();
    // A decode that throws may leave the staged words half written. They are not swapped in, so
    // the window keeps the last good frame.
    try {
        p.links.decode_xrgb32(rt, frame, staged);
    } catch (const std::exception&) {
        return;
    }
    // A short buffer must not be swapped in: take_paint_frame() would find fewer words than the
    // size calls for and show the status text instead of a picture.
    if (staged.size() < static_cast<u64>(frame.width) * frame.height) return;
    swap_in(p, window, frame.width, frame.height);
}

} // namespace

PresentationLinks& default_presentation_links() {
    static DefaultLinks links;
    return links;
}

// The window is ensured before the frame is checked, so even an empty frame starts it. A frame
// refused by both the swapchain and the presenter is decoded three times: twice to RGBA, since
// each branch owns its bytes, and once to window words.
void present_framebuffer(const Presentation& p, Runtime& rt, const DisplayFrame& frame) {
    p.ensure_window();
    if (frame.address == 0 || frame.width == 0 || frame.height == 0 || frame.stride == 0) return;
    platform::NativeWindow* window = p.window.hwnd.load();
    // The handle is null when the window could not be created or has ended; the frame is then
    // dropped.
    if (window == nullptr) return;
    PresentationLinks& links = p.links;
    if (links.swapchain_up()) {
        try {
            const std::vector<u8> rgba = links.decode_rgba32(rt, frame);
            if (links.swapchain_present(span_of(rgba), frame.width, frame.height,
                                        p.window.movie_frame.load()))
                return;
        } catch (const std::exception&) {
            // A failed decode ends the frame here, as the later stages would have to decode the
            // same framebuffer. Only a false from the swapchain lets it go on.
            return;
        }
    }
    if (links.presenter_selected() && presenter_up(p, window)) {
        try {
            const std::vector<u8> rgba = links.decode_rgba32(rt, frame);
            if (presenter_took(p, span_of(rgba), frame.width, frame.height)) return;
        } catch (const std::exception& error) {
            log_status("dx12 framebuffer decode", error.what());
            std::fprintf(stderr, "[dx12] framebuffer decode failed: %s\n", error.what());
            return;
        }
    }
    hand_off_framebuffer(p, rt, frame, window);
}

// Unlike present_framebuffer(), this checks the image before ensuring the window, so a bad image
// does not start one. The caller's bytes serve each stage in turn without a decode.
void present_image(const Presentation& p, ByteSpan rgba, u32 width, u32 height) {
    const u64 count = static_cast<u64>(width) * height;
    // The size is divided rather than the count multiplied by 4, which could overflow for huge
    // dimensions. A 480x272 image has 130560 pixels and so needs at least 522240 bytes.
    if (width == 0 || height == 0 || rgba.data == nullptr || rgba.size / 4 < count) return;
    p.ensure_window();
    platform::NativeWindow* window = p.window.hwnd.load();
    if (window == nullptr) return;
    PresentationLinks& links = p.links;
    if (links.swapchain_up() &&
        links.swapchain_present(rgba, width, height, p.window.movie_frame.load()))
        return;
    if (links.presenter_selected() && presenter_up(p, window) &&
        presenter_took(p, rgba, width, height))
        return;
    // Capturing the bare pointer is enough, because hand_off() converts every pixel before it
    // returns.
    const u8* b = rgba.data;
    hand_off(p, window, width, height, [b](u64 i) {
        // Swaps red and blue and drops alpha: bytes 11 22 33 FF (hex) give w = 0x332211 and the
        // result 0x00112233.
        const u32 w = u32(b[4 * i]) | (u32(b[4 * i + 1]) << 8) | (u32(b[4 * i + 2]) << 16);
        return ((w & 0xFF) << 16) | (w & 0xFF00) | ((w >> 16) & 0xFF);
    });
}

} // namespace marlix
