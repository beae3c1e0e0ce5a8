/*
 * Checks the single-precision helpers against fixed bit patterns: multiplication, conversion both
 * ways between float and integer, comparison, and the control word. Most operands are 32-bit words
 * that value() turns into floats, and products go back through bits() before they are compared.
 * That detour matters because a plain float comparison calls a NaN unequal to itself and the two
 * zeros equal, which would hide the sign and payload these tests pin down.
 */
#include "generated/fpu_ops.h"

#include <cmath>
#include <gtest/gtest.h>

namespace marlix {
namespace {

constexpr u32 pos_inf = 0x7F800000, neg_inf = 0xFF800000, pos_zero = 0, neg_zero = 0x80000000;

u32 bits(float value) {
    return float_bits(value);
}
float value(u32 word) {
    return bits_float(word);
}

struct BinaryCase {
    u32 a, b, expected;
};

// Zero times infinity must give 0x7FC00000 whatever the operand signs, while x86 hosts produce a
// NaN with the sign bit set. The last two rows are ties among denormals: half of 1 unit is 0.5 and
// goes to the even 0, half of 3 units is 1.5 and goes to the even 2.
TEST(FpuMultiply, ZeroTimesInfinityIsThePositiveQuietNan) {
    const BinaryCase cases[] = {
        {pos_inf, neg_zero, 0x7FC00000},        {pos_zero, neg_inf, 0x7FC00000},
        {neg_inf, neg_zero, 0x7FC00000},        {neg_zero, pos_inf, 0x7FC00000},
        {pos_inf, bits(2.0f), pos_inf},         {bits(-3.0f), pos_inf, neg_inf},
        {bits(1.5f), bits(-2.0f), bits(-3.0f)}, {neg_zero, bits(5.0f), neg_zero},
        {0x00000001, bits(0.5f), 0x00000000}, // round to nearest even stays denormal-aware
        {0x00000003, bits(0.5f), 0x00000002},
    };
    for (const BinaryCase& c : cases)
        EXPECT_EQ(bits(fpu_mul(value(c.a), value(c.b))), c.expected)
            << std::hex << c.a << " " << c.b;
}

// The four results are two's complement words, so 0xFFFFFFFE stands for -2.
struct ConversionCase {
    u32 input;
    u32 trunc, floor, ceil, round;
};

// Ties in the round column go to even: 2.5 gives 2 and 3.5 gives 4. The largest float below 2^31,
// 2147483520, still converts exactly to 0x7FFFFF80, while 2^31 itself saturates to 0x7FFFFFFF. A
// NaN of either sign saturates upwards too, unlike the 0x80000000 that x86 conversions return.
TEST(FpuConversion, RoundingThenSaturation) {
    const ConversionCase cases[] = {
        {bits(-1.5f), 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFF, 0xFFFFFFFE},
        {bits(1.25f), 1, 1, 2, 1},
        {bits(2.5f), 2, 2, 3, 2},
        {bits(3.5f), 3, 3, 4, 4},
        {bits(-0.5f), 0, 0xFFFFFFFF, 0, 0},
        {bits(3.0e9f), 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF},
        {bits(-3.0e9f), 0x80000000, 0x80000000, 0x80000000, 0x80000000},
        {bits(2147483648.0f), 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF},
        {bits(-2147483648.0f), 0x80000000, 0x80000000, 0x80000000, 0x80000000},
        {bits(2147483520.0f), 0x7FFFFF80, 0x7FFFFF80, 0x7FFFFF80, 0x7FFFFF80},
        {0xFFC00000, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF},
        {0x7F800001, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF},
        {pos_inf, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF},
        {neg_inf, 0x80000000, 0x80000000, 0x80000000, 0x80000000},
        {0x00000001, 0, 0, 1, 0},
        {neg_zero, 0, 0, 0, 0},
    };
    for (const ConversionCase& c : cases) {
        const float x = value(c.input);
        EXPECT_EQ(fpu_trunc_w(x), c.trunc) << std::hex << c.input;
        EXPECT_EQ(fpu_floor_w(x), c.floor) << std::hex << c.input;
        EXPECT_EQ(fpu_ceil_w(x), c.ceil) << std::hex << c.input;
        EXPECT_EQ(fpu_round_w(x), c.round) << std::hex << c.input;
    }
}

// 2^24 + 1 lies midway between 16777216 and 16777218 and goes down to the even mantissa; 16777219
// lies midway between 16777218 and 16777220 and goes up. The argument is read as signed, so
// 0xFFFFFFFF is -1.
TEST(FpuConversion, IntegerToSingleRoundsToNearestEven) {
    EXPECT_EQ(fpu_cvt_s_w(16777217), 16777216.0f);
    EXPECT_EQ(fpu_cvt_s_w(16777219), 16777220.0f);
    EXPECT_EQ(fpu_cvt_s_w(0x80000000), -2147483648.0f);
    EXPECT_EQ(fpu_cvt_s_w(0xFFFFFFFF), -1.0f);
}

// The condition is a bit mask: 1 accepts unordered operands, 2 equal ones and 4 fs less than ft.
// Adding 8 leaves the result alone, so 13 (8 + 4 + 1) is true for a NaN and 10 acts as 2.
struct CompareCase {
    u32 cond;
    u32 fs, ft;
    bool expected;
};

TEST(FpuCompare, ConditionsAndUnorderedOperands) {
    const u32 nan = 0x7FC00000, one = bits(1.0f), two = bits(2.0f);
    const CompareCase cases[] = {
        {2, pos_zero, neg_zero, true}, {2, nan, nan, false},     {2, one, one, true},
        {10, one, two, false},         {4, one, two, true},      {4, two, one, false},
        {4, one, nan, false},          {12, neg_inf, one, true}, {6, one, one, true},
        {6, nan, one, false},          {14, two, one, false},    {14, one, two, true},
        {0, one, one, false},          {1, nan, one, true},      {1, one, one, false},
        {3, nan, one, true},           {3, one, one, true},      {5, one, two, true},
        {5, two, one, false},          {7, nan, nan, true},      {7, two, one, false},
        {13, nan, one, true},          {8, nan, nan, false},     {15, one, one, true},
    };
    for (const CompareCase& c : cases)
        EXPECT_EQ(fpu_compare(value(c.fs), value(c.ft), c.cond), c.expected)
            << "cond " << c.cond << " " << std::hex << c.fs << " " << c.ft;
}

// The starting word has every bit set except bit 23, the condition, so a stray change to another
// bit would show. The control write keeps bits 0 to 16, 23 and 24, which means that it can set the
// condition as well.
TEST(FpuControl, CompareWritesOnlyTheConditionBitAndCtc1KeepsItsMask) {
    AllegrexContext context{};
    context.fcr31 = 0xFF7FFFFF;
    fpu_set_condition(context, true);
    EXPECT_EQ(context.fcr31, 0xFFFFFFFFu);
    fpu_set_condition(context, false);
    EXPECT_EQ(context.fcr31, 0xFF7FFFFFu);
    EXPECT_FALSE(fpu_condition(context));
    fpu_write_control(context, 0xFFFFFFFF);
    EXPECT_EQ(context.fcr31, 0x0181FFFFu);
    EXPECT_TRUE(fpu_condition(context));
}

} // namespace
} // namespace marlix
