/*
 * Tests the display handlers as a guest program would call them: arguments go into the registers,
 * results come back in v0, in f0 or through guest pointers. The handlers share the global
 * display_state and virtual_time_us, so the fixture resets the state before a test and the clock
 * after it. Three guest words are filled with a marker, which shows whether a handler wrote to
 * them.
 */
#include "hle/display/display_state.h"
#include "hle/kernel/thread_manager.h"
#include "runtime/memory.h"

#include <gtest/gtest.h>

namespace marlix {
namespace {

constexpr u32 slot0 = 0x08800000;
constexpr u32 slot1 = 0x08800004;
constexpr u32 slot2 = 0x08800008;
constexpr u32 unusable = 0x01000000;
constexpr u32 untouched = 0xAAAAAAAA;

class DisplayHandlers : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_display_state();
        for (u32 a : {slot0, slot1, slot2}) store32(rt, a, untouched);
    }
    void TearDown() override { virtual_time_us = 0; }

    u32 call(void (*handler)(Runtime&, AllegrexContext&), u32 a0, u32 a1 = 0, u32 a2 = 0,
             u32 a3 = 0) {
        ctx.gpr[reg_a0] = a0;
        ctx.gpr[reg_a1] = a1;
        ctx.gpr[reg_a2] = a2;
        ctx.gpr[reg_a3] = a3;
        // v0 starts with a value that is no expected result, so a handler that leaves the register
        // alone can be told from one that returns 0.
        ctx.gpr[reg_v0] = 0x12345678;
        handler(rt, ctx);
        return ctx.gpr[reg_v0];
    }

    Runtime rt;
    // Refers into rt, so it must stay declared after it: members are initialized in the order of
    // declaration.
    AllegrexContext& ctx = rt.context;
};

TEST_F(DisplayHandlers, ResetModeReadsBackThroughThreePointers) {
    EXPECT_EQ(call(get_display_mode, slot0, slot1, slot2), 0u);
    EXPECT_EQ(load32(rt, slot0), 0u);
    EXPECT_EQ(load32(rt, slot1), 480u);
    EXPECT_EQ(load32(rt, slot2), 272u);
}

TEST_F(DisplayHandlers, SetModeAcceptsOnlyModeZeroWithinThePspScreen) {
    const struct {
        u32 mode, width, height, result;
    } cases[] = {
        {0, 480, 272, 0},
        {0, 1, 1, 0},
        {1, 480, 272, display_error_argument},
        {0, 481, 272, display_error_argument},
        {0, 0, 272, display_error_argument},
        {0, 480, 0, display_error_argument},
        {0, 480, 273, display_error_argument},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << " " << c.width << "x" << c.height);
        // A size that differs from the inputs is set before each case, so that a refused call
        // which still changed the state would be noticed.
        display_state.width = 100;
        display_state.height = 50;
        EXPECT_EQ(call(set_display_mode, c.mode, c.width, c.height), c.result);
        EXPECT_EQ(display_state.width, c.result == 0 ? c.width : 100u);
        EXPECT_EQ(display_state.height, c.result == 0 ? c.height : 50u);
    }
}

