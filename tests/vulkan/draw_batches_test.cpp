// Draw submission into per-framebuffer batches: what is stored, merged and refused, and the
// hardware-transform block, with the pipelines made on the CPU device.
#include "ge/prim/draw_state_snapshot.h"
#include "ge/prim/gpu_route.h"
#include "gpu/vulkan/draw_batches.h"
#include "gpu/vulkan/sky_time.h"
#include "gpu/vulkan/vulkan_ge_backend.h"
#include "gpu/vulkan/vulkan_ge_create.h"
#include "gpu/vulkan/vulkan_ge_shutdown.h"
#include "runtime/config/config.h"
#include "tests/vulkan/validation_fixture.h"

#include <vector>

namespace marlix {
namespace {

// Identity matrices and the usual 480 x 272 viewport centred at 2048 with its screen offset,
// in a 512 x 320 frame: x = 0.9375 x - 0.0625, y = -0.85 y - 0.15, z = 0.5 - 0.5 z.
TEST(HwTransformBlock, IdentityMatricesAndTheFullScreenViewport) {
    // The expected numbers hold only for the 512 x 320 frame.
    if (vulkan_ge_frame_size().width != 512.0f) GTEST_SKIP() << "MARLIX_VULKAN_FRAME is set";
    HwTransformInput in;
    // Scales come first, then centres. For x, 240x + 2048 - 1808 = 240x + 240 pixels; dividing by
    // half the frame width, 256, and subtracting 1 gives 0.9375x - 0.0625. For y, -136y + 136 over
    // 160, minus 1, gives -0.85y - 0.15. Depth is divided by 65535.
    const float viewport[6] = {240.0f, -136.0f, -32767.5f, 2048.0f, 2048.0f, 32767.5f};
    std::copy(viewport, viewport + 6, in.viewport);
    in.screen_offset[0] = 1808.0f;
    in.screen_offset[1] = 1912.0f;
    in.texture_scale[0] = 2.0f;
    in.texture_offset[1] = 0.5f;
    in.fog_range[0] = 10.0f;
    in.fog_range[1] = 0.25f;
    in.depth_clip = 1;
    const HwPushBlock b = build_hw_transform_constants(in);
    // Words 0 to 15 are the combined matrix, row by row. Words 20 to 23 hold the texture scale and
    // offset, where the scale left unset stays 1, and words 24 and 25 the fog range.
    const float expected[28] = {0.9375f, 0,    0, -0.0625f, 0,     -0.85f, 0, -0.15f, 0, 0,
                                -0.5f,   0.5f, 0, 0,        0,     1,      0, 0,      1, 0,
                                2,       1,    0, 0.5f,     10.0f, 0.25f,  0, 0};
    for (u32 i = 0; i < 28; ++i) EXPECT_FLOAT_EQ(b.get(i), expected[i]) << "word " << i;
    EXPECT_EQ(b.words[28], 1u);
    EXPECT_EQ(b.words[29], 1u) << "clip enable";
    EXPECT_EQ(b.words[30], 0u);
    for (u32 i = 32; i < 36; ++i) EXPECT_EQ(b.get(i), 1.0f) << "colour multiplier";
    // These words include the alpha test and fog state (words 40 and 43), which the submission
    // fills from the draw's snapshot; this builder is not given a snapshot and leaves them zero.
    for (u32 i = 36; i < 44; ++i) EXPECT_EQ(b.words[i], 0u) << i;
}

// The handles are made-up non-null values that only have to be alike, so two records differ just
// in their vertex range and right scissor edge.
GeDrawRecord record(u32 first, u32 count, i32 scissor_x2) {
    GeDrawRecord r;
    r.first_vertex = first;
    r.vertex_count = count;
    r.pipeline = reinterpret_cast<VkPipeline>(0x10);
    r.texture = reinterpret_cast<VkDescriptorSet>(0x20);
    r.scissor = {0, 0, scissor_x2, 271};
    return r;
}

TEST(CoalesceDraws, MergesFollowingLikeDrawsOnly) {
    // The first two join because vertex 6 follows 0 + 6 and all state is equal. The third has
    // another scissor. The fourth shares that scissor but starts at 15, while the third ends at
    // 12; joined, they would draw vertices 12 to 14 as well.
    std::vector<GeDrawRecord> draws = {record(0, 6, 479), record(6, 3, 479), record(9, 3, 200),
                                       record(15, 3, 200)};
    u64 merged = 0;
    coalesce_draws(draws, merged);
    ASSERT_EQ(draws.size(), 3u) << "the last one does not follow its neighbour's vertices";
    EXPECT_EQ(draws[0].vertex_count, 9u);
    EXPECT_EQ(draws[1].first_vertex, 9u);
    EXPECT_EQ(draws[2].first_vertex, 15u);
    EXPECT_EQ(merged, 1u);
    // The ranges follow each other here, so the blend constant alone keeps the two apart.
    std::vector<GeDrawRecord> blended = {record(0, 3, 479), record(3, 3, 479)};
    blended[1].blend_constant[0] = 0.5f;
    coalesce_draws(blended, merged);
    EXPECT_EQ(blended.size(), 2u);
}

class DrawBatches : public test::VulkanTest {
  protected:
    void SetUp() override {
        // Swallows what creation prints, so that it does not clutter the test output.
        testing::internal::CaptureStdout();
        create();
        testing::internal::GetCapturedStdout();
        state.active = 1;
        snapshot.fb_address = 0x04000000;
        snapshot.fb_width = 512;
    }
    std::vector<GpuVertex> vertices(u64 count) {
        std::vector<GpuVertex> v(count);
        // x carries the index, which makes each vertex recognisable.
        for (u64 i = 0; i < count; ++i) v[i].x = static_cast<float>(i);
        return v;
    }
    DrawStateSnapshot snapshot;
};

// Of eight vertices the last two make no whole triangle and are cut, leaving 6. A draw of two
// leaves nothing, so it adds no record and is not counted as a game draw.
TEST_F(DrawBatches, ScreenSpaceKeepsWholeTrianglesAndWritesTheShadingWord) {
    if (IsSkipped()) return;
    snapshot.texture_function = 3;
    snapshot.colour_doubling = 1;
    const auto eight = vertices(8);
    submit_screen_space(state, snapshot, eight.data(), 8);
    const auto two = vertices(2);
    submit_screen_space(state, snapshot, two.data(), 2);
    ASSERT_EQ(state.batches.size(), 1u);
    const GeBatch& batch = state.batches[0];
    ASSERT_EQ(batch.draws.size(), 1u);
    EXPECT_EQ(batch.draws[0].vertex_count, 6u);
    // An untextured draw still gets a descriptor set, that of the dummy texture.
    EXPECT_EQ(batch.draws[0].texture, state.dummy_texture.set);
    EXPECT_EQ(batch.draws[0].fb_width, 512u);
    ASSERT_EQ(batch.vertices.size(), 6u);
    // The configuration decides bit 14, so the expected word follows the setting. The rest,
    // 0x10003, is texture function 3 in the low bits and colour doubling at bit 16.
    const u32 detail = config().textures.detail ? 1u << 14 : 0;
    for (const GpuVertex& v : batch.vertices) EXPECT_EQ(v.backend_word, 0x10003u | detail);
    EXPECT_EQ(state.game_draws, 1u);
    EXPECT_EQ(state.game_triangles, 2u);
}

TEST_F(DrawBatches, TwoFramebuffersGiveTwoBatchesAndMissingTexturesAreCounted) {
    if (IsSkipped()) return;
    const auto three = vertices(3);
    submit_screen_space(state, snapshot, three.data(), 3);
    DrawStateSnapshot other = snapshot;
    other.fb_address = 0x04088000;
    submit_screen_space(state, other, three.data(), 3);
    // Going back to the first framebuffer must find its batch again instead of opening a third.
    // Its two draws stay separate records although their state is equal: submission does not
    // merge, coalesce_draws does.
    submit_screen_space(state, snapshot, three.data(), 3);
    ASSERT_EQ(state.batches.size(), 2u);
    EXPECT_EQ(state.batches[0].key, 0u);
    EXPECT_EQ(state.batches[0].draws.size(), 2u);
    // The key is the framebuffer's offset in VRAM: 0x04088000 - 0x04000000 = 0x88000.
    EXPECT_EQ(state.batches[1].key, 0x88000u);

    DrawStateSnapshot textured = snapshot;
    textured.texture_enable = 1;
    textured.texture_key = 77;
    // The alias sends key 77 on to 78, under which no texture exists. The draw is counted as
    // unbound and not stored, as the unchanged draw count at the end shows.
    state.texture_aliases[77] = 78; // its target is gone
    submit_screen_space(state, textured, three.data(), 3);
    EXPECT_EQ(state.unbound_textured_draws, 1u);
    DrawStateSnapshot no_scissor = snapshot;
    // The right edge lies left of the left one, so the scissor is empty and the draw is dropped.
    no_scissor.scissor_x2 = 0;
    no_scissor.scissor_x1 = 10;
    submit_screen_space(state, no_scissor, three.data(), 3);
    EXPECT_EQ(state.batches[0].draws.size(), 2u);
}

TEST_F(DrawBatches, HardwareTransformChecksItsElementsAndIndices) {
    if (IsSkipped()) return;
    const auto four = vertices(4);
    HwTransformInput strip;
    // Type 4 is a triangle strip; an input left at its defaults is a triangle list.
    strip.prim_type = 4;
    HwTransformInput list;
    const u32 two[2] = {0, 1};
    const u32 seven[7] = {0, 1, 2, 0, 2, 3, 1};
    const u32 past_end[3] = {0, 1, 4};
    // Two indices make no triangle, and seven are no whole number of list triangles. Unlike the
    // screen-space path, which cuts the surplus, this one refuses the whole draw.
    submit_hw_transform(state, snapshot, strip, four.data(), 4, two, 2);
    submit_hw_transform(state, snapshot, list, four.data(), 4, seven, 7);
    EXPECT_TRUE(state.batches.empty());
    // Four vertices allow indices 0 to 3. Stored, index 4 would reach into whatever the next draw
    // appends to the shared vertex array.
    submit_hw_transform(state, snapshot, list, four.data(), 4, past_end, 3);
    EXPECT_TRUE(state.batches.empty()) << "an index past the draw's vertices";
    // Three calls were refused up to here, but only one of them is counted.
    EXPECT_EQ(state.rejected, 1u);

    // Without indices the vertices are taken in order. The strip 0, 1, 2, 3 becomes 0, 1, 2 and 2,
    // 1, 3, with the second triangle's first two swapped to keep the winding.
    submit_hw_transform(state, snapshot, strip, four.data(), 4, nullptr, 0);
    const u32 triangle[3] = {2, 1, 0};
    submit_hw_transform(state, snapshot, list, four.data(), 4, triangle, 3);
    ASSERT_EQ(state.batches.size(), 1u);
    const GeBatch& batch = state.batches[0];
    ASSERT_EQ(batch.hw_draws.size(), 2u);
    EXPECT_EQ(batch.hw_vertices.size(), 8u);
    const std::vector<u32> expected = {0, 1, 2, 2, 1, 3, 2, 1, 0};
    EXPECT_EQ(batch.indices, expected) << "the strip as a list, then the indices unchanged";
    // The second draw's vertices start at 4 while its indices still count from 0, so drawing has
    // to add first_vertex to them.
    EXPECT_EQ(batch.hw_draws[1].first_vertex, 4u);
    EXPECT_EQ(batch.hw_draws[1].first_index, 6u);
    EXPECT_EQ(state.game_triangles, 3u);
}

// The byte count must be exactly ten times the vertex count: for three vertices 29 bytes are
// refused and leave no batch behind, 30 are taken. The result tells the caller which of the two
// happened.
TEST_F(DrawBatches, PackedVerticesMustBeTenBytesEach) {
    if (IsSkipped()) return;
    std::vector<u8> bytes(30, 0x11);
    HwTransformInput list;
    snapshot.fog_enable = 1;
    snapshot.fog_colour = 0x123456;
    snapshot.alpha_test_enable = 1;
    snapshot.alpha_func = 5;
    snapshot.alpha_ref = 0x80;
    snapshot.alpha_mask = 0xFF;
    EXPECT_FALSE(
        submit_hw_transform_packed(state, snapshot, list, {bytes.data(), 29}, 3, nullptr, 0));
    EXPECT_TRUE(state.batches.empty());
    ASSERT_TRUE(
        submit_hw_transform_packed(state, snapshot, list, {bytes.data(), 30}, 3, nullptr, 0));
    const GeBatch& batch = state.batches.at(0);
    EXPECT_EQ(batch.packed_vertices.size(), 30u);
    ASSERT_EQ(batch.hw_draws.size(), 1u);
    const HwDrawRecord& r = batch.hw_draws[0];
    EXPECT_EQ(r.packed, 1u);
    // From the low byte up: enable 1, function 5, reference 0x80 and mask 0xFF.
    EXPECT_EQ(r.block.words[40], 0xFF800501u);
    EXPECT_EQ(r.block.words[43] >> 24, 0xFFu) << "fog on";
}

} // namespace
} // namespace marlix

