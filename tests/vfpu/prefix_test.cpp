/*
 * Checks the VFPU runtime routines against worked results: first the source prefix alone, then
 * whole operations that read two vectors, apply the prefixes and write one result. Both fixtures
 * act on the `context` inherited from VfpuContext, so a test sets registers and control words
 * there, makes a call and reads the outcome back from the same object. Results are mostly compared
 * as raw words, because float equality would hide the sign of a zero and could not match a NaN.
 */
#include "generated/vfpu_routines.h"
#include "tests/vfpu/vfpu_test_support.h"

#include <cmath>

namespace marlix::test {
namespace {

class VfpuPrefix : public VfpuContext {
  protected:
    // The source prefix `prefix` applied as S to `values` with `count` lanes.
    std::vector<u32> apply(u32 prefix, std::vector<float> values, u32 count) {
        context.vfpu_ctrl[vfpu_ctrl_s] = prefix;
        // Lanes past `count` are padded rather than left out, so the result shows all four and a
        // write beyond the count is noticed.
        values.resize(4, 0.0f);
        vfpu_apply_source_prefix(context, values.data(), count, 0);
        std::vector<u32> out;
        for (float v : values) out.push_back(bits(v));
        return out;
    }
};

struct PrefixCase {
    // Bits 0-7 pick a source lane, two bits for each lane; bits 8-11 take the absolute value, bits
    // 12-15 select a constant and bits 16-19 negate. In a constant lane the swizzle and absolute
    // bits choose the value: swizzle 0xE4 gives 0, 1, 2, 0.5 without the absolute bits and 3, 1/3,
    // 1/4, 1/6 with them.
    u32 prefix;
    std::vector<float> input;
    u32 count;
    std::vector<float> expected;
};

TEST_F(VfpuPrefix, EveryFieldWithConstantsAbsoluteAndNegate) {
    const float third = from_bits(0x3EAAAAAB), sixth = from_bits(0x3E2AAAAB);
    const PrefixCase cases[] = {
        {0x000F00E4, {1, -2, 3, -4}, 4, {-1, 2, -3, 4}},
        {0x0000F0E4, {9, 9, 9, 9}, 4, {0.0f, 1.0f, 2.0f, 0.5f}},
        {0x0000FFE4, {9, 9, 9, 9}, 4, {3.0f, third, 0.25f, sixth}},
        {0x000FFFE4, {9, 9, 9, 9}, 4, {-3.0f, -third, -0.25f, -sixth}},
        {0x0000001B, {1, 2, 3, 4}, 4, {4, 3, 2, 1}},          // reversed swizzle
        {0x00000000, {1, 2, 3, 4}, 4, {1, 1, 1, 1}},          // broadcast lane 0
        {0x00000FE4, {-1, 2, -3, -0.0f}, 4, {1, 2, 3, 0.0f}}, // absolute
        {0x00010FE4, {-1, 2, -3, -4}, 4, {-1, 2, 3, 4}},      // absolute then negate lane 0
        {0x000000FF, {1, 2}, 2, {0.0f, 0.0f}},                // lane 3 of a pair is +0.0
        {0x000300FF, {1, 2}, 2, {-0.0f, -0.0f}},              // ... negated to -0.0
        {0x000000E4, {1, 2, 3, 4}, 4, {1, 2, 3, 4}},
        {0x00001000, {7, 8, 9}, 3, {0.0f, 7, 7}}, // lane 0 constant, rest swizzled
    };
    for (const PrefixCase& c : cases) {
        std::vector<float> expected = c.expected;
        std::vector<float> padded_input = c.input;
        padded_input.resize(4, 0.0f);
        // Lanes past the count must come back as they went in: {0.0, 7, 7} with count 3 is
        // completed from the padded input to {0.0, 7, 7, 0.0}.
        for (size_t i = expected.size(); i < 4; ++i) expected.push_back(padded_input[i]);
        std::vector<u32> want;
        for (float v : expected) want.push_back(bits(v));
        EXPECT_EQ(apply(c.prefix, c.input, c.count), want) << std::hex << c.prefix;
        EXPECT_EQ(context.vfpu_ctrl[vfpu_ctrl_s], c.prefix) << "the prefix word is not changed";
    }
}

TEST_F(VfpuPrefix, NeutralWordUnknownWhichAndZeroCountLeaveValues) {
    float values[4] = {from_bits(0xFF800001), 2, 3, 4};
    context.vfpu_ctrl[vfpu_ctrl_t] = 0x000F00E4;
    vfpu_apply_source_prefix(context, values, 4, 0); // S is neutral
    vfpu_apply_source_prefix(context, values, 4, 2);
    vfpu_apply_source_prefix(context, values, 0, 1);
    EXPECT_EQ(bits(values[0]), 0xFF800001u);
    // T negates four lanes, but only lane 0 lies within the count. Negation flips just the sign
    // bit and keeps the NaN payload.
    vfpu_apply_source_prefix(context, values, 1, 1);
    EXPECT_EQ(bits(values[0]), 0x7F800001u);
    EXPECT_EQ(values[1], 2.0f) << "lanes beyond the count stay";
}

TEST_F(VfpuPrefix, LaneRoutinesOfEachSizeAgreeWithTheRuntimeRule) {
    using LaneRoutine = float (*)(const u32*, const float*, u32);
    const LaneRoutine routines[4][2] = {
        {vfpu_prefix_lane_s_single, vfpu_prefix_lane_t_single},
        {vfpu_prefix_lane_s_pair, vfpu_prefix_lane_t_pair},
        {vfpu_prefix_lane_s_triple, vfpu_prefix_lane_t_triple},
        {vfpu_prefix_lane_s_quad, vfpu_prefix_lane_t_quad},
    };
    u32 seed = 12345;
    for (int round = 0; round < 2000; ++round) {
        seed = seed * 1664525u + 1013904223u;
        const u32 prefix = seed & 0x000FFFFF;
        const float lanes[4] = {-1.5f, 2.5f, from_bits(0x7FC00042), -0.0f};
        for (u32 size = 1; size <= 4; ++size) {
            float expected[4] = {lanes[0], lanes[1], lanes[2], lanes[3]};
            // The runtime routine gets zeros from lane `size` on, while the generated ones get the
            // raw lanes. A pair routine whose swizzle picks lane 2 must therefore produce a zero
            // itself, not the NaN stored there.
            for (u32 i = size; i < 4; ++i) expected[i] = 0.0f;
            context.vfpu_ctrl[vfpu_ctrl_s] = prefix;
            vfpu_apply_source_prefix(context, expected, size, 0);
            for (u32 lane = 0; lane < size; ++lane)
                for (const LaneRoutine routine : routines[size - 1])
                    ASSERT_EQ(bits(routine(&prefix, lanes, lane)), bits(expected[lane]))
                        << std::hex << prefix << " size " << size << " lane " << lane;
        }
    }
}

class VfpuWholeOperations : public VfpuContext {};

TEST_F(VfpuWholeOperations, DotUsesAllFourPrefixedLanesAndWritesThroughD) {
    set_vector(0x04, {1, 2, 3});
    set_vector(12, {4, 5, 6});
    // S lane 3 = constant 1.0, T lane 3 = constant 2.0 add 2.0 to the triple dot product.
    context.vfpu_ctrl[vfpu_ctrl_s] = 0x00008000 | 0x64; // lane 3: constant, swizzle 1 -> 1.0
    context.vfpu_ctrl[vfpu_ctrl_t] = 0x00008000 | 0xA4; // lane 3: constant, swizzle 2 -> 2.0
    // The triple gives 1*4 + 2*5 + 3*6 = 32 and lane 3 adds 1.0 * 2.0. Destination 0x7F is matrix
    // 7, column 3, row 3, which is vfpr[7*16 + 3*4 + 3] = vfpr[127].
    vfpu_dot(context, 0x7F, 0x04, 12, 3);
    EXPECT_EQ(context.vfpr[127], 34.0f);
    expect_prefixes_reset();

    set_prefixes(0xE4, 0xE4, 0x00000001); // lane 0 saturates to [0, 1]
    vfpu_dot(context, 0x7F, 0x04, 12, 3);
    EXPECT_EQ(context.vfpr[127], 1.0f);
    // Bit 8 masks the write to lane 0: the 5.0 stored beforehand survives, yet the prefixes are
    // still reset.
    set_prefixes(0xE4, 0xE4, 0x00000100);
    context.vfpr[127] = 5.0f;
    vfpu_dot(context, 0x7F, 0x04, 12, 3);
    EXPECT_EQ(context.vfpr[127], 5.0f);
    expect_prefixes_reset();
}

TEST_F(VfpuWholeOperations, DotOfNegativeZeroProductsIsPositiveZero) {
    set_vector(0x00, {-0.0f});
    set_vector(0x04, {1.0f});
    // The only nonzero factor gives the product -0.0, which becomes +0.0 once a +0.0 is added to
    // it.
    vfpu_dot(context, 0x08, 0x00, 0x04, 1);
    EXPECT_EQ(vector_words(0x08, 1)[0], bits(0.0f));
}

struct MinMaxCase {
    u32 s, t;
    u32 min, max;
};

TEST_F(VfpuWholeOperations, MinMaxOrdersZerosInfinitiesAndNans) {
    const u32 pz = bits(0.0f), nz = bits(-0.0f), inf = 0x7F800000, ninf = 0xFF800000;
    const u32 qnan = 0x7FC00000, nnan = 0xFFC00000, one = bits(1.0f), two = bits(2.0f);
    const MinMaxCase cases[] = {
        {pz, nz, nz, nz},
        {nz, pz, pz, pz}, // equal values give the T lane
        {one, two, one, two},
        {two, one, one, two},
        {qnan, inf, inf, qnan},
        {inf, qnan, inf, qnan}, // a positive NaN is above +inf
        {nnan, ninf, nnan, ninf},
        {ninf, nnan, nnan, ninf}, // a negative NaN is below -inf
        {ninf, one, ninf, one},
        {inf, inf, inf, inf},
        {0xFFC00001, nnan, 0xFFC00001, nnan}, // both negative: order reversed
    };
    for (const MinMaxCase& c : cases) {
        for (u8 is_max : {0, 1}) {
            set_vector(0x00, {from_bits(c.s)});
            set_vector(0x04, {from_bits(c.t)});
            vfpu_min_max(context, 0x08, 0x00, 0x04, 1, is_max);
            EXPECT_EQ(vector_words(0x08, 1)[0], is_max ? c.max : c.min)
                << std::hex << c.s << " vs " << c.t << " max " << int(is_max);
        }
    }
}

TEST_F(VfpuWholeOperations, MinMaxLanesReadingPastTheOperandArePositiveZero) {
    set_vector(0x00, {-3.0f, -4.0f});
    set_vector(0x04, {-5.0f, -6.0f});
    // Swizzle 0xEC sends lane 3 to lane 1. A pair has no lane 3, and the expected word is +0.0
    // although lane 1 is negated, whereas vfpu_apply_source_prefix gives -0.0 in such a lane. The
    // results are max(-3, -5) = -3 and max(0, -6) = 0.
    context.vfpu_ctrl[vfpu_ctrl_s] = 0x000200EC; // lane 1 selects lane 3, negated
    vfpu_min_max(context, 0x08, 0x00, 0x04, 2, 1);
    EXPECT_EQ(vector_words(0x08, 2), words_of({-3.0f, 0.0f}));
    expect_prefixes_reset();
}

struct CompareCase {
    u32 op;
    float s, t;
    float expected;
};

TEST_F(VfpuWholeOperations, SetComparesAndTheSignOfADifference) {
    const float nan = from_bits(0x7FC00000), inf = INFINITY;
    // Op 5 yields the sign of s - t, op 6 tests s >= t and op 7 tests s < t. Op 5 ranks a NaN
    // above or below the numbers by its sign and gives 0 for two equal infinities, where a real
    // subtraction would give NaN. Ops 6 and 7 yield 0.0 when an operand is a NaN.
    const CompareCase cases[] = {
        {5, 3.0f, 1.0f, 1.0f},  {5, 1.0f, 3.0f, -1.0f},
        {5, 2.0f, 2.0f, 0.0f},  {5, 1.0f, nan, -1.0f},
        {5, nan, 1.0f, 1.0f},   {5, inf, inf, 0.0f},
        {5, -0.0f, 0.0f, 0.0f}, {5, from_bits(0xFFC00000), 1.0f, -1.0f},
        {6, 2.0f, 2.0f, 1.0f},  {6, 1.0f, 2.0f, 0.0f},
        {6, nan, nan, 0.0f},    {7, 1.0f, 2.0f, 1.0f},
        {7, 2.0f, 2.0f, 0.0f},  {7, -inf, nan, 0.0f},
    };
    for (const CompareCase& c : cases) {
        set_vector(0x00, {c.s});
        set_vector(0x04, {c.t});
        vfpu_compare(context, 0x08, 0x00, 0x04, 1, c.op);
        EXPECT_EQ(vector_words(0x08, 1)[0], bits(c.expected))
            << "op " << c.op << " " << c.s << " " << c.t;
    }
}

TEST_F(VfpuWholeOperations, InvalidCountOrOpChangesNothing) {
    set_vector(0x08, {7.0f, 7.0f, 7.0f, 7.0f});
    // A completed operation resets the prefixes, so non-neutral words that survive show that a
    // rejected call (count 0 or 5, or op 4) does not consume them either.
    set_prefixes(0x000F00E4, 0x0000F0E4, 0x00000055);
    const AllegrexContext before = context;
    vfpu_compare(context, 0x08, 0x00, 0x04, 0, 5);
    vfpu_compare(context, 0x08, 0x00, 0x04, 5, 5);
    vfpu_compare(context, 0x08, 0x00, 0x04, 2, 4);
    vfpu_min_max(context, 0x08, 0x00, 0x04, 0, 1);
    vfpu_min_max(context, 0x08, 0x00, 0x04, 5, 0);
    EXPECT_EQ(std::memcmp(&before, &context, sizeof context), 0);
}

} // namespace
} // namespace marlix::test
