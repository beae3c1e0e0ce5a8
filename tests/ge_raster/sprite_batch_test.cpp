#include "ge/raster/rasterizer.h"
#include "runtime/memory.h"
#include "tests/support/child_process.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace marlix {
namespace {

constexpr u32 fb_address = 0x04000000;
constexpr u32 depth_address = 0x04100000;
constexpr u32 texture_address = 0x08100000;
constexpr int size = 64;
constexpr u32 texture_size = 32;

using Registers = std::vector<std::pair<u32, u32>>;

// A 64 x 64 drawing area at the start of EDRAM, a 32 x 32 texture in RAM, both filled with
// random bytes, and random through-mode sprites over it.
class SpriteBatch : public ::testing::Test {
  protected:
    SpriteBatch() {
        reset();
        std::mt19937 random(11);
        for (u32 i = 0; i < texture_size * texture_size; ++i)
            store32(rt, texture_address + 4 * i, random());
    }

    void reset() {
        ge = GeState{};
        ge.regs[0x9D] = size;
        ge.regs[0xD2] = pixel_8888;
        ge.regs[0xD5] = (size - 1) | ((size - 1) << 10);
        ge.regs[0x9E] = depth_address & 0xFFFFFF;
        ge.regs[0xE7] = 1; // no depth writes
        ge.regs[0x1E] = 1;
        ge.regs[0xA0] = texture_address & 0xFFFFF0;
        ge.regs[0xA8] = ((texture_address >> 8) & 0x0F0000) | texture_size;
        ge.regs[0xB8] = 5 | (5 << 8);
        ge.regs[0xC3] = 3;
    }

    void set(const Registers& registers) {
        for (const auto& [reg, value] : registers) ge.regs[reg] = value;
    }

    RasterState state() {
        RasterState s = make_raster_state(ge.regs);
        refresh_raster_views(rt, ge.regs, s);
        return s;
    }

    // Random colour and depth buffers from `seed`.
    void fill_buffers(u32 seed) {
        std::mt19937 random(seed);
        for (u32 i = 0; i < size * size; ++i) {
            store32(rt, fb_address + 4 * i, random());
            store16(rt, depth_address + 2 * i, static_cast<u16>(random()));
        }
    }

    std::vector<u8> buffers() {
        std::vector<u8> bytes(size * size * 6);
        for (u32 i = 0; i < size * size * 4; ++i) bytes[i] = load8(rt, fb_address + i);
        for (u32 i = 0; i < size * size * 2; ++i)
            bytes[size * size * 4 + i] = load8(rt, depth_address + i);
        return bytes;
    }