namespace marlix {
namespace {

// The GE's own screen-space route, with the Vulkan GE installed and active, lands in a batch;
// with the back end inactive it lands nowhere.
TEST(VulkanGeRoute, TheGeSubmitReachesTheBatches) {
    VulkanGeState& state = vulkan_ge_state();
    // Drops messages left by earlier tests, so that the check at the end covers this one only.
    test::clear_validation_messages();
    std::string error;
    testing::internal::CaptureStdout();
    const bool made = vulkan_ge_create(state, error);
    testing::internal::GetCapturedStdout();
    if (!made) {
        // Shutdown also follows a failed creation, which may have got part of the way. Only a
        // machine without a Vulkan device skips the test; any other error fails it.
        vulkan_ge_shutdown(state);
        if (error.rfind("no Vulkan physical devices", 0) == 0) GTEST_SKIP() << error;
        FAIL() << error;
    }
    set_ge_backend(&vulkan_ge_backend());
    RasterTriangle t;
    for (int k = 0; k < 3; ++k) t.vertices[k].x = 10.0f * k;
    DrawStateSnapshot s;
    s.fb_address = 0x04044000;
    // Installing the back end is not enough: the first submission happens before `active` is set
    // and must leave no batch.
    submit_triangles_to_gpu(s, {t, t});
    EXPECT_TRUE(state.batches.empty()) << "inactive";
    state.active = 1;
    submit_triangles_to_gpu(s, {t, t});
    ASSERT_EQ(state.batches.size(), 1u);
    EXPECT_EQ(state.batches[0].key, 0x44000u);
    ASSERT_EQ(state.batches[0].draws.size(), 1u);
    EXPECT_EQ(state.batches[0].draws[0].vertex_count, 6u);
    // The GE has to let go of the back end before its state is torn down, otherwise a later draw
    // could reach it. The messages are read after the shutdown so that complaints about the
    // teardown count too.
    set_ge_backend(nullptr);
    vulkan_ge_shutdown(state);
    EXPECT_EQ(test::validation_messages(), "");
}

} // namespace
} // namespace marlix
