// The CPU presenter: the link of the presentation chain that, on a host without Direct3D 12,
// takes the place of the GPU presenter with the same contract.
//
// It is initialised on a window, takes RGBA8 frames and keeps the latest one, converted to
// 0x00RRGGBB, together with how it is to be placed (aspect, whole-number scale, filter); the
// window paints that frame while the presenter is ready, instead of the frames handed off to
// it directly. Two frames are reported in flight and tearing is never available.
//
// Lifecycle: not ready -> ready (initialise) -> not ready (shutdown). Every operation runs on
// the main thread; `mutex` guards every field for the window thread's paint, which reads
// `ready` and the frame under it.
#pragma once

#include "ge/ge_backend.h"
#include "platform/window.h"
#include "runtime/config/config.h"
#include "runtime/types.h"

#include <mutex>
#include <string>
#include <vector>

namespace marlix {

inline constexpr u32 software_presenter_frames_in_flight = 2;

struct SoftwarePresenterFrame {
    std::vector<u32> pixels; // 0x00RRGGBB, rows top to bottom
    u32 width = 0;
    u32 height = 0;
    bool stretch = false;
    bool integer_scale = false;
    bool bilinear = false;
};

struct SoftwarePresenter {
    std::mutex mutex;
    platform::NativeWindow* window = nullptr;
    bool ready = false;
    bool tearing = false;
    std::string adapter_name;
    SoftwarePresenterFrame frame;
    u64 frames_presented = 0;
};

// The process's presenter, never destroyed (the window thread may paint from it until exit).
SoftwarePresenter& software_presenter();

bool software_presenter_initialize(SoftwarePresenter& p, platform::NativeWindow* window,
                                   std::string& error);
bool software_presenter_present(SoftwarePresenter& p, ByteSpan rgba, u32 width, u32 height,
                                const DisplayConfig& display, bool movie_frame, std::string& error);
// The caller holds `p.mutex`.
void software_presenter_shutdown(SoftwarePresenter& p);

} // namespace marlix
