// Semaphore and event-flag waits through the scheduler: each guest thread is a record in the
// thread manager, the live context belongs to whichever thread the scheduler picked, and every
// import call a thread makes returns to its own ra, so the context's pc after a switch names the
// call that resumed.
#include "hle/kernel/callbacks.h"
#include "hle/kernel/event_flags.h"
#include "hle/kernel/semaphores.h"
#include "tests/kernel_objects/object_fixture.h"

#include <gtest/gtest.h>

namespace marlix {
namespace {

// What a waiter finds in v0 when the object it waits on is deleted under it.
constexpr u32 wait_deleted = 0x800201A7;
// Each waiter gets a result word of its own, so a test can tell whose wait wrote a pattern.
constexpr u32 result_at = 0x08800000;
constexpr u32 other_result_at = 0x08800010;

// Tests start a set of threads, make calls on behalf of whichever one is current, and then inspect
// both the live context and the ready queue. A lower priority number is more urgent.
class ObjectWaits : public ObjectFixture {
  protected:
    void SetUp() override {
        ObjectFixture::SetUp();
        reset_thread_frames();
        reset_semaphores();
        reset_event_flags();
    }

    // Gives each thread its own address, such as 0x08900200 for uid 2, so a pc identifies the
    // thread it belongs to.
    static u32 return_address(i32 uid) { return 0x08900000 + static_cast<u32>(uid) * 0x100; }

    // Thread `running` owns the live context; the others are queued in the order given.
    void start_threads(std::initializer_list<std::pair<i32, u32>> priorities, i32 running) {
        // All the records are stored before the second loop queues any thread, so the order of the
        // list affects only the queue.
        for (const auto& [uid, priority] : priorities) {
            KernelThread t;
            t.name = "t" + std::to_string(uid);
            t.priority = priority;
            thread_manager().threads[uid] = t;
        }
        for (const auto& [uid, priority] : priorities) {
            if (uid == running) continue;
            AllegrexContext start{};
            // Four bytes short of the return address, so a thread that has been started but has
            // made no call can't pass for one that resumed after a call.
            start.pc = return_address(uid) - 4;
            start.gpr[reg_ra] = return_address(uid);
            make_thread_ready(uid, start);
        }
        // The record's state, the current thread id and the live ra have to agree on who is
        // running, because the handlers save the live context under the current id when they
        // switch.
        find_thread(running)->state = ThreadState::Running;
        set_current_kernel_thread(running);
        ctx.gpr[reg_ra] = return_address(running);
    }

    // A call made by the running thread, which must be `uid`.
    u32 call_as(i32 uid, void (*handler)(Runtime&, AllegrexContext&),
                std::initializer_list<u32> args) {
        EXPECT_EQ(current_thread_id(), uid) << "the call is made by another thread";
        // The handler resumes the caller at ra, so this is the pc that expect_resumed and the
        // queued contexts are checked against.
        ctx.gpr[reg_ra] = return_address(uid);
        // If the handler switches threads, the returned v0 belongs to the thread that was switched
        // in. Use the result only where the caller keeps running, and otherwise look at the
        // caller's queued context.
        return call(handler, args);
    }

    // The live context was switched to thread `uid`, resuming after its last call with `v0`.
    void expect_resumed(i32 uid, u32 v0) {
        EXPECT_EQ(current_thread_id(), uid);
        EXPECT_EQ(ctx.pc, return_address(uid));
        EXPECT_EQ(ctx.gpr[reg_v0], v0);
    }

    // Returns null for a thread that is running or asleep. The pointer refers into the live ready
    // queue, so fetch it again after a call that may reschedule.
    const Continuation* queued(i32 uid) {
        for (const Continuation& c : thread_manager().ready)
            if (c.uid == uid) return &c;
        return nullptr;
    }

