// Start-up's choice of the GE back end and the per-draw questions the GE asks the Vulkan GE.
#include "ge/prim/draw_state_snapshot.h"
#include "gpu/vulkan/draw_queries.h"
#include "gpu/vulkan/sky_time.h"
#include "gpu/vulkan/vulkan_ge_backend.h"
#include "gpu/vulkan/vulkan_ge_create.h"
#include "gpu/vulkan_ge.h"
#include "runtime/config/config.h"
#include "tests/vulkan/validation_fixture.h"

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

namespace marlix {
namespace {

// Start-up choice and the small per-draw questions are checked by calling them with prepared
// settings and comparing the results. The BackendSelection tests work on the process-wide settings
// and GE state, so their fixture saves, resets and restores them around each test. This vector
// belongs to that group: it collects what start-up passes to the texture pack hook. The later
// tests build their own state, settings and snapshots, so their results depend on what they set
// themselves, apart from the frame size read in the HUD test.
std::vector<TexturePackSettings> configured;

void record_texture_pack(const TexturePackSettings& settings) {
    configured.push_back(settings);
}

class BackendSelection : public ::testing::Test {
  protected:
    void SetUp() override {
        // The copy must come before the edits below, since TearDown writes it back over the global
        // settings.
        saved = config();
        configured.clear();
        set_texture_pack_configurator(record_texture_pack);
        config().base_directory = "/game";
        config().textures.directory = "tex";
    }
    // The hooks and the selected back end are cleared before the state is shut down. The
    // validation messages are read last, so that anything reported during the shutdown also fails
    // the test.
    void TearDown() override {
        inject_vulkan_create_failure(nullptr);
        set_texture_pack_configurator(nullptr);
        set_ge_backend(nullptr);
        vulkan_ge_shutdown(vulkan_ge_state());
        config() = saved;
        EXPECT_EQ(test::validation_messages(), "");
    }
    RuntimeConfig saved;
};

TEST_F(BackendSelection, SoftwareAndColourOffNeedNoDevice) {
    const struct {
        RenderingBackend backend;
        bool colour;
        const char* status;
        u8 requested;
    } cases[] = {
        {RenderingBackend::Software, true, "Software GE backend active", 0},
        {RenderingBackend::DirectX12, false, "Native Vulkan GE available but DX12GEColor=false", 2},
    };
    // Start-up runs twice with no shutdown in between, so the second case also shows that the
    // first one's status text is replaced.
    for (const auto& c : cases) {
        config().rendering.backend = c.backend;
        config().rendering.dx12_ge_color = c.colour;
        // The old text proves that start-up clears the argument, which carries only an error. The
        // readable outcome goes to state.status.
        std::string status = "left from before";
        EXPECT_TRUE(vulkan_ge_initialize(status));
        EXPECT_EQ(status, "");
        const VulkanGeState& state = vulkan_ge_state();
        EXPECT_EQ(state.status, c.status);
        // The request is recorded even when it is not followed: DirectX12 with colour off gives
        // requested 2 but active 0.
        EXPECT_EQ(state.requested_backend, c.requested);
        EXPECT_EQ(state.active_backend, 0);
        EXPECT_FALSE(vulkan_ge_active());
        EXPECT_EQ(state.device, VK_NULL_HANDLE);
    }
    // One entry per loop pass. The assertion also guards the index on the next line.
    ASSERT_EQ(configured.size(), 2u) << "the texture pack is configured either way";
    EXPECT_EQ(configured[0].folder, "/game/tex");
}

TEST_F(BackendSelection, AFailedStartFallsBackWithTheError) {
    config().rendering.backend = RenderingBackend::DirectX12;
    config().rendering.dx12_ge_color = true;
    // A non-zero count is planted so that the reset checked below can be seen.
    vulkan_ge_state().game_frames = 9;
    inject_vulkan_create_failure("vkCreateRenderPass failed");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::string status;
    const bool result = vulkan_ge_initialize(status);
    // Both captures end before the first expectation, so that a failure message reaches the real
    // output.
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(result) << "MARLIX_VULKAN_GE_STRICT is unset in the test run";
    EXPECT_FALSE(status.empty());
    const VulkanGeState& state = vulkan_ge_state();
    EXPECT_EQ(state.status, "Native Vulkan/MoltenVK GE failed; using software GE: " + status);
    // rfind with position 0 is a prefix test. On a machine without a Vulkan device, start-up stops
    // before it reaches the injected failure, and that error is accepted too.
    if (status.rfind("no Vulkan physical devices", 0) != 0) {
        EXPECT_EQ(status, "vkCreateRenderPass failed");
    }
    EXPECT_EQ(state.requested_backend, 2);
    EXPECT_EQ(state.active_backend, 0);
    EXPECT_EQ(state.game_frames, 0u) << "a start resets the statistics";
    EXPECT_EQ(state.device, VK_NULL_HANDLE);
    EXPECT_FALSE(vulkan_ge_active());
    EXPECT_EQ(configured.size(), 1u);
}

// The first character decides, not the number: "01" is off although it equals 1, and "yes" is on.
TEST(BackendSelectionSwitch, StrictIsOnUnlessUnsetEmptyOrLeadingZero) {
    const struct {
        std::optional<std::string> value;
        bool strict;
    } cases[] = {{std::nullopt, false}, {"", false}, {"0", false},
                 {"01", false},         {"1", true}, {"yes", true}};
    for (const auto& c : cases) EXPECT_EQ(strict_switch_of(c.value), c.strict) << *c.value;
}

TEST(TextureFolder, JoinsUnderTheBaseUnlessAbsolute) {
    // A slash is added only when the base is not empty and does not end in one. An empty folder
    // still gets it, giving "/game/", and ".." is kept as written, not resolved.
    const struct {
        const char* base;
        const char* folder;
        const char* joined;
    } cases[] = {
        {"/game", "tex", "/game/tex"},
        {"/game/", "tex", "/game/tex"},
        {"", "tex", "tex"},
        {"/game", "/srv/tex", "/srv/tex"},
        {"/game", "", "/game/"},
        {"game", "a/b", "game/a/b"},
        {"/game/", "../tex", "/game/../tex"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(texture_folder_of(c.base, c.folder), c.joined) << c.base << " + " << c.folder;
}

struct CameraDraw {
    float view[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    float projection[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0};
    float viewport[6] = {240, -136, 2048, 2048, 1808, 1912};
    // The position is held as the raw bits of floats, so tests must write it through bit_cast; a
    // plain 1 would be a tiny denormal number.
    u32 position[3] = {std::bit_cast<u32>(1.0f), 0, 0};
    CameraRecord record() const { return {view, projection, viewport, position}; }
};

class CameraRecords : public ::testing::Test {
  protected:
    // This is a draw that gets recorded. The drop tests below each change one thing from it, so a
    // missing record has one cause.
    void SetUp() override {
        state.active = 1;
        cfg.volumetric_clouds.enabled = true;
        snapshot.depth_test_enable = 1;
        snapshot.depth_func = 6;
        snapshot.fb_address = 0x04000000;
    }
    VulkanGeState state;
    RuntimeConfig cfg;
    DrawStateSnapshot snapshot;
};

TEST_F(CameraRecords, OneRecordPerCameraAndTarget) {
    CameraDraw draw;
    record_vulkan_camera(state, cfg, draw.record(), snapshot, 30);
    // Moving the position does not make a new camera. The record is found by its matrices and
    // target, and the position is overwritten.
    draw.position[0] = std::bit_cast<u32>(2.0f);
    DrawStateSnapshot always = snapshot;
    // The two draws share one record: 30 + 6 = 36 vertices. Only the first 30 count as
    // depth-compared, because function 1 passes always.
    always.depth_func = 1;
    record_vulkan_camera(state, cfg, draw.record(), always, 6);
    DrawStateSnapshot other_target = snapshot;
    other_target.fb_address = 0x04088000;
    record_vulkan_camera(state, cfg, draw.record(), other_target, 3);
    ASSERT_EQ(state.camera_records.size(), 2u);
    EXPECT_EQ(state.camera_records[0].target, 0u);
    EXPECT_EQ(state.camera_records[0].vertices, 36u);
    EXPECT_EQ(state.camera_records[0].depth_compared_vertices, 30u);
    EXPECT_EQ(state.camera_records[0].camera_position[0], 2.0f) << "the latest position";
    // The target is kept without the 0x04000000 base, so 0x04088000 becomes 0x88000 and the first
    // target becomes 0.
    EXPECT_EQ(state.camera_records[1].target, 0x88000u);
    EXPECT_EQ(state.camera_records[1].vertices, 3u);
}

TEST_F(CameraRecords, SeventeenthNonFiniteAndUnwantedDrawsAreDropped) {
    CameraDraw draw;
    for (int i = 0; i < 17; ++i) {
        // Each pass changes the view, so the 17 draws are 17 different cameras.
        draw.view[11] = static_cast<float>(i);
        record_vulkan_camera(state, cfg, draw.record(), snapshot, 3);
    }
    EXPECT_EQ(state.camera_records.size(), 16u);
    // The last kept value is 15, so a full list refuses the newcomer (16) and does not push out
    // the oldest.
    EXPECT_EQ(state.camera_records.back().view[11], 15.0f);

    // Without this the list would still be full, and the draws below would be dropped for that
    // reason alone.
    state.camera_records.clear();
    CameraDraw nan_draw;
    nan_draw.projection[5] = std::numeric_limits<float>::quiet_NaN();
    record_vulkan_camera(state, cfg, nan_draw.record(), snapshot, 3);
    CameraDraw infinite_position;
    infinite_position.position[1] = std::bit_cast<u32>(std::numeric_limits<float>::infinity());
    record_vulkan_camera(state, cfg, infinite_position.record(), snapshot, 3);
    record_vulkan_camera(state, cfg, draw.record(), snapshot, 0);
    DrawStateSnapshot untested = snapshot;
    untested.depth_test_enable = 0;
    record_vulkan_camera(state, cfg, draw.record(), untested, 3);
    // Default settings have the clouds off, which makes the camera unwanted.
    RuntimeConfig no_clouds;
    record_vulkan_camera(state, no_clouds, draw.record(), snapshot, 3);
    // This comes last because the state is shared by all the calls above, and an inactive state
    // would hide their own reasons.
    state.active = 0;
    record_vulkan_camera(state, cfg, draw.record(), snapshot, 3);
    EXPECT_TRUE(state.camera_records.empty());
}

TEST(DrawCounters, CountOnlyWhileActive) {
    VulkanGeState state;
    DrawStateSnapshot snapshot;
    snapshot.fb_address = 0x04000000;
    note_vulkan_draw(state, snapshot);
    EXPECT_EQ(state.captured, 0u);
    state.active = 1;
    note_vulkan_draw(state, snapshot);
    snapshot.fb_address = 0;
    note_vulkan_draw(state, snapshot);
    // The inactive call left no trace, so only the two later draws count. Their addresses differ,
    // yet they add up to one target.
    EXPECT_EQ(state.captured, 2u);
    EXPECT_EQ(state.framebuffer_targets, 1u);
}

TEST(HudScale, SqueezesOnlyAWiderOutput) {
    VulkanGeState state;
    state.active = 1;
    RuntimeConfig cfg;
    cfg.loaded = true;
    cfg.widescreen.enabled = true;
    const HudScale wide = vulkan_hud_scale(state, cfg, {2560, 1080});
    // 2560 / 1080 is about 2.370 and 16 / 9 about 1.778, so the factor is about 1.333.
    EXPECT_NEAR(wide.shrink, (2560.0f / 1080.0f) / (16.0f / 9.0f), 1e-4);
    // The centre follows the frame size in use, which need not be 512 wide. The unscaled cases
    // expect a fixed 240 instead.
    EXPECT_EQ(wide.centre_x, vulkan_ge_frame_size().width / 2.0f);
    EXPECT_EQ(wide.width_scale, 1.0f);
    // The first two outputs are exactly 16:9 and narrower, with everything on. The other three are
    // wide enough but have one condition off each.
    const struct {
        OutputSize output;
        bool active, loaded, enabled;
    } unscaled[] = {
        {{1920, 1080}, true, true, true},  {{1280, 1024}, true, true, true},
        {{2560, 1080}, false, true, true}, {{2560, 1080}, true, false, true},
        {{2560, 1080}, true, true, false},
    };
    for (const auto& c : unscaled) {
        state.active = c.active;
        cfg.loaded = c.loaded;
        cfg.widescreen.enabled = c.enabled;
        const HudScale h = vulkan_hud_scale(state, cfg, c.output);
        EXPECT_EQ(h.shrink, 1.0f) << c.output.width << "x" << c.output.height;
        EXPECT_EQ(h.centre_x, 240.0f);
        EXPECT_EQ(h.width_scale, 1.0f);
    }
}

TEST(FrameSize, TakesOnlyASizeInRange) {
    // Both limits are inclusive: width 240 to 2048, height 136 to 2048. A bad half discards the
    // whole value, so "640x2049" gives 512x320 and not 640x320. Text after a complete size is
    // ignored.
    const struct {
        std::optional<std::string> value;
        float width, height;
    } cases[] = {
        {std::nullopt, 512, 320},  {"640x360", 640, 360}, {"240x136", 240, 136},
        {"2048x2048", 2048, 2048}, {"239x200", 512, 320}, {"640x2049", 512, 320},
        {"640", 512, 320},         {"wide", 512, 320},    {"1024x640 extra", 1024, 640},
    };
    for (const auto& c : cases) {
        const FrameSize size = frame_size_of(c.value);
        EXPECT_EQ(size.width, c.width) << c.value.value_or("unset");
        EXPECT_EQ(size.height, c.height) << c.value.value_or("unset");
    }
}

TEST(SkyTint, MovesTowardTheHorizonOfTheHour) {
    // Noon sits between two equal keyframes: horizon (120, 205, 245).
    EXPECT_EQ(recolour_toward_sky(0x80000000, 12.0f, 1.0f, 0), 0x80000000u) << "black stays";
    // Red is the low byte: 120, 205 and 245 are 0x78, 0xCD and 0xF5, packed upwards from it. The
    // top byte 0x7F is carried over.
    EXPECT_EQ(recolour_toward_sky(0x7F102030, 12.0f, 1.0f, 0), 0x7FF5CD78u);
    EXPECT_EQ(recolour_toward_sky(0x00102030, 12.0f, 0.0f, 0), 0x00102030u);
    // Half strength is the average, rounded to nearest: blue (16 + 245) / 2 = 130.5 gives 131,
    // green 118.5 gives 119 and red stays 84.
    EXPECT_EQ(recolour_toward_sky(0x00102030, 12.0f, 0.5f, 0),
              0x00000000u | (static_cast<u32>((0x10 + 245) / 2.0f + 0.5f) << 16) |
                  (static_cast<u32>((0x20 + 205) / 2.0f + 0.5f) << 8) |
                  static_cast<u32>((0x30 + 120) / 2.0f + 0.5f));
    EXPECT_EQ(recolour_toward_sky(0x00102030, 12.0f, 1.0f, 0x808080), 0x00102030u)
        << "a bright grey fog takes no tint";
    // An hour beyond 24 must still return a colour.
    const SkyColours past_end = sky_keyframe_colours(30.0f);
    EXPECT_EQ(past_end.horizon[2], 50.0f);
    const SkyColours dawn = sky_keyframe_colours(5.0f);
    // Halfway between the keyframes, red is 24 + 72 * 0.5 = 60.
    EXPECT_NEAR(dawn.horizon[0], 24.0f + (96.0f - 24.0f) * 0.5f, 1e-3) << "smoothstep(0.5)";
}

} // namespace
} // namespace marlix
