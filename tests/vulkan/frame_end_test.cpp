// The frame end: which batch is rendered, how scissors reach the target, and frames drawn on
// the CPU device, delivered one vblank late and read back.
#include "ge/ge_state.h"
#include "ge/prim/draw_state_snapshot.h"
#include "ge/prim_seam.h"
#include "ge/render_stats.h"
#include "gpu/vulkan/draw_batches.h"
#include "gpu/vulkan/frame_end.h"
#include "gpu/vulkan/gpu_buffers.h"
#include "gpu/vulkan/sky_time.h"
#include "gpu/vulkan/vulkan_ge_backend.h"
#include "gpu/vulkan/vulkan_ge_create.h"
#include "gpu/vulkan/vulkan_ge_shutdown.h"
#include "runtime/memory.h"
#include "runtime/runtime.h"
#include "tests/vulkan/validation_fixture.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <vector>

namespace marlix {
namespace {

GeBatch batch_of_size(u32 key, u64 vertices) {
    GeBatch b;
    b.key = key;
    b.vertices.resize(vertices);
    return b;
}

TEST(ChooseBatch, ThePreviousTargetKeepsTheScreenUntilOutnumberedByHalfAgain) {
    const struct {
        u64 previous, other;
        bool previous_valid;
        std::size_t chosen;
    } cases[] = {
        {1000, 1400, true, 0},  // 1400 < 1.5 x 1000: the previous target stays
        {1000, 1500, true, 1},  // 1500 is enough
        {1000, 1400, false, 1}, // no previous target: the largest
        {1000, 1000, false, 0}, // ties go to the first
    };
    for (const auto& c : cases) {
        const std::vector<GeBatch> batches = {batch_of_size(0x10, c.previous),
                                              batch_of_size(0x20, c.other)};
        EXPECT_EQ(choose_batch(batches, 0x10, c.previous_valid), c.chosen)
            << c.previous << " / " << c.other;
    }
    GeBatch packed;
    packed.packed_vertices.resize(30);
    packed.hw_vertices.resize(4);
    EXPECT_EQ(batch_vertex_total(packed), 7u) << "packed vertices are 10 bytes each";
    EXPECT_FALSE(choose_batch({}, 0, false));
}

TEST(ScissorInTarget, ClampsToTheFrameAndScales) {
    const struct {
        DrawScissor scissor;
        float scale;
        std::optional<TargetRect> expected;
    } cases[] = {
        {{0, 0, 479, 271}, 1.0f, TargetRect{0, 0, 480, 272}},
        {{-5, -5, 479, 271}, 2.0f, TargetRect{0, 0, 960, 544}},
        {{100, 50, 599, 399}, 1.0f, TargetRect{100, 50, 380, 222}}, // cut at the target
        {{10, 10, 9, 20}, 1.0f, std::nullopt},
        {{500, 0, 511, 271}, 1.0f, std::nullopt}, // past the visible screen
        {{0, 0, 2000, 2000}, 1.5f, TargetRect{0, 0, 720, 408}},
    };
    for (const auto& c : cases) {
        const u32 w = static_cast<u32>(480 * c.scale), h = static_cast<u32>(272 * c.scale);
        const auto r = scissor_in_target(c.scissor, 512, 320, c.scale, c.scale, w, h);
        ASSERT_EQ(r.has_value(), c.expected.has_value()) << c.scissor.x1 << "," << c.scissor.x2;
        if (!r) continue;
        EXPECT_EQ(r->x, c.expected->x);
        EXPECT_EQ(r->y, c.expected->y);
        EXPECT_EQ(r->width, c.expected->width);
        EXPECT_EQ(r->height, c.expected->height);
    }
}

class FrameEnd : public test::VulkanTest {
  protected:
    void SetUp() override {
        testing::internal::CaptureStdout();
        create();
        testing::internal::GetCapturedStdout();
        if (IsSkipped()) return;
        state.active = 1;
        snapshot.fb_address = 0x04000000;
        snapshot.fb_width = 512;
        snapshot.fb_format = 3;
    }

