/*
 * Checks how draw state is derived from the 256 GE registers, when a derived snapshot is reused,
 * and how texture and CLUT content is hashed. The snapshot tests work on plain register arrays.
 * The hash tests put bytes into guest memory, build a snapshot from the fixture's registers and
 * pass it to the hash functions. Since texture_hash takes both registers and snapshot, a test that
 * changes a register rebuilds the snapshot before hashing again.
 */
#include "ge/prim/draw_snapshot.h"
#include "tests/ge_geometry/geometry_fixture.h"

#include <functional>
#include <gtest/gtest.h>
#include <thread>

namespace marlix {
namespace {

using Field = std::function<u64(const DrawStateSnapshot&)>;

// One row: words put into otherwise zero registers, and the number the field must give. Rows that
// cover several fields pack them into one number at separate places, so that swapped fields give a
// different result.
struct FieldCase {
    const char* name;
    std::vector<std::pair<u32, u32>> regs; // command, word
    Field field;
    u64 expected;
};

// Floats are compared by their bits, which lets them share the integer column and demands an exact
// match.
u64 f32_bits(float f) {
    return test::float_bits(f);
}

// Addresses are joined from two registers: 0x123456 in 0xA0 and 0x0A0040 in 0xA8 give 0x0A123450,
// with the low four bits dropped. The frame buffer address gets 0x04000000 instead, and its width
// keeps only multiples of 4, so 0x1FFF reads 0x7FC.
TEST(DrawSnapshot, DerivesEveryFieldFromItsRegisters) {
    // Sizes are exponents: 0x0304 means 16 wide and 8 high, packed as 16008. The level bias is a
    // signed byte, so 0xF0 is -16, and adding 100 keeps the expected 84 positive. An unset scissor
    // end falls back to the frame buffer width less one and to 271.
    const FieldCase cases[] = {
        {"vertex_type", {{0x12, 0xAB800115}}, [](auto& s) { return s.vertex_type; }, 0x800115},
        {"through_mode", {{0x12, 0x800115}}, [](auto& s) { return s.through_mode; }, 1},
        {"fb_address", {{0x9C, 0xFF123456}}, [](auto& s) { return s.fb_address; }, 0x04123450},
        {"fb_width", {{0x9D, 0x1FFF}}, [](auto& s) { return s.fb_width; }, 0x7FC},
        {"fb_format", {{0xD2, 0x7}}, [](auto& s) { return s.fb_format; }, 3},
        {"texture_format", {{0xC3, 0x1F}}, [](auto& s) { return s.texture_format; }, 0xF},
        {"level 0 address",
         {{0xA0, 0x123456}, {0xA8, 0x0A0040}},
         [](auto& s) { return s.texture_address; },
         0x0A123450},
        {"level 0 buffer width",
         {{0xA8, 0x0A0840}},
         [](auto& s) { return s.texture_buffer_width; },
         0x40},
        {"buffer width 0 reads 1", {{0xA8, 0}}, [](auto& s) { return s.level_buffer_width[0]; }, 1},
        {"level 0 size",
         {{0xB8, 0x0304}},
         [](auto& s) { return s.texture_width * 1000 + s.texture_height; },
         16008},
        {"level 5 address",
         {{0xA5, 0x000100}, {0xAD, 0x090000}},
         [](auto& s) { return s.level_address[5]; },
         0x09000100},
        {"level 7 height", {{0xBF, 0x0A00}}, [](auto& s) { return s.level_height[7]; }, 1024},
        {"texture_function", {{0xC9, 0x1010F}}, [](auto& s) { return s.texture_function; }, 7},
        {"texture_alpha", {{0xC9, 0x100}}, [](auto& s) { return s.texture_alpha; }, 1},
        {"colour_doubling", {{0xC9, 0x10000}}, [](auto& s) { return s.colour_doubling; }, 1},
        {"env_colour", {{0xCA, 0xFF112233}}, [](auto& s) { return s.env_colour; }, 0x112233},
        {"clut_address",
         {{0xB0, 0x12345F}, {0xB1, 0x0B0000}},
         [](auto& s) { return s.clut_address; },
         0x0B123450},
        {"clut_format", {{0xC5, 0xFFFFF7}}, [](auto& s) { return s.clut_format; }, 3},
        {"clut_shift", {{0xC5, 0x7C}}, [](auto& s) { return s.clut_shift; }, 0x1F},
        {"clut_mask", {{0xC5, 0xAB00}}, [](auto& s) { return s.clut_mask; }, 0xAB},
        {"clut_offset", {{0xC5, 0x1F0000}}, [](auto& s) { return s.clut_offset; }, 0x1F0},
        {"swizzled", {{0xC2, 1}}, [](auto& s) { return s.swizzled; }, 1},
        {"max_level", {{0xC2, 0x70000}}, [](auto& s) { return s.max_level; }, 7},
        {"mag and sampler linear",
         {{0xC6, 0x100}},
         [](auto& s) { return s.mag_linear * 10u + s.sampler_linear + s.min_linear * 100u; },
         11},
        {"min_linear", {{0xC6, 1}}, [](auto& s) { return s.min_linear; }, 1},
        {"mip_filter", {{0xC6, 4}}, [](auto& s) { return s.mip_filter; }, 1},
        {"mip_linear", {{0xC6, 2}}, [](auto& s) { return s.mip_linear; }, 1},
        {"level_mode", {{0xC8, 2}}, [](auto& s) { return s.level_mode; }, 2},
        {"level_bias signed",
         {{0xC8, 0xF00000}},
         [](auto& s) { return static_cast<u64>(s.level_bias + 100); },
         84},
        {"lod_slope",
         {{0xD0, test::float_reg(0.5f)}},
         [](auto& s) { return f32_bits(s.lod_slope); },
         f32_bits(0.5f)},
        {"clamp_u", {{0xC7, 1}}, [](auto& s) { return s.clamp_u; }, 1},
        {"clamp_v", {{0xC7, 0x100}}, [](auto& s) { return s.clamp_v; }, 1},
        {"scissor start",
         {{0xD4, 5 | 7 << 10}},
         [](auto& s) { return s.scissor_x1 * 1000 + s.scissor_y1; },
         5007},
        {"scissor end",
         {{0xD5, 300 | 200 << 10}},
         [](auto& s) { return s.scissor_x2 * 1000 + s.scissor_y2; },
         300200},
        {"scissor end unset",
         {{0x9D, 512}, {0xD5, 0xFF000000}},
         [](auto& s) { return s.scissor_x2 * 1000 + s.scissor_y2; },
         511271},
        {"texture_enable", {{0x1E, 1}}, [](auto& s) { return s.texture_enable; }, 1},
        {"blend_enable", {{0x21, 1}}, [](auto& s) { return s.blend_enable; }, 1},
        {"blend",
         {{0xDF, 0x5A3}},
         [](auto& s) { return s.blend_equation * 100 + s.blend_dst * 10u + s.blend_src; },
         5 * 100 + 10 * 10 + 3},
        {"fix_a", {{0xE0, 0xFF445566}}, [](auto& s) { return s.fix_a; }, 0x445566},
        {"fix_b", {{0xE1, 0xFF778899}}, [](auto& s) { return s.fix_b; }, 0x778899},
        {"colour_mask",
         {{0xE8, 0xFF00FF00}, {0xE9, 0xAB}},
         [](auto& s) { return s.colour_mask; },
         0xAB00FF00},
        {"alpha test",
         {{0x22, 1}, {0xDB, 0x7F8006}},
         [](auto& s) {
             // The places cannot overlap: a reference of at most 255 and a function below 10 stay
             // under 100000, and the mask stays under the enable digit. 0x7F8006 splits into mask
             // 0x7F, reference 0x80 and function 6.
             return s.alpha_test_enable * 1000000000ull + s.alpha_mask * 100000ull +
                    s.alpha_ref * 10ull + s.alpha_func;
         },
         1000000000ull + 0x7F * 100000ull + 0x80 * 10 + 6},
        {"depth_test_enable", {{0x23, 1}}, [](auto& s) { return s.depth_test_enable; }, 1},
        {"depth writes on by default", {}, [](auto& s) { return s.depth_write_enable; }, 1},
        {"depth write mask", {{0xE7, 1}}, [](auto& s) { return s.depth_write_enable; }, 0},
        {"depth_func", {{0xDE, 0xF}}, [](auto& s) { return s.depth_func; }, 7},
        {"fog",
         {{0x1F, 1}, {0xCF, 0xFF010203}},
         [](auto& s) { return s.fog_enable * 0x1000000ull + s.fog_colour; },
         0x1010203},
        {"fog_end",
         {{0xCD, test::float_reg(3.0f)}},
         [](auto& s) { return f32_bits(s.fog_end); },
         f32_bits(3.0f)},
        {"fog_slope",
         {{0xCE, test::float_reg(-2.0f)}},
         [](auto& s) { return f32_bits(s.fog_slope); },
         f32_bits(-2.0f)},
        {"clear flags",
         {{0xD3, 0x701}},
         [](auto& s) {
             // One decimal digit a flag: 1111 needs bit 0 and bits 8 to 10 to have arrived.
             return s.clear_mode * 1000u + s.clear_colour * 100u + s.clear_alpha * 10u +
                    s.clear_depth;
         },
         1111},
        {"per-draw fields stay zero",
         {{0x12, 0x115}},
         [](auto& s) {
             // Registers alone do not determine these values, so building a snapshot leaves them
             // at zero.
             return s.prim_type + s.vertex_count + s.clut_hash + s.texture_hash + s.texture_key +
                    s.hud_shrunk + s.hud_candidate;
         },
         0},
    };
    for (const FieldCase& c : cases) {
        // Fresh zero registers for each row keep one row's words from reaching the next.
        u32 regs[256] = {};
        for (auto [command, word] : c.regs) regs[command] = word;
        EXPECT_EQ(c.field(build_draw_snapshot(regs)), c.expected) << c.name;
    }
}

// The bias has four fraction bits, so 0x20 is 2.0 and 0x18 is 1.5. Choosing the nearest level adds
// 0.5 before rounding down, while blending between levels adds nothing. The result is then held
// between 0 and the maximum level: 0x70 is 7.0, becomes 7.5 and ends at 3.
TEST(DrawSnapshot, StartLevelOnlyForConstantLevelMipmapping) {
    struct Case {
        // The words for registers 0xC6 (filter), 0xC2 (maximum level) and 0xC8 (level mode and
        // bias).
        u32 c6, c2, c8;
        u32 expected;
    } cases[] = {
        {4, 3 << 16, 1 | 0x20 << 16, 2}, // bias 2.0 + 0.5 -> floor 2
        {4, 3 << 16, 1 | 0x18 << 16, 2}, // 1.5 + 0.5
        {6, 3 << 16, 1 | 0x18 << 16, 1}, // linear between levels: 1.5 + 0
        {4, 3 << 16, 1 | 0x70 << 16, 3}, // 7.5 clamped to the maximum level
        {4, 3 << 16, 1 | 0xE0 << 16, 0}, // negative bias clamps to 0
        {0, 3 << 16, 1 | 0x20 << 16, 0}, // no mip filtering
        {4, 0, 1 | 0x20 << 16, 0},       // maximum level 0
        {4, 3 << 16, 2 | 0x20 << 16, 0}, // not the constant-level mode
    };
    for (const Case& c : cases) {
        u32 regs[256] = {};
        regs[0xC6] = c.c6;
        regs[0xC2] = c.c2;
        regs[0xC8] = c.c8;
        EXPECT_EQ(snapshot_start_level(regs), c.expected) << std::hex << c.c6 << " " << c.c8;
    }
}

// The cache trusts the generation number and does not compare registers. A caller that changes a
// register but passes the same nonzero generation gets the old snapshot, which this test provokes
// on purpose.
TEST(DrawSnapshot, CacheFollowsTheGenerationPerThread) {
    u32 regs[256] = {};
    regs[0xCA] = 0x111111;
    EXPECT_EQ(cached_draw_snapshot(regs, 7).env_colour, 0x111111u);
    regs[0xCA] = 0x222222;
    EXPECT_EQ(cached_draw_snapshot(regs, 7).env_colour, 0x111111u) << "same generation: cached";
    EXPECT_EQ(cached_draw_snapshot(regs, 8).env_colour, 0x222222u);
    EXPECT_EQ(cached_draw_snapshot(regs, 0).env_colour, 0x222222u);
    regs[0xCA] = 0x333333;
    EXPECT_EQ(cached_draw_snapshot(regs, 0).env_colour, 0x333333u)
        << "generation 0 always rebuilds";
    EXPECT_EQ(cached_draw_snapshot(regs, 8).env_colour, 0x222222u)
        << "generation 0 is never stored";
    u32 other = 0;
    // Generation 8 is cached on this thread with 0x222222, so reading 0x333333 shows that the new
    // thread built its own snapshot. The join comes before other is read, so the two threads do
    // not race on it.
    std::thread([&] { other = cached_draw_snapshot(regs, 8).env_colour; }).join();
    EXPECT_EQ(other, 0x333333u) << "another thread has its own cache";
}

// Keeps the CLUT and the texture at separate guest addresses and writes the register words that
// point to them, so that the hashes run over known bytes.
class ContentHash : public ::testing::Test, protected test::GeometryFixture {
  protected:
    static constexpr u32 clut_at = 0x08300000;
    static constexpr u32 texture_at = 0x08400000;

