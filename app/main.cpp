// OmbrelNative: start-up in one fixed order, the run, and the exit status.
//
// Exit statuses: 4 after a run that stopped with a reason (0 if the reason were empty), 3 when
// the build links no generated code, 1 when an exception reaches here (or the processor check
// failed before `main`).
#include "app/banner.h"
#include "app/run_report.h"
#include "app/startup_values.h"
#include "ge/ge_async.h"
#include "generated/registration.h"
#include "gpu/vulkan/present/window_owner.h"
#include "gpu/vulkan/replacement/replacement_result.h"
#include "gpu/vulkan/texture_cache.h"
#include "gpu/vulkan/vulkan_ge_backend.h"
#include "gpu/vulkan_ge.h"
#include "hle/io/dispatch_status.h"
#include "hle/io/io_state.h"
#include "hle/io/post_dispatch_observer.h"
#include "hle/kernel/thread_manager.h"
#include "hle/profile/install_profile.h"
#include "host/display.h"
#include "host/display_size.h"
#include "host/gpu_surface.h"
#include "platform/stop_request.h"
#include "profile/profile.h"
#include "profile/texture_pack/texture_pack.h"
#include "runtime/config/config.h"
#include "runtime/format.h"
#include "runtime/loader/elf_loader.h"
#include "runtime/log.h"
#include "runtime/process/crash_filter.h"
#include "runtime/process/launch_paths.h"

#include <cstdio>
#include <exception>