    // Two triangles over the GE rectangle [x0, x1) x [y0, y1).
    void rectangle(float x0, float y0, float x1, float y1, u32 colour, float z = 0.0f) {
        GpuVertex v;
        v.colour = colour;
        v.z = z;
        std::vector<GpuVertex> q(6, v);
        const float xs[6] = {x0, x1, x0, x1, x1, x0}, ys[6] = {y0, y0, y1, y0, y1, y1};
        for (int i = 0; i < 6; ++i) {
            q[i].x = xs[i];
            q[i].y = ys[i];
        }
        submit_screen_space(state, snapshot, q.data(), q.size());
    }

    std::array<u8, 4> pixel(u32 x, u32 y) const {
        const u64 at = (u64{y} * state.internal_width + x) * 4;
        return {state.readback_pixels[at], state.readback_pixels[at + 1],
                state.readback_pixels[at + 2], state.readback_pixels[at + 3]};
    }

    DrawStateSnapshot snapshot;
};

using Rgba = std::array<u8, 4>;

TEST_F(FrameEnd, AFrameIsReadBackOneVblankLateAndTheScreenFillsTheTarget) {
    if (IsSkipped()) return;
    if (vulkan_ge_frame_size().width != 512.0f) GTEST_SKIP() << "MARLIX_VULKAN_FRAME is set";
    // The top-left quarter of the visible screen red, and a green square in its bottom-right
    // corner: both must land at the same share of the target as in the guest framebuffer.
    rectangle(0, 0, 240, 136, 0xFF0000FF);
    rectangle(440, 232, 480, 272, 0xFF00FF00);
    EXPECT_FALSE(end_vulkan_frame(state, 1)) << "nothing was pending yet";
    EXPECT_TRUE(state.batches.empty());
    EXPECT_EQ(state.submit_calls, 1u);
    EXPECT_TRUE(end_vulkan_frame(state, 2));
    ASSERT_EQ(state.readback_pixels.size(), u64{state.internal_width} * state.internal_height * 4);
    EXPECT_EQ(state.vblank, 1u);
    EXPECT_EQ(state.game_frames, 1u);
    const u32 w = state.internal_width, h = state.internal_height;
    EXPECT_EQ(pixel(w / 4, h / 4), (Rgba{0xFF, 0, 0, 0xFF}));
    EXPECT_EQ(pixel(w / 2 - 1, h / 2 - 1), (Rgba{0xFF, 0, 0, 0xFF}));
    EXPECT_EQ(pixel(w / 2 + 1, h / 2 + 1), (Rgba{0, 0, 0, 0xFF})) << "cleared to opaque black";
    EXPECT_EQ(pixel(w - 1, h - 1), (Rgba{0, 0xFF, 0, 0xFF}))
        << "the screen's corner is the target's";
    EXPECT_EQ(pixel(w - 41 * w / 480, h - 1), (Rgba{0, 0, 0, 0xFF}));
    EXPECT_FALSE(end_vulkan_frame(state, 3)) << "vblank 2 drew nothing";
    EXPECT_EQ(state.submit_calls, 1u);
}

TEST_F(FrameEnd, FormatsQuantiseAndTheTargetWithMostVerticesWins) {
    if (IsSkipped()) return;
    snapshot.fb_format = 1; // 5551
    rectangle(0, 0, 480, 272, 0x7F804020);
    DrawStateSnapshot other = snapshot;
    other.fb_address = 0x04088000;
    other.fb_format = 0; // 565
    std::swap(snapshot, other);
    rectangle(0, 0, 480, 272, 0xFF804020);
    rectangle(0, 0, 480, 272, 0xFF804020);
    end_vulkan_frame(state, 1);
    EXPECT_EQ(state.rendered_target, 0x88000u);
    EXPECT_EQ(state.off_target, 6u);
    ASSERT_TRUE(end_vulkan_frame(state, 2));
    EXPECT_EQ(state.presented_target, 0x88000u);
    const Rgba p = pixel(10, 10);
    const Rgba expected{0x21, 0x41, 0x84, 0xFF};
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(p[k], expected[k], 1) << "channel " << k;
}

TEST_F(FrameEnd, VertexGrowthCostsOneFrameAndIsCounted) {
    if (IsSkipped()) return;
    const u64 count = state.vertex.capacity / sizeof(GpuVertex) / 3 * 3 + 3;
    std::vector<GpuVertex> many(count);
    submit_screen_space(state, snapshot, many.data(), many.size());
    EXPECT_FALSE(end_vulkan_frame(state, 1));
    EXPECT_EQ(state.overflows, 1u);
    EXPECT_EQ(state.upload_capacity, count * sizeof(GpuVertex) * 2);
    EXPECT_EQ(state.vertex.capacity, state.upload_capacity);
    EXPECT_EQ(state.submit_calls, 0u) << "the grown vblank renders nothing";
    submit_screen_space(state, snapshot, many.data(), many.size());
    EXPECT_FALSE(end_vulkan_frame(state, 2));
    EXPECT_TRUE(end_vulkan_frame(state, 3));
    EXPECT_EQ(state.overflows, 1u);
    EXPECT_EQ(state.staged_vertices, count);
    EXPECT_TRUE(state.active);
}

// Each blend class over the same opaque background, side by side in one frame: a half-alpha
// colour (128, 96, 64) over (32, 64, 128).
TEST_F(FrameEnd, BlendClassesMixWithTheFrameBeneath) {
    if (IsSkipped()) return;
    if (vulkan_ge_frame_size().width != 512.0f) GTEST_SKIP() << "MARLIX_VULKAN_FRAME is set";
    rectangle(0, 0, 480, 272, 0xFF804020);
    const struct {
        u32 src, dst, fix_a, fix_b;
        Rgba expected;
    } cases[] = {
        {2, 3, 0, 0, {80, 80, 96, 0}},                    // over
        {10, 10, 0xFFFFFF, 0x000000, {128, 96, 64, 0}},   // copy
        {10, 10, 0xFFFFFF, 0xFFFFFF, {160, 160, 192, 0}}, // sum
        {10, 10, 0x404040, 0xBFBFBF, {56, 72, 112, 0}},   // constant mix
        {2, 10, 0, 0xFFFFFF, {96, 112, 160, 0}},          // additive
    };
    const DrawStateSnapshot opaque = snapshot;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        snapshot = opaque;
        snapshot.blend_enable = 1;
        snapshot.blend_src = cases[i].src;
        snapshot.blend_dst = cases[i].dst;
        snapshot.fix_a = cases[i].fix_a;
        snapshot.fix_b = cases[i].fix_b;
        const float x = 96.0f * static_cast<float>(i);
        rectangle(x, 0, x + 96, 272, 0x80406080);
    }
    end_vulkan_frame(state, 1);
    ASSERT_TRUE(end_vulkan_frame(state, 2));
    const u32 w = state.internal_width, h = state.internal_height;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Rgba p = pixel(static_cast<u32>((96 * i + 48) * w / 480), h / 2);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(p[k], cases[i].expected[k], 1) << "case " << i << " channel " << k;
    }
}

