// The performance log "OmbrelGlowfield.log": one line of averages per `log_interval_frames`
// processed frames, with the back end's timing growth over the same frames.
#pragma once

#include "gpu/vulkan_ge.h"
#include "profile/glowfield/capture.h"

#include <filesystem>
#include <fstream>

namespace ombrel {

struct GlowfieldFrameCounters {
    u64 lights_scanned = 0;
    u64 lights_in_range = 0;
    u64 lights_projected = 0;
    u64 lights_emitted = 0;
    u64 light_vertices = 0;
    u64 stars_projected = 0;
    u64 star_vertices = 0;
};

struct GlowfieldPerfTotals {
    u64 frames = 0;
    u64 cpu_ns = 0;
    GlowfieldFrameCounters sums;
    marlix::VulkanGeStats baseline;
    std::ofstream log;
};

GlowfieldPerfTotals& glowfield_perf_totals();
void add_frame_counters(const GlowfieldFrameCounters& frame);

// Starts the accumulators, opens the log beside the settings file and writes its header;
// silent when the file cannot be opened.
void open_glowfield_perf_log(const std::filesystem::path& config_file);
void write_glowfield_perf_line(u64 vblank, const CapturedDrawState& chosen,
                               u32 display_framebuffer);

} // namespace ombrel
