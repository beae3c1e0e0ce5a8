/*
 * Connects the glow effect to the runtime. Settings are read first, because they decide which
 * tables and guest function replacements follow, and the draw observers are hooked up last, once
 * those are ready. The observers only adapt the GE's arguments to the capture code, and the two
 * replacements look up the height limit in the settings at each call.
 */
#include "profile/glowfield/install.h"

#include "ge/prim/draw_observers.h"
#include "platform/environment.h"
#include "profile/draw_distance.h"
#include "profile/glowfield/capture.h"
#include "profile/glowfield/frame_pass.h"
#include "profile/glowfield/light_table.h"
#include "profile/glowfield/perf_log.h"
#include "profile/glowfield/settings.h"
#include "profile/glowfield/star_field.h"
#include "runtime/registry.h"

#include <bit>
#include <cstdio>

namespace ombrel {

namespace {

bool count_draw(const DrawStateSnapshot& snapshot, u32 vertex_count, u64 camera_generation) {
    return glowfield_count_draw(snapshot, vertex_count, camera_generation);
}

void capture_draw(const marlix::LightCaptureCamera& camera, const DrawStateSnapshot& snapshot,
                  u32 vertex_count, u64 camera_generation) {
    // Initialised by position, so the order must follow the members of CameraViewport; camera.one
    // lands in render_scale.
    const CameraViewport viewport{camera.scale[0],  camera.scale[1],  camera.scale[2],
                                  camera.centre[0], camera.centre[1], camera.centre[2],
                                  camera.offset_x,  camera.offset_y,  camera.one};
    glowfield_capture_draw(camera.view, camera.projection, viewport, snapshot, vertex_count,
                           camera_generation);
}

} // namespace

void install_glowfield(Runtime& rt, const std::filesystem::path& config_file) {
    set_capture_runtime(&rt);
    GlowfieldSettings& s = glowfield_settings();
    s = parse_glowfield_settings(config_file);
    reset_capture();
    // Without this, a new install whose first vblank number equals the last one drawn would skip
    // that frame.
    forget_last_vblank();
    // Comes before the enabled test, so this call is made even when the glow is disabled.
    install_draw_distance(rt, config_file);
    if (!s.enabled) {
        std::fprintf(stderr, "[Glowfield] disabled\n");
        return;
    }
    if (s.performance_log) {
        marlix::platform::set_environment("MARLIX_GPU_TIMING_DIAG", "1");
        open_glowfield_perf_log(config_file);
    }
    build_star_field();
    if (s.lod_lights) load_light_table(config_file);
    if (s.heli_height) {
        marlix::register_function(rt, heli_height_1_pc, ombrel_gfd_heli_height_1,
                                  "ombrel_gfd_heli_height_1");
        marlix::register_function(rt, heli_height_2_pc, ombrel_gfd_heli_height_2,
                                  "ombrel_gfd_heli_height_2");
    }
    // The GE offers its scene draws from here on; no display list runs yet.
    marlix::draw_observers().light_count_draw = count_draw;
    marlix::draw_observers().light_capture_draw = capture_draw;
    std::fprintf(stderr,
                 "[Glowfield] enabled: lod=%d lights=%zu traffic=%d blink=%d stars=%d heli=%d\n",
                 s.lod_lights ? 1 : 0, lod_light_table().size(), s.traffic_lights ? 1 : 0,
                 s.blinking_lights ? 1 : 0, s.stars ? 1 : 0, s.heli_height ? 1 : 0);
}

void ombrel_gfd_heli_height_1(Runtime&, AllegrexContext& ctx) {
    const float h = glowfield_settings().heli_max_height;
    // Passes on the float's bits unchanged, not a rounded integer.
    ctx.gpr[marlix::reg_a0] = std::bit_cast<u32>(h);
    ctx.fpr[14] = h;
    // Below the limit f13 is subtracted from f12, otherwise it is added: with a limit of 800 and
    // f13 at 20, an f12 of 500 gives 480 and one of 900 gives 920.
    ctx.fpr[0] = h > ctx.fpr[12] ? ctx.fpr[12] - ctx.fpr[13] : ctx.fpr[12] + ctx.fpr[13];
    // Returns to the guest caller, which a replacement has to do for itself.
    ctx.pc = ctx.gpr[marlix::reg_ra];
}

void ombrel_gfd_heli_height_2(Runtime&, AllegrexContext& ctx) {
    const float h = glowfield_settings().heli_max_height;
    ctx.gpr[marlix::reg_a0] = std::bit_cast<u32>(h);
    ctx.fpr[13] = h;
    // Gives -1 below the limit and otherwise the excess: with a limit of 800, an f12 of 850 gives
    // 50 and one of 800 gives 0.
    ctx.fpr[0] = h > ctx.fpr[12] ? -1.0f : ctx.fpr[12] - h;
    ctx.pc = ctx.gpr[marlix::reg_ra];
}

} // namespace ombrel
