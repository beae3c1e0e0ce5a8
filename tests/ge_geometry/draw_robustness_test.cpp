// Random vertex types, counts and addresses at the edges of guest memory: every draw and box test
// either succeeds or reports its error, and none reads outside guest memory (the sanitizer build
// and the throwing accessors would tell).
#include "ge/prim_seam.h"
#include "tests/ge_geometry/geometry_fixture.h"
#include "tests/ge_geometry/test_backend.h"

#include <gtest/gtest.h>
#include <random>

namespace marlix {
namespace {

class DrawRobustness : public ::testing::Test, protected test::GeometryFixture {
  protected:
    // A small target, 64 wide with the scissor ending at (63, 63), keeps the draws cheap. The last
    // 4096 bytes of RAM and of the EDRAM window get differing patterns, so reads close to either
    // end find varied data.
    DrawRobustness() {
        state.regs[0x9C] = 0;
        state.regs[0x9D] = 64;
        state.regs[0xD5] = 63 | 63 << 10;
        for (u32 i = 0; i < 4096; ++i) store8(*rt, ram_end - 4096 + i, static_cast<u8>(i * 37));
        for (u32 i = 0; i < 4096; ++i)
            store8(*rt, edram_window_end - 4096 + i, static_cast<u8>(i * 11));
    }
    // Four in five addresses are aimed at a boundary or limited to 29 bits; the rest are any
    // 32-bit value. A near of 0 gives the end itself, the first address outside.
    u32 edge_address(std::mt19937& rng) {
        const u32 near = rng() % 256;
        switch (rng() % 5) {
        case 0: return ram_end - near;
        case 1: return edram_window_end - near;
        case 2: return ram_start + near;
        case 3: return rng() & 0x1FFFFFFF;
        default: return rng();
        }
    }
};

TEST_F(DrawRobustness, RandomDrawsNeverFault) {
    test::TestBackend backend;
    // The fixed seed repeats the same number sequence, so a reported round can be run again.
    // Adding or moving a draw from rng changes the rounds after it.
    std::mt19937 rng(20261219);
    int drawn = 0;
    for (int round = 0; round < 3000; ++round) {
        backend.is_active = round % 2 == 0;
        backend.draw_texture_missing_answer = backend.texture_missing_answer = round % 3 == 0;
        state.regs[0x12] = rng() & 0xFFFFFF;
        state.regs[0x1E] = rng() & 1;
        state.regs[0x17] = rng() & 1;
        state.regs[0xC0] = rng() & 0x303;
        state.regs[0xC3] = rng() & 0xF;
        state.regs[0xB8] = rng() & 0x0F0F;
        state.regs[0xA0] = rng() & 0xFFFFFF;
        state.regs[0xA8] = rng() & 0xFF07FF;
        state.regs[0xC5] = rng() & 0xFFFFFF;
        const u32 vaddr = edge_address(rng);
        const u32 iaddr = edge_address(rng);
        // The primitive type goes in bits 16 to 18 and a count of 0 to 47 in the low bits.
        const u32 op = (rng() % 8) << 16 | (rng() % 48);
        GeRenderStats stats{};
        std::string error;
        bool ok = false;
        // Returning false is an accepted outcome here; only an escaping exception fails the round.
        EXPECT_NO_THROW(ok = ge_execute_prim(*rt, state, state.transform, vaddr, iaddr, op, &stats,
                                             &error, 1, round % 4, 1, 1, true))
            << "round " << round;
        drawn += ok && stats.decoded > 0;
        BboxResult box{};
        EXPECT_NO_THROW(
            ge_bbox_test(*rt, state, state.transform, vaddr, iaddr, op & 0xFF, box, error))
            << "round " << round;
    }
    // Without this floor the test would also pass if nearly all rounds were rejected before any
    // vertex was read.
    EXPECT_GT(drawn, 100) << "enough draws got as far as decoding";
}

} // namespace
} // namespace marlix
