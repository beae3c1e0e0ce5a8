/*
 * Feeds 16 x 16 images or a cloud uniform block to the post-effect fragment programs on the device
 * and checks the float pixels that come back. A test fills an EffectRun with push bytes and
 * images, or with the words of a CloudBlock; PostEffects::run adds the program and the target
 * size, and run_effect draws and reads back. An empty result means a failed step, so tests that
 * index the pixels assert the count first. Inputs are picked so that the answer, or a bound on it,
 * is known beforehand; the last test compares with clouds computed on the host instead.
 */
#include "gpu/vulkan/sky/cloud_uniforms.h"
#include "tests/vulkan/validation_fixture.h"
#include "tests/vulkan_sky/cloud_reference.h"
#include "tests/vulkan_sky/effect_runner.h"
#include "tests/vulkan_sky/effect_shaders.h"

#include <cmath>
#include <cstring>
#include <functional>

namespace marlix::test {
namespace {

// Serves as image side, target side and row stride alike. The gradient multiplies coordinates by
// 16, so a side above 16 would wrap its u8 channels.
constexpr u32 size = 16;

// Packs the values back to back in list order, without padding, so the order in a call has to
// match the push constant block of the program it is meant for.
std::vector<u8> floats(std::initializer_list<float> values) {
    std::vector<u8> bytes(values.size() * sizeof(float));
    std::memcpy(bytes.data(), values.begin(), bytes.size());
    return bytes;
}

// A size x size RGBA8 image from a function of the pixel.
EffectInput image_of(const std::function<std::array<u8, 4>(u32 x, u32 y)>& pixel) {
    EffectInput in{size, size, std::vector<u8>(size * size * 4)};
    for (u32 y = 0; y < size; ++y)
        for (u32 x = 0; x < size; ++x) {
            const auto p = pixel(x, y);
            std::memcpy(&in.rgba[(y * size + x) * 4], p.data(), 4);
        }
    return in;
}

// Steps rows by the constant size, not by in.width, so it only suits images made by image_of.
Pixel input_pixel(const EffectInput& in, u32 x, u32 y) {
    const u8* p = &in.rgba[(y * size + x) * 4];
    return {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f};
}

// Within an ulp or so: the device's UNORM conversion need not round as 1 / 255 does.
void expect_near(const Pixel& actual, const Pixel& expected, float tolerance = 1e-6f) {
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(actual[c], expected[c], tolerance) << "channel " << c;
}

// Red and green reach 15 * 16 = 240 and blue 15 * 15 = 225, so nothing wraps and neighbouring
// pixels differ smoothly.
const EffectInput gradient = image_of([](u32 x, u32 y) {
    return std::array<u8, 4>{u8(x * 16), u8(y * 16), u8((x * y) & 0xFF), 255};
});

class PostEffects : public VulkanTest {
  protected:
    void SetUp() override { create(); }

