/*
 * Checks upscale_texture and texture_psnr on tiny RGBA textures whose results can be worked out by
 * hand. The scale code stands for a factor of 1 << code, so code 2 turns 8 texels into 32. Sources
 * come from a per-texel function, and small helpers read the alpha bytes back out of the result.
 * Colours are also compared with a slow reference filter that calls nothing from upscale.h. Other
 * cases cover wrapping at the border, refused arguments and the decibel figure.
 */
#include "profile/texture_pack/upscale.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace ombrel {
namespace {

struct Rgba {
    u8 r, g, b, a;
};

// Bytes go out row by row, so texel (x, y) starts at (y * w + x) * 4, the index the tests use when
// they alter one alpha byte. The callback is a plain function pointer, so a lambda passed here
// must not capture.
std::vector<u8> texture(u32 w, u32 h, Rgba (*texel)(u32 x, u32 y)) {
    std::vector<u8> out;
    for (u32 y = 0; y < h; ++y)
        for (u32 x = 0; x < w; ++x) {
            const Rgba t = texel(x, y);
            out.insert(out.end(), {t.r, t.g, t.b, t.a});
        }
    return out;
}

u8 alpha_at(const UpscaledImage& image, u32 x, u32 y) {
    // There is no bounds check: x and y count upscaled pixels and must lie inside the image.
    return image.rgba[(std::size_t(y) * image.width + x) * 4 + 3];
}

// A cut-out: opaque white on the right half, transparent on the left.
Rgba half_cut_out(u32 x, u32) {
    return x < 4 ? Rgba{255, 255, 255, 0} : Rgba{255, 255, 255, 255};
}

int soft_alpha_count(const UpscaledImage& image) {
    int soft = 0;
    for (std::size_t i = 3; i < image.rgba.size(); i += 4)
        soft += image.rgba[i] != 0 && image.rgba[i] != 255;
    return soft;
}

TEST(UpscaleTexture, OpaqueTexturesStayOpaqueAtEveryFactor) {
    const auto src = texture(8, 6, [](u32 x, u32 y) {
        return Rgba{u8(x * 31), u8(y * 40), u8((x ^ y) * 17), 255};
    });
    for (u32 code : {1u, 2u, 3u}) {
        const UpscaledImage up = upscale_texture(src, 8, 6, code, 0.25f);
        ASSERT_EQ(up.width, 8u << code);
        ASSERT_EQ(up.height, 6u << code);
        EXPECT_EQ(up.scale, code);
        ASSERT_EQ(up.rgba.size(), std::size_t(up.width) * up.height * 4);
        EXPECT_EQ(soft_alpha_count(up), 0) << "code " << code;
        EXPECT_EQ(alpha_at(up, 0, 0), 255);
    }
}

TEST(UpscaleTexture, CutOutKeepsHardAlphaAndSteepensTheBand) {
    const auto cut = texture(8, 8, half_cut_out);
    // Factor 4 puts the edge at output column 16. Column 8 samples source position 8.5 / 4 - 0.5 =
    // 1.625, whose four taps 0 to 3 are all transparent; column 24 samples 5.625, with taps 4 to 7
    // all opaque.
    const UpscaledImage up = upscale_texture(cut, 8, 8, 2, 0.25f);
    // Columns well inside either half stay exactly 0 or 255.
    for (u32 y = 0; y < up.height; ++y) {
        EXPECT_EQ(alpha_at(up, 8, y), 0);
        EXPECT_EQ(alpha_at(up, 24, y), 255);
    }
    // The same edge with one alpha byte off 0/255 keeps the filter's soft band: wider.
    auto soft = cut;
    soft[(0 * 8 + 6) * 4 + 3] = 254;
    const UpscaledImage plain = upscale_texture(soft, 8, 8, 2, 0.25f);
    EXPECT_LT(soft_alpha_count(up), soft_alpha_count(plain));
}

TEST(UpscaleTexture, PartialAlphaIsOnlyClamped) {
    auto src = texture(8, 8, half_cut_out);
    src[(3 * 8 + 2) * 4 + 3] = 100; // one texel in the transparent half, partly opaque
    // Output pixel (5, 7) samples source (2.25, 3.25), a quarter texel from the altered one at (2,
    // 3). With the weights of reference_resample that gives 0.867 * 0.867 * 100, about 75, less 6
    // for the negative tap on opaque column 4: roughly 69, inside the bounds of 0 and 89.
    const UpscaledImage up = upscale_texture(src, 8, 8, 1, 0.0f);
    // Without the smooth step the texel's faint alpha survives; with it, it would become 0.
    const u8 a = alpha_at(up, 5, 7);
    EXPECT_GT(a, 0);
    EXPECT_LT(a, u8(0.35 * 255));
}

TEST(UpscaleTexture, FullyTransparentTexelsComeOutAsZeros) {
    const auto src = texture(4, 4, [](u32 x, u32) { return Rgba{200, u8(x * 50), 90, 0}; });
    const UpscaledImage up = upscale_texture(src, 4, 4, 2, 1.0f);
    // The loop below would pass on an empty image, so a refused call has to be ruled out first.
    ASSERT_FALSE(up.rgba.empty());
    for (u8 byte : up.rgba) ASSERT_EQ(byte, 0);
}

TEST(UpscaleTexture, LeftEdgeWrapsToTheRightColumn) {
    const auto src = texture(4, 4, [](u32 x, u32) {
        return Rgba{u8(x == 3 ? 255 : 0), 0, 0, 255};
    });
    // Output column 0 samples 0.5 / 2 - 0.5 = -0.25, so its taps are columns 2, 3, 0 and 1. Column
    // 3 has weight 0.227, which gives a red of about 58.
    const UpscaledImage up = upscale_texture(src, 4, 4, 1, 0.0f);
    // Clamping at the edge would leave column 0 black; wrapping brings in column 3's red.
    for (u32 y = 0; y < up.height; ++y) EXPECT_GT(up.rgba[std::size_t(y) * up.width * 4], 20);
}

// The filter written out directly: 16 taps per texel, in double.
std::vector<double> reference_resample(const std::vector<u8>& src, u32 w, u32 h, u32 f) {
    auto weights = [](double t) {
        return std::array<double, 4>{
            -0.5 * t * t * t + t * t - 0.5 * t, 1.5 * t * t * t - 2.5 * t * t + 1,
            -1.5 * t * t * t + 2 * t * t + 0.5 * t, 0.5 * t * t * t - 0.5 * t * t};
    };
    std::vector<double> out;
    for (u32 i = 0; i < h * f; ++i) {
        const double sy = (i + 0.5) / f - 0.5, y0 = std::floor(sy);
        const auto wy = weights(sy - y0);
        for (u32 j = 0; j < w * f; ++j) {
            const double sx = (j + 0.5) / f - 0.5, x0 = std::floor(sx);
            const auto wx = weights(sx - x0);
            for (int c = 0; c < 3; ++c) {
                double sum = 0;
                for (int r = 0; r < 4; ++r)
                    for (int k = 0; k < 4; ++k) {
                        // The remainder of a negative number is negative in C++, so n is added and
                        // the remainder taken again: row -1 of 5 becomes 4.
                        const long long n = h,
                                        row = ((static_cast<long long>(y0) - 1 + r) % n + n) % n;
                        const long long m = w,
                                        col = ((static_cast<long long>(x0) - 1 + k) % m + m) % m;
                        sum += wy[r] * wx[k] * src[(row * w + col) * 4 + c] / 255.0;
                    }
                // The outer weights are negative, so a sum can overshoot 0 to 1 next to a strong
                // edge and has to be clamped.
                out.push_back(std::clamp(sum, 0.0, 1.0) * 255.0);
            }
        }
    }
    return out;
}

TEST(UpscaleTexture, SharpenZeroGivesThePlainResampledColours) {
    const auto src = texture(6, 5, [](u32 x, u32 y) {
        return Rgba{u8(x * 40 + y * 3), u8(255 - y * 50), u8((x * y * 29) & 255), 255};
    });
    const UpscaledImage up = upscale_texture(src, 6, 5, 2, 0.0f);
    // Code 2 above matches factor 4 here. The tolerance of one level leaves room for rounding to
    // bytes.
    const std::vector<double> expected = reference_resample(src, 6, 5, 4);
    for (std::size_t t = 0; t < std::size_t(up.width) * up.height; ++t)
        for (int c = 0; c < 3; ++c)
            ASSERT_NEAR(up.rgba[t * 4 + c], expected[t * 3 + c], 1.0) << "texel " << t;
    // Sharpening does change such a texture, but not a flat one.
    EXPECT_NE(upscale_texture(src, 6, 5, 2, 1.0f).rgba, up.rgba);
    const auto flat = texture(4, 4, [](u32, u32) { return Rgba{90, 140, 30, 255}; });
    EXPECT_EQ(upscale_texture(flat, 4, 4, 2, 1.0f).rgba, upscale_texture(flat, 4, 4, 2, 0.0f).rgba);
}

TEST(UpscaleTexture, RefusedCallsGiveAnEmptyImage) {
    const auto src = texture(4, 4, [](u32, u32) { return Rgba{1, 2, 3, 255}; });
    // A 4 by 4 texture needs 64 bytes. The cases are a code below and above the range 1 to 3, a
    // buffer one byte short, a zero width and a zero height.
    struct Case {
        std::size_t bytes;
        u32 w, h, code;
    } cases[] = {{64, 4, 4, 0}, {64, 4, 4, 4}, {63, 4, 4, 1}, {64, 0, 4, 1}, {64, 4, 0, 1}};
    for (const Case& c : cases) {
        const UpscaledImage up = upscale_texture({src.data(), c.bytes}, c.w, c.h, c.code, 0.25f);
        EXPECT_EQ(up.width, 0u);
        EXPECT_EQ(up.height, 0u);
        EXPECT_EQ(up.scale, 0);
        EXPECT_TRUE(up.rgba.empty());
    }
}

TEST(TexturePsnr, FlatUpscaleIsExactAndAKnownErrorMeasuresItsDecibels) {
    const auto flat = texture(8, 8, [](u32, u32) { return Rgba{10, 200, 77, 255}; });
    // An exact match has no error to divide by, so 99.0 stands in for an infinite ratio.
    EXPECT_EQ(texture_psnr(upscale_texture(flat, 8, 8, 3, 0.25f), flat.data(), 8, 8), 99.0);

    // Every channel 10 off: mse = 100 / 65025.
    const std::vector<u8> zero(4, 0);
    // Scale code 1 means factor 2, so a 2 by 2 image fits the 1 by 1 source. The expected value is
    // 10 * log10(650.25), about 28.13 dB.
    UpscaledImage image{2, 2, 1, std::vector<u8>(16, 10)};
    EXPECT_NEAR(texture_psnr(image, zero.data(), 1, 1), 10 * std::log10(65025.0 / 100), 1e-9);
    image.width = 4; // not the source's size times the factor
    EXPECT_EQ(texture_psnr(image, zero.data(), 1, 1), 0.0);
}

} // namespace
} // namespace ombrel