    u32 create_sema(i32 initial, i32 max) {
        return call(sceKernelCreateSema, {0, 0, static_cast<u32>(initial), static_cast<u32>(max)});
    }
};

// Thread 1 at priority 32 is more urgent than thread 2 at 40. The wait on a count of 0 puts thread
// 1 to sleep and brings in thread 2, whose signal then switches straight back.
TEST_F(ObjectWaits, SemaphoreWaitBlocksUntilASignalReadiesTheWaiter) {
    start_threads({{1, 32}, {2, 40}}, 1);
    const u32 sema = create_sema(0, 1);
    call_as(1, sceKernelWaitSema, {sema, 1});
    EXPECT_EQ(find_thread(1)->state, ThreadState::Sleeping);
    EXPECT_EQ(current_thread_id(), 2);

    call_as(2, sceKernelSignalSema, {sema, 1});
    expect_resumed(1, 0); // more urgent: the signal gives way at once
    ASSERT_NE(queued(2), nullptr);
    EXPECT_EQ(queued(2)->context.pc, return_address(2));
    // The signaller's own result is stored in its saved context, since the live v0 now holds
    // thread 1's.
    EXPECT_EQ(queued(2)->context.gpr[reg_v0], 0u);
    // The signalled unit went directly to the waiter, so the count shows 0 and not 1.
    EXPECT_EQ(semaphores().find(sema)->count, 0);
    EXPECT_TRUE(semaphores().find(sema)->waiters.empty());
}

// The priorities are reversed here: the waiter has 40 and the signaller 32. The waiter becomes
// ready with its result already saved, but the signaller stays live.
TEST_F(ObjectWaits, ASignalToALessUrgentWaiterDoesNotSwitch) {
    start_threads({{1, 40}, {2, 32}}, 1);
    const u32 sema = create_sema(0, 1);
    call_as(1, sceKernelWaitSema, {sema, 1});
    EXPECT_EQ(call_as(2, sceKernelSignalSema, {sema, 1}), 0u);
    EXPECT_EQ(current_thread_id(), 2);
    ASSERT_NE(queued(1), nullptr);
    EXPECT_EQ(queued(1)->context.pc, return_address(1));
    EXPECT_EQ(queued(1)->context.gpr[reg_v0], 0u);
}

TEST_F(ObjectWaits, AnAvailableCountIsTakenWithoutSwitching) {
    start_threads({{1, 40}, {2, 10}}, 1);
    const u32 sema = create_sema(2, 2);
    EXPECT_EQ(call_as(1, sceKernelWaitSema, {sema, 2}), 0u);
    EXPECT_EQ(current_thread_id(), 1) << "even with a more urgent thread ready";
    EXPECT_EQ(semaphores().find(sema)->count, 0);
}

// Waiters are tried in order of arrival, but one whose request can't be met doesn't block those
// behind it.
TEST_F(ObjectWaits, ASmallerLaterRequestMayPassALargerEarlierOne) {
    start_threads({{1, 40}, {2, 40}, {3, 50}}, 1);
    const u32 sema = create_sema(0, 3);
    call_as(1, sceKernelWaitSema, {sema, 3});
    call_as(2, sceKernelWaitSema, {sema, 1});
    // 0 + 4 exceeds the maximum of 3, so the whole signal is refused. It isn't cut down to 3,
    // which would have satisfied thread 1.
    EXPECT_EQ(call_as(3, sceKernelSignalSema, {sema, 4}), 0x80020199u) << "past the maximum";
    EXPECT_EQ(semaphores().find(sema)->waiters.size(), 2u);

    // Thread 1 needs 3 and is passed over with only 2 available. Thread 2 takes 1, and the 1 left
    // over is still too little for thread 1.
    call_as(3, sceKernelSignalSema, {sema, 2});
    expect_resumed(2, 0);
    const Semaphore& s = *semaphores().find(sema);
    EXPECT_EQ(s.count, 1);
    ASSERT_EQ(s.waiters.size(), 1u);
    EXPECT_EQ(s.waiters[0].uid, 1);
    EXPECT_EQ(find_thread(1)->state, ThreadState::Sleeping);
}

TEST_F(ObjectWaits, DeleteWakesEveryWaiterOldestFirst) {
    start_threads({{1, 40}, {2, 40}, {3, 50}}, 1);
    const u32 sema = create_sema(0, 1);
    call_as(1, sceKernelWaitSema, {sema, 1});
    call_as(2, sceKernelWaitSema, {sema, 1});
    // Both waiters at 40 are more urgent than the deleter at 50, so the delete itself gives way
    // and the oldest waiter becomes live.
    call_as(3, sceKernelDeleteSema, {sema});
    expect_resumed(1, wait_deleted);
    ASSERT_NE(queued(2), nullptr);
    EXPECT_EQ(queued(2)->context.gpr[reg_v0], wait_deleted);
    // A lower sequence was queued earlier, so thread 2 was made ready before the deleting thread
    // went back into the queue.
    EXPECT_LT(queued(2)->sequence, queued(3)->sequence);
    EXPECT_EQ(semaphores().find(sema), nullptr);
    EXPECT_EQ(call_as(1, sceKernelSignalSema, {sema, 1}), 0x80020199u);
}

TEST_F(ObjectWaits, EventFlagWaitersMatchAllOrAnyAndClearInTurn) {
    start_threads({{1, 40}, {2, 40}, {3, 50}}, 1);
    const u32 flag = call(sceKernelCreateEventFlag, {0, 0, 0});
    // Without wait_match_any, both bits of 0x3 must be set at once, and without a clearing mode
    // the pattern is left as it is.
    call_as(1, sceKernelWaitEventFlag, {flag, 0x3, 0, result_at});
    call_as(2, sceKernelWaitEventFlag,
            {flag, 0x4, wait_match_any | wait_clear_requested, other_result_at});

    EXPECT_EQ(call_as(3, sceKernelSetEventFlag, {flag, 0x1}), 0u);
    EXPECT_EQ(current_thread_id(), 3) << "half of an all-bits request wakes nobody";
    // The pattern becomes 0x1 | 0x4 = 0x5. Thread 2 matches on 0x4, is given 0x5 and clears only
    // the bit it asked for, leaving 0x1.
    call_as(3, sceKernelSetEventFlag, {flag, 0x4});
    expect_resumed(2, 0);
    EXPECT_EQ(load32(rt, other_result_at), 0x5u) << "the pattern before clearing";
    EXPECT_EQ(event_flags().find(flag)->pattern, 0x1u);

    // 0x1 | 0x2 = 0x3 completes thread 1's request. Its result is written at the time of the set,
    // before thread 1 runs again.
    EXPECT_EQ(call_as(2, sceKernelSetEventFlag, {flag, 0x2}), 0u);
    EXPECT_EQ(current_thread_id(), 2) << "equal priority: the setter keeps running";
    EXPECT_EQ(load32(rt, result_at), 0x3u);
    EXPECT_EQ(event_flags().find(flag)->pattern, 0x3u) << "no clearing mode";
    ASSERT_NE(queued(1), nullptr);
    EXPECT_EQ(queued(1)->context.gpr[reg_v0], 0u);
}

// Waiters are checked one after another against the current pattern, so clearing done for an
// earlier one affects those that follow.
TEST_F(ObjectWaits, AnEarlierClearAllWaiterHidesTheBitsFromLaterOnes) {
    start_threads({{1, 40}, {2, 40}, {3, 50}}, 1);
    const u32 flag = call(sceKernelCreateEventFlag, {0, 0, 0});
    call_as(1, sceKernelWaitEventFlag, {flag, 0x8, wait_clear_all, result_at});
    call_as(2, sceKernelWaitEventFlag, {flag, 0x8, 0, other_result_at});
    // Stored after both waits have begun, so a changed marker could only come from the set call.
    store32(rt, other_result_at, 0xEEEEEEEE);
    // 0x9 contains bit 0x8, so thread 1 matches, receives 0x9 and clears the pattern to 0. Thread
    // 2 wants the same bit but is then compared with 0 and keeps waiting.
    call_as(3, sceKernelSetEventFlag, {flag, 0x9});
    expect_resumed(1, 0);
    EXPECT_EQ(load32(rt, result_at), 0x9u);
    EXPECT_EQ(load32(rt, other_result_at), 0xEEEEEEEEu);
    const EventFlag& f = *event_flags().find(flag);
    EXPECT_EQ(f.pattern, 0u);
    ASSERT_EQ(f.waiters.size(), 1u);
    EXPECT_EQ(f.waiters[0].uid, 2);
}

TEST_F(ObjectWaits, DeletingAFlagWakesWaitersWithoutWritingTheirResults) {
    start_threads({{1, 40}, {2, 50}}, 1);
    const u32 flag = call(sceKernelCreateEventFlag, {0, 0, 0x10});
    // Here the marker goes in before the wait, so it covers both the blocking call and the delete.
    store32(rt, result_at, 0xEEEEEEEE);
    call_as(1, sceKernelWaitEventFlag, {flag, 0x1, 0, result_at});
    call_as(2, sceKernelDeleteEventFlag, {flag});
    expect_resumed(1, wait_deleted);
    EXPECT_EQ(load32(rt, result_at), 0xEEEEEEEEu);
}

// Taking a thread off its wait must also remove its entry from the object's waiter list. Otherwise
// a later signal would spend its count on a thread that is no longer waiting.
TEST_F(ObjectWaits, AThreadTakenOffItsWaitIsNotWokenAgain) {
    start_threads({{1, 40}, {2, 40}, {3, 50}}, 1);
    const u32 sema = create_sema(0, 1);
    const u32 flag = call(sceKernelCreateEventFlag, {0, 0, 0});
    call_as(1, sceKernelWaitSema, {sema, 1});
    call_as(2, sceKernelWaitEventFlag, {flag, 0x1, 0, 0});
    // Purging drops thread 1 from the semaphore without making it ready, which is why it is still
    // absent from the queue at the end.
    purge_thread_waits(1);
    EXPECT_EQ(wakeup_thread(2), 0u);
    EXPECT_TRUE(semaphores().find(sema)->waiters.empty());
    EXPECT_TRUE(event_flags().find(flag)->waiters.empty());

    call_as(3, sceKernelSignalSema, {sema, 1});
    EXPECT_EQ(semaphores().find(sema)->count, 1) << "no stale waiter took the count";
    EXPECT_EQ(queued(1), nullptr);
}

// With no other thread ready there is nothing to switch to, so the wait reports a deadlock through
// the runtime's stop flag and reason instead of throwing.
TEST_F(ObjectWaits, AWaitWithNothingElseToRunStopsTheRun) {
    start_threads({{1, 40}}, 1);
    const u32 sema = create_sema(0, 1);
    call_as(1, sceKernelWaitSema, {sema, 1});
    EXPECT_TRUE(rt.stopped);
    EXPECT_EQ(rt.stop_reason,
              "PSP scheduler deadlock while waiting for semaphore " + std::to_string(sema));
}

} // namespace
} // namespace marlix
