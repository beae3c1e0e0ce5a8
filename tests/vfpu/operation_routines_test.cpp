/*
 * Runs the VFPU routines directly on a context and compares the resulting registers bit for bit. A
 * typical test fills source vectors, sets the S, T or D prefix words, calls one routine and reads
 * the destination back. Prefixes are one-shot state: a completed operation puts them back to
 * neutral, so a second call in the same test starts without them unless they are set again.
 * Registers do persist between calls, and several tests rely on old values to show that a masked
 * lane was not written.
 */
#include "generated/vfpu_routines.h"
#include "tests/vfpu/vfpu_test_support.h"

#include <cmath>

namespace marlix::test {
namespace {

// In a register number such as 0x0B the low two bits pick the vector and the bits above them the
// matrix, here vector 3 of matrix 2. Adding 0x20 addresses rows instead of columns.
class VfpuRoutines : public VfpuContext {};

TEST_F(VfpuRoutines, CrossProductClampsOnlyTheLastLaneUnderD) {
    set_vector(0x00, {1, 0, 0});
    set_vector(0x04, {0, 1, 0});
    vfpu_cross_or_quaternion_product(context, 0x08, 0x00, 0x04, 3);
    EXPECT_EQ(vector_words(0x08, 3), words_of({0, 0, 1}));
    expect_prefixes_reset();

    set_vector(0x00, {2, 3, 4});
    set_vector(0x04, {5, 6, 7});
    context.vfpu_ctrl[vfpu_ctrl_d] = 0x00000001; // lane 0 to [0, 1]: moved to lane 2
    vfpu_cross_or_quaternion_product(context, 0x08, 0x00, 0x04, 3);
    // Lane 0 is 21 - 24 = -3 and stays negative although the clamp was set for lane 0; lane 2
    // would be 12 - 15 = -3 and is clamped to 0.
    EXPECT_EQ(vector_words(0x08, 3), words_of({3 * 7 - 4 * 6, 4 * 5 - 2 * 7, 0.0f}));
}

TEST_F(VfpuRoutines, CrossProductTConstantActsOnTheLastLaneOnly) {
    set_vector(0x00, {2, 3, 4});
    set_vector(0x04, {5, 6, 7});
    // Bit 12 makes lane 0 of T a constant. Lanes 0 and 1 still give the plain -3 and 6, while lane
    // 2 changes from 12 - 15 = -3 to 2 - 15 = -13.
    context.vfpu_ctrl[vfpu_ctrl_t] = 0x000010E4;
    vfpu_cross_or_quaternion_product(context, 0x08, 0x00, 0x04, 3);
    // Lane 2's first product is s0 * 1.0 instead of s0 * t1.
    EXPECT_EQ(vector_words(0x08, 3), words_of({-3, 6, 2 * 1.0f - 3 * 5}));
}

// A quaternion product depends on the order of its factors, so the identity is tried on both
// sides.
TEST_F(VfpuRoutines, QuaternionProductWithTheIdentityGivesTheOtherFactor) {
    const std::initializer_list<float> q = {0.25f, -1.5f, 3.0f, from_bits(0x3F3504F3)};
    set_vector(0x00, {0, 0, 0, 1});
    set_vector(0x04, q);
    vfpu_cross_or_quaternion_product(context, 0x08, 0x00, 0x04, 4);
    EXPECT_EQ(vector_words(0x08, 4), words_of(q));
    set_vector(0x00, q);
    set_vector(0x04, {0, 0, 0, 1});
    vfpu_cross_or_quaternion_product(context, 0x08, 0x00, 0x04, 4);
    EXPECT_EQ(vector_words(0x08, 4), words_of(q));
}

TEST_F(VfpuRoutines, ProductsOfSizesOneAndTwo) {
    // The old 9 would remain in lane 0 if the mask were honoured.
    set_vector(0x08, {9, 9});
    set_prefixes(0xE4, 0xE4, 0x00000100); // a mask does not stop the size-1 zero
    vfpu_cross_or_quaternion_product(context, 0x08, 0x00, 0x04, 1);
    EXPECT_EQ(vector_words(0x08, 1), words_of({0.0f}));
    expect_prefixes_reset();
    set_vector(0x00, {2, 3});
    set_vector(0x04, {5, 6});
    context.vfpu_ctrl[vfpu_ctrl_s] = 0x0000F000 | (2u << 4); // lane 2: constant 2.0
    context.vfpu_ctrl[vfpu_ctrl_t] = 0x00002000;             // lane 1: constant 0.0
    vfpu_cross_or_quaternion_product(context, 0x08, 0x00, 0x04, 2);
    // Lane 1 is the S constant 2.0 times t0, so 10. The prefix of lane 2 therefore takes part
    // although the operands have only two lanes.
    EXPECT_EQ(vector_words(0x08, 2), words_of({0.0f, 2.0f * 5.0f}));
}

TEST_F(VfpuRoutines, HomogeneousDotReplacesTheLastLaneByOne) {
    set_vector(0x00, {1, 2, 3, 99});
    set_vector(0x04, {4, 5, 6, 7});
    vfpu_homogeneous_dot(context, 0x08, 0x00, 0x04, 4);
    // 1 * 4 + 2 * 5 + 3 * 6 + 1 * 7 = 39; the 99 in the last lane does not count.
    EXPECT_EQ(vector_words(0x08, 1), words_of({39.0f}));
    expect_prefixes_reset();

    context.vfpu_ctrl[vfpu_ctrl_s] = 0x00000800 | 0xE4; // absolute on lane 3 selects 1/3
    vfpu_homogeneous_dot(context, 0x08, 0x00, 0x04, 4);
    EXPECT_EQ(vector_words(0x08, 1), words_of({32.0f + 7.0f * from_bits(0x3EAAAAAB)}));
}

TEST_F(VfpuRoutines, HomogeneousDotNanLosesItsSign) {
    // Lane 1 of the first operand becomes 1.0, so the sum is +inf - inf: the host's negative NaN.
    set_vector(0x00, {-INFINITY, 0});
    set_vector(0x04, {-1, -INFINITY});
    vfpu_homogeneous_dot(context, 0x08, 0x00, 0x04, 2);
    const u32 got = vector_words(0x08, 1)[0];
    // With the sign masked off, anything above the bit pattern of infinity is a NaN. The payload
    // is left open; only the cleared sign is required.
    EXPECT_TRUE((got & 0x7FFFFFFF) > 0x7F800000) << std::hex << got;
    EXPECT_EQ(got & 0x80000000, 0u);
}

TEST_F(VfpuRoutines, SumAndAverage) {
    set_vector(0x00, {1, 2, 3, 4});
    vfpu_sum_or_average(context, 0x08, 0x00, 4, 0);
    EXPECT_EQ(vector_words(0x08, 1), words_of({10.0f}));
    set_vector(0x00, {3, 6, 9});
    vfpu_sum_or_average(context, 0x08, 0x00, 3, 1);
    EXPECT_EQ(vector_words(0x08, 1), words_of({6.0f}));
    set_vector(0x00, {5});
    vfpu_sum_or_average(context, 0x08, 0x00, 1, 1);
    EXPECT_EQ(vector_words(0x08, 1), words_of({0.0f}));
    set_vector(0x00, {5, 8});
    vfpu_sum_or_average(context, 0x08, 0x00, 2, 1);
    EXPECT_EQ(vector_words(0x08, 1), words_of({6.5f}));
    set_vector(0x00, {1, 2, 3, 4});
    // These bits negate all four lanes of T, which turns the sum of 10 into -10.
    context.vfpu_ctrl[vfpu_ctrl_t] = 0x000F00E4; // guest negate bits survive the rewrite
    vfpu_sum_or_average(context, 0x08, 0x00, 4, 0);
    EXPECT_EQ(vector_words(0x08, 1), words_of({-10.0f}));
    expect_prefixes_reset();
}

TEST_F(VfpuRoutines, OneComplement) {
    set_vector(0x00, {0.25f, from_bits(0xFFC00007), -1.0f});
    vfpu_one_complement(context, 0x08, 0x00, 3);
    // Each lane is 1 - x. The NaN loses its sign but keeps its payload of 7.
    EXPECT_EQ(vector_words(0x08, 3), (std::vector<u32>{bits(0.75f), 0x7FC00007, bits(2.0f)}));
    // A swizzle past the operand gives +0.0 in that lane only.
    set_vector(0x00, {0.25f, 0.5f});
    context.vfpu_ctrl[vfpu_ctrl_s] = 0x0000000C; // lane 1 selects lane 3
    vfpu_one_complement(context, 0x08, 0x00, 2);
    // Lane 1 is 0.0 as a whole; treating only the selected operand as zero would have given 1 - 0
    // = 1.
    EXPECT_EQ(vector_words(0x08, 2), words_of({0.75f, 0.0f}));
}

// The half comes first in both tables, so the float-to-half test feeds the second column and
// expects the first.
struct HalfCase {
    u32 half;
    u32 single;
};

TEST_F(VfpuRoutines, HalfToFloatValues) {
    // A NaN keeps its ten payload bits at the bottom of the float word without a shift: 0x7E01
    // holds 0x201 and becomes 0x7F800201.
    const HalfCase cases[] = {
        {0x3C00, bits(1.0f)},
        {0x7C00, 0x7F800000},
        {0xFC00, 0xFF800000},
        {0x0001, bits(0x1p-24f)},
        {0x03FF, bits(1023 * 0x1p-24f)},
        {0x7E01, 0x7F800000 | 0x201},
        {0x8000, bits(-0.0f)},
        {0xC000, bits(-2.0f)},
        {0x7BFF, bits(65504.0f)},
        {0x0400, bits(0x1p-14f)},
    };
    for (const HalfCase& c : cases)
        EXPECT_EQ(vfpu_half_bits_to_float_bits(c.half), c.single) << std::hex << c.half;
}

TEST_F(VfpuRoutines, FloatToHalfValues) {
    // Ties round away from zero: 1 + 2^-11 lies halfway between 0x3C00 and 0x3C01 and gives
    // 0x3C01, where rounding to even would give 0x3C00. Rounding may also carry into the next
    // range: 0x1.ffcp-15 is 1023.5 steps of 2^-24 and becomes 0x0400, the smallest normal half,
    // and 65520 becomes infinity. Single-precision denormals turn into a zero of the same sign.
    const HalfCase cases[] = {
        {0x7C00, bits(65520.0f)},
        {0x3C00, bits(1.0f)},
        {0x0001, bits(0x1p-25f)},
        {0x8000, 0x80000001},
        {0x0000, 0x00400000},
        {0x7BFF, bits(65504.0f)},
        {0xFC00, bits(-1e10f)},
        {0x7E00 | 0x123, 0x7FC00123},
        {0xFE00, 0xFFC00000},
        {0x0000, bits(0x1p-26f)},
        {0x0400, bits(0x1.ffcp-15f)},
        {0x3C01, bits(1.0f + 0x1p-10f)},
        {0x3C01, bits(1.0f + 0x1.8p-11f)},
        {0x3C01, bits(1.0f + 0x1p-11f)},
    };
    for (const HalfCase& c : cases)
        EXPECT_EQ(vfpu_float_bits_to_half_bits(c.single), c.half) << std::hex << c.single;
}

TEST_F(VfpuRoutines, EveryHalfSurvivesTheRoundTrip) {
    for (u32 half = 0; half < 0x10000; ++half) {
        const u32 single = vfpu_half_bits_to_float_bits(half);
        const bool nan = (half & 0x7C00) == 0x7C00 && (half & 0x3FF) != 0;
        const u32 back = vfpu_float_bits_to_half_bits(single);
        // A NaN comes back quiet, with the low nine payload bits kept.
        const u32 expected = nan ? (half & 0x8000) | 0x7E00 | (half & 0x1FF) : half;
        ASSERT_EQ(back, expected) << std::hex << half;
    }
}

TEST_F(VfpuRoutines, HalfConversionsPackAndUnpackLanes) {
    set_vector(0x00, {1.0f, -2.0f, 0.5f, 65504.0f});
    vfpu_float_to_half(context, 0x08, 0x00, 4);
    // The even lane goes into the low half of each word: 1.0 is 0x3C00 and -2.0 is 0xC000, which
    // gives 0xC0003C00.
    EXPECT_EQ(vector_words(0x08, 2), (std::vector<u32>{0xC0003C00, 0x7BFF3800}));
    vfpu_half_to_float(context, 0x0C, 0x08, 2);
    EXPECT_EQ(vector_words(0x0C, 4), words_of({1.0f, -2.0f, 0.5f, 65504.0f}));
    set_vector(0x0C, {7, 7, 7, 7});
    // The size counts source words, so one word fills two lanes and the last two keep their 7.
    vfpu_half_to_float(context, 0x0C, 0x08, 1);
    EXPECT_EQ(vector_words(0x0C, 4), words_of({1.0f, -2.0f, 7, 7}));
    vfpu_float_to_half(context, 0x08, 0x00, 2);
    EXPECT_EQ(vector_words(0x08, 1), (std::vector<u32>{0xC0003C00}));
}

// The length of input must equal n, and the length of expected sets how many destination lanes are
// compared.
struct UnpackCase {
    u8 mode;
    u32 n;
    std::vector<u32> input;
    std::vector<u32> expected;
};

TEST_F(VfpuRoutines, UnpackIntegers) {
    // Lanes are taken from the low end of each word. Mode 0 repeats a byte four times and shifts
    // right by one, so 0x01 becomes 0x01010101 >> 1 = 0x00808080. Mode 1 puts the byte in the top
    // eight bits. Modes 2 and 3 shift a 16-bit half left by 15 and 16, so 0x8000 becomes
    // 0x40000000 or 0x80000000.
    const UnpackCase cases[] = {
        {0, 1, {0x80FF01FF}, {0x7FFFFFFF, 0x00808080, 0x7FFFFFFF, 0x40404040}},
        {1, 1, {0x7F0180FF}, {0xFF000000, 0x80000000, 0x01000000, 0x7F000000}},
        {2, 1, {0xFFFF8000}, {0x40000000, 0x7FFF8000}},
        {2, 2, {0x00010002, 0xFFFF0000}, {0x00010000, 0x00008000, 0, 0x7FFF8000}},
        {3, 1, {0x8000FFFF}, {0xFFFF0000, 0x80000000}},
        {3, 2, {0x00010002, 0x1234ABCD}, {0x00020000, 0x00010000, 0xABCD0000, 0x12340000}},
    };
    for (const UnpackCase& c : cases) {
        for (u32 i = 0; i < c.input.size(); ++i) set_word(vfpu_entry(0x00, c.n, i), c.input[i]);
        vfpu_unpack_integers(context, 0x08, 0x00, c.n, c.mode);
        EXPECT_EQ(vector_words(0x08, static_cast<u32>(c.expected.size())), c.expected)
            << "mode " << int(c.mode) << " n " << c.n;
    }
    set_vector(0x08, {1});
    // Mode 4 matches no unpacking and leaves the destination as it was.
    vfpu_unpack_integers(context, 0x08, 0x00, 1, 4);
    EXPECT_EQ(vector_words(0x08, 1), words_of({1}));
}

TEST_F(VfpuRoutines, RotatePlacesSineAndCosine) {
    set_vector(0x00, {1.0f});
    // Bits 0 and 1 of the last argument name the cosine lane, bits 2 and 3 the sine lane. So 0x01
    // puts the sine in lane 0 and the cosine in lane 1, and 0x04 swaps them. The angle counts
    // quarter turns.
    vfpu_rotate_vector(context, 0x08, 0x00, 2, 0x01);
    EXPECT_EQ(vector_words(0x08, 2),
              words_of({std::sin(1.0f * vfpu_quarter_turn), std::cos(1.0f * vfpu_quarter_turn)}));
    vfpu_rotate_vector(context, 0x08, 0x00, 2, 0x04);
    EXPECT_EQ(vector_words(0x08, 2),
              words_of({std::cos(1.0f * vfpu_quarter_turn), std::sin(1.0f * vfpu_quarter_turn)}));
    // Same sine and cosine lane: the sine everywhere, negated by bit 4, the cosine in its lane.
    const float s = -std::sin(1.0f * vfpu_quarter_turn);
    // 0x1A is binary 1 10 10: negate the sine, sine lane 2, cosine lane 2.
    vfpu_rotate_vector(context, 0x08, 0x00, 4, 0x1A);
    EXPECT_EQ(vector_words(0x08, 4), words_of({s, s, std::cos(1.0f * vfpu_quarter_turn), s}));
}

TEST_F(VfpuRoutines, RotateCosineIgnoresSAndD) {
    set_vector(0x00, {0.5f});
    set_vector(0x08, {9, 9});
    set_prefixes(0x000000E5, 0xE4, 0x0000020F); // S lane 0 reads lane 1: +0.0 sine
    vfpu_rotate_vector(context, 0x08, 0x00, 2, 0x01);
    // Lane 0 (sine) is saturated, lane 1 (cosine) is written whatever D says.
    EXPECT_EQ(vector_words(0x08, 2), words_of({0.0f, std::cos(0.5f * vfpu_quarter_turn)}));
    expect_prefixes_reset();
}

TEST_F(VfpuRoutines, RotateIntoTheAngleRegisterTakesTheCosineOfTheNewLane) {
    set_vector(0x00, {1.0f}); // entry 0 is lane 0 of 0x00 as a pair
    vfpu_rotate_vector(context, 0x00, 0x00, 2, 0x01);
    const float sine = std::sin(1.0f * vfpu_quarter_turn);
    // The lanes without the cosine are written first and the angle is then read again, so the
    // cosine is taken of the sine just stored in lane 0.
    EXPECT_EQ(vector_words(0x00, 2), words_of({sine, std::cos(sine * vfpu_quarter_turn)}));
    set_vector(0x00, {1.0f});
    vfpu_rotate_vector(context, 0x00, 0x00, 2, 0x08); // sine lane 2 outside the pair: 0.0
    EXPECT_EQ(vector_words(0x00, 2), words_of({std::cos(0.0f), 0.0f}));
}

TEST_F(VfpuRoutines, MatrixInitPatternsAndTheGuestPrefixOnTheLastVector) {
    vfpu_matrix_init(context, 0x00, 4, vfpu_matrix_identity);
    for (u32 k = 0; k < 4; ++k)
        for (u32 i = 0; i < 4; ++i) EXPECT_EQ(context.vfpr[k * 4 + i], k == i ? 1.0f : 0.0f);
    context.vfpu_ctrl[vfpu_ctrl_s] = 0x000F00E4;
    vfpu_matrix_init(context, 0x00, 4, vfpu_matrix_identity);
    // Only vector 3, the last one written, goes through the prefixes; vector 2 below stays the
    // plain identity row.
    EXPECT_EQ(vector_words(0x03, 4), words_of({-0.0f, -0.0f, -0.0f, -1.0f}));
    EXPECT_EQ(vector_words(0x02, 4), words_of({0, 0, 1, 0}));
    context.vfpu_ctrl[vfpu_ctrl_s] = 0x00000FE4;
    vfpu_matrix_init(context, 0x00, 4, vfpu_matrix_identity);
    // The vector is built from prefix constants, and the absolute bits select the other half of
    // the constant table: 0 turns into 3 and 1 into 1/3.
    EXPECT_EQ(vector_words(0x03, 4), words_of({3, 3, 3, from_bits(0x3EAAAAAB)}));
    context.vfpu_ctrl[vfpu_ctrl_s] = 0x0000F0FF; // swizzle and constant bits do nothing
    vfpu_matrix_init(context, 0x00, 4, vfpu_matrix_identity);
    EXPECT_EQ(vector_words(0x03, 4), words_of({0, 0, 0, 1}));
    expect_prefixes_reset();

    set_vector(0x06, {5, 5, 5});
    context.vfpu_ctrl[vfpu_ctrl_d] = 0x00000203; // lane 1 masked; saturation is not applied
    vfpu_matrix_init(context, 0x04, 3, vfpu_matrix_zeros);
    EXPECT_EQ(vector_words(0x04, 3), words_of({0, 0, 0}));
    EXPECT_EQ(vector_words(0x06, 3), words_of({0, 5, 0}));
    // Pattern 4 writes nothing, so the 5 in lane 1 is still there.
    vfpu_matrix_init(context, 0x04, 3, 4);
    EXPECT_EQ(vector_words(0x06, 3), words_of({0, 5, 0}));
}

TEST_F(VfpuRoutines, MatrixMoveAppliesPrefixesToTheLastVectorOnly) {
    // Vector k, lane i of matrix 1 holds k * 4 + i - 8, so the last vector is 4, 5, 6, 7.
    for (u32 i = 0; i < 16; ++i) context.vfpr[16 + i] = static_cast<float>(i) - 8.0f;
    set_vector(0x0B, {70, 71, 72, 73});
    set_prefixes(0x000F00E4, 0xE4, 0x00000400 | 0x01); // negate; mask lane 2; saturate lane 0
    vfpu_matrix_move(context, 0x08, 0x04, 4);
    for (u32 k = 0; k < 3; ++k)
        for (u32 i = 0; i < 4; ++i)
            EXPECT_EQ(context.vfpr[32 + k * 4 + i], context.vfpr[16 + k * 4 + i]);
    // After negation lane 0 is -4 and saturates to 0, lanes 1 and 3 become -5 and -7, and masked
    // lane 2 keeps its 72.
    EXPECT_EQ(vector_words(0x0B, 4), words_of({0.0f, -5.0f, 72, -7.0f}));
    expect_prefixes_reset();
    // A transposed move reads the rows.
    vfpu_matrix_move(context, 0x08, 0x24, 2);
    EXPECT_EQ(vector_words(0x08, 2), words_of({-8.0f, -4.0f}));
    EXPECT_EQ(vector_words(0x09, 2), words_of({-7.0f, -3.0f}));
}

TEST_F(VfpuRoutines, MatrixScaleKeepsAMaskedLaneOfTheLastVector) {
    // The lanes go through vfpu_entry because a three-lane vector does not fill its column of
    // four. The vectors become 1 2 3, 4 5 6 and 7 8 9.
    for (u32 i = 0; i < 9; ++i)
        context.vfpr[vfpu_entry(vfpu_matrix_vector(0x04, i / 3), 3, i % 3)] =
            static_cast<float>(i + 1);
    set_vector(0x08, {9, 9, 9});
    set_vector(0x09, {9, 9, 9});
    set_vector(0x0A, {9, 9, 9});
    set_vector(0x70, {2.0f}); // vt 0x70: matrix 4, row 3
    context.vfpu_ctrl[vfpu_ctrl_d] = 0x00000200;
    vfpu_matrix_scale(context, 0x08, 0x04, 0x70, 3);
    EXPECT_EQ(vector_words(0x08, 3), words_of({2, 4, 6}));
    EXPECT_EQ(vector_words(0x09, 3), words_of({8, 10, 12}));
    // The scale is 2, and the mask on lane 1 holds for the last vector only: 9 stays where 16
    // would go, while lane 1 of the other two is written.
    EXPECT_EQ(vector_words(0x0A, 3), words_of({14, 9, 18}));
    expect_prefixes_reset();

    context.vfpu_ctrl[vfpu_ctrl_t] = 0x000100E4 | 0x1000; // lane 0: constant, negated
    vfpu_matrix_scale(context, 0x08, 0x04, 0x70, 3);
    // Lane 0 of the last vector takes the table entry of the broadcast row: 3 -> 0.5, negated.
    EXPECT_EQ(vector_words(0x0A, 3), words_of({7 * -0.5f, 16, 18}));
}

TEST_F(VfpuRoutines, InvalidSizesChangeNothing) {
    // None of these words is neutral, so a routine that reset the prefixes before rejecting the
    // size would show up in the byte comparison of the whole context.
    set_prefixes(0x000F00E4, 0x0000F0E4, 0x00000055);
    for (u32 i = 0; i < 128; ++i) context.vfpr[i] = static_cast<float>(i);
    const AllegrexContext before = context;
    for (u32 n : {0u, 5u}) {
        vfpu_cross_or_quaternion_product(context, 0x08, 0x00, 0x04, n);
        vfpu_homogeneous_dot(context, 0x08, 0x00, 0x04, n);
        vfpu_sum_or_average(context, 0x08, 0x00, n, 1);
        vfpu_one_complement(context, 0x08, 0x00, n);
        vfpu_half_to_float(context, 0x08, 0x00, n);
        vfpu_float_to_half(context, 0x08, 0x00, n);
        vfpu_unpack_integers(context, 0x08, 0x00, n, 0);
        vfpu_matrix_init(context, 0x08, n, vfpu_matrix_identity);
        vfpu_matrix_move(context, 0x08, 0x00, n);
        vfpu_matrix_scale(context, 0x08, 0x00, 0x04, n);
    }
    EXPECT_EQ(std::memcmp(&before, &context, sizeof context), 0);
}

} // namespace
} // namespace marlix::test