    // A second implementation of the expected CLUT hash: the FNV-1a steps, taken over 32-bit
    // little-endian words instead of single bytes. The size must be even, because a remainder is
    // read as one 16-bit value. Six bytes are hashed as bytes 0 to 3, then bytes 4 and 5.
    static u32 fnv(const std::vector<u8>& bytes) {
        u32 h = 0x811C9DC5;
        size_t i = 0;
        // The top byte is cast to u32 before the shift, since a promoted int shifted by 24 could
        // reach its sign bit.
        for (; i + 4 <= bytes.size(); i += 4)
            h = (h ^
                 (bytes[i] | bytes[i + 1] << 8 | bytes[i + 2] << 16 | u32(bytes[i + 3]) << 24)) *
                0x01000193;
        if (i < bytes.size()) h = (h ^ (bytes[i] | bytes[i + 1] << 8)) * 0x01000193;
        return h;
    }
    std::vector<u8> guest_bytes(u32 address, u32 size) {
        std::vector<u8> out(size);
        copy_out(*rt, address, out.data(), size);
        return out;
    }
    DrawStateSnapshot clut_snapshot(u32 texture_format, u32 clut_format, u32 mask, u32 offset16) {
        state.regs[0xC3] = texture_format;
        state.regs[0xB0] = clut_at & 0xFFFFF0;
        // Address bits 24 to 27 travel in bits 16 to 19 of the second register: 0x08300000 gives
        // 0x080000 here and 0x300000 in the first.
        state.regs[0xB1] = (clut_at >> 8) & 0x0F0000;
        // The offset counts in steps of 16 entries, so 2 starts at entry 32.
        state.regs[0xC5] = clut_format | mask << 8 | offset16 << 16;
        return build_draw_snapshot(state.regs);
    }
    void fill(u32 address, u32 size) {
        // The pattern repeats only after 256 bytes, so a hash over a wrongly placed range will
        // normally differ from the right one.
        for (u32 i = 0; i < size; ++i) store8(*rt, address + i, static_cast<u8>(i * 7 + 3));
    }
    // A CLUT8 texture: buffer width bw, height 1 << log_h.
    DrawStateSnapshot texture_snapshot(u32 bw, u32 log_h) {
        state.regs[0xC3] = 5;
        state.regs[0xA0] = texture_at & 0xFFFFF0;
        state.regs[0xA8] = ((texture_at >> 8) & 0x0F0000) | bw;
        // The width exponent stays at 6 whatever bw is. The hashed size follows the buffer width
        // instead, so bw 65 with log_h 6 gives 65 x 64 = 4160 bytes.
        state.regs[0xB8] = 6 | log_h << 8;
        return build_draw_snapshot(state.regs);
    }
    // Hashes as for a texture that is not GPU-only. It reads the fixture's current registers too,
    // so they must still match s.
    u64 hash_of(const DrawStateSnapshot& s) { return texture_hash(*rt, state.regs, s, false); }
};

// The hash starts at entry offset x 16 and covers mask + 1 entries, but never goes past entry 255.
// Offset 8 starts at entry 128, so a mask of 0xFF leaves 128 entries instead of 256. Offset 0x1F
// would start at 496 and is held to entry 255, which is 4 bytes in the 32-bit format.
TEST_F(ContentHash, ClutHashCoversTheReachableEntries) {
    fill(clut_at, 2048);
    struct Case {
        const char* name;
        u32 clut_format, mask, offset16;
        // The byte range, counted from the start of the CLUT, that the hash is expected to cover.
        u32 first_byte, bytes;
    } cases[] = {
        {"16-bit, 16 entries: whole words", 0, 15, 0, 0, 32},
        {"16-bit, 3 entries: one 16-bit tail", 1, 2, 0, 0, 6},
        {"32-bit, 3 entries: no tail", 3, 2, 0, 0, 12},
        {"offset 2 (32 entries)", 0, 0x0F, 2, 64, 32},
        {"mask past entry 255 stops there", 0, 0xFF, 8, 2 * 128, 2 * 128},
        {"offset past 255 hashes entry 255 only", 3, 0xFF, 0x1F, 4 * 255, 4},
    };
    for (const Case& c : cases) {
        const DrawStateSnapshot s = clut_snapshot(5, c.clut_format, c.mask, c.offset16);
        EXPECT_EQ(clut_hash(*rt, s), fnv(guest_bytes(clut_at + c.first_byte, c.bytes))) << c.name;
    }
    EXPECT_EQ(clut_hash(*rt, clut_snapshot(3, 0, 15, 0)), 0u) << "not a CLUT format";
    DrawStateSnapshot s = clut_snapshot(4, 0, 15, 0);
    s.clut_address = 0;
    EXPECT_EQ(clut_hash(*rt, s), 0u) << "no CLUT address";
    s.clut_address = 0x0BFFFFF0;
    // A mask of 0xFF asks for 256 entries of 2 bytes, so the range runs 512 bytes on from
    // 0x0BFFFFF0. The answer is then 0, not a hash of part of the range.
    s.clut_mask = 0xFF;
    EXPECT_EQ(clut_hash(*rt, s), 0u) << "range not in guest memory";
}

// Up to 4096 bytes a level is read in full. Above that only 16 x 64 = 1024 bytes are read, which
// limits the cost of large textures but lets a change between two windows go unnoticed.
TEST_F(ContentHash, SmallLevelsHashWholeLargeOnesInWindows) {
    // 64 x 64 bytes = 4096: hashed whole, so a byte in the middle counts.
    fill(texture_at, 0x10000);
    DrawStateSnapshot s = texture_snapshot(64, 6);
    const u64 whole = hash_of(s);
    EXPECT_NE(whole, 0u);
    // The pattern holds 0x11 at this offset, so writing 0xEE really changes the byte.
    store8(*rt, texture_at + 2050, 0xEE);
    EXPECT_NE(hash_of(s), whole);

    // 65 x 64 = 4160 bytes: sixteen 64-byte windows; offset 2050 lies between two of them.
    fill(texture_at, 0x10000);
    s = texture_snapshot(65, 6);
    const u64 sampled = hash_of(s);
    store8(*rt, texture_at + 2050, 0xEE);
    EXPECT_EQ(hash_of(s), sampled) << "outside every window";
    // The first and last byte of the level and the end of the first window: the windows reach both
    // ends of the 4160 bytes.
    for (u32 offset : {0u, 63u, 4159u}) {
        // Refilling undoes the byte changed before, so each offset is tested alone.
        fill(texture_at, 0x10000);
        store8(*rt, texture_at + offset, 0xEE);
        EXPECT_NE(hash_of(s), sampled) << "inside a window at " << offset;
    }
}

TEST_F(ContentHash, TextureHashLevelsAndSkippedLevels) {
    fill(texture_at, 0x10000);
    DrawStateSnapshot s = texture_snapshot(16, 4);
    const u64 one_level = hash_of(s);
    // With a single level the GPU-only flag makes no difference.
    EXPECT_EQ(texture_hash(*rt, state.regs, s, true), one_level);

    // Level 1 counts only with mip filtering and a maximum level of at least 1.
    state.regs[0xA1] = (texture_at + 0x4000) & 0xFFFFF0;
    state.regs[0xA9] = ((texture_at >> 8) & 0x0F0000) | 16;
    // Level 1 is 8 x 8 and starts 0x4000 bytes above level 0, clear of its 16 x 16 bytes.
    state.regs[0xB9] = 3 | 3 << 8;
    state.regs[0xC2] = 1 << 16;
    s = build_draw_snapshot(state.regs);
    // The maximum level is 1 now, but register 0xC6 still has mip filtering off, so level 1 is
    // left out.
    EXPECT_EQ(hash_of(s), one_level);
    state.regs[0xC6] = 4;
    s = build_draw_snapshot(state.regs);
    const u64 two_levels = hash_of(s);
    EXPECT_NE(two_levels, one_level);
    EXPECT_EQ(texture_hash(*rt, state.regs, s, true), one_level)
        << "GPU-only textures hash level 0";

    // A level with address 0 is skipped. Both are cleared, because either one left in place would
    // still give a hash.
    s.level_address[0] = 0;
    s.level_address[1] = 0;
    EXPECT_EQ(hash_of(s), 0u) << "no level hashed";
    // Turns mip filtering off again, so the cases below depend on level 0 alone.
    state.regs[0xC6] = 0;
    s = texture_snapshot(16, 4);
    s.texture_format = 11;
    EXPECT_EQ(hash_of(s), 0u) << "formats 11 to 15 are not hashed";
    s = texture_snapshot(16, 4);
    s.level_address[0] = 0x0BFFFFF0;
    EXPECT_EQ(hash_of(s), 0u) << "level without a host view";
}

// Rows are rounded up to whole bytes: 5 texels of 4 bits take 3 bytes, and 4 rows make 12. Formats
// 8 to 10 count 4 x 4 blocks, so 5 x 16 texels are 2 x 4 blocks of 8 or 16 bytes. Swizzling rounds
// a row up to 16 bytes and the height to 8 rows: 10 x 4 bytes become 16 x 8 = 128.
TEST(TextureLevelBytes, ByFormatAndSwizzle) {
    struct Case {
        u32 format, bw, log_h, swizzled;
        u64 bytes;
    } cases[] = {
        {0, 10, 2, 0, 80}, {3, 10, 2, 0, 160}, {4, 5, 2, 0, 12},   {5, 10, 2, 0, 40},
        {6, 10, 2, 0, 80}, {7, 10, 2, 0, 160}, {8, 5, 4, 0, 64},   {9, 5, 4, 0, 128},
        {10, 4, 1, 0, 16}, {11, 4, 4, 0, 0},   {5, 10, 2, 1, 128}, {3, 10, 4, 1, 48 * 16},
        {8, 5, 4, 1, 64},
    };
    for (const Case& c : cases) {
        u32 regs[256] = {};
        regs[0xC3] = c.format;
        regs[0xA8] = c.bw;
        // Only the height exponent is set. The width exponent stays 0, so the expected sizes can
        // come only from the buffer width.
        regs[0xB8] = c.log_h << 8;
        regs[0xC2] = c.swizzled;
        EXPECT_EQ(texture_level_bytes(regs, build_draw_snapshot(regs), 0), c.bytes)
            << "format " << c.format << " swizzled " << c.swizzled;
    }
}

} // namespace
} // namespace marlix
