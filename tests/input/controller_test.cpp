/*
 * Calls the controller handlers directly, with arguments in a0 and a1 and the result in v0, and
 * checks what they write to guest memory. Input comes from the fake sources, so a test presses a
 * key or sets the pad, moves the fake clock past the sample cache and then reads a buffer or
 * latch. The pad sampler, controller_state and the published input bytes are shared by the whole
 * process, so SetUp resets the sampler and the state before each test.
 */
#include "hle/ctrl/controller.h"
#include "hle/kernel/thread_manager.h"
#include "host/display.h"
#include "runtime/memory.h"
#include "tests/input/fake_input.h"

#include <gtest/gtest.h>

namespace marlix {
namespace {

using test::fake_input;

constexpr u32 buffer = 0x08810000;
constexpr u32 fill = 0xAAAAAAAA;

class ControllerHandlers : public ::testing::Test {
  protected:
    void SetUp() override {
        test::reset_fake_input();
        reset_host_pad_sampler(fake_input().sources());
        reset_controller_state();
        // Covers 65 records of four words, one more than the largest read allowed, so a write past
        // the end shows up.
        for (u32 i = 0; i < 65 * 4; ++i) store32(rt, buffer + 4 * i, fill);
        // Wider than 32 bits on purpose, to show that a record keeps just the low half.
        virtual_time_us = 0x1'2345'6789;
    }
    void TearDown() override {
        virtual_time_us = 0;
        // Puts the real sources back so that later code in this process does not read the fake.
        reset_host_pad_sampler(host_pad_sources());
    }

    u32 call(void (*handler)(Runtime&, AllegrexContext&), u32 a0, u32 a1 = 0) {
        ctx.gpr[reg_a0] = a0;
        ctx.gpr[reg_a1] = a1;
        // A marker value: a handler that forgets to set its result would return this.
        ctx.gpr[reg_v0] = 0x12345678;
        handler(rt, ctx);
        return ctx.gpr[reg_v0];
    }
    u8 byte(u32 address) { return load8(rt, address); }

    Runtime rt;
    AllegrexContext& ctx = rt.context;
};

TEST_F(ControllerHandlers, BufferCountsAndRanges) {
    EXPECT_EQ(call(read_ctrl_buffer_positive, buffer, 0), 0u);
    EXPECT_EQ(load32(rt, buffer), fill) << "count 0 writes nothing";
    EXPECT_EQ(call(read_ctrl_buffer_positive, buffer, 65), ctrl_error_pointer);
    EXPECT_EQ(load32(rt, buffer), fill);
    EXPECT_EQ(call(read_ctrl_buffer_positive, buffer, 64), 64u);
    EXPECT_EQ(load32(rt, buffer + 63 * 16 + 12), 0u);
    EXPECT_EQ(load32(rt, buffer + 64 * 16), fill) << "nothing past the last record";

    // The EDRAM window ends at 0x04800000.
    EXPECT_EQ(call(read_ctrl_buffer_positive, 0x04800000 - 32, 2), 2u);
    EXPECT_EQ(call(read_ctrl_buffer_positive, 0x04800000 - 31, 2), ctrl_error_pointer);
    EXPECT_EQ(call(read_ctrl_buffer_negative, 0, 1), ctrl_error_pointer);
}

TEST_F(ControllerHandlers, RecordLayoutPositiveAndNegative) {
    ASSERT_EQ(call(read_ctrl_buffer_positive, buffer, 1), 1u);
    EXPECT_EQ(load32(rt, buffer), 0x23456789u) << "low 32 bits of the clock";
    EXPECT_EQ(load32(rt, buffer + 4), 0u);
    // Bytes 8 and 9 are the left stick, with 128 as its centre.
    const u8 tail[] = {128, 128, 0x80, 0x80, 0, 0, 0, 0};
    for (u32 i = 0; i < 8; ++i) EXPECT_EQ(byte(buffer + 8 + i), tail[i]) << i;
    ASSERT_EQ(call(read_ctrl_buffer_negative, buffer, 1), 1u);
    // Negative records hold the buttons inverted, so no button held gives all ones.
    EXPECT_EQ(load32(rt, buffer + 4), 0xFFFFFFFFu);
}

TEST_F(ControllerHandlers, SticksFollowTheHostOnlyInAnalogMode) {
    fake_input().press(0x57); // W
    ASSERT_EQ(call(read_ctrl_buffer_positive, buffer, 1), 1u);
    EXPECT_EQ(byte(buffer + 9), 128) << "digital mode";
    EXPECT_EQ(forward_input_byte, 1);
    EXPECT_EQ(call(ctrl_set_sampling_mode, 1), 0u);
    // Without this the next read could get the cached sample.
    fake_input().next_poll();
    ASSERT_EQ(call(read_ctrl_buffer_positive, buffer, 1), 1u);
    EXPECT_EQ(byte(buffer + 8), 128);
    EXPECT_EQ(byte(buffer + 9), 1);
    EXPECT_EQ(call(ctrl_set_sampling_mode, 2), ctrl_error_argument);
    EXPECT_EQ(controller_state.sampling_mode, 1u);
}

TEST_F(ControllerHandlers, BufferReadsPublishTheRightStickAndDrivingBytes) {
    fake_input().pad = {true, 0, 200, 0, 0, 0, 32767, -32768};
    ASSERT_EQ(call(read_ctrl_buffer_positive, buffer, 1), 1u);
    // Both ends of the pad's range map to 127 steps, so -32768 gives -127 and not -128.
    EXPECT_EQ(right_stick_x, 127);
    EXPECT_EQ(right_stick_y, -127);
    EXPECT_EQ(reverse_input_byte, 1);
    EXPECT_EQ(forward_input_byte, 0);
    EXPECT_EQ(load32(rt, buffer + 4), psp_button::l_trigger);
}

TEST_F(ControllerHandlers, LatchAndGetSetHandlers) {
    EXPECT_EQ(call(read_ctrl_latch, buffer), 0u);
    // The third word holds the buttons held and the fourth its complement, so with nothing held
    // just the fourth has bits set.
    const u32 nothing[] = {0, 0, 0, 0xFFFFFFFF};
    for (u32 i = 0; i < 4; ++i) EXPECT_EQ(load32(rt, buffer + 4 * i), nothing[i]) << i;
    fake_input().press(0x20);
    fake_input().next_poll();
    EXPECT_EQ(call(read_ctrl_latch, buffer), 0u);
    EXPECT_EQ(load32(rt, buffer + 8), 0x4000u);
    EXPECT_EQ(load32(rt, buffer + 12), ~0x4000u);
    EXPECT_EQ(call(read_ctrl_latch, 0), ctrl_error_pointer);
    // Leaves 8 bytes before the window's end, while the latch takes 16.
    EXPECT_EQ(call(read_ctrl_latch, 0x047FFFF8), ctrl_error_pointer);

    EXPECT_EQ(call(ctrl_set_sampling_cycle, 5), 0u);
    EXPECT_EQ(call(ctrl_get_sampling_cycle, buffer), 0u);
    EXPECT_EQ(load32(rt, buffer), 5u);
    // The setter returns the cycle it replaces, here the 5 set above.
    EXPECT_EQ(call(ctrl_set_sampling_cycle, 7), 5u);
    EXPECT_EQ(call(ctrl_get_sampling_mode, 0), ctrl_error_pointer);
    EXPECT_EQ(call(ctrl_get_sampling_cycle, 0x047FFFFE), ctrl_error_pointer);
}

} // namespace
} // namespace marlix