    // Takes the run by value: the caller's copy keeps its images and push bytes and can be changed
    // and run again. The module must arrive as an array reference, since sizeof on a pointer would
    // not give the length of the program.
    template <std::size_t N> std::vector<Pixel> run(const u32 (&module)[N], EffectRun r) {
        r.fragment_words = module;
        r.fragment_bytes = sizeof(module);
        r.width = r.height = size;
        return run_effect(state, r);
    }
};

TEST_F(PostEffects, FxaaKeepsFlatAreasAndSoftensEdges) {
    EffectRun r;
    r.push = floats({1.0f / size, 1.0f / size});
    r.images = {image_of([](u32, u32) { return std::array<u8, 4>{90, 140, 200, 255}; })};
    const std::vector<Pixel> flat = run(fxaa_frag_spv, r);
    ASSERT_EQ(flat.size(), size * size);
    // With equal neighbours, whatever blend the filter picks has to return the same colour, so one
    // input pixel stands for all.
    for (const Pixel& p : flat) expect_near(p, input_pixel(r.images[0], 0, 0));

    r.images = {image_of([](u32 x, u32) {
        const u8 v = x < size / 2 ? 0 : 255;
        return std::array<u8, 4>{v, v, v, 255};
    })};
    const std::vector<Pixel> edge = run(fxaa_frag_spv, r);
    ASSERT_EQ(edge.size(), size * size);
    // Row 4, column 7: the last black column before the white half. Its input is 0, so a value
    // between the bounds can only come from blending across the edge.
    const Pixel& dark_side = edge[4 * size + size / 2 - 1];
    EXPECT_GT(dark_side[0], 0.05f);
    EXPECT_LT(dark_side[0], 0.95f);
    EXPECT_EQ(edge[4 * size + 2][0], 0.0f); // far from the edge: untouched
    EXPECT_EQ(edge[4 * size + 2][3], 1.0f);
}

// saturation, contrast, brightness, tint, sharpen, texel, dither, CAS, wiggle, smear, VHS, time
std::vector<u8> grade_push(float saturation, float sharpen = 0.0f, float cas = 0.0f) {
    // Fifteen floats in the order listed above. Contrast 1, brightness 0, a white tint and no
    // dither are the neutral settings; wiggle and smear are non-zero here, and the neutral test
    // still expects the input back with VHS at 0.
    return floats(
        {saturation, 1, 0, 1, 1, 1, sharpen, 1.0f / size, 1.0f / size, 0, cas, 0.03f, 1.0f, 0, 0});
}

TEST_F(PostEffects, NeutralGradeIsTheIdentity) {
    EffectRun r;
    r.images = {gradient};
    r.push = grade_push(1.0f);
    const std::vector<Pixel> out = run(grade_frag_spv, r);
    ASSERT_EQ(out.size(), size * size);
    for (u32 y = 0; y < size; ++y)
        for (u32 x = 0; x < size; ++x)
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(out[y * size + x][c], input_pixel(gradient, x, y)[c], 1e-5f);

    // Saturation 0 leaves the Rec. 709 luma in every channel.
    r.push = grade_push(0.0f);
    const std::vector<Pixel> grey = run(grade_frag_spv, r);
    ASSERT_EQ(grey.size(), size * size);
    // Pixel (5, 9) holds 80, 144 and 45, which differ enough to show a swapped weight: the luma is
    // (17.0 + 103.0 + 3.2) / 255, about 0.483.
    const Pixel in = input_pixel(gradient, 5, 9);
    const float luma = 0.2126f * in[0] + 0.7152f * in[1] + 0.0722f * in[2];
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(grey[9 * size + 5][c], luma, 1e-5f);
}

TEST_F(PostEffects, SharpeningLeavesFlatAreasAlone) {
    EffectRun r;
    r.images = {image_of([](u32, u32) { return std::array<u8, 4>{60, 120, 180, 255}; })};
    // Both sharpeners are on at once. They work from differences between neighbours, which are
    // zero in a flat image, so the colour must come through unchanged.
    r.push = grade_push(1.0f, 1.5f, 0.8f);
    const std::vector<Pixel> out = run(grade_frag_spv, r);
    ASSERT_EQ(out.size(), size * size);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(out[7 * size + 7][c], input_pixel(r.images[0], 0, 0)[c], 1e-5f);
}

TEST_F(PostEffects, BrightPatchGlowsAndDimOneDoesNot) {
    // A 2 x 2 block in the middle of a black image. It is small enough that the corners lie out of
    // reach of the blur.
    const auto patch = [](u8 level) {
        return image_of([level](u32 x, u32 y) {
            const bool inside = x >= 7 && x <= 8 && y >= 7 && y <= 8;
            const u8 v = inside ? level : 0;
            return std::array<u8, 4>{v, v, v, 255};
        });
    };
    EffectRun r;
    r.push = floats({1.0f / size, 1.0f / size, 0.8f, 0.6f});
    r.images = {patch(255)};
    const std::vector<Pixel> bright = run(bloom_frag_spv, r);
    ASSERT_EQ(bright.size(), size * size);
    const Pixel& centre = bright[7 * size + 7];
    EXPECT_GT(centre[0], 0.05f);
    EXPECT_GT(centre[0], centre[1]); // warm: green is scaled by 0.93
    // Pixel (0, 0) is seven texels from the patch on both axes, so the sum there is exactly zero
    // and needs no tolerance.
    EXPECT_EQ(bright[0][0], 0.0f);   // beyond the widest tap
    EXPECT_EQ(centre[3], 1.0f);

    // 150 / 255 is about 0.588, under both 0.8 and 0.6 in the push values, whereas the first patch
    // is at 1.0. Nothing may pass, hence the exact zero.
    r.images = {patch(150)}; // below the threshold
    for (const Pixel& p : run(bloom_frag_spv, r)) EXPECT_EQ(p[0], 0.0f);
}

TEST_F(PostEffects, EdgeDetectionMarksLeftEdges) {
    EffectRun r;
    r.push = floats({1.0f / size, 1.0f / size, float(size), float(size)});
    r.images = {image_of([](u32 x, u32) {
        const u8 v = x < size / 2 ? 20 : 230;
        return std::array<u8, 4>{v, v, v, 255};
    })};
    const std::vector<Pixel> edges = run(smaa_edges_frag_spv, r);
    ASSERT_EQ(edges.size(), size * size);
    for (u32 y = 0; y < size; ++y)
        for (u32 x = 0; x < size; ++x) {
            // Red flags an edge on the pixel's left side, so the step between columns 7 and 8 is
            // recorded at column 8 alone. Green stays 0 because the rows are all alike.
            EXPECT_EQ(edges[y * size + x][0], x == size / 2 ? 1.0f : 0.0f) << x << "," << y;
            EXPECT_EQ(edges[y * size + x][1], 0.0f) << x << "," << y;
            // Pixels without an edge are discarded and keep the pass's clear, alpha 1.
            EXPECT_EQ(edges[y * size + x][3], x == size / 2 ? 0.0f : 1.0f) << x << "," << y;
        }
}

TEST_F(PostEffects, BlendingWithoutWeightsKeepsTheScene) {
    EffectRun r;
    r.push = floats({1.0f / size, 1.0f / size, float(size), float(size)});
    // The order matters: the scene is binding 0 and the blend weights binding 1. With all weights
    // zero, no neighbour may be mixed in, alpha included.
    r.images = {gradient, image_of([](u32, u32) { return std::array<u8, 4>{0, 0, 0, 0}; })};
    const std::vector<Pixel> out = run(smaa_blend_frag_spv, r);
    ASSERT_EQ(out.size(), size * size);
    for (u32 y = 0; y < size; ++y)
        for (u32 x = 0; x < size; ++x) expect_near(out[y * size + x], input_pixel(gradient, x, y));
}

std::vector<float> block_words(const CloudBlock& b) {
    // The braces choose the iterator-pair constructor, because iterators do not convert to float;
    // the result is a copy of all the words.
    return {b.words.begin(), b.words.end()};
}

TEST_F(PostEffects, CloudsNeedAValidBlock) {
    EffectRun r;
    CloudBlock block;
    block.words[CloudBlock::forward_word + 2] = 1.0f; // looking up, yet invalid
    r.uniform_block = block_words(block);
    // Black with alpha 1 means no cloud light and full transmittance, so the scene behind would
    // stay as it is. An empty result skips the loop, but run_effect has by then failed the test.
    for (const Pixel& p : run(clouds_frag_spv, r)) EXPECT_EQ(p, (Pixel{0, 0, 0, 1}));
}

// A valid block with the sun overhead and high coverage. The camera looks straight up for
// forward_z = 1; for 0 it looks along x, so forward is not left as a null vector.
CloudBlock sky_block(float forward_z) {
    CloudBlock b;
    auto& w = b.words;
    w[CloudBlock::right_word] = 0.5f;
    w[CloudBlock::up_word + 1] = 0.5f;
    w[CloudBlock::forward_word + 2] = forward_z;
    w[CloudBlock::forward_word] = forward_z == 0.0f ? 1.0f : 0.0f;
    // The flags travel in a float word as raw bits. A numeric conversion would store 2051.0 or the
    // like, whose bit pattern the program would read as different flags.
    w[CloudBlock::flags_word] = std::bit_cast<float>(3u | 8u << 8 | CloudBlock::valid_bit);
    for (int i = 0; i < 3; ++i) w[CloudBlock::coverage_word + i] = 0.92f;
    w[CloudBlock::sun_direction_word + 2] = 1.0f;
    w[CloudBlock::day_progression_word] = 0.88f;
    for (int i = 0; i < 3; ++i) {
        w[CloudBlock::sun_colour_word + i] = 1.0f;
        w[CloudBlock::cloud_colour_word + i] = 0.9f;
    }
    w[CloudBlock::mist_word] = 0.5f;
    w[52] = w[53] = 1.0f / size;
    w[56] = 1.0f;
    return b;
}

TEST_F(PostEffects, CloudsOverheadAndNoneAlongTheHorizon) {
    EffectRun r;
    r.uniform_block = block_words(sky_block(1.0f));
    const std::vector<Pixel> up = run(clouds_frag_spv, r);
    ASSERT_EQ(up.size(), size * size);
    float least = 1.0f;
    for (const Pixel& p : up) {
        // Alpha is checked here too: std::min(least, NaN) returns least, so a NaN in it would
        // otherwise go unnoticed.
        for (float c : p) ASSERT_TRUE(std::isfinite(c));
        for (int c = 0; c < 3; ++c) EXPECT_TRUE(p[c] >= 0.0f && p[c] <= 20.0f);
        least = std::min(least, p[3]);
    }
    EXPECT_LT(least, 0.99f) << "full coverage overhead shows some cloud";

    // Rays in the horizontal plane (no up vector) cross no slab.
    CloudBlock flat = sky_block(0.0f);
    // Forward is (1, 0, 0) and right (0.5, 0, 0), so with up zeroed the rays keep to the x axis
    // and gain no height.
    flat.words[CloudBlock::up_word + 1] = 0.0f;
    r.uniform_block = block_words(flat);
    for (const Pixel& p : run(clouds_frag_spv, r)) EXPECT_EQ(p, (Pixel{0, 0, 0, 1}));
}

TEST_F(PostEffects, CloudMarchMatchesTheHostReference) {
    CloudBlock block = sky_block(1.0f);
    // Replaces the whole flags word, so the valid bit has to be set again or the program would
    // return a clear sky.
    block.words[CloudBlock::flags_word] =
        std::bit_cast<float>(1u | 8u << 8 | CloudBlock::valid_bit);
    block.words[CloudBlock::coverage_word] = 0.8f;
    block.words[CloudBlock::position_word + 2] = 650.0f; // inside the slab: the march starts here
    block.words[CloudBlock::sun_direction_word] = 0.4f;
    block.words[CloudBlock::right_word] = 1.5f; // a wide view, so the noise varies over it
    block.words[CloudBlock::up_word + 1] = 1.5f;
    block.words[CloudBlock::seed_word] = 5.5f; // one whose clouds overhead are thick
    EffectRun r;
    r.uniform_block = block_words(block);
    const std::vector<Pixel> gpu = run(clouds_frag_spv, r);
    ASSERT_EQ(gpu.size(), size * size);
    // The noise hashes the sine of large arguments, whose last bits differ between the device
    // and the host; a sample near the density threshold may then fall the other way. So most
    // rays must agree closely, and the transmittance summed over the image too.
    int close = 0, cloudy = 0;
    float gpu_sum = 0, host_sum = 0, worst = 0;
    for (u32 y = 0; y < size; ++y)
        for (u32 x = 0; x < size; ++x) {
            const Pixel& g = gpu[y * size + x];
            const std::array<float, 4> h = reference_clouds(block, x, y);
            float diff = 0;
            // The largest difference over the four channels decides, so a ray is close only if its
            // colour and its transmittance both agree.
            for (int c = 0; c < 4; ++c) diff = std::max(diff, std::fabs(g[c] - h[c]));
            worst = std::max(worst, diff);
            close += diff <= 0.002f;
            cloudy += h[3] < 0.99f;
            gpu_sum += g[3];
            host_sum += h[3];
        }
    // Guards against a hollow match: two clear skies would agree perfectly. Of the 256 rays more
    // than 64 must meet cloud and at least 230 must be close, which leaves up to 26 for hash
    // differences.
    EXPECT_GT(cloudy, int(size * size / 4)) << "the reference sees clouds";
    EXPECT_GE(close, int(size * size * 9 / 10)) << "worst difference " << worst;
    EXPECT_NEAR(gpu_sum / (size * size), host_sum / (size * size), 0.01f);
}

} // namespace
} // namespace marlix::test
