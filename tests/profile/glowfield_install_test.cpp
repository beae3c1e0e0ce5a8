// Glowfield's start-up step and the helicopter-height hooks.
#include "profile/draw_distance.h"
#include "profile/glowfield/install.h"
#include "profile/glowfield/light_table.h"
#include "profile/glowfield/settings.h"
#include "runtime/registry.h"
#include "tests/profile/guest_call.h"
#include "tests/support/temp_directory.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace marlix {
namespace {

// Runs Glowfield's start-up step on a settings file written to a temporary folder, then checks its
// effects in stderr text, the runtime's function registry, the process environment and a log file.
// The helper below captures stderr around the install call, so a test can compare the printed
// lines directly. Every test has its own runtime, but the settings, the light table and the
// environment variable outlive it. The two tests that change Glowfield's settings therefore put
// them back as their last step.
std::string install(Runtime& rt, const test::TempDirectory& dir, const std::string& ini) {
    testing::internal::CaptureStderr();
    ombrel::install_glowfield(rt, dir.write("OmbrelNative.ini", ini));
    return testing::internal::GetCapturedStderr();
}

TEST(GlowfieldInstall, DisabledStillInstallsTheDrawDistance) {
    test::HookCall h;
    test::TempDirectory dir;
    EXPECT_EQ(install(h.rt(), dir, "[drawdistance]\nenabled=1\n"),
              "[draw-distance] hooks vivos=0 mortos=0\n"
              "[draw-distance] enabled world=1 vehicles=1 npcs=1 lod=1\n"
              "[Glowfield] disabled\n");
    EXPECT_TRUE(ombrel::draw_distance_settings().enabled);
    EXPECT_EQ(lookup_function(h.rt(), ombrel::heli_height_1_pc), nullptr);
}

TEST(GlowfieldInstall, EnabledRegistersHooksAndOpensTheLog) {
    test::HookCall h;
    test::TempDirectory dir;
    // Must be written before the install call, which loads the table from this folder; its two
    // rows are the "2 LOD lights" expected below.
    dir.write("lodl.c",
              "aLodLights[] = {\n{1,2,3,1,5,0,1,1,1,1,0,0},\n{4,5,6,1,5,0,1,1,1,1,0,0},\n};\n");
    const std::string log =
        install(h.rt(), dir,
                "[glowfield]\nenabled=1\nperformancelog=1\n[lodlights]\nsegments=8\n"
                "radiusmultiplier=0.75\n[blinkinglights]\nenabled=0\n");
    EXPECT_NE(log.find("[draw-distance] disabled\n[Glowfield] loaded 2 LOD lights from "),
              std::string::npos);
    EXPECT_NE(log.find("[Glowfield] enabled: lod=1 lights=2 traffic=1 blink=0 stars=1 heli=1\n"),
              std::string::npos);
    // Registered although no translated function is at either address.
    EXPECT_EQ(lookup_function(h.rt(), ombrel::heli_height_1_pc), &ombrel::ombrel_gfd_heli_height_1);
    EXPECT_EQ(lookup_function(h.rt(), ombrel::heli_height_2_pc), &ombrel::ombrel_gfd_heli_height_2);
    EXPECT_EQ(h.rt().functions.at(ombrel::heli_height_2_pc).name, "ombrel_gfd_heli_height_2");
    // The install sets this for the whole process, so it is unset at the end to keep it from later
    // tests.
    EXPECT_STREQ(std::getenv("MARLIX_GPU_TIMING_DIAG"), "1");
    EXPECT_EQ(test::read_file(dir.path() / "OmbrelGlowfield.log"),
              "OmbrelNative Glowfield performance log\n"
              "renderer=procedural_fallback radius_multiplier=0.75 segments=8 far_clip=500 "
              "interval_frames=120 projection=guest_CSprite_CalcScreenCoors_08AA82D4 "
              "camera=guest_TheCamera_08BC7E30\n");
    unsetenv("MARLIX_GPU_TIMING_DIAG");
    ombrel::glowfield_settings() = {};
    ombrel::lod_light_table().clear();
}

TEST(GlowfieldInstall, HelicopterHeightHooks) {
    // 800.0f has the bit pattern 0x44480000, which the first hook is expected to leave in a0 as
    // well as in f14.
    ombrel::glowfield_settings().heli_max_height = 800.0f;
    struct Case {
        float f12;
        float hook1_f0;
        float hook2_f0;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    test::HookCall h;
    // With f13 = 5 and a limit of 800, 900 expects 905 and then 900 - 800 = 100. 700 expects 695
    // and then a plain -1, not the difference of -100.
    for (const Case& c : {Case{900, 900 + 5, 100}, Case{700, 700 - 5, -1}, Case{nan, nan, nan}}) {
        AllegrexContext ctx{};
        ctx.gpr[reg_ra] = 0x08801000;
        ctx.fpr[12] = c.f12;
        ctx.fpr[13] = 5;
        ombrel::ombrel_gfd_heli_height_1(h.rt(), ctx);
        EXPECT_EQ(ctx.gpr[reg_a0], 0x44480000u);
        EXPECT_EQ(ctx.fpr[14], 800.0f);
        EXPECT_EQ(ctx.pc, 0x08801000u);
        // NaN compares unequal even to itself, so EXPECT_EQ would fail on a correct result.
        if (std::isnan(c.f12))
            EXPECT_TRUE(std::isnan(ctx.fpr[0]));
        else
            EXPECT_EQ(ctx.fpr[0], c.hook1_f0) << c.f12;
        // Set again so that the 800 checked in f13 can only come from the second hook.
        ctx.fpr[13] = 5;
        ombrel::ombrel_gfd_heli_height_2(h.rt(), ctx);
        EXPECT_EQ(ctx.fpr[13], 800.0f);
        if (std::isnan(c.f12))
            EXPECT_TRUE(std::isnan(ctx.fpr[0]));
        else
            EXPECT_EQ(ctx.fpr[0], c.hook2_f0) << c.f12;
    }
    ombrel::glowfield_settings() = {};
}

} // namespace
} // namespace marlix
