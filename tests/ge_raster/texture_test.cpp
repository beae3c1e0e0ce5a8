/*
 * Checks texture reading against values worked out by hand: bytes are placed in guest memory, a
 * level is described through GE registers, and the decoded or sampled colours are compared. Most
 * of the tests go through make_level, which turns a LevelSpec into the registers that
 * fill_texture_level reads; where a state is easier to set directly, they then change the returned
 * level. Whole-level decodes are instead compared with one another on random data. Each fixture
 * test starts with its own Runtime, but cases looped within a test share its memory, so several
 * clear it between cases.
 */
#include "ge/raster/texture/texture.h"
#include "runtime/memory.h"

#include <cmath>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace marlix {
namespace {

constexpr u32 texture_address = 0x08100000;
constexpr u32 clut_address = 0x08200000;

// The size register holds exponents, so 64 becomes 6. A size that is not a power of two is rounded
// up: 5 gives 3, a level 8 texels wide.
u32 log2_size(u32 n) {
    u32 k = 0;
    while ((1u << k) < n) ++k;
    return k;
}

// The defaults describe a small linear 8 x 8 level with a 32-bit palette, so a test sets only what
// it is about. The buffer width counts texels, not bytes.
struct LevelSpec {
    u32 format = 0;
    u32 buffer_width = 8;
    u32 width = 8;
    u32 height = 8;
    bool swizzled = false;
    u32 clut_register = 3 | (0xFF << 8); // 8888 palette, mask 0xFF
    u32 address = texture_address;
};

// The address must be a multiple of 16, since the mask drops its low four bits. Filter and clamp
// registers stay zero here; tests that need those modes set the fields on the returned level.
TextureLevel make_level(Runtime& rt, const LevelSpec& spec) {
    u32 regs[256] = {};
    regs[0xA0] = spec.address & 0xFFFFF0;
    regs[0xA8] = ((spec.address >> 8) & 0x0F0000) | spec.buffer_width;
    regs[0xB0] = clut_address & 0xFFFFF0;
    regs[0xB1] = (clut_address >> 8) & 0x0F0000;
    regs[0xB8] = log2_size(spec.width) | (log2_size(spec.height) << 8);
    regs[0xC2] = spec.swizzled ? 1 : 0;
    regs[0xC3] = spec.format;
    regs[0xC5] = spec.clut_register;
    return fill_texture_level(rt, regs, 0);
}

class TextureTest : public ::testing::Test {
  protected:
    Runtime rt;
};

TEST_F(TextureTest, TexelOfEveryFormatLinearAndSwizzled) {
    // Palette entry 0x0A and 0x02 and 0x34 are recognisable 8888 colours.
    copy_in(rt, clut_address + 0x0A * 4, "\xBE\xBA\xFE\xCA", 4);
    copy_in(rt, clut_address + 0x02 * 4, "\x01\x02\x03\x04", 4);
    copy_in(rt, clut_address + 0x34 * 4, "\x10\x20\x30\x40", 4);
    struct Case {
        const char* name;
        u32 format;
        bool swizzled;
        u32 buffer_width;
        int x;
        int y;
        u32 offset;
        std::vector<u8> bytes;
        // Red is the lowest byte, and narrow channels widen by repeating their top bits. For 5650
        // the value 0x1234 has red 20, which becomes 20 * 8 + 5 = 0xA5. For 5551 a clear top bit
        // zeroes alpha but leaves the colour.
        u32 expected;
    };
    const Case cases[] = {
        // Linear, buffer width 8, texel (3, 2).
        {"5650", 0, false, 8, 3, 2, 38, {0x34, 0x12}, 0xFF1045A5},
        {"5551", 1, false, 8, 3, 2, 38, {0x34, 0x92}, 0xFF218CA5},
        {"5551 no alpha", 1, false, 8, 3, 2, 38, {0x34, 0x12}, 0x00218CA5},
        {"4444", 2, false, 8, 3, 2, 38, {0x34, 0x12}, 0x11223344},
        {"8888", 3, false, 8, 3, 2, 76, {0x11, 0x22, 0x33, 0x44}, 0x44332211},
        {"clut4 odd x high nibble", 4, false, 8, 3, 2, 9, {0xA5}, 0xCAFEBABE},
        {"clut4 even x low nibble", 4, false, 8, 2, 2, 9, {0x5A}, 0xCAFEBABE},
        {"clut8", 5, false, 8, 3, 2, 19, {0x34}, 0x40302010},
        {"clut16 masked to 8 bits", 6, false, 8, 3, 2, 38, {0x02, 0x01}, 0x04030201},
        {"clut32", 7, false, 8, 3, 2, 76, {0x34, 0, 0, 0}, 0x40302010},
        // Swizzled, buffer width 64, texel (37, 11).
        {"swizzled 8888", 3, true, 64, 37, 11, 3252, {0x11, 0x22, 0x33, 0x44}, 0x44332211},
        {"swizzled 4444", 2, true, 64, 37, 11, 1594, {0x34, 0x12}, 0x11223344},
        {"swizzled clut8", 5, true, 64, 37, 11, 821, {0x34}, 0x40302010},
        {"swizzled clut4", 4, true, 64, 37, 11, 434, {0xA0}, 0xCAFEBABE},
        {"swizzled clut4 one block per row", 4, true, 16, 17, 9, 152, {0xA0}, 0xCAFEBABE},
        {"swizzled clut32", 7, true, 64, 37, 11, 3252, {0x34, 0, 0, 0}, 0x40302010},
    };
    for (const Case& c : cases) {
        // Bytes left by an earlier case could otherwise give a wrong offset a plausible colour.
        zero(rt, texture_address, 0x10000);
        for (size_t i = 0; i < c.bytes.size(); ++i)
            store8(rt, texture_address + c.offset + i, c.bytes[i]);
        LevelSpec spec;
        spec.format = c.format;
        spec.swizzled = c.swizzled;
        spec.buffer_width = c.buffer_width;
        spec.width = 64;
        spec.height = 16;
        const TextureLevel t = make_level(rt, spec);
        // With a null view the reads would take the checked guest path, and the direct path would
        // go untested.
        ASSERT_NE(t.data, nullptr);
        EXPECT_EQ(texel_offset(t, c.x, c.y), c.offset) << c.name;
        EXPECT_EQ(decode_texel(rt, t, c.x, c.y), c.expected) << c.name;
    }
}

// The entry is the index shifted, masked, then combined by OR with 16 times the offset. In the
// first case 0x5A >> 4 is 5, and 5 | 32 is 37. In the second 0x1F | 496 is 511, where adding would
// give 527. A 32-bit palette then keeps the low 8 bits, so the third gives 255.
TEST_F(TextureTest, ClutIndexTransform) {
    struct Case {
        u32 clut_register;
        u32 index;
        u32 entry;
    };
    const Case cases[] = {
        {3 | (4 << 2) | (0x0F << 8) | (2 << 16), 0x5A, 37}, // shift 4, mask 0x0F, offset 32
        {1 | (0xFF << 8) | (31 << 16), 0x1F, 511},          // 16-bit palette, offset 496
        {3 | (0xFF << 8) | (31 << 16), 0x1F, 0xFF},         // 32-bit palette keeps 8 bits
    };
    for (const Case& c : cases) {
        LevelSpec spec;
        spec.clut_register = c.clut_register;
        spec.format = 5;
        const TextureLevel t = make_level(rt, spec);
        // With the palette cleared, only the expected entry holds the marker colour, so a lookup
        // of another entry fails.
        zero(rt, clut_address, 2048);
        if (t.clut_entry_bytes == 4) {
            store32(rt, clut_address + c.entry * 4, 0x87654321);
            EXPECT_EQ(clut_lookup(rt, t, c.index), 0x87654321u) << c.entry;
        } else {
            store16(rt, clut_address + c.entry * 2, 0x8000 | 31); // 5551 red, alpha set
            EXPECT_EQ(clut_lookup(rt, t, c.index), 0xFF0000FFu) << c.entry;
        }
    }
}

// One DXT block at texel (5, 6) of a buffer 8 wide: block 1 + 1 * 2 = 3.
struct DxtCase {
    const char* name;
    u32 format;
    // Eight bytes for format 8 and sixteen for formats 9 and 10, whose alpha half follows the
    // colour half.
    std::vector<u8> block;
    int x;
    int y;
    u32 expected;
};

TEST_F(TextureTest, DxtBlocks) {
    // c0 red 0xF800, c1 blue 0x001F; row 6 % 4 = 2 holds indices, texel 5 % 4 = 1 at bits 2-3.
    auto colour_part = [](u8 c0_lo, u8 c0_hi, u8 c1_lo, u8 c1_hi, u32 index) {
        // The four index rows come before the two end colours, and each end colour is stored low
        // byte first.
        return std::vector<u8>{0, 0, static_cast<u8>(index << 2), 0, c0_lo, c0_hi, c1_lo, c1_hi};
    };
    auto with_alpha = [](std::vector<u8> colour, std::vector<u8> alpha) {
        // Colour first and alpha second is the reverse of the usual DXT3 and DXT5 layout.
        colour.insert(colour.end(), alpha.begin(), alpha.end());
        return colour;
    };
    // End colours widen by shifting alone, so full red is 0xF8 (248): two thirds is 165 (0xA5),
    // one third 82 (0x52), half 124 (0x7C). The DXT5 index for this texel, the tenth of its block,
    // starts at bit 27, hence the << 3 in byte 3. With alpha ends 200 and 60, index 2 gives (6 *
    // 200 + 60) / 7 = 180, or 0xB4. The DXT3 case shows that equal end colours do not make index 3
    // transparent there.
    const DxtCase cases[] = {
        {"dxt1 c0", 8, colour_part(0x00, 0xF8, 0x1F, 0x00, 0), 5, 6, 0xFF0000F8},
        {"dxt1 two thirds c0", 8, colour_part(0x00, 0xF8, 0x1F, 0x00, 2), 5, 6, 0xFF5200A5},
        {"dxt1 one third c0", 8, colour_part(0x00, 0xF8, 0x1F, 0x00, 3), 5, 6, 0xFFA50052},
        {"dxt1 c0 == c1 index 3 transparent", 8, colour_part(0x1F, 0x00, 0x1F, 0x00, 3), 5, 6, 0},
        {"dxt1 c0 < c1 index 2 halves", 8, colour_part(0x1F, 0x00, 0x00, 0xF8, 2), 5, 6,
         0xFF7C007C},
        {"dxt3 alpha nibble", 9,
         with_alpha(colour_part(0x1F, 0x00, 0x1F, 0x00, 3), {0, 0, 0, 0, 0x70, 0, 0, 0}), 5, 6,
         0x77F80000},
        {"dxt5 six-value index 6", 10,
         with_alpha(colour_part(0x00, 0xF8, 0x1F, 0x00, 0), {0, 0, 0, 6 << 3, 0, 0, 0, 255}), 5, 6,
         0x000000F8},
        {"dxt5 six-value index 7", 10,
         with_alpha(colour_part(0x00, 0xF8, 0x1F, 0x00, 0), {0, 0, 0, 7 << 3, 0, 0, 0, 255}), 5, 6,
         0xFF0000F8},
        {"dxt5 eight-value index 2", 10,
         with_alpha(colour_part(0x00, 0xF8, 0x1F, 0x00, 0), {0, 0, 0, 2 << 3, 0, 0, 200, 60}), 5, 6,
         0xB40000F8},
    };
    for (const DxtCase& c : cases) {
        zero(rt, texture_address, 0x1000);
        // Block 3 starts at byte 24 for the 8-byte blocks and at byte 48 for the 16-byte ones.
        const u32 block_offset = 3 * (c.format == 8 ? 8 : 16);
        for (size_t i = 0; i < c.block.size(); ++i)
            store8(rt, texture_address + block_offset + i, c.block[i]);
        LevelSpec spec;
        spec.format = c.format;
        spec.swizzled = true; // ignored by DXT formats
        const TextureLevel t = make_level(rt, spec);
        EXPECT_EQ(decode_texel(rt, t, c.x, c.y), c.expected) << c.name;
    }
}

TEST_F(TextureTest, BadFormatAndReadsOutsideMemory) {
    LevelSpec spec;
    spec.format = 11;
    EXPECT_EQ(decode_texel(rt, make_level(rt, spec), 0, 0), texel_outside);

    // A level whose view would run past the end of RAM has no host view; texels inside RAM still
    // read, those past its end give 0xFFFFFFFF.
    spec.format = 3;
    // Rows are 32 bytes, so exactly two fit: texel (1, 0) is at byte 4, and (0, 2) at byte 64, the
    // first byte past RAM.
    spec.address = ram_end - 64;
    spec.buffer_width = 8;
    TextureLevel t = make_level(rt, spec);
    EXPECT_EQ(t.data, nullptr);
    store32(rt, ram_end - 64 + 4, 0x12345678);
    EXPECT_EQ(decode_texel(rt, t, 1, 0), 0x12345678u);
    EXPECT_EQ(decode_texel(rt, t, 0, 2), texel_outside);
    spec.format = 10; // the last block in RAM decodes; the one after it is outside
    spec.address = ram_end - 16;
    EXPECT_NE(decode_texel(rt, make_level(rt, spec), 3, 3), texel_outside);
    EXPECT_EQ(decode_texel(rt, make_level(rt, spec), 4, 0), texel_outside);
    spec.format = 5; // palette outside memory
    spec.address = texture_address;
    t = make_level(rt, spec);
    // make_level points the palette at valid memory, so the fields are overwritten afterwards.
    // Clearing the host view as well makes the lookup depend on the bad guest address.
    t.clut = nullptr;
    t.clut_size = 0;
    t.clut_address = 0x0C000000;
    EXPECT_EQ(decode_texel(rt, t, 0, 0), texel_outside);
}

// A texture far wider than its buffer width reaches beyond the host view; such texels come
// through the checked guest path, never from past the view.
TEST_F(TextureTest, TexelsBeyondTheViewUseTheCheckedPath) {
    LevelSpec spec;
    spec.format = 3;
    spec.buffer_width = 8;
    spec.width = 1024;
    spec.height = 1;
    // The view spans the row bytes plus 128, times the height plus 8: 160 * 9 = 1440 bytes. Texel
    // 300 at byte 1200 lies inside it. Texel 400 at byte 1600 lies past both the view and RAM.
    // Further down, texel 1000 at byte 4000 is past the view only.
    const u32 view_bytes = (4 * 8 + 128) * (1 + 8);
    spec.address = ram_end - view_bytes; // the view ends exactly at the end of RAM
    const TextureLevel at_end = make_level(rt, spec);
    ASSERT_NE(at_end.data, nullptr);
    EXPECT_EQ(at_end.data_size, view_bytes);
    store32(rt, spec.address + 300 * 4, 0xA1B2C3D4);
    EXPECT_EQ(decode_texel(rt, at_end, 300, 0), 0xA1B2C3D4u);
    EXPECT_EQ(decode_texel(rt, at_end, 400, 0), texel_outside);

    spec.address = texture_address; // beyond the view but still in RAM: the guest value
    const TextureLevel inside = make_level(rt, spec);
    store32(rt, texture_address + 1000 * 4, 0x0BADF00D);
    EXPECT_EQ(decode_texel(rt, inside, 1000, 0), 0x0BADF00Du);
}

TEST_F(TextureTest, SamplingNearestBilinearWrapAndClamp) {
    // A 4x4 8888 texture whose texel (x, y) has red 16 x + 64 y.
    for (u32 y = 0; y < 4; ++y) {
        // The largest red is 16 * 3 + 64 * 3 = 240, so no value spills into green.
        for (u32 x = 0; x < 4; ++x)
            store32(rt, texture_address + (y * 4 + x) * 4, 0xFF000000 | (16 * x + 64 * y));
    }
    LevelSpec spec;
    spec.format = 3;
    spec.buffer_width = 4;
    spec.width = 4;
    spec.height = 4;
    TextureLevel t = make_level(rt, spec);
    // The level is captured by reference, so the clamp and filter changes below affect later
    // calls.
    auto red = [&](float u, float v) { return sample_texture(rt, t, u, v) & 0xFF; };
    EXPECT_EQ(red(2.9f, 1.2f), 16u * 2 + 64);
    EXPECT_EQ(red(-0.5f, 0.0f), 16u * 3); // wraps to column 3
    EXPECT_EQ(red(5.0f, 0.0f), 16u);
    t.clamp_u = true;
    EXPECT_EQ(red(-0.5f, 0.0f), 0u);
    EXPECT_EQ(red(9.0f, 0.0f), 48u);
    EXPECT_EQ(red(NAN, 0.0f), 0u); // non-finite coordinates stay inside the level

    t.bilinear = true;
    t.clamp_u = false;
    EXPECT_EQ(sample_texture(rt, t, 0.5f, 0.5f), 0xFF000000u); // exactly texel (0, 0)
    EXPECT_EQ(red(1.0f, 0.5f), 8u);                            // half of texel 0 and 1
    EXPECT_EQ(red(1.0f, 1.0f), 40u);                           // (0 + 16 + 64 + 80) / 4
    EXPECT_EQ(red(0.0f, 0.5f), 24u);                           // wraps: half of 48 and 0
    t.clamp_u = true;
    EXPECT_EQ(red(0.0f, 0.5f), 0u);  // clamped pair: texel 0 twice
    EXPECT_EQ(red(4.0f, 0.5f), 48u); // last column twice
}

TEST(TextureSwitch, ParallelDecodeVariable) {
    // A null pointer, as getenv gives for an unset variable, leaves the switch on. Only an empty
    // string or exactly \"0\" turns it off; \"00\" does not, so the text is not read as a number.
    EXPECT_TRUE(parallel_texture_decode_switch(nullptr));
    EXPECT_FALSE(parallel_texture_decode_switch(""));
    EXPECT_FALSE(parallel_texture_decode_switch("0"));
    EXPECT_TRUE(parallel_texture_decode_switch("00"));
    EXPECT_TRUE(parallel_texture_decode_switch("1"));
}

// Decodes each level four ways: serially, in parallel, serially without the CLUT4 table, and
// through decode_texture_level. The serial output is the one the others are compared with.
TEST_F(TextureTest, ParallelAndSerialLevelDecodesAreByteIdentical) {
    std::mt19937 random(3);
    for (u32 i = 0; i < 0x40000; i += 4) store32(rt, texture_address + i, random());
    for (u32 i = 0; i < 1024; i += 4) store32(rt, clut_address + i, random());
    struct Case {
        u32 format;
        bool swizzled;
        u32 size;
    };
    const Case cases[] = {{4, true, 256},  {4, false, 256},  {3, false, 128}, {1, true, 128},
                          {8, false, 256}, {10, false, 128}, {5, true, 256}};
    for (const Case& c : cases) {
        LevelSpec spec;
        spec.format = c.format;
        spec.swizzled = c.swizzled;
        spec.buffer_width = c.size;
        spec.width = c.size;
        spec.height = c.size;
        const TextureLevel t = make_level(rt, spec);
        TextureDecodeJob job;
        job.level = t;
        job.runtime = &rt;
        job.clut4_fast = c.format == 4;
        // The sixteen entries are looked up beforehand, so the palette's shift, mask and offset
        // are already applied when the table path uses them.
        for (u32 i = 0; i < 16; ++i) job.palette[i] = clut_lookup(rt, t, i);
        std::vector<u8> serial(c.size * c.size * 4);
        std::vector<u8> parallel(serial.size());
        std::vector<u8> general(serial.size());
        job.output = serial.data();
        // The last row is inclusive, hence size - 1. The job carries its output pointer, which
        // must be redirected before each decode or the buffers would not be independent.
        decode_texture_rows(job, 0, c.size - 1);
        job.output = parallel.data();
        parallel_texture_decode(c.size - 1, job, 8);
        EXPECT_EQ(serial, parallel) << c.format;
        job.clut4_fast = false;
        job.output = general.data();
        decode_texture_rows(job, 0, c.size - 1);
        EXPECT_EQ(serial, general) << c.format; // the CLUT4 table path matches decode_texel
        std::vector<u8> level(serial.size());
        ASSERT_TRUE(decode_texture_level(rt, t, level.data()));
        EXPECT_EQ(serial, level) << c.format;
    }
}

// Both refusals must come before any texel is written: the buffer holds 8 x 8 texels in 256 bytes,
// while a level 4096 wide and 8 high would need 131072.
TEST_F(TextureTest, UploadDecodeRefusesBadLevels) {
    LevelSpec spec;
    spec.format = 11;
    std::vector<u8> out(64 * 4);
    EXPECT_FALSE(decode_texture_level(rt, make_level(rt, spec), out.data()));
    spec.format = 3;
    TextureLevel wide = make_level(rt, spec);
    wide.width = 4096;
    EXPECT_FALSE(decode_texture_level(rt, wide, out.data()));
}

// The bias is a signed byte at bit 16 of 0xC8, in sixteenths of a level: 40 is 2.5, 0x70 is 7 and
// 0xE0 is -2. The result is held between 0 and the maximum level from bit 16 of 0xC2. A bias
// counts only with the mipmap filter bit (4) set and constant mode (1) chosen; the last three
// cases each remove one condition and expect level 0.
TEST(TextureLevelChoice, ConstantMipmapLevel) {
    struct Case {
        u32 mode;   // 0xC2
        u32 filter; // 0xC6
        u32 level;  // 0xC8
        u32 expected;
    };
    const Case cases[] = {
        {3 << 16, 4, 1 | (40u << 16), 3},     // bias 2.5 rounds to 3
        {3 << 16, 4 | 2, 1 | (40u << 16), 2}, // bit 1: floor
        {2 << 16, 4, 1 | (0x70u << 16), 2},   // clamped to the maximum level
        {3 << 16, 4, 1 | (0xE0u << 16), 0},   // negative bias
        {0, 4, 1 | (40u << 16), 0},           // no mipmaps
        {3 << 16, 0, 1 | (40u << 16), 0},     // no mipmap filter
        {3 << 16, 4, 0 | (40u << 16), 0},     // automatic level mode
    };
    for (const Case& c : cases) {
        u32 regs[256] = {};
        regs[0xC2] = c.mode;
        regs[0xC6] = c.filter;
        regs[0xC8] = c.level;
        EXPECT_EQ(software_texture_level(regs), c.expected) << std::hex << c.level;
    }
}

} // namespace
} // namespace marlix