TEST_F(DisplayHandlers, FramebufferChecksAddressThenArguments) {
    // The address check covers one word: 0x047FFFFE fails because its four bytes cross 0x04800000,
    // while 0x0BFFFFFC passes as the last word of RAM although a whole frame would not fit there.
    // A stride may run from the width, here 480, to 2048. Address 0 with stride 0 is accepted too.
    const struct {
        const char* name;
        u32 address, stride, format, sync, result;
    } cases[] = {
        {"stride_below_width", 0x04000000, 479, 3, 0, display_error_argument},
        {"stride_equal_width", 0x04000000, 480, 3, 0, 0},
        {"stride_max", 0x04000000, 2048, 3, 0, 0},
        {"stride_above_max", 0x04000000, 2049, 3, 0, display_error_argument},
        {"stride_zero_address_zero", 0, 0, 0, 1, 0},
        {"format_4", 0x04000000, 512, 4, 0, display_error_argument},
        {"sync_2", 0x04000000, 512, 3, 2, display_error_argument},
        {"crosses_edram_end", 0x047FFFFE, 512, 3, 0, display_error_address},
        // The address is tested first, so a bad stride with a bad address is an address error.
        {"bad_address_and_stride", unusable, 1, 9, 9, display_error_address},
        {"ram_end", 0x0BFFFFFC, 512, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset_display_state();
        // A copy taken after the reset, against which a refused call is compared.
        const DisplayState before = display_state;
        EXPECT_EQ(call(set_display_framebuffer, c.address, c.stride, c.format, c.sync), c.result);
        if (c.result == 0) {
            EXPECT_EQ(display_state.framebuffer_address, c.address);
            EXPECT_EQ(display_state.stride, c.stride);
            EXPECT_EQ(display_state.pixel_format, c.format);
            EXPECT_EQ(display_state.sync_mode, c.sync);
        } else {
            EXPECT_EQ(display_state.framebuffer_address, before.framebuffer_address);
            EXPECT_EQ(display_state.stride, before.stride);
            EXPECT_EQ(display_state.pixel_format, before.pixel_format);
        }
    }
}

TEST_F(DisplayHandlers, FramebufferAddressIsKeptUnmaskedAndNamedInTheFrame) {
    EXPECT_EQ(call(set_display_framebuffer, 0x44000000, 512, 1, 0), 0u);
    EXPECT_EQ(display_state.framebuffer_address, 0x44000000u);
    // The frame joins two sources: the width and height come from the display mode, still at its
    // reset values, and the rest from the framebuffer call.
    const DisplayFrame frame = current_display_frame();
    EXPECT_EQ(frame.address, 0x44000000u);
    EXPECT_EQ(frame.width, 480u);
    EXPECT_EQ(frame.height, 272u);
    EXPECT_EQ(frame.stride, 512u);
    EXPECT_EQ(frame.pixel_format, 1u);
    EXPECT_EQ(call(get_display_framebuffer, slot0, slot1, slot2, 1), 0u);
    EXPECT_EQ(load32(rt, slot0), 0x44000000u);
    EXPECT_EQ(load32(rt, slot1), 512u);
    EXPECT_EQ(load32(rt, slot2), 1u);
}

TEST_F(DisplayHandlers, GettersStopAtTheFirstUnusablePointer) {
    // Pointers are checked and written one after another, so the first word has already been
    // stored when the second pointer fails, and the third is not reached.
    EXPECT_EQ(call(get_display_mode, slot0, unusable, slot2), display_error_address);
    EXPECT_EQ(load32(rt, slot0), 0u);
    EXPECT_EQ(load32(rt, slot2), untouched);

    store32(rt, slot0, untouched);
    // A null pointer is skipped without an error. The stride of 512 is the reset value, and the
    // last pointer fails because its word would cross the end of video memory.
    EXPECT_EQ(call(get_display_framebuffer, 0, slot1, 0x047FFFFE, 0), display_error_address);
    EXPECT_EQ(load32(rt, slot1), 512u);

    store32(rt, slot1, untouched);
    // The sync argument is checked before the first store, so here no word changes.
    EXPECT_EQ(call(get_display_framebuffer, slot0, slot1, slot2, 2), display_error_argument);
    for (u32 a : {slot0, slot1, slot2}) EXPECT_EQ(load32(rt, a), untouched);

    EXPECT_EQ(call(get_display_mode, 0, 0, 0), 0u);
}

TEST_F(DisplayHandlers, FrameRateGoesToF0AndLeavesV0) {
    ctx.fpr[0] = 0.0f;
    // The rate is returned as a float in f0, and v0 still holds the marker put there by call().
    EXPECT_EQ(call(get_display_frame_rate, 0), 0x12345678u);
    EXPECT_FLOAT_EQ(ctx.fpr[0], 59.94006f);
}

TEST_F(DisplayHandlers, VblankCountAndIntervalFollowTheVirtualClock) {
    // The count runs at 60 per second: 16666 * 60 is just below a million and gives 0, 16667 gives
    // 1. The interval uses a period of 16683 and covers its first 731 microseconds, 0 to 730. The
    // two therefore drift: at 16667 the count is already 1 but the next interval has not begun. In
    // the last row the full count is 4294967297, which is 2^32 + 1, and so wraps to 1.
    const struct {
        u64 clock;
        u32 count, in_vblank;
    } cases[] = {
        {0, 0, 1},
        {730, 0, 1},
        {731, 0, 0},
        {16666, 0, 0},
        {16667, 1, 0},
        {16683, 1, 1},
        {1'000'000, 60, 0},
        {16683 * 100 + 730, 100, 1},
        // The count is the low 32 bits of the 64-bit product.
        {71'582'788'283'334ull, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clock);
        virtual_time_us = c.clock;
        EXPECT_EQ(call(get_vblank_count, 0), c.count);
        EXPECT_EQ(call(in_vblank_interval, 0), c.in_vblank);
    }
}

} // namespace
} // namespace marlix
