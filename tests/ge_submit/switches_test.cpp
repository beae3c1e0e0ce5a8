/*
 * Checks how setting strings become switches and bounded numbers, and how many participants a
 * parallel decode gets. The inputs are passed as plain arguments, mostly from tables of cases, so
 * the tests share no state and can run in any order. Unset is a null pointer and is tried beside
 * the empty string, which these parsers treat alike.
 */
#include "ge/submit/hw_vertex.h"
#include "ge/submit/submit_switches.h"

#include <gtest/gtest.h>

namespace marlix {
namespace {

// Matching is by exact spelling. The first rule rejects only "0", so "00" and "off" count as on.
// The second also rejects "off", "OFF" and "false", but not "Off". The third rejects the same
// words and gives its default for unset or empty, where the first two give false.
TEST(SubmitSwitches, OnOffRules) {
    struct Case {
        const char* value;
        bool not_zero, not_off, unless_off;
    } cases[] = {
        {nullptr, false, false, true}, {"", false, false, true},      {"0", false, false, false},
        {"00", true, true, true},      {"OFF", true, false, false},   {"Off", true, true, true},
        {"off", true, false, false},   {"false", true, false, false}, {"1", true, true, true},
    };
    for (const Case& c : cases) {
        // Streaming a null character pointer is undefined, so unset gets a printable name.
        const char* name = c.value ? c.value : "(unset)";
        EXPECT_EQ(set_and_not_zero_from(c.value), c.not_zero) << name;
        EXPECT_EQ(set_and_not_off_from(c.value), c.not_off) << name;
        EXPECT_EQ(on_unless_off_from(c.value, true), c.unless_off) << name;
    }
    EXPECT_FALSE(on_unless_off_from(nullptr, false)); // unset takes the default
    EXPECT_FALSE(on_unless_off_from("", false));
}

// Both bounds are inclusive. A value outside them is not clamped but replaced by the fallback, as
// are trailing characters, a minus sign and a number too large for 64 bits: "0" with bounds 1 to
// 32 gives 6, not 1.
TEST(SubmitSwitches, BoundedDecimals) {
    EXPECT_EQ(bounded_decimal_from("0", 0, 1048576, 256), 0u);
    EXPECT_EQ(bounded_decimal_from("1048576", 0, 1048576, 256), 1048576u);
    EXPECT_EQ(bounded_decimal_from("1048577", 0, 1048576, 256), 256u);
    EXPECT_EQ(bounded_decimal_from("12x", 0, 1048576, 256), 256u);
    EXPECT_EQ(bounded_decimal_from("-1", 0, 1048576, 256), 256u);
    EXPECT_EQ(bounded_decimal_from("99999999999999999999", 0, 1048576, 256), 256u);
    EXPECT_EQ(bounded_decimal_from("0", 1, 32, 6), 6u);
    EXPECT_EQ(bounded_decimal_from("32", 1, 32, 6), 32u);
    EXPECT_EQ(bounded_decimal_from(nullptr, 1, 32, 6), 6u);
}

// The parsed switch is optional. Unset or empty yields no value, which is different from an
// explicit false and leaves the choice to the default.
TEST(SubmitSwitches, HardwareTransformDecision) {
    EXPECT_EQ(hw_transform_switch_from("1"), true);
    EXPECT_EQ(hw_transform_switch_from("00"), true);
    EXPECT_EQ(hw_transform_switch_from("0"), false);
    EXPECT_FALSE(hw_transform_switch_from("").has_value());
    EXPECT_FALSE(hw_transform_switch_from(nullptr).has_value());
    EXPECT_FALSE(hw_transform_default(2, true, true)); // the Vulkan GE turns it off by default
    EXPECT_TRUE(hw_transform_default(0, true, true));
    EXPECT_TRUE(hw_transform_default(1, true, true));
    EXPECT_FALSE(hw_transform_default(0, false, true)); // configuration not loaded yet
    EXPECT_FALSE(hw_transform_default(0, true, false));
}

// Light work needs at least the configured minimum count; heavy work needs half of it, but never
// under 64. The count is then divided into chunks of 128, or 64 when heavy, rounded up, raised to
// at least 2 and capped by the worker limit and the pool size. For 100000 light vertices that is
// 782 chunks, cut to 6 by the limit. Zero means no parallel decode.
TEST(ParallelDecode, ParticipantsByCountAndWeight) {
    struct Case {
        u64 count;
        bool heavy;
        // In order: enabled, minimum count, worker limit, pool size.
        ParallelDecodeLimits limits;
        u32 participants;
    } cases[] = {
        {63, true, {true, 0, 6, 8}, 0},    // heavy threshold never below 64
        {64, true, {true, 0, 6, 8}, 2},    // one chunk of 64, raised to 2
        {128, true, {true, 129, 6, 8}, 2}, // 129 halves to 64
        {200, true, {true, 0, 6, 8}, 4},   // ceil(200 / 64)
        {200, false, {true, 0, 6, 8}, 2},  // ceil(200 / 128)
        {129, true, {true, 260, 6, 8}, 0}, // 260 halves to 130
        {255, false, {true, 256, 6, 8}, 0},      {256, false, {true, 256, 6, 8}, 2},
        {100000, false, {true, 256, 6, 8}, 6},   // the worker limit
        {100000, false, {true, 256, 32, 4}, 4},  // the pool size
        {100000, false, {false, 256, 6, 8}, 0},  // switched off
        {100000, false, {true, 256, 6, 1}, 0},   // a pool of one
        {1ull << 31, false, {true, 0, 6, 8}, 0}, // beyond 2^31 - 1
    };
    for (const Case& c : cases)
        EXPECT_EQ(parallel_decode_participants(c.count, c.heavy, c.limits), c.participants)
            << c.count << (c.heavy ? " heavy" : " light");
}

} // namespace
} // namespace marlix
