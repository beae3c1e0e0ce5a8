// Sampling fast paths against plain forms: four pixels sampled in lanes give what sampling each
// alone gives, and bilinear samples of every level kind match the texels read one by one with
// decode_texel and mixed with lerp_colour, for coordinates of every kind (negative, near whole
// numbers, huge, infinite, NaN) under wrapping and clamping.
#include "ge/raster/colour_lerp.h"
#include "ge/raster/texture/texture.h"
#include "runtime/memory.h"
#include "tests/support/test_name.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <vector>

namespace marlix {
namespace {

// The palette lies 0x80000 bytes above the texture, far past the 3072 texture bytes the fixture
// writes, so neither fill disturbs the other.
constexpr u32 texture_address = 0x08100000;
constexpr u32 clut_address = 0x08180000;

struct LevelCase {
    const char* name;
    u32 format;
    bool swizzled;
    // Packed as the register takes it: format in bits 0-1, shift from bit 2, mask from bit 8,
    // offset from bit 16. So 2 | 1 << 2 | 0xFF << 8 is format 2, shift 1, mask 0xFF, offset 0.
    u32 clut_register; // palette format, shift, mask, offset
    bool clamp;
};

// gtest finds this by argument-dependent lookup and prints the case's name; without it, a failure
// would show the struct's raw bytes.
void PrintTo(const LevelCase& c, std::ostream* os) {
    *os << c.name;
}

const LevelCase level_cases[] = {
    {"swizzled clut4, 8888 palette", texture_clut4, true, 3 | 0xFF << 8, false},
    {"swizzled clut4, 4444 palette shifted", texture_clut4, true, 2 | 1 << 2 | 0xFF << 8, true},
    {"swizzled clut4, 5650 palette, offset", texture_clut4, true, 0 | 0xFF << 8 | 0x1F << 16,
     false},
    {"linear clut4", texture_clut4, false, 3 | 0xFF << 8, true},
    {"8888", texture_8888, false, 0, false},
    {"5650, clamped", texture_5650, false, 0, true},
    {"swizzled 8888", texture_8888, true, 0, false},
};

class QuadSampling : public ::testing::TestWithParam<LevelCase> {
  protected:
    QuadSampling() {
        const LevelCase& c = GetParam();
        regs[0xA0] = texture_address & 0xFFFFF0;
        // The address is split over two registers: 0xA0 takes the low 24 bits and this one the
        // bits above them, beside the buffer width. For 0x08100000 the shift and mask leave
        // 0x080000.
        regs[0xA8] = ((texture_address >> 8) & 0x0F0000) | 32;
        regs[0xB8] = 5 | (4 << 8); // 32 x 16
        regs[0xC3] = c.format;
        regs[0xC2] = c.swizzled ? 1 : 0;
        regs[0xB0] = clut_address & 0xFFFFF0;
        regs[0xB1] = (clut_address >> 8) & 0x0F0000;
        regs[0xC5] = c.clut_register;
        regs[0xC7] = c.clamp ? 0x101 : 0;
        std::mt19937 random(3);
        for (u32 i = 0; i < 32 * 24 * 4; ++i) store8(rt, texture_address + i, random() & 0xFF);
        // These 1024 bytes are 256 entries of a 32-bit palette or 512 of a 16-bit one. The case
        // with offset 0x1F needs the latter: its 4-bit indices reach entries 496 to 511, the last
        // 32 bytes filled.
        for (u32 i = 0; i < 256; ++i) store32(rt, clut_address + 4 * i, random());
    }
    // Builds a fresh level on each call, so a test may alter its copy without touching the next
    // one. The filter register is written first because the level is filled from the registers.
    TextureLevel level(bool bilinear) {
        regs[0xC6] = bilinear ? 1 << 8 : 0;
        TextureLevel t = fill_texture_level(rt, regs, 0);
        prepare_texture_sampling(t);
        return t;
    }
    Runtime rt;
    u32 regs[256] = {};
};

// Eleven special values come first, then random ones up to 400, a multiple of four, so that the
// quads use up the whole list. The fixed seed repeats the same sequence on each run.
std::vector<float> coordinates() {
    std::mt19937 random(17);
    std::uniform_real_distribution<float> spread(-80, 80);
    std::vector<float> out = {0.0f,
                              -0.0f,
                              0.5f,
                              -1e-10f,
                              31.999998f,
                              16777216.0f,
                              -3e9f,
                              2e9f,
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::quiet_NaN()};
    while (out.size() < 400) {
        const float f = spread(random);
        // About a third land next to a whole number, where floor changes its answer. Above 32 in
        // magnitude the float spacing is about 3.8e-6, so the 1e-6 is rounded away and the exact
        // whole number is tested instead.
        out.push_back(random() % 3 == 0 ? std::round(f) + (random() % 2 ? 1e-6f : -1e-6f) : f);
    }
    return out;
}

// Also with a data view that ends inside the level, so that some reads leave the view for the
// checked guest-memory path.
TEST_P(QuadSampling, LanesSampleWhatEachPixelSamples) {
    const std::vector<float> c = coordinates();
    // Form 0 is nearest, 1 is bilinear, and 2 is bilinear with the view cut to 100 bytes: less
    // than one 128-byte row of 8888, or a little over six 16-byte rows of linear clut4.
    for (int form = 0; form < 3; ++form) {
        const bool bilinear = form != 0;
        TextureLevel t = level(bilinear);
        if (form == 2) t.data_size = std::min<u64>(t.data_size, 100);
        for (size_t i = 0; i + 4 <= c.size(); i += 4) {
            const float u[4] = {c[i], c[i + 1], c[i + 2], c[i + 3]};
            // Lane 1 has equal u and v, while the other lanes pair different list entries. The
            // last quad starts at 396, where i + 7 passes the end and wraps to entry 3.
            const float v[4] = {c[(i + 7) % c.size()], c[(i + 1) % c.size()], c[i + 3], c[i]};
            TextureQuad quad;
            ASSERT_TRUE(texture_quad_coordinates(t, u, v, quad));
            if (__builtin_cpu_supports("avx2")) {
                TextureQuad wide_quad;
                ASSERT_TRUE(texture_quad_coordinates_wide(t, u, v, wide_quad));
                // Raw bytes are compared, so even a difference that would not change a sampled
                // colour fails here.
                EXPECT_EQ(std::memcmp(&wide_quad, &quad, sizeof quad), 0);
            }
            // Every subset of lanes, through the whole-quad samplers (the wide one only where
            // the processor has its lanes).
            const u32 lane_sets = static_cast<u32>(i / 4 % 15 + 1);
            // The set runs from 1 to 15, never empty, and the 100 quads go through all fifteen at
            // least six times. Lanes outside the set are skipped in the comparison below.
            alignas(16) u32 lanes[4] = {};
            alignas(16) u32 wide[4] = {};
            sample_texture_lanes(rt, t, quad, lane_sets, lanes);
            if (__builtin_cpu_supports("avx2"))
                sample_texture_lanes_wide(rt, t, quad, lane_sets, wide);
            for (int lane = 0; lane < 4; ++lane) {
                const u32 expected = sample_texture(rt, t, u[lane], v[lane]);
                EXPECT_EQ(sample_texture_quad(rt, t, quad, lane), expected)
                    << form << " " << u[lane] << "," << v[lane];
                if ((lane_sets >> lane & 1) == 0) continue;
                EXPECT_EQ(lanes[lane], expected) << "lanes " << lane_sets;
                if (__builtin_cpu_supports("avx2")) {
                    EXPECT_EQ(wide[lane], expected) << "wide lanes " << lane_sets;
                }
            }
        }
    }
}

// The plain bilinear form: four decode_texel reads mixed by lerp_colour.
u32 plain_bilinear(Runtime& rt, const TextureLevel& t, float u, float v) {
    // Finds the two texels and the mixing fraction on one axis. Texel centres lie at half
    // coordinates, hence the shift: c = 0.25 gives s = -0.25, x = -1 and f = 0.75, which wraps to
    // texels 31 and 0 when n is 32.
    auto axis = [](float c, u32 n, bool clamp, int& first, int& second, float& f) {
        const float s = c - 0.5f;
        const bool in = s > -1e9f && s < 1e9f;
        // Converting a float outside int's range is undefined, so huge values are replaced by a
        // billion, which leaves room for x + 1. NaN fails both comparisons and ends as 0.
        const int x = in ? static_cast<int>(std::floor(s))
                         : (s > 0 ? 1'000'000'000 : (s < 0 ? -1'000'000'000 : 0));
        f = in ? s - static_cast<float>(x) : 0.0f;
        const int last = static_cast<int>(n) - 1;
        // The mask wraps negative numbers too (-1 & 31 is 31), but only because n is a power of
        // two.
        first = clamp ? std::clamp(x, 0, last) : (x & last);
        second = clamp ? std::clamp(x + 1, 0, last) : ((x + 1) & last);
    };
    int x0, x1, y0, y1;
    float fu, fv;
    axis(u, t.width, t.clamp_u, x0, x1, fu);
    axis(v, t.height, t.clamp_v, y0, y1, fv);
    // Each mix yields a packed colour again, so the order matters for rounding: along u within
    // both rows first, then along v.
    const u32 top = lerp_colour(decode_texel(rt, t, x0, y0), decode_texel(rt, t, x1, y0), fu);
    const u32 bottom = lerp_colour(decode_texel(rt, t, x0, y1), decode_texel(rt, t, x1, y1), fu);
    return lerp_colour(top, bottom, fv);
}

TEST_P(QuadSampling, BilinearMatchesTexelsMixedOneByOne) {
    const TextureLevel t = level(true);
    const std::vector<float> c = coordinates();
    for (size_t i = 0; i < c.size(); ++i) {
        const float u = c[i];
        // 7 and 400 share no factor, so each coordinate also serves exactly once as v.
        const float v = c[(i * 7 + 3) % c.size()];
        EXPECT_EQ(sample_texture(rt, t, u, v), plain_bilinear(rt, t, u, v)) << u << "," << v;
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, QuadSampling, ::testing::ValuesIn(level_cases),
                         [](const ::testing::TestParamInfo<LevelCase>& info) {
                             // gtest accepts only letters, digits and underscores in these names,
                             // and the case names contain spaces and commas.
                             return test::test_name_from(info.param.name);
                         });

} // namespace
} // namespace marlix