    Runtime rt;
    GeState ge{};
};

// Corner pairs of `count` sprites, some reversed, some off the area or the texture, some at
// half-pixel positions, with `q` on both corners (or different q on a few when `mixed_q`).
std::vector<ScreenVertex> random_sprites(u32 seed, int count, float q, bool mixed_q) {
    std::mt19937 random(seed);
    auto pick = [&](int low, int high) {
        return low + static_cast<int>(random() % static_cast<u32>(high - low + 1));
    };
    std::vector<ScreenVertex> corners;
    for (int k = 0; k < count; ++k) {
        ScreenVertex a;
        ScreenVertex b;
        a.x = static_cast<float>(pick(-8, 66)) + (k % 5 == 0 ? 0.5f : 0.0f);
        a.y = static_cast<float>(pick(-8, 66));
        b.x = a.x + static_cast<float>(pick(1, 24));
        b.y = a.y + static_cast<float>(pick(1, 24));
        a.u = static_cast<float>(pick(-40, 60));
        a.v = static_cast<float>(pick(-40, 60));
        b.u = a.u + static_cast<float>(pick(-32, 32));
        b.v = a.v + static_cast<float>(pick(-32, 32));
        a.z = static_cast<float>(pick(0, 65535));
        b.z = k % 3 == 0 ? a.z : static_cast<float>(pick(0, 65535));
        a.colour = b.colour = k % 4 == 0 ? 0xFFFFFFFF : static_cast<u32>(random());
        a.q = b.q = q;
        if (mixed_q && k % 7 == 0) b.q = q * 2;
        if (k % 6 == 0) std::swap(a, b);
        corners.push_back(a);
        corners.push_back(b);
    }
    return corners;
}

// The general sprite rows for each sprite in turn: what the batch must match byte for byte.
void general_rows(Runtime& rt, const RasterState& s, const std::vector<ScreenVertex>& corners,
                  GeRenderStats* stats) {
    for (size_t k = 0; k + 1 < corners.size(); k += 2) {
        const ScreenVertex& a = corners[k];
        const ScreenVertex& b = corners[k + 1];
        const int x0 = std::max(static_cast<int>(std::ceil(std::min(a.x, b.x))), s.scissor_x1);
        const int x1 = std::min(static_cast<int>(std::ceil(std::max(a.x, b.x))) - 1, s.scissor_x2);
        const int y0 = std::max(static_cast<int>(std::ceil(std::min(a.y, b.y))), s.scissor_y1);
        const int y1 = std::min(static_cast<int>(std::ceil(std::max(a.y, b.y))) - 1, s.scissor_y2);
        if (x0 > x1 || y0 > y1) continue;
        raster_sprite_rows(sprite_job(rt, s, a, b, x0, x1), y0, y1, stats);
    }
}

constexpr u32 blend_over = 2 | 3 << 4;
constexpr u32 alpha_above_zero = 6 | 0xFF << 16;

struct StateCase {
    const char* name;
    Registers registers;
};

// Draw states the fast path takes in part or in whole, and some it hands to the general rows.
const std::vector<StateCase> state_cases = {
    {"modulate, texel alpha, over, alpha test",
     {{0xC9, 1 << 8}, {0x21, 1}, {0xDF, blend_over}, {0x22, 1}, {0xDB, alpha_above_zero}}},
    {"modulate, vertex alpha, opaque", {{0xC9, 0}}},
    {"modulate doubled, 4444 texels, over",
     {{0xC3, 2}, {0xC9, 1 << 8 | 1 << 16}, {0x21, 1}, {0xDF, blend_over}}},
    {"replace, 5650 texels, opaque", {{0xC3, 0}, {0xC9, 3}}},
    {"replace with texel alpha, 5551 texels, alpha >= 0x80",
     {{0xC3, 1}, {0xC9, 3 | 1 << 8}, {0x22, 1}, {0xDB, 7 | 0x80 << 8 | 0xFF << 16}}},
    {"function 5, over", {{0xC9, 5}, {0x21, 1}, {0xDF, blend_over}}},
    {"function 7, clamped", {{0xC9, 7}, {0xC7, 1 | 1 << 8}}},
    {"replace doubled", {{0xC9, 3 | 1 << 16}}},
    {"decal, over", {{0xC9, 1 | 1 << 8}, {0x21, 1}, {0xDF, blend_over}}},
    {"blend, environment function", {{0xC9, 2}, {0xCA, 0x405060}, {0x21, 1}, {0xDF, blend_over}}},
    {"fixed additive blend",
     {{0xC9, 4}, {0x21, 1}, {0xDF, 10 | 10 << 4}, {0xE0, 0x808080}, {0xE1, 0x204060}}},
    {"write mask over", {{0xC9, 1 << 8}, {0x21, 1}, {0xDF, blend_over}, {0xE8, 0x00FF0F}}},
    {"5650 framebuffer over", {{0xD2, pixel_5650}, {0x21, 1}, {0xDF, blend_over}}},
    {"4444 framebuffer, alpha test",
     {{0xD2, pixel_4444}, {0x22, 1}, {0xDB, 4 | 0x40 << 8 | 0xF0 << 16}}},
    {"untextured over, alpha test",
     {{0x1E, 0}, {0x21, 1}, {0xDF, blend_over}, {0x22, 1}, {0xDB, alpha_above_zero}}},
    {"depth buffer, no test, no writes", {{0x9F, size}, {0xC9, 0}}},
    // A third of the random sprites have one z: those write it on the fast path.
    {"depth writes without a test, over, alpha test",
     {{0x9F, size},
      {0xE7, 0},
      {0xC9, 1 << 8},
      {0x21, 1},
      {0xDF, blend_over},
      {0x22, 1},
      {0xDB, alpha_above_zero}}},
    {"depth writes without a test, untextured, opaque", {{0x9F, size}, {0xE7, 0}, {0x1E, 0}}},
    {"depth writes without a test, 5650 framebuffer",
     {{0x9F, size}, {0xE7, 0}, {0xD2, pixel_5650}}},
    {"depth test and writes", {{0x9F, size}, {0x23, 1}, {0xDE, 7}, {0xE7, 0}, {0xC9, 1 << 8}}},
};

TEST_F(SpriteBatch, MatchesTheGeneralRowsInEveryState) {
    struct Coordinates {
        float q;
        bool mixed_q;
    };
    for (const StateCase& c : state_cases) {
        for (const Coordinates& coordinates : {Coordinates{1.0f, false}, Coordinates{2.0f, true}}) {
            SCOPED_TRACE(std::string(c.name) + (coordinates.mixed_q ? ", q 2 and 4" : ", q 1"));
            reset();
            set(c.registers);
            const std::vector<ScreenVertex> corners =
                random_sprites(5, 60, coordinates.q, coordinates.mixed_q);
            const RasterState s = state();
            fill_buffers(3);
            GeRenderStats general{};
            general_rows(rt, s, corners, &general);
            const std::vector<u8> expected = buffers();
            fill_buffers(3);
            GeRenderStats batch{};
            raster_sprites(rt, ge, s, corners.data(), corners.size() / 2, &batch);
            EXPECT_TRUE(buffers() == expected);
            EXPECT_EQ(batch.tested, general.tested);
            EXPECT_EQ(batch.written, general.written);
            EXPECT_GT(general.tested, 0u);
        }
    }
}

// A feedback draw: each pixel copies its left neighbour from the framebuffer it writes, so in
// pixel order the first pixel's colour runs along the row. Reading ahead of the writes (four
// pixels at a time, or other rows on other threads) would copy old colours instead.
TEST_F(SpriteBatch, FeedbackFromTheFramebufferIsDrawnInPixelOrder) {
    ge.regs[0xA0] = fb_address & 0xFFFFF0;
    ge.regs[0xA8] = ((fb_address >> 8) & 0x0F0000) | size;
    ge.regs[0xB8] = 6 | (6 << 8);
    ge.regs[0xC9] = 3 | 1 << 8;
    const RasterState s = state();
    std::vector<ScreenVertex> corners(2);
    corners[0].x = 1;
    corners[0].u = 0;
    corners[1].x = 41;
    corners[1].y = 60;
    corners[1].u = 40;
    corners[1].v = 60;
    fill_buffers(9);
    GeRenderStats stats{};
    raster_sprites(rt, ge, s, corners.data(), 1, &stats);
    for (int y = 0; y < 60; y += 7) {
        const u32 first = load32(rt, fb_address + y * size * 4);
        for (int x = 1; x <= 40; x += 3)
            EXPECT_EQ(load32(rt, fb_address + (y * size + x) * 4), first) << x << "," << y;
    }
    EXPECT_EQ(stats.written, 40u * 60u);
}

// An FNV-1a hash of the buffers and the statistics after a clear-mode batch of overlapping
// clears, a batch of small overlapping blended sprites (fast path) and one with depth test and
// writes (general rows).
std::string draw_frame() {
    Runtime rt;
    GeState ge{};
    ge.regs[0x9D] = size;
    ge.regs[0xD2] = pixel_8888;
    ge.regs[0xD5] = (size - 1) | ((size - 1) << 10);
    ge.regs[0x9E] = depth_address & 0xFFFFFF;
    ge.regs[0x9F] = size;
    ge.regs[0x1E] = 1;
    ge.regs[0xA0] = texture_address & 0xFFFFF0;
    ge.regs[0xA8] = ((texture_address >> 8) & 0x0F0000) | texture_size;
    ge.regs[0xB8] = 5 | (5 << 8);
    ge.regs[0xC3] = 3;
    std::mt19937 random(17);
    for (u32 i = 0; i < texture_size * texture_size; ++i)
        store32(rt, texture_address + 4 * i, random());
    GeRenderStats stats{};
    auto draw = [&](const Registers& registers, u32 seed, int count) {
        for (const auto& [reg, value] : registers) ge.regs[reg] = value;
        RasterState s = make_raster_state(ge.regs);
        refresh_raster_views(rt, ge.regs, s);
        const std::vector<ScreenVertex> corners = random_sprites(seed, count, 1.0f, false);
        raster_sprites(rt, ge, s, corners.data(), corners.size() / 2, &stats);
    };
    draw({{0xD3, 1 | 1 << 8 | 1 << 9 | 1 << 10}}, 1, 12);
    draw({{0xD3, 0},
          {0xE7, 1},
          {0xC9, 1 << 8},
          {0x21, 1},
          {0xDF, blend_over},
          {0x22, 1},
          {0xDB, alpha_above_zero}},
         2, 200);
    draw({{0x23, 1}, {0xDE, 7}, {0xE7, 0}}, 3, 80);
    u64 hash = 14695981039346656037ull;
    auto mix = [&](u8 byte) { hash = (hash ^ byte) * 1099511628211ull; };
    for (u32 i = 0; i < size * size * 4; ++i) mix(load8(rt, fb_address + i));
    for (u32 i = 0; i < size * size * 2; ++i) mix(load8(rt, depth_address + i));
    return std::to_string(hash) + " " + std::to_string(stats.tested) + " " +
           std::to_string(stats.written);
}

// Run in child processes below, since the pool's size and the threshold are read once.
TEST(SpriteBatchBands, Frame) {
    if (std::getenv("MARLIX_RASTER_THREADS") == nullptr) GTEST_SKIP() << "run by the test below";
    std::printf("frame %s\n", draw_frame().c_str());
}

TEST(SpriteBatchBands, SameBytesAtAnyThreadCountAndThreshold) {
    if (std::getenv("MARLIX_RASTER_THREADS") != nullptr) GTEST_SKIP();
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string first;
    // Threshold 0 sends every batch of two rows or more to the pool, the default the large
    // batches, the largest none.
    for (const char* threads : {"1", "8"}) {
        for (const char* threshold : {"0", "2048", "16777216"}) {
            test::ChildRun run;
            run.arguments = {self, "--gtest_filter=SpriteBatchBands.Frame"};
            run.environment = {{"MARLIX_RASTER_THREADS", threads},
                               {"MARLIX_RASTER_PARALLEL_PIXELS", threshold}};
            const test::ChildResult result = test::run_child(run);
            ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
            const size_t at = result.out.find("frame ");
            ASSERT_NE(at, std::string::npos) << result.out;
            const std::string frame = result.out.substr(at, result.out.find('\n', at) - at);
            if (first.empty()) first = frame;
            EXPECT_EQ(frame, first) << threads << " threads, threshold " << threshold;
        }
    }
}

} // namespace
} // namespace marlix
