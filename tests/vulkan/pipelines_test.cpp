// Blend classes and pipeline keys as tables, then the pipelines of those keys on the CPU device.
#include "ge/prim/draw_state_snapshot.h"
#include "gpu/vulkan/pipelines.h"
#include "gpu/vulkan/shader_modules.h"
#include "tests/vulkan/validation_fixture.h"

namespace marlix {
namespace {

// Checks how a draw's state becomes a Vulkan pipeline, first as plain tables and then on a device.
// A snapshot is reduced to a blend class from 0 to 5, the class to Vulkan factors, and the class
// together with depth state and write mask to a key. The last test feeds snapshots covering all
// six classes and all eight depth functions through the pipeline getters, and checks that equal
// keys share a pipeline and that the maps and counters agree.
DrawStateSnapshot blended(u32 src, u32 dst, u32 fix_a, u32 fix_b) {
    DrawStateSnapshot d;
    d.blend_enable = 1;
    d.blend_src = src;
    d.blend_dst = dst;
    d.fix_a = fix_a;
    d.fix_b = fix_b;
    return d;
}

TEST(BlendClass, FollowsTheGeFactorsAndFixedColours) {
    // Class 4 needs fixed colours that add up to white in each channel, as 0x808080 + 0x7F7F7F or
    // 0x00FF10 + 0xFF00EF do. White with black also adds up to white but has to come out as the
    // more specific class 2. A near miss such as 0xFFFFFE falls back to 0.
    const struct {
        u32 src, dst, fix_a, fix_b, expected;
    } cases[] = {
        {2, 3, 0, 0, 1},
        {2, 10, 0, 0xFFFFFF, 5},
        {2, 10, 0, 0xFFFFFE, 0},
        {2, 1, 0, 0, 0},
        {10, 10, 0xFFFFFF, 0x000000, 2},
        {10, 10, 0xFFFFFF, 0xFFFFFF, 3},
        {10, 10, 0x808080, 0x7F7F7F, 4},
        {10, 10, 0x00FF10, 0xFF00EF, 4},
        {10, 10, 0x808080, 0x808080, 0},
        {10, 3, 0xFFFFFF, 0x000000, 0},
        {0, 1, 0, 0, 0},
        // Only the 24 colour bits of the fixed colours count.
        {10, 10, 0xAAFFFFFF, 0x55000000, 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(classify_blend(blended(c.src, c.dst, c.fix_a, c.fix_b)), c.expected)
            << c.src << "/" << c.dst << " " << std::hex << c.fix_a << "/" << c.fix_b;
    }
}

TEST(BlendClass, OffClearOrAnotherEquationIsOpaque) {
    // Each snapshot starts as the 2/3 blend, which alone is class 1, and changes one field, so
    // that field must be what makes it opaque.
    DrawStateSnapshot off = blended(2, 3, 0, 0);
    off.blend_enable = 0;
    DrawStateSnapshot clear = blended(2, 3, 0, 0);
    clear.clear_mode = 1;
    DrawStateSnapshot subtract = blended(2, 3, 0, 0);
    subtract.blend_equation = 1;
    for (const DrawStateSnapshot& d : {off, clear, subtract}) EXPECT_EQ(classify_blend(d), 0u);
}

TEST(BlendClass, VulkanFactorsPerClass) {
    EXPECT_FALSE(blend_factors_of(0).enable);
    // White times source plus black times destination is the source itself, so blending can stay
    // off.
    EXPECT_FALSE(blend_factors_of(2).enable) << "white over black is a copy";
    const BlendFactors over = blend_factors_of(1);
    EXPECT_TRUE(over.enable);
    EXPECT_EQ(over.src_colour, VK_BLEND_FACTOR_SRC_ALPHA);
    EXPECT_EQ(over.dst_colour, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA);
    // Alpha takes ONE rather than SRC_ALPHA for the source, giving a + d * (1 - a), so the source
    // alpha is not multiplied by itself.
    EXPECT_EQ(over.src_alpha, VK_BLEND_FACTOR_ONE);
    EXPECT_EQ(over.dst_alpha, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA);
    // Vulkan has a single blend constant for two GE fixed colours. That is enough for class 4,
    // because its second colour is always white minus the first.
    const BlendFactors mix = blend_factors_of(4);
    EXPECT_EQ(mix.src_colour, VK_BLEND_FACTOR_CONSTANT_COLOR);
    EXPECT_EQ(mix.dst_colour, VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR);
    EXPECT_EQ(mix.dst_alpha, VK_BLEND_FACTOR_ZERO);
    const BlendFactors add = blend_factors_of(5);
    EXPECT_EQ(add.src_colour, VK_BLEND_FACTOR_SRC_ALPHA);
    EXPECT_EQ(add.dst_colour, VK_BLEND_FACTOR_ONE);
}

TEST(PipelineKey, PacksDepthBlendAndWriteMask) {
    DrawStateSnapshot d = blended(2, 3, 0, 0);
    d.colour_mask = 0;
    d.depth_test_enable = 1;
    d.depth_write_enable = 1;
    d.depth_func = 7;
    // Ten bits are set in 0x0F3F: one for the depth test, one for depth writes, three for function
    // 7, one for blend class 1 and four for the full write mask.
    EXPECT_EQ(screen_space_pipeline_key(d), 0x0F3Fu);
    // The hardware transform key keeps the same low bits and adds its flags above them: 0x1000 for
    // the first, 0x6000 for the other two together.
    EXPECT_EQ(hw_transform_pipeline_key(d, true, false, false), 0x1F3Fu);
    EXPECT_EQ(hw_transform_pipeline_key(d, false, true, true), 0x6F3Fu);

    // A set bit in the GE mask protects that bit, while Vulkan can only switch whole channels. A
    // channel is dropped only when all eight of its bits are masked, so 0x7F00 still writes green.
    const struct {
        u32 colour_mask;
        VkColorComponentFlags written;
    } masks[] = {
        {0x0000FF00,
         VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT},
        {0x00007F00, 0xF},
        {0xFF000000, 0x7},
        {0xFFFFFFFF, 0},
    };
    for (const auto& m : masks) {
        d.colour_mask = m.colour_mask;
        EXPECT_EQ(colour_write_mask_of(screen_space_pipeline_key(d)), m.written)
            << std::hex << m.colour_mask;
    }
}

TEST(PipelineKey, DepthCompareIsTheGeFunctionOnlyWithTheTestOn) {
    // Indexed by the GE function number, whose order differs from that of VkCompareOp.
    const VkCompareOp expected[] = {VK_COMPARE_OP_NEVER,   VK_COMPARE_OP_ALWAYS,
                                    VK_COMPARE_OP_EQUAL,   VK_COMPARE_OP_NOT_EQUAL,
                                    VK_COMPARE_OP_LESS,    VK_COMPARE_OP_LESS_OR_EQUAL,
                                    VK_COMPARE_OP_GREATER, VK_COMPARE_OP_GREATER_OR_EQUAL};
    DrawStateSnapshot d;
    for (u32 func = 0; func < 8; ++func) {
        d.depth_func = func;
        d.depth_test_enable = 1;
        EXPECT_EQ(depth_compare_of(screen_space_pipeline_key(d)), expected[func]) << func;
        // The function stays in the snapshot with the test off, so the decoder has to look at the
        // enable state and let each fragment pass.
        d.depth_test_enable = 0;
        EXPECT_EQ(depth_compare_of(screen_space_pipeline_key(d)), VK_COMPARE_OP_ALWAYS) << func;
    }
}

using VulkanPipelines = test::VulkanTest;

// Every key the tables use gets its pipeline, once; the statistics count the screen-space ones.
TEST_F(VulkanPipelines, EveryKeyOfTheTablesIsCreatedOnceAndFiled) {
    testing::internal::CaptureStdout();
    create();
    testing::internal::GetCapturedStdout();
    if (IsSkipped()) return;
    std::vector<DrawStateSnapshot> draws;
    for (u32 blend_class_case = 0; blend_class_case < 6; ++blend_class_case) {
        // The row number is the blend class the row must produce, which the assertion below
        // confirms before the draw is used.
        static const u32 fixed[6][4] = {{0, 0, 0, 0},
                                        {2, 3, 0, 0},
                                        {10, 10, 0xFFFFFF, 0},
                                        {10, 10, 0xFFFFFF, 0xFFFFFF},
                                        {10, 10, 0x808080, 0x7F7F7F},
                                        {2, 10, 0, 0xFFFFFF}};
        const u32* f = fixed[blend_class_case];
        DrawStateSnapshot d = blended(f[0], f[1], f[2], f[3]);
        d.blend_enable = blend_class_case != 0;
        ASSERT_EQ(classify_blend(d), blend_class_case);
        draws.push_back(d);
    }
    // The depth test is on in all eight, which keeps their keys apart from the six blend draws.
    // Odd functions also write depth, and function 3 carries a partial colour mask so that one
    // reaches a real pipeline.
    for (u32 func = 0; func < 8; ++func) {
        DrawStateSnapshot d;
        d.depth_test_enable = 1;
        d.depth_write_enable = func & 1;
        d.depth_func = func;
        d.colour_mask = func == 3 ? 0x0000FF00 : 0;
        draws.push_back(d);
    }
    for (const DrawStateSnapshot& d : draws) {
        const VkPipeline pipeline = get_screen_space_pipeline(state, d);
        EXPECT_NE(pipeline, VK_NULL_HANDLE);
        EXPECT_EQ(get_screen_space_pipeline(state, d), pipeline) << "filed, not made again";
        // The three low bits of the counter run through the eight combinations of the flags.
        for (int variant = 0; variant < 8; ++variant) {
            const bool packed = variant & 1, cull = variant & 2, ccw = variant & 4;
            EXPECT_NE(get_hw_transform_pipeline(state, d, packed, cull, ccw), VK_NULL_HANDLE);
        }
    }
    // The counters follow the screen-space map only; hardware transform pipelines are filed in
    // their own map.
    EXPECT_EQ(state.pipelines, state.pipeline_map.size());
    EXPECT_EQ(state.depth_pipeline_variants, state.pipeline_map.size());
    // Fourteen draws must give fourteen keys. Two draws sharing a key would make the map smaller,
    // and the hardware map must hold 14 * 8 = 112.
    EXPECT_EQ(state.pipeline_map.size(), draws.size()) << "one key per draw of the tables";
    EXPECT_EQ(state.hw_pipelines.size(), draws.size() * 8);

    VkPipeline opaque = VK_NULL_HANDLE, blended_pipeline = VK_NULL_HANDLE;
    const VkShaderModule present = create_shader_module(state.device, present_fragment_spirv());
    ASSERT_NE(present, VK_NULL_HANDLE);
    EXPECT_TRUE(create_fullscreen_pipeline(state, present, state.pipeline_layout, state.render_pass,
                                           false, opaque));
    EXPECT_TRUE(create_fullscreen_pipeline(state, present, state.pipeline_layout, state.render_pass,
                                           true, blended_pipeline));
    // The test destroys these two pipelines itself. The shader module had to outlive only their
    // creation.
    vkDestroyPipeline(state.device, opaque, nullptr);
    vkDestroyPipeline(state.device, blended_pipeline, nullptr);
    vkDestroyShaderModule(state.device, present, nullptr);
}

} // namespace
} // namespace marlix
