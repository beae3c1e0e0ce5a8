// The key rules of the main file: one row per kind of rule, each with the file text, the
// warnings it must give and what the record must then hold.
#include "runtime/config/config.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace marlix {
namespace {

// Runs small settings texts through parse_config_text and compares the resulting record with what
// is expected. A table row carries its text, the complete list of messages in line order and a
// predicate over the record. parsed() gives each row a record of its own, so rows cannot influence
// one another, and a refused value shows up as the default or as the last accepted value. One loop
// walks the table, and a second test pins a selection of defaults on a record that no text has
// touched.
struct RuleCase {
    const char* name;
    std::string text;
    // Compared as a whole list, so an extra, missing or reordered message fails the row. An empty
    // list therefore demands silence.
    std::vector<std::string> warnings;
    // Returns a single bool, so a failure names the row but not the field that differed. The
    // "unknown keys" row returns true because only its messages matter.
    std::function<bool(const RuntimeConfig&)> holds;
};

// Parses on top of a fresh default record, which keeps the effect of a refusal visible: Width =
// 16385 leaves the default 480 in place.
RuntimeConfig parsed(std::string_view text) {
    RuntimeConfig c;
    parse_config_text(c, text);
    return c;
}

const std::vector<RuleCase>& rule_cases() {
    // Built on the first call and kept for the life of the process, so the returned reference
    // stays valid while the test loops over it.
    static const std::vector<RuleCase> cases = {
        {"bool words",
         "[Display]\nEnabled = NO\nShowFPS = On\nfpscounter = y\n",
         {"line 4: Display.ShowFPS expects true/false"},
         [](const RuntimeConfig& c) { return !c.display.enabled && c.display.show_fps; }},
        {"int at and past its bounds",
         "[Display]\nWidth = 16385\nHeight = 180\n",
         {"line 2: Display.Width must be between 320 and 16384"},
         [](const RuntimeConfig& c) { return c.display.width == 480 && c.display.height == 180; }},
        {"int lowest accepted",
         "[display]\nwidth = 320\n",
         {},
         [](const RuntimeConfig& c) { return c.display.width == 320; }},
        {"negative and signed volume",
         "[Audio]\nVolume = -1\nVolume = 401\nVolume = +400\n",
         {"line 2: Audio.Volume must be between 0 and 400 (percent)",
          "line 3: Audio.Volume must be between 0 and 400 (percent)"},
         [](const RuntimeConfig& c) { return c.audio.volume == 400; }},
        {"wrapping past 32 bits is no way round the bounds",
         "[Controls]\nMouseSensitivity = 4294967297\n",
         {"line 2: Controls.MouseSensitivity must be between 1 and 100"},
         [](const RuntimeConfig& c) { return c.controls.mouse_sensitivity == 50; }},
        {"value set",
         "[Rendering]\nMSAA = 3\nDepthPrecision = 20\nmultisampling = 16\n",
         {"line 2: Rendering.MSAA expects 1, 2, 4, 8 or 16",
          "line 3: Rendering.DepthPrecision expects 16, 24 or 32"},
         [](const RuntimeConfig& c) {
             // multisampling is a second name for MSAA: the default is 4, so 16 can only come from
             // that last line. The refused 20 leaves the depth at 24.
             return c.rendering.msaa == 16 && c.rendering.depth_precision == 24;
         }},
        {"float range and non-finite",
         "[Rendering]\nSharpen = nan\nSharpen = inf\nSharpen = 2.5\nsharpness = 2\n",
         {"line 2: Rendering.Sharpen must be between 0.0 and 2.0",
          "line 3: Rendering.Sharpen must be between 0.0 and 2.0",
          "line 4: Rendering.Sharpen must be between 0.0 and 2.0"},
         [](const RuntimeConfig& c) { return c.rendering.sharpen == 2.0f; }},
        {"negative float range",
         "[ColorGrading]\nBrightness = -1\nTintR = -0.5\n",
         {"line 3: ColorGrading.TintR must be between 0.0 and 3.0"},
         [](const RuntimeConfig& c) {
             // Whether a minus sign is allowed depends on the range of the key. Brightness takes
             // -1, while -0.5 lies below the 0.0 limit of TintR, which stays at 1.0.
             return c.color_grading.brightness == -1.0f && c.color_grading.tint_r == 1.0f;
         }},
        {"u64 bounds",
         "[Rendering]\nDumpGpuFrameVblank = 1000000001\ndumpinternalframevblank = 1000000000\n",
         {"line 2: Rendering.DumpGpuFrameVblank must be between 0 and 1000000000"},
         [](const RuntimeConfig& c) { return c.rendering.dump_gpu_frame_vblank == 1000000000u; }},
        {"enum words and aliases",
         "[Display]\nresolution = Monitor\naspectmode = FILL\nfilter = smooth\n",
         {},
         [](const RuntimeConfig& c) {
             // Both sides of the '=' have alternative words here: resolution, aspectmode and
             // filter stand for longer key names, and Monitor, FILL and smooth select Desktop,
             // Stretch and Bilinear whatever their letter case.
             return c.display.resolution_mode == DisplayResolutionMode::Desktop &&
                    c.display.aspect_ratio == AspectMode::Stretch &&
                    c.display.upscale_filter == UpscaleFilter::Bilinear;
         }},
        {"enum word lists differ by section",
         "[Display]\nResolutionMode = custom\nResolutionMode = nativepsp\n"
         "[Rendering]\nInternalResolutionMode = scaled\nInternalResolutionMode = nativepsp\n",
         {"line 6: Rendering.InternalResolutionMode expects PSP, Scale, Custom or Desktop"},
         [](const RuntimeConfig& c) {
             // Psp is also the default of the display mode, so the text sets custom first to prove
             // that nativepsp was really applied. The same word is refused under [Rendering],
             // where the earlier scaled stays in force.
             return c.display.resolution_mode == DisplayResolutionMode::Psp &&
                    c.rendering.internal_resolution_mode == InternalResolutionMode::Scale;
         }},
        {"deprecated back end name",
         "[Rendering]\nBackend = Vulkan\n",
         {"line 2: Rendering.Backend=Vulkan is deprecated; using DirectX12"},
         [](const RuntimeConfig& c) { return c.rendering.backend == RenderingBackend::DirectX12; }},
        {"back end word",
         "[Rendering]\nBackend = dx12\nrenderingbackend = metal\n",
         {"line 3: Rendering.Backend expects Software or DirectX12"},
         [](const RuntimeConfig& c) { return c.rendering.backend == RenderingBackend::DirectX12; }},
        {"frame rate is locked",
         "[Timing]\nFrameRate = 120\nfps = 60\ntargetfps = 60\nFrameRate = fast\n",
         {"line 2: Timing.FrameRate is locked to 60 in this build",
          "line 5: Timing.FrameRate is locked to 60 in this build"},
         [](const RuntimeConfig& c) { return c.timing.frame_rate == 60; }},
        {"aspect list",
         "[Widescreen]\nAspectRatio = 21:9\nAspectRatio = 21:0\n"
         "forceaspectratio = 21\nAspectRatio = 1001:9\n",
         {"line 3: Widescreen.AspectRatio expects 'auto' or 'x:y' (e.g. 21:9)",
          "line 4: Widescreen.AspectRatio expects 'auto' or 'x:y' (e.g. 21:9)",
          "line 5: Widescreen.AspectRatio expects 'auto' or 'x:y' (e.g. 21:9)"},
         [](const RuntimeConfig& c) {
             // Only the first line passes. 21:0 has a zero side, 21 has no second number and 1001
             // is past the limit of 1000; each refusal keeps the whole 21:9 pair and does not
             // write half of a new one.
             return c.widescreen.aspect_x == 21 && c.widescreen.aspect_y == 9;
         }},
        {"aspect auto",
         "[Widescreen]\nAspectRatio = 21:9\nAspectRatio = AUTO\n",
         {},
         [](const RuntimeConfig& c) {
             // auto is stored as the pair 0 and 0, which the widescreen code takes as a request to
             // use the output size. Setting 21:9 first shows that AUTO overwrites an explicit
             // ratio.
             return c.widescreen.aspect_x == 0 && c.widescreen.aspect_y == 0;
         }},
        {"upscale scale",
         "[Textures]\nUpscaleScale = 3\nUpscaleScale = 16\n",
         {"line 3: Textures.UpscaleScale must be Auto, 2, 4 or 8"},
         [](const RuntimeConfig& c) { return c.textures.upscale_scale == 3; }},
        {"upscale auto",
         "[Textures]\nUpscaleScale = 8\nUpscaleScale = Auto\n",
         {},
         [](const RuntimeConfig& c) { return c.textures.upscale_scale == 0; }},
        {"texts",
         "[Textures]\nDirectory =\n[Logging]\nFileName =\nLogFile = run.log ; mine\n",
         {"line 4: Diagnostics.LogFile must not be empty"},
         [](const RuntimeConfig& c) {
             // The two empty texts are treated differently: an empty directory ends as the default
             // "Textures" without a message, while an empty log file name is reported. The message
             // uses the names Diagnostics and LogFile even though the text says [Logging] and
             // FileName.
             return c.textures.directory == "Textures" && c.diagnostics.log_file == "run.log";
         }},
        {"quotes stay in the value",
         "[Textures]\nDirectory = \"My;Pack\" ; note\n",
         {},
         [](const RuntimeConfig& c) { return c.textures.directory == "\"My;Pack\""; }},
        {"unknown keys",
         "[SimulateHDR]\nGlow = 1\n[Textures]\nGlow = 1\n[Display]\nGLOW = 2\n",
         {"line 4: unknown Textures key 'glow'", "line 6: unknown [Display] key 'glow'"},
         [](const RuntimeConfig&) { return true; }},
        {"aliases of the diagnostics section",
         "[Logging]\nenabled = yes\nautoflush = no\n",
         {},
         [](const RuntimeConfig& c) {
             // [Logging] fills the diagnostics part of the record, with enabled switching
             // log_to_file and autoflush switching flush_every_line.
             return c.diagnostics.log_to_file && !c.diagnostics.flush_every_line;
         }},
        {"later valid line wins, later invalid keeps",
         "[Rendering]\nscale = 4\nInternalScale = 9\nanisotropy = 8\nanisotropy = 16\n",
         {"line 3: Rendering.InternalScale must be between 1 and 8"},
         [](const RuntimeConfig& c) {
             // The refused 9 leaves the 4 from the line before it and does not bring back the
             // default. With two valid lines, 8 and then 16, the last one counts.
             return c.rendering.internal_scale == 4 && c.rendering.anisotropic_filtering == 16;
         }},
        {"settings are not checked against each other",
         "[Display]\nResolutionMode = PSP\nWidth = 1280\n",
         {},
         [](const RuntimeConfig& c) { return c.display.width == 1280; }},
    };
    return cases;
}

TEST(ConfigSections, EachKindOfRule) {
    for (const RuleCase& c : rule_cases()) {
        const RuntimeConfig record = parsed(c.text);
        // The row name goes into the output because all rows fail at the same source line. EXPECT,
        // unlike ASSERT, lets the remaining rows run after a failure.
        EXPECT_EQ(record.warnings, c.warnings) << c.name;
        EXPECT_TRUE(c.holds(record)) << c.name;
    }
}

// Looks at a record straight from its constructor, with no parsing involved. Table rows rely on
// some of these values, such as the msaa of 4, so a changed default can require changes in both
// tests.
TEST(ConfigSections, DefaultsMatchTheSettingsTables) {
    const RuntimeConfig c;
    EXPECT_TRUE(c.controls.camera_stick);
    EXPECT_EQ(c.controls.ped_camera_up_limit_degrees, 45u);
    // Exact comparison is fine for these floats, since the field is compared with the same
    // single-precision value and no arithmetic lies between them.
    EXPECT_EQ(c.textures.upscale_sharpen, 0.25f);
    EXPECT_EQ(c.textures.directory, "Textures");
    EXPECT_EQ(c.display.resolution_mode, DisplayResolutionMode::Psp);
    // This width is stored but not used under the default mode: exporting a default record gives a
    // width of 480, not 960.
    EXPECT_EQ(c.rendering.internal_width, 960u);
    EXPECT_EQ(c.rendering.msaa, 4u);
    EXPECT_EQ(c.audio.recovery_prebuffer_blocks, 12u);
    EXPECT_EQ(c.timing.realtime_speed_interval_vblanks, 120u);
    EXPECT_EQ(c.diagnostics.log_file, "OmbrelNative.log");
    EXPECT_EQ(c.simulate_hdr.threshold, 0.8f);
    EXPECT_EQ(c.volumetric_clouds.fog_start, 4500.0f);
    EXPECT_EQ(c.vhs.wiggle_speed, 25.0f);
    // Both flags start out false. build_config sets loaded even when there is no main file, so
    // file_found is the one that tells whether a file was read.
    EXPECT_FALSE(c.loaded);
    EXPECT_FALSE(c.file_found);
    EXPECT_TRUE(c.warnings.empty());
}

} // namespace
} // namespace marlix
