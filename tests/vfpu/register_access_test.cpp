/*
 * Checks how a vector register number and a lane count map to entries of the register file, and
 * how vectors are read and written through that mapping. The numbering tests call the mapping
 * functions directly; the others start from a zeroed context, place or write raw words and compare
 * the results, mostly bit by bit. A write applies the saturation and mask of the target prefix,
 * then puts all three prefixes back to neutral. A test must therefore set its prefixes again
 * before each write that depends on them.
 */
#include "tests/vfpu/vfpu_test_support.h"

#include <cmath>
#include <limits>

namespace marlix::test {
namespace {

// `entries` holds the expected register file index of each lane, in lane order.
struct Mapping {
    u32 number;
    u32 size;
    std::vector<u32> entries;
};

// An entry is matrix * 16 + column * 4 + row, with the column in bits 0-1 and the matrix in bits
// 2-4. For two or more lanes, bit 5 transposes and bit 6 moves the start: to 2 for pairs and
// quads, to 1 for triples. Quad 0x43 is column 3 from row 2, so rows 2, 3, 0, 1 give 14, 15, 12,
// 13.
TEST(VfpuRegisterNumbering, LanesFollowColumnsRowsAndWrapInLaneOrder) {
    const Mapping cases[] = {
        {0x00, 4, {0, 1, 2, 3}},      // column 0 of matrix 0
        {0x20, 4, {0, 4, 8, 12}},     // transposed: row 0
        {0x60, 2, {8, 12}},           // row 0, columns 2 and 3
        {0x40, 3, {1, 2, 3}},         // triple from row 1
        {0x40, 2, {2, 3}},            // pair from row 2
        {0x43, 4, {14, 15, 12, 13}},  // quad from row 2 wraps inside column 3
        {0x63, 4, {11, 15, 3, 7}},    // transposed quad wraps across the row
        {0x60, 3, {4, 8, 12}},        // transposed triple from column 1
        {0x43, 1, {14}},              // single: row from bits 5-6
        {0x7F, 1, {127}},             // matrix 7, column 3, row 3
        {0x1D, 2, {116, 117}},        // matrix 7, column 1
        {0x1D | 0x20, 2, {113, 117}}, // the same pair transposed: row 1 of matrix 7
    };
    for (const Mapping& m : cases) {
        std::vector<u32> got;
        for (u32 i = 0; i < m.size; ++i) got.push_back(vfpu_entry(m.number, m.size, i));
        EXPECT_EQ(got, m.entries) << "number " << m.number << " size " << m.size;
    }
}

// Only bits 0-1 may change. A plain 0x53 + 1 would carry into the matrix field and give 0x54
// instead of 0x50.
TEST(VfpuRegisterNumbering, MatrixVectorsAdvanceTheColumnModuloFour) {
    EXPECT_EQ(vfpu_matrix_vector(0x0C, 0), 0x0Cu);
    EXPECT_EQ(vfpu_matrix_vector(0x0C, 3), 0x0Fu);
    EXPECT_EQ(vfpu_matrix_vector(0x0E, 2), 0x0Cu); // column 2 + 2 wraps to column 0
    EXPECT_EQ(vfpu_matrix_vector(0x2D, 3), 0x2Cu); // keeps the transposed flag and the matrix
    EXPECT_EQ(vfpu_matrix_vector(0x53, 1), 0x50u); // keeps the start row
}

class VfpuReadWrite : public VfpuContext {};

TEST_F(VfpuReadWrite, ReadCopiesRawWordsAndLeavesTheRestOfTheBuffer) {
    const u32 signalling_nan = 0xFF800123;
    set_word(12, signalling_nan);
    set_word(8, bits(-0.0f));
    float out[4] = {5.0f, 5.0f, 5.0f, 5.0f};
    // Pair 0x60 covers entries 8 and 12, the two words set above; out[2] lies past the pair and
    // must keep its 5.0f.
    vfpu_read_vector(context, out, 0x60, 2);
    EXPECT_EQ(bits(out[0]), bits(-0.0f));
    EXPECT_EQ(bits(out[1]), signalling_nan);
    EXPECT_EQ(out[2], 5.0f);
    vfpu_read_vector(context, out, 0x00, 0);
    EXPECT_EQ(out[0], -0.0f);
}

TEST_F(VfpuReadWrite, WriteStoresRawWordsWhereReadFindsThemAndResets) {
    set_prefixes(0x1234, 0x5678, 0);
    const float values[4] = {from_bits(0x7FC00001), -0.0f, 7.0f, 8.0f};
    vfpu_write_vector(context, values, 0x63, 4);
    EXPECT_EQ(vector_words(0x63, 4),
              (std::vector<u32>{0x7FC00001, bits(-0.0f), bits(7.0f), bits(8.0f)}));
    expect_prefixes_reset();
}

TEST_F(VfpuReadWrite, WriteMaskKeepsMaskedLanesAndStillResets) {
    set_vector(0x00, {9.0f, 9.0f});
    // In the target prefix, bits 0-1 hold lane 0's saturation mode (3 here) and bit 8 its mask, so
    // lane 0 keeps 9.0f and lane 1 takes -5.0f unclamped.
    set_prefixes(0x000F00E4, 0x0000F0E4, 0x00000103); // lane 0 masked and saturating
    const float values[4] = {5.0f, -5.0f};
    vfpu_write_vector(context, values, 0x00, 2);
    EXPECT_EQ(vector_words(0x00, 2), words_of({9.0f, -5.0f}));
    expect_prefixes_reset();

    // Even a write of no lanes uses up the prefixes.
    set_prefixes(0x000F00E4, 0x000F00E4, 0x00000F00);
    vfpu_write_vector(context, values, 0x00, 0);
    expect_prefixes_reset();
}

TEST_F(VfpuReadWrite, SizesBeyondFourTouchOnlyFourLanes) {
    float out[5] = {1, 1, 1, 1, 42.0f};
    vfpu_read_vector(context, out, 0x00, 7);
    EXPECT_EQ(out[4], 42.0f);
    const float values[5] = {1, 2, 3, 4, 5};
    vfpu_write_vector(context, values, 0x00, 7);
    // Entry 4 is the first one past column 0, so it shows whether a fifth lane was written.
    EXPECT_EQ(context.vfpr[4], 0.0f);
}

struct SaturationCase {
    u32 mode;
    u32 input;
    u32 expected;
};

// Mode 1 clamps to 0..1 and turns NaN of either sign and -0.0f into +0.0f. Mode 3 clamps to -1..1,
// turns NaN into -1.0f and keeps -0.0f. Modes 0 and 2 pass the word through unchanged, even a
// signalling NaN.
TEST_F(VfpuReadWrite, SaturationModesClampNanAndNegativeZero) {
    const u32 nan = 0x7FC00000, negative_nan = 0xFFC00001;
    const SaturationCase cases[] = {
        {1, bits(-0.5f), bits(0.0f)},    {1, bits(2.0f), bits(1.0f)},
        {1, bits(0.25f), bits(0.25f)},   {1, nan, bits(0.0f)},
        {1, negative_nan, bits(0.0f)},   {1, bits(-0.0f), bits(0.0f)},
        {3, nan, bits(-1.0f)},           {3, bits(-2.0f), bits(-1.0f)},
        {3, bits(2.0f), bits(1.0f)},     {3, bits(-0.0f), bits(-0.0f)},
        {3, bits(-0.75f), bits(-0.75f)}, {0, nan, nan},
        {2, bits(5.0f), bits(5.0f)},     {2, 0xFF800001, 0xFF800001},
        {1, bits(INFINITY), bits(1.0f)}, {3, bits(-INFINITY), bits(-1.0f)},
    };
    for (const SaturationCase& c : cases) {
        for (u32 lane = 0; lane < 4; ++lane) {
            // Each lane has two mode bits, so mode 3 in lane 2 is 0x30. The prefix is set on every
            // pass because the write before it cleared it.
            context.vfpu_ctrl[vfpu_ctrl_d] = c.mode << (2 * lane);
            float values[4] = {};
            values[lane] = from_bits(c.input);
            vfpu_write_vector(context, values, 0x00, 4);
            EXPECT_EQ(word(lane), c.expected) << "mode " << c.mode << " input " << c.input;
        }
    }
}

} // namespace
} // namespace marlix::test
