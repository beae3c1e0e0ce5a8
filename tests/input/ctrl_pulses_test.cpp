/*
 * Builds the controller pulse slots from a fake environment and checks their buttons, stick values
 * and vblank ranges. The map stands in for the process environment, so each case is just an entry
 * in it.
 */
#include "diag/ctrl_pulses.h"

#include <gtest/gtest.h>
#include <map>
#include <string>

namespace marlix {
namespace {

std::map<std::string, std::string> env;

// The pointer belongs to a string in env and is good only until that entry changes.
const char* lookup(const char* name) {
    const auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
}

TEST(CtrlPulses, SlotsFromTheEnvironment) {
    env = {
        {"MARLIX_CTRL_PULSE_BUTTONS", "0x4000"}, {"MARLIX_CTRL_PULSE_START_VBLANK", "300"},
        {"MARLIX_CTRL_PULSE2_LX", "0"},          {"MARLIX_CTRL_PULSE2_START_VBLANK", "20"},
        {"MARLIX_CTRL_PULSE2_END_VBLANK", "10"}, {"MARLIX_CTRL_PULSE3_LX", "300"},
        {"MARLIX_CTRL_PULSE3_LY", "abc"},        {"MARLIX_CTRL_PULSE4_BUTTONS", "0x1FFFFFFFF"},
        {"MARLIX_CTRL_PULSE5_BUTTONS", "12x"},
    };
    const CtrlPulseSlots s = build_ctrl_pulse_slots(lookup);
    EXPECT_EQ(s[0].buttons, 0x4000u);
    EXPECT_TRUE(s[0].active(300));
    EXPECT_FALSE(s[0].active(299));
    // With no end given the range is the start vblank alone.
    EXPECT_FALSE(s[0].active(301));
    EXPECT_FALSE(s[0].lx_given);
    EXPECT_EQ(s[1].first_vblank, 20u);
    EXPECT_EQ(s[1].last_vblank, 20u) << "an end below the start is raised to it";
    EXPECT_TRUE(s[1].lx_given);
    EXPECT_EQ(s[1].lx, 0);
    // The 300 in the table is clamped to a byte.
    EXPECT_EQ(s[2].lx, 255);
    EXPECT_TRUE(s[2].ly_given);
    EXPECT_EQ(s[2].ly, 0x80) << "an unparsable axis still counts as set";
    EXPECT_EQ(s[3].buttons, 0xFFFFFFFFu);
    // Trailing text spoils the whole number: "12x" gives 0, not 12.
    EXPECT_EQ(s[4].buttons, 0u);
    EXPECT_EQ(s[7].buttons, 0u);
    EXPECT_TRUE(s[7].active(0)) << "unset slots hold nothing during vblank 0";
}

} // namespace
} // namespace marlix
