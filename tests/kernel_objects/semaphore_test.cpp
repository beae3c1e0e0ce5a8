/*
 * Checks how semaphore calls validate their arguments when no thread has to block. Each call goes
 * straight to a handler, and the stored count or the next id is then read to prove that a refusal
 * left no trace. Blocking and wake-ups need several guest threads and are not exercised here.
 */
#include "hle/kernel/semaphores.h"
#include "runtime/error.h"
#include "tests/kernel_objects/object_fixture.h"

#include <gtest/gtest.h>

namespace marlix {
namespace {

// Signal, wait, poll and delete give this same code for an unknown id, so it doesn't tell a bad id
// from a bad count.
constexpr u32 bad_count = 0x80020199;
constexpr u32 illegal_count = 0x800201B0;
constexpr u32 name_at = 0x08800000;

class Semaphores : public ObjectFixture {
  protected:
    void SetUp() override {
        ObjectFixture::SetUp();
        reset_semaphores();
    }
    u32 create(i32 initial, i32 max, u32 name = 0) {
        return call(sceKernelCreateSema,
                    {name, 0, static_cast<u32>(initial), static_cast<u32>(max)});
    }
};

// The maximum must be at least 1 and the initial count must lie between 0 and the maximum. The
// last row shows that the largest signed value is allowed for both.
TEST_F(Semaphores, CreationChecksTheCountsAndTakesNoIdWhenRefused) {
    const struct {
        i32 initial, max;
        bool accepted;
    } cases[] = {
        {0, 1, true},
        {1, 1, true},
        {2, 1, false},
        {-1, 3, false},
        {0, 0, false},
        {0, -5, false},
        {0x7FFFFFFF, 0x7FFFFFFF, true},
    };
    // Advances only on accepted rows, so the final row must receive the third id although four
    // refusals came before it.
    u32 next = first_semaphore_uid;
    for (const auto& c : cases) {
        const u32 got = create(c.initial, c.max);
        EXPECT_EQ(got, c.accepted ? next : illegal_count) << c.initial << "/" << c.max;
        if (c.accepted) ++next;
    }
}

TEST_F(Semaphores, NamesFallBackAndBadNamePointersEndTheRun) {
    // Seven bytes are the six letters and the terminator.
    copy_in(rt, name_at, "loader", 7);
    EXPECT_EQ(semaphores().find(create(0, 1, name_at))->name, "loader");
    EXPECT_EQ(semaphores().find(create(0, 1))->name, "semaphore");
    EXPECT_THROW(create(0, 1, 0x00400000), Error);
    EXPECT_EQ(semaphores().next_uid, first_semaphore_uid + 2);
}

// The semaphore holds 1 of at most 3, and each row must leave it so, which keeps the rows
// independent of their order.
TEST_F(Semaphores, CountArgumentsOfSignalWaitAndPoll) {
    const u32 sema = create(1, 3);
    const struct {
        const char* name;
        void (*handler)(Runtime&, AllegrexContext&);
        u32 id, n, expected;
    } cases[] = {
        {"signal_unknown", sceKernelSignalSema, sema + 1, 1, bad_count},
        {"signal_zero", sceKernelSignalSema, sema, 0, bad_count},
        {"signal_negative", sceKernelSignalSema, sema, 0xFFFFFFFF, bad_count},
        {"signal_past_max", sceKernelSignalSema, sema, 3, bad_count},
        {"signal_overflowing", sceKernelSignalSema, sema, 0x7FFFFFFF, bad_count},
        {"wait_unknown", sceKernelWaitSema, sema + 1, 1, bad_count},
        {"wait_zero", sceKernelWaitSema, sema, 0, bad_count},
        {"wait_past_max", sceKernelWaitSema, sema, 4, bad_count},
        {"poll_unknown", poll_semaphore, sema + 1, 1, bad_count},
        {"poll_negative", poll_semaphore, sema, 0x80000000, bad_count},
        {"poll_past_max", poll_semaphore, sema, 4, bad_count},
        {"poll_short", poll_semaphore, sema, 2, 0x800201AE},
        {"delete_unknown", sceKernelDeleteSema, sema + 1, 0, bad_count},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call(c.handler, {c.id, c.n}), c.expected) << c.name;
        EXPECT_EQ(semaphores().find(sema)->count, 1) << c.name;
    }
    EXPECT_EQ(call(poll_semaphore, {sema, 1}), 0u);
    EXPECT_EQ(semaphores().find(sema)->count, 0);
    // 0 + 3 reaches the maximum exactly, which is still allowed.
    EXPECT_EQ(call(sceKernelSignalSema, {sema, 3}), 0u);
    EXPECT_EQ(semaphores().find(sema)->count, 3);
}

} // namespace
} // namespace marlix