namespace marlix {

namespace {

constexpr u64 dispatch_status_every = 4'000'000;

void log_bootstrap(const LaunchPaths& paths, const RuntimeConfig& settings) {
    log_line("bootstrap executable=" + quoted_text(paths.executable.string()));
    log_line("bootstrap root=" + quoted_text(paths.root.string()));
    log_line(std::string("rendering backend=") +
             (settings.rendering.backend == RenderingBackend::Software    ? "Software"
              : settings.rendering.backend == RenderingBackend::DirectX12 ? "DirectX 12"
                                                                          : "Unknown"));
}

// The GE back end sits below the window and the profile, so start-up hands it what it reaches
// up to: the output size, and the texture pack's settings and requests. The window asks back
// whether the back end's swapchain owns it.
void connect_ge_backend() {
    set_vulkan_output_size_source([] { return host_output_size(config().display); });
    set_gpu_swapchain_query(vulkan_window_owned);
    set_texture_pack_configurator([](const TexturePackSettings& s) {
        ombrel::configure_texture_pack({s.folder, s.replacement, s.dump_originals, s.upscale,
                                        static_cast<int>(s.upscale_scale), s.upscale_sharpen});
    });
    set_texture_request_sink(
        [](u64 key, std::span<const u8> texels, u32 width, u32 height, u32 usage) {
            ombrel::submit_texture(key, texels, width, height, usage);
        });
    set_replacement_result_source([](ReplacementResult& out) {
        std::vector<ombrel::TextureResult> taken;
        ombrel::take_texture_results(taken);
        if (taken.empty()) return false;
        ombrel::TextureResult& r = taken.front();
        out = {r.tag,   r.source_hash, r.source_width, r.source_height,
               r.width, r.height,      r.scale,        std::move(r.rgba)};
        return true;
    });
}

VulkanGeStats start_ge_backend() {
    std::string status;
    connect_ge_backend();
    if (!vulkan_ge_initialize(status)) throw Error(status);
    VulkanGeStats stats;
    copy_vulkan_ge_stats(stats, vulkan_ge_state());
    log_line(std::string("ge backend requested=") + backend_code_name(stats.requested_backend) +
             " active=" + backend_code_name(stats.active_backend));
    log_line("ge backend status=" + stats.status);
    return stats;
}

void set_entry_registers(Runtime& rt, const ElfImage& image) {
    const auto info = image.read_module_info(rt);
    if (!info) throw Error("PSP module info not found after relocation");
    rt.context.gpr[reg_gp] = info->gp;
    rt.context.gpr[reg_ra] = 0;
    rt.context.gpr[reg_a0] = 0;
    rt.context.gpr[reg_a1] = 0;
}

// Guest time advances with execution: every tick period of dispatches adds a quarter of that
// many microseconds, unless the period is 0.
void set_scheduler_clock() {
    const u64 period = read_count_or_default("MARLIX_TIME_TICK_DISPATCHES", 256);
    const u64 guard = read_count_or_default("MARLIX_FROZEN_CLOCK_GUARD_DISPATCHES", 5'000'000);
    tick_period = period;
    tick_us = std::max<u64>(1, period / 4);
    frozen_clock_guard_dispatches = guard;
    frozen_guard_count = 0;
    frozen_guard_vblank = vblank_count;
    tick_hook = period != 0 ? timer_preempt : nullptr;
    // The frozen-clock guard depends on the period just written.
    update_post_dispatch_hook();
    std::fprintf(stderr,
                 "[scheduler-clock] dispatch_interval=%llu tick_us=%llu frozen_guard=%llu\n",
                 static_cast<unsigned long long>(period),
                 static_cast<unsigned long long>(period != 0 ? tick_us : 0),
                 static_cast<unsigned long long>(period != 0 ? 0 : guard));
    if (period == 0)
        std::fprintf(stderr,
                     "[scheduler-clock] warning: execution-driven PSP time is disabled; use "
                     "this only for isolated ordering diagnostics, not a full "
                     "frontend/world run.\n");
}

int start_and_run(int argc, char** argv) {
    const std::filesystem::path program_directory = executable_directory();
    const LaunchPaths paths = resolve_launch_paths(argc, argv, program_directory);
    load_config(program_directory);
    const RuntimeConfig& settings = config();
    open_log(settings);
    log_bootstrap(paths, settings);
    check_game_root_complete(paths.root);

    const ElfImage image = load_executable(paths.executable);
    Runtime rt;
    const GeAsyncWorkerScope ge_worker;
    set_game_root(rt, paths.root);
    image.load_segments(rt);
    const RelocationStats relocations = image.apply_relocations(rt);
    const u64 end = image_end(image);

    const std::size_t before = rt.functions.size();
    register_generated_code(rt);
    const std::size_t generated = rt.functions.size() - before;
    // The game profile patches fixed addresses of the game's own release only.
    const bool game_profile = generated_for_game_release();
    if (game_profile) {
        ombrel::install_glowfield(rt, settings.config_path);
        ombrel::install_draw_distance(rt, settings.config_path);
    }
    ombrel::install_profile(rt, heap_start_after(end),
                            game_profile ? ombrel::GameProfile::on : ombrel::GameProfile::off);
    const VulkanGeStats backend = start_ge_backend();

    print_banner({paths, image, relocations, rt.functions.size(), backend, settings, game_profile});
    for (const std::string& warning : settings.warnings)
        std::fprintf(stderr, "OmbrelNative.ini warning: %s\n", warning.c_str());
    // The profile always registers its native return functions, so only what the generated
    // registration added tells whether any translated code is linked.
    if (generated == 0) {
        std::printf("No generated Ombrel functions are linked yet. Run marlixc after exporting "
                    "functions.csv from Ghidra.\n");
        return 3;
    }

    set_entry_registers(rt, image);
    const u64 cap = read_dispatch_cap();
    // From here Ctrl+C and a termination request end the run through its normal shutdown.
    platform::install_stop_request_handler();
    std::printf("Dispatch cap: %llu\n", static_cast<unsigned long long>(cap));
    std::fflush(stdout);
    start_display();
    if (window_enabled()) {
        window_status_sink = set_window_status;
        dispatch_status_callback = dispatch_status_report;
        dispatch_status_period = dispatch_status_every;
    }
    set_scheduler_clock();
    return run_and_report(rt, image, cap);
}

} // namespace

} // namespace marlix

int main(int argc, char** argv) {
    marlix::install_crash_filter();
    try {
        return marlix::start_and_run(argc, argv);
    } catch (const std::exception& error) {
        std::fflush(stdout);
        std::fprintf(stderr, "OmbrelNative error: %s\n", error.what());
        return 1;
    }
}