// A depth-writing draw hides a later one that fails its greater-than test; where nothing was
// written the later one passes against the cleared depth.
TEST_F(FrameEnd, DepthTestsAgainstEarlierDrawsOfTheFrame) {
    if (IsSkipped()) return;
    if (vulkan_ge_frame_size().width != 512.0f) GTEST_SKIP() << "MARLIX_VULKAN_FRAME is set";
    snapshot.depth_test_enable = 1;
    snapshot.depth_write_enable = 1;
    snapshot.depth_func = 1; // always
    rectangle(0, 0, 240, 272, 0xFF0000FF, 30000.0f);
    snapshot.depth_func = 6; // greater
    rectangle(0, 0, 480, 272, 0xFF00FF00, 20000.0f);
    end_vulkan_frame(state, 1);
    ASSERT_TRUE(end_vulkan_frame(state, 2));
    const u32 w = state.internal_width, h = state.internal_height;
    EXPECT_EQ(pixel(w / 4, h / 2), (Rgba{0xFF, 0, 0, 0xFF}));
    EXPECT_EQ(pixel(3 * w / 4, h / 2), (Rgba{0, 0xFF, 0, 0xFF}));
}

// A hardware-transform draw with identity matrices and the game's usual viewport: clip space
// [-1, 1] is the visible screen, so one large triangle covers the whole target; an indexed
// draw after it lands on the left half only.
TEST_F(FrameEnd, HardwareTransformDrawsFollowTheViewport) {
    if (IsSkipped()) return;
    if (vulkan_ge_frame_size().width != 512.0f) GTEST_SKIP() << "MARLIX_VULKAN_FRAME is set";
    HwTransformInput in;
    const float viewport[6] = {240.0f, -136.0f, -32767.5f, 2048.0f, 2048.0f, 32767.5f};
    std::copy(viewport, viewport + 6, in.viewport);
    in.screen_offset[0] = 1808.0f;
    in.screen_offset[1] = 1912.0f;
    const auto vertex_at = [](float x, float y, u32 colour) {
        GpuVertex v;
        v.x = x;
        v.y = y;
        v.colour = colour;
        return v;
    };
    const GpuVertex cover[3] = {vertex_at(-1, -1, 0xFF0000FF), vertex_at(3, -1, 0xFF0000FF),
                                vertex_at(-1, 3, 0xFF0000FF)};
    submit_hw_transform(state, snapshot, in, cover, 3, nullptr, 0);
    const GpuVertex left[4] = {vertex_at(-1, -1, 0xFF00FF00), vertex_at(0, -1, 0xFF00FF00),
                               vertex_at(0, 1, 0xFF00FF00), vertex_at(-1, 1, 0xFF00FF00)};
    const u32 quad[6] = {0, 1, 2, 0, 2, 3};
    submit_hw_transform(state, snapshot, in, left, 4, quad, 6);
    ASSERT_EQ(state.batches.size(), 1u);
    end_vulkan_frame(state, 1);
    ASSERT_TRUE(end_vulkan_frame(state, 2));
    const u32 w = state.internal_width, h = state.internal_height;
    EXPECT_EQ(pixel(w / 4, h / 2), (Rgba{0, 0xFF, 0, 0xFF}));
    EXPECT_EQ(pixel(3 * w / 4, h / 2), (Rgba{0xFF, 0, 0, 0xFF}));
    EXPECT_EQ(pixel(w - 1, h - 1), (Rgba{0xFF, 0, 0, 0xFF})) << "the screen fills the target";
    EXPECT_EQ(state.overflows, 0u);
}

