/*
 * Keeps one converted copy of the newest frame in a process-wide presenter and asks the window to
 * repaint from it. Initialising binds the window and must come before presenting, which fails
 * while the presenter is not ready. Both take the mutex themselves, whereas shutdown relies on its
 * caller holding it.
 */
#include "gpu/software_presenter.h"

#include "runtime/log.h"

#include <algorithm>

namespace marlix {

SoftwarePresenter& software_presenter() {
    static auto* presenter = new SoftwarePresenter;
    return *presenter;
}

bool software_presenter_initialize(SoftwarePresenter& p, platform::NativeWindow* window,
                                   std::string& error) {
    std::lock_guard lock(p.mutex);
    // Initialising again on the same window keeps the current frame; a different window goes
    // through a shutdown first.
    if (p.ready && p.window == window) return true;
    if (window == nullptr) {
        error = "DirectX 12 presenter received a null window handle";
        return false;
    }
    // The mutex is already held here and is not recursive, so shutdown must not lock it again.
    software_presenter_shutdown(p);
    p.window = window;
    p.adapter_name = "software blit";
    p.tearing = false;
    int width = 0, height = 0;
    platform::window_client_size(window, width, height);
    p.ready = true;
    log_line("dx12 presenter initialized adapter=" + p.adapter_name +
             " frames_in_flight=" + std::to_string(software_presenter_frames_in_flight) +
             " tearing=0 size=" + std::to_string(std::max(width, 1)) + "x" +
             std::to_string(std::max(height, 1)));
    return true;
}

bool software_presenter_present(SoftwarePresenter& p, ByteSpan rgba, u32 width, u32 height,
                                const DisplayConfig& display, bool movie_frame,
                                std::string& error) {
    platform::NativeWindow* window = nullptr;
    {
        std::lock_guard lock(p.mutex);
        if (!p.ready || width == 0 || height == 0) {
            error = "DirectX 12 presenter is not initialized";
            return false;
        }
        const u64 count = static_cast<u64>(width) * height;
        // The frame may be longer than needed; only the first width * height pixels are read.
        if (rgba.data == nullptr || rgba.size / 4 < count) {
            error = "DirectX 12 presenter received a short RGBA frame";
            return false;
        }
        SoftwarePresenterFrame& f = p.frame;
        f.pixels.resize(count);
        for (u64 i = 0; i < count; ++i) {
            const u8* px = rgba.data + i * 4;
            // Bytes 0x11, 0x22, 0x33 become 0x00112233; the alpha byte is dropped.
            f.pixels[i] = (u32(px[0]) << 16) | (u32(px[1]) << 8) | px[2];
        }
        f.width = width;
        f.height = height;
        f.stretch = display.aspect_ratio == AspectMode::Stretch && !movie_frame;
        f.integer_scale = display.integer_scale;
        f.bilinear = display.upscale_filter == UpscaleFilter::Bilinear;
        ++p.frames_presented;
        window = p.window;
    }
    // Posted after the lock is released, so a paint it triggers need not wait for this thread.
    platform::post_window_repaint(window);
    return true;
}

void software_presenter_shutdown(SoftwarePresenter& p) {
    p.window = nullptr;
    p.ready = false;
    p.tearing = false;
    p.adapter_name.clear();
    p.frame = {};
}

} // namespace marlix
