/*
 * Gathers per-frame counters in one shared totals record and turns them into a line of averages
 * once enough frames have been counted. Opening the log zeroes the sums and takes a snapshot of
 * the back end's running counters; each written line reports the growth since that snapshot, then
 * takes a new one and zeroes the sums again. The settings must be loaded before the log is opened,
 * because the header prints them.
 */
#include "profile/glowfield/perf_log.h"

#include "profile/glowfield/settings.h"

#include <sstream>

namespace ombrel {

namespace {

// Unsigned subtraction would wrap to a huge number if a counter had gone back below its snapshot;
// such a case reads as no growth.
u64 growth(u64 now, u64 base) {
    return now > base ? now - base : 0;
}

// Gives the index with the most vertices, the lowest one on a tie, or -1 when no vertices were
// counted.
int busiest_depth_func(const CapturedDrawState& s) {
    int best = -1;
    u64 most = 0;
    for (int i = 0; i < 8; ++i)
        if (s.depth_func_vertices[i] > most) most = s.depth_func_vertices[best = i];
    return best;
}

} // namespace

GlowfieldPerfTotals& glowfield_perf_totals() {
    static GlowfieldPerfTotals totals;
    return totals;
}

// Adds the work counters alone; `frames` and `cpu_ns` are left as they are and have to be advanced
// separately.
void add_frame_counters(const GlowfieldFrameCounters& f) {
    GlowfieldFrameCounters& s = glowfield_perf_totals().sums;
    s.lights_scanned += f.lights_scanned;
    s.lights_in_range += f.lights_in_range;
    s.lights_projected += f.lights_projected;
    s.lights_emitted += f.lights_emitted;
    s.light_vertices += f.light_vertices;
    s.stars_projected += f.stars_projected;
    s.star_vertices += f.star_vertices;
}

void open_glowfield_perf_log(const std::filesystem::path& config_file) {
    const GlowfieldSettings& s = glowfield_settings();
    std::filesystem::path dir = config_file.parent_path();
    if (dir.empty()) dir = std::filesystem::current_path();
    GlowfieldPerfTotals& totals = glowfield_perf_totals();
    totals.frames = totals.cpu_ns = 0;
    totals.sums = {};
    totals.baseline = marlix::vulkan_ge_stats();
    std::ofstream& log = totals.log;
    log.open(dir / "OmbrelGlowfield.log", std::ios::out | std::ios::trunc);
    if (!log) return;
    log << "OmbrelNative Glowfield performance log\n"
        << "renderer=procedural_fallback radius_multiplier=" << s.radius_multiplier
        << " segments=" << s.segments << " far_clip=" << s.far_clip
        << " interval_frames=" << s.log_interval_frames
        << " projection=guest_CSprite_CalcScreenCoors_08AA82D4"
        << " camera=guest_TheCamera_08BC7E30\n";
    log.flush();
}

void write_glowfield_perf_line(u64 vblank, const CapturedDrawState& chosen,
                               u32 display_framebuffer) {
    const GlowfieldSettings& settings = glowfield_settings();
    GlowfieldPerfTotals& t = glowfield_perf_totals();
    // Returning early keeps the sums, so they go on growing until the interval is reached.
    if (!settings.performance_log || !t.log.is_open() || t.frames < settings.log_interval_frames)
        return;
    // The divisor is a double, so the integer sums divide without truncation: 240000000 ns over
    // 120 frames gives 2.0 ms. The 1 avoids a division by zero.
    const double n = static_cast<double>(t.frames == 0 ? 1 : t.frames);
    const marlix::VulkanGeStats now = marlix::vulkan_ge_stats();
    const marlix::VulkanGeStats& base = t.baseline;
    const GlowfieldFrameCounters& s = t.sums;
    // Both framebuffer addresses are masked alike so that they compare directly: 0x04088000 prints
    // as 88000. The switch to hexadecimal stays within this temporary stream.
    std::ostringstream line;
    line << "vblank=" << vblank << " frames=" << t.frames
         << " gfd_cpu_ms_avg=" << static_cast<double>(t.cpu_ns) / 1e6 / n
         << " lights_scanned_avg=" << s.lights_scanned / n
         << " lights_in_range_avg=" << s.lights_in_range / n
         << " lights_projected_avg=" << s.lights_projected / n
         << " lights_emitted_avg=" << s.lights_emitted / n
         << " light_vertices_avg=" << s.light_vertices / n
         << " stars_projected_avg=" << s.stars_projected / n
         << " star_vertices_avg=" << s.star_vertices / n
         << " depth_func=" << busiest_depth_func(chosen) << std::hex << " target=0x"
         << (chosen.snapshot.fb_address & 0x1FFFF0) << " display=0x"
         << (display_framebuffer & 0x1FFFF0) << std::dec
         << " backend_finish_ms_avg=" << growth(now.finish_ns, base.finish_ns) / 1e6 / n
         << " backend_wait_ms_avg=" << growth(now.fence_ns, base.fence_ns) / 1e6 / n
         << " backend_submit_ms_avg=" << growth(now.submit_ns, base.submit_ns) / 1e6 / n
         << " game_vertices_delta=" << growth(now.vertices, base.vertices) << "\n";
    t.log << line.str();
    t.log.flush();
    // The snapshot and the sums restart together; otherwise the next line would mix two different
    // spans of frames.
    t.baseline = now;
    t.frames = 0;
    t.cpu_ns = 0;
    t.sums = {};
}

} // namespace ombrel