// A one-shot submission between two frame ends shares the frame's fence: it must not reset
// the fence while the frame may still run, and the frame is still delivered afterwards.
TEST_F(FrameEnd, AOneShotSubmitWhileAFrameIsInFlightKeepsItsDelivery) {
    if (IsSkipped()) return;
    rectangle(0, 0, 480, 272, 0xFF0000FF);
    end_vulkan_frame(state, 1);
    ASSERT_TRUE(state.frame_pending);
    EXPECT_TRUE(submit_and_wait(state, begin_one_shot(state)));
    ASSERT_TRUE(end_vulkan_frame(state, 2));
    EXPECT_EQ(pixel(5, 5), (Rgba{0xFF, 0, 0, 0xFF}));
}

TEST_F(FrameEnd, AnInactiveBackEndRecordsNothing) {
    if (IsSkipped()) return;
    rectangle(0, 0, 480, 272, 0xFFFFFFFF);
    state.active = 0;
    EXPECT_FALSE(end_vulkan_frame(state, 1));
    EXPECT_EQ(state.submit_calls, 0u);
    EXPECT_EQ(state.frame_pending, 0u);
}

} // namespace
} // namespace marlix

namespace marlix {
namespace {

constexpr u32 list_vertices = 0x08100000;
constexpr u32 guest_fb = 0x04000000;

// A small scene through the GE itself, drawn by the software GE into guest memory and by the
// back end on the CPU device: two Gouraud triangles filling the screen and a flat one on top.
// Rasterisation rules differ at the edges, so the pictures must agree to within 2 per channel
// everywhere but on at most 1% of the pixels.
TEST(FrameEndAgainstSoftware, AScreenSpaceSceneMatchesTheSoftwareGe) {
    VulkanGeState& state = vulkan_ge_state();
    test::clear_validation_messages();
    std::string error;
    testing::internal::CaptureStdout();
    const bool made = vulkan_ge_create(state, error);
    testing::internal::GetCapturedStdout();
    if (!made) {
        vulkan_ge_shutdown(state);
        if (error.rfind("no Vulkan physical devices", 0) == 0) GTEST_SKIP() << error;
        FAIL() << error;
    }
    if (state.internal_width != 480 || vulkan_ge_frame_size().width != 512.0f) {
        vulkan_ge_shutdown(state);
        GTEST_SKIP() << "needs the native internal size and frame";
    }
    set_ge_backend(&vulkan_ge_backend());
    state.active = 1;

    auto rt = std::make_unique<Runtime>();
    GeState ge{};
    reset_ge_matrices(ge.transform);
    ge.regs[0x9C] = 0;   // framebuffer at the start of VRAM
    ge.regs[0x9D] = 512; // its stride
    ge.regs[0xD2] = 3;   // 8888
    ge.regs[0xD4] = 0;   // scissor 0,0 ..
    ge.regs[0xD5] = 479 | 271 << 10;
    ge.regs[0x50] = 1;                            // Gouraud shading
    ge.regs[0x12] = 1u << 23 | 7u << 2 | 2u << 7; // through mode, 8888 colour, s16 position
    struct V {
        u32 colour;
        i16 x, y;
    };
    const V vertices[] = {{0xFF0000FF, 0, 0},    {0xFF00FF00, 480, 0},   {0xFFFF0000, 0, 272},
                          {0xFF00FF00, 480, 0},  {0xFFFFFFFF, 480, 272}, {0xFFFF0000, 0, 272},
                          {0xFF20C0E0, 100, 40}, {0xFF20C0E0, 300, 90},  {0xFF20C0E0, 150, 230}};
    u32 at = list_vertices;
    for (const V& v : vertices) {
        store32(*rt, at, v.colour);
        store16(*rt, at + 4, static_cast<u16>(v.x));
        store16(*rt, at + 6, static_cast<u16>(v.y));
        store16(*rt, at + 8, 0);
        at += 12;
    }
    GeRenderStats stats{};
    const u32 triangles = 3u << 16;
    ASSERT_TRUE(ge_execute_prim(*rt, ge, ge.transform, list_vertices, 0, triangles | 6, &stats,
                                &error, 1, 0, 1, 1, false))
        << error;
    ge.regs[0x50] = 0; // flat: the last vertex's colour
    ASSERT_TRUE(ge_execute_prim(*rt, ge, ge.transform, list_vertices + 6 * 12, 0, triangles | 3,
                                &stats, &error, 1, 0, 1, 1, false))
        << error;
    ASSERT_EQ(state.batches.size(), 1u) << "the GE handed its draws to the back end";
    EXPECT_FALSE(end_vulkan_frame(state, 1));
    ASSERT_TRUE(end_vulkan_frame(state, 2));

    u64 differing = 0;
    int worst = 0;
    for (u32 y = 0; y < 272; ++y) {
        for (u32 x = 0; x < 480; ++x) {
            const u32 soft = read32(*rt, guest_fb + 4 * (512 * y + x));
            const u8* gpu = &state.readback_pixels[(u64{y} * 480 + x) * 4];
            int diff = 0;
            for (int k = 0; k < 3; ++k)
                diff = std::max(diff, std::abs(static_cast<int>((soft >> (8 * k)) & 0xFF) -
                                               static_cast<int>(gpu[k])));
            if (diff > 2) ++differing;
            worst = std::max(worst, diff);
        }
    }
    EXPECT_LE(differing, 480u * 272u / 100) << "worst difference " << worst;
    set_ge_backend(nullptr);
    vulkan_ge_shutdown(state);
    EXPECT_EQ(test::validation_messages(), "");
}

} // namespace
} // namespace marlix
