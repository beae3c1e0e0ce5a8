/*
 * Runs the guest program until it stops, then reports on the run and takes the host services down.
 * The reports come first because they read counters and back-end statistics that belong to the
 * services being closed. The stop reason, the Vulkan counters and their status go to stdout, while
 * the diagnostics printed here go to stderr, with flushes between them to keep the order readable.
 * The stop reason left in the runtime also decides the exit status.
 */
#include "app/run_report.h"

#include "diag/census.h"
#include "ge/ge_async.h"
#include "gpu/vulkan_ge.h"
#include "hle/io/io_state.h"
#include "host/audio/audio_host.h"
#include "host/display.h"
#include "profile/profile.h"
#include "profile/texture_pack/texture_pack.h"
#include "runtime/config/environment.h"
#include "runtime/dispatch/dispatch.h"
#include "runtime/dispatch/dispatch_diagnostics.h"
#include "runtime/imports/hle_names.h"

#include <cstdio>
#include <sstream>

namespace marlix {

namespace {

// Progress lines of the shutdown, for finding where an exit hangs.
struct ShutdownTrace {
    // Looked up once, when the trace is created after the run has returned; the variable's
    // presence is enough, whatever its value.
    bool on = env_present("MARLIX_SHUTDOWN_DIAG");
    void mark(const char* step) const {
        if (on) std::fprintf(stderr, "[shutdown] %s\n", step);
    }
};

void print_disc_read_summary() {
    const DiscReadCounters& s = disc_read_counters();
    const u64 total = s.from_files + s.zero_filled;
    // With no bytes counted there is nothing to report, and the percentage below would divide by
    // zero.
    if (total == 0) return;
    std::ostringstream percent;
    // 300 bytes from files and 100 zero-filled give 25. Converting to double first keeps the
    // fraction that integer division would drop.
    percent << static_cast<double>(s.zero_filled) * 100.0 / static_cast<double>(total);
    std::fprintf(stderr,
                 "[disc-read-summary] from_files=%llu zero_filled=%llu zero_fill_events=%llu "
                 "short_reads=%llu open_failures=%llu zero_percent=%s\n",
                 static_cast<unsigned long long>(s.from_files),
                 static_cast<unsigned long long>(s.zero_filled),
                 static_cast<unsigned long long>(s.zero_fill_events),
                 static_cast<unsigned long long>(s.short_reads),
                 static_cast<unsigned long long>(s.open_failures), percent.str().c_str());
}

void print_vulkan_report(const VulkanGeStats& s) {
    const std::pair<const char*, u64> counters[] = {
        {"GE Vulkan: frames=", s.game_frames},
        {" draws=", s.game_draws},
        {" triangles=", s.game_triangles},
        {" vertices=", s.game_vertices},
        {" captured=", s.captured},
        {" pipelines=", s.pipelines},
        {" textures=", s.textures},
        {" textured_draws=", s.textured_game_draws},
        {" textured_pending=", s.unbound_textured_draws},
        {" rejected=", s.rejected},
        {" off_target=", s.off_target},
        {" tex_uploads=", s.decoded_textures},
        {" tex_rejected=", s.rejected_texture_decodes},
        {" overflows=", s.overflows},
        {" readback_bytes=", s.readback_bytes},
    };
    std::string line;
    // Labels after the first carry their own leading space, so the pieces join into one line such
    // as "GE Vulkan: frames=60 draws=1200", in table order.
    for (const auto& [label, value] : counters) line += label + std::to_string(value);
    std::printf("%s\nGE Vulkan status: %s\n", line.c_str(), s.status.c_str());
}

} // namespace

int run_and_report(Runtime& rt, const ElfImage& image, u64 dispatch_cap) {
    run(rt, image.entry_address(), dispatch_cap);
    const ShutdownTrace trace;
    trace.mark("runtime-run-returned");
    std::printf("Runtime stopped: %s\n", rt.stop_reason.c_str());
    // Puts the stop line out before the stderr diagnostics that follow.
    std::fflush(stdout);
    for (const auto& [pc, hits] : counted_pc_hits())
        std::fprintf(stderr, "[count-pc] pc=%s hits=%llu\n", hex32(pc).c_str(),
                     static_cast<unsigned long long>(hits));
    trace.mark("counted-pcs-reported");
    report_hle_histogram(rt);
    trace.mark("hle-histogram-reported");
    print_disc_read_summary();
    print_shutdown_census();
    trace.mark("disc-stats-reported");
    // A copy taken while the back end is still up, so the report below does not read its live
    // state.
    VulkanGeStats stats;
    copy_vulkan_ge_stats(stats, vulkan_ge_state());
    trace.mark("gpu-report-copied");
    if (stats.requested_backend == 2) print_vulkan_report(stats);
    std::fflush(stdout);

    trace.mark("before-display-shutdown");
    // Nothing may draw while the back ends and the display shut down.
    stop_ge_async_worker();
    audio_host_shutdown();
    stop_display();
    trace.mark("after-display-shutdown");
    // Start-up connected the back end to the texture pack for both requests and results. The pack
    // closes first, after the GE worker has stopped, and the back end last.
    ombrel::shutdown_texture_pack();
    vulkan_ge_shutdown(vulkan_ge_state());
    trace.mark("after-gpu-shutdown");
    return rt.stop_reason.empty() ? 0 : 4;
}

} // namespace marlix
