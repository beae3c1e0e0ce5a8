// The ready queue, delays, the idle skip and the tick hook, on the scheduler's own records.
#include "hle/kernel/thread_manager.h"
#include "tests/support/kernel_fixture.h"

#include <gtest/gtest.h>

namespace marlix {
namespace {

using test::KernelFixture;

// The helpers write records straight into the shared thread manager, so scheduling is driven
// without guest code. Tests begin with reset_thread_manager to drop the fixture's own threads,
// which would otherwise compete for the pick.
class Scheduler : public ::testing::Test {
  protected:
    // A thread with a record only (no stack), in the given state.
    void add_thread(i32 uid, u32 priority, ThreadState state = ThreadState::Created) {
        KernelThread t;
        t.name = "t" + std::to_string(uid);
        t.priority = priority;
        t.state = state;
        thread_manager().threads[uid] = t;
    }
    static AllegrexContext at(u32 pc) {
        AllegrexContext c{};
        c.pc = pc;
        return c;
    }
    // Picks until nothing is ready; the uids in the order they ran.
    std::vector<i32> drain() {
        // The thread picked is put to sleep before the next pick, so each queued uid shows up
        // once. Testing the queue first keeps an empty one from turning into an idle skip.
        std::vector<i32> order;
        while (!thread_manager().ready.empty()) {
            // The queue may hold only stale entries; the switch then finds nothing to run, and the
            // loop has to end.
            if (!switch_to_next_thread(ctx(), "test")) break;
            order.push_back(thread_manager().current_uid);
            thread_manager().threads[thread_manager().current_uid].state = ThreadState::Sleeping;
        }
        return order;
    }
    AllegrexContext& ctx() { return fx.ctx(); }
    KernelFixture fx;
};

TEST_F(Scheduler, ReadyOrderIsPriorityThenQueueOrder) {
    struct Case {
        const char* what;
        std::vector<std::pair<i32, u32>> queued; // uid, priority, in queue order
        std::vector<i32> expected;
    };
    // A smaller number is more urgent. Read as signed, 0x80000000 would be negative and thread 1
    // would win the third case; unsigned, 0x7FFFFFFF is smaller and thread 2 goes first. In the
    // mixed case both 20s run before both 50s, each pair in queue order.
    const Case cases[] = {
        {"priority decides", {{1, 40}, {2, 20}, {3, 30}}, {2, 3, 1}},
        {"equal priorities are FIFO", {{3, 30}, {1, 30}, {2, 30}}, {3, 1, 2}},
        {"compare is unsigned", {{1, 0x80000000u}, {2, 0x7FFFFFFFu}}, {2, 1}},
        {"mixed", {{1, 50}, {2, 20}, {3, 50}, {4, 20}}, {2, 4, 1, 3}},
    };
    for (const Case& c : cases) {
        reset_thread_manager();
        for (const auto& [uid, priority] : c.queued) {
            add_thread(uid, priority);
            // The order of these calls is the queue order that breaks ties.
            make_thread_ready(uid, at(0x08800000 + 4 * uid));
        }
        EXPECT_EQ(drain(), c.expected) << c.what;
    }
}

TEST_F(Scheduler, ReadyAgainKeepsItsPlaceAndTakesTheNewContext) {
    reset_thread_manager();
    add_thread(1, 30);
    add_thread(2, 30);
    make_thread_ready(1, at(0x100));
    make_thread_ready(2, at(0x200));
    // Thread 1 is already queued. A second entry would make the size 3, a move to the back would
    // let thread 2 run first, and keeping the old context would resume at 0x100.
    make_thread_ready(1, at(0x104));
    ASSERT_EQ(thread_manager().ready.size(), 2u);
    ASSERT_TRUE(switch_to_next_thread(ctx(), "test"));
    EXPECT_EQ(thread_manager().current_uid, 1);
    EXPECT_EQ(ctx().pc, 0x104u);
    EXPECT_EQ(current_thread_uid, 1) << "the runtime's identity follows the scheduler's";
}

TEST_F(Scheduler, PriorityChangeTakesEffectAtTheNextPick) {
    reset_thread_manager();
    add_thread(1, 30);
    add_thread(2, 40);
    make_thread_ready(1, at(0x100));
    make_thread_ready(2, at(0x200));
    // The priority changes only in the record, after both threads were queued. Thread 2 still wins
    // with 10 against 30, so the pick must read the record and not a value stored when the thread
    // was queued.
    thread_manager().threads[2].priority = 10;
    EXPECT_EQ(drain(), (std::vector<i32>{2, 1}));
}

TEST_F(Scheduler, StaleContinuationsAreDroppedAtTheNextSwitch) {
    reset_thread_manager();
    add_thread(2, 10);
    add_thread(3, 50);
    make_thread_ready(1, at(0x100)); // no such thread
    make_thread_ready(2, at(0x200));
    make_thread_ready(3, at(0x300));
    // Suspended only after it was queued, since readying a suspended thread would not put it in
    // the queue at all. With priority 10 it would beat thread 3 if its entry still counted.
    thread_manager().threads[2].external = 1;
    EXPECT_EQ(drain(), (std::vector<i32>{3}));
}

// The wake is not lost: the Ready state and the new context stay in the record for a later resume
// to queue.
TEST_F(Scheduler, ReadyingASuspendedThreadRecordsButDoesNotQueue) {
    reset_thread_manager();
    add_thread(1, 30, ThreadState::Delayed);
    thread_manager().threads[1].external = 1;
    make_thread_ready(1, at(0x140));
    EXPECT_TRUE(thread_manager().ready.empty());
    EXPECT_EQ(thread_manager().threads[1].state, ThreadState::Ready);
    EXPECT_EQ(thread_manager().threads[1].saved_context.pc, 0x140u);
}

TEST_F(Scheduler, ExpiredDelaysWakeInEndTimeThenStartOrder) {
    reset_thread_manager();
    // uid, delay_until, delay_sequence
    const std::tuple<i32, u64, u64> delays[] = {{1, 300, 1}, {2, 100, 4}, {3, 100, 2}, {4, 900, 3}};
    for (const auto& [uid, until, sequence] : delays) {
        add_thread(uid, 30, ThreadState::Delayed);
        thread_manager().threads[uid].delay_until = until;
        thread_manager().threads[uid].delay_sequence = sequence;
    }
    // The clock stands exactly on thread 1's end time, so a delay counts as expired when its end
    // equals the present. Threads 2 and 3 both end at 100, and sequence 2 goes before sequence 4;
    // thread 4 has until 900.
    virtual_time_us = 300;
    wake_expired_delays();
    std::vector<i32> queued;
    // The queue is read directly rather than drained, so the order seen is the one
    // wake_expired_delays made, before any pick by priority.
    for (const Continuation& c : thread_manager().ready) queued.push_back(c.uid);
    EXPECT_EQ(queued, (std::vector<i32>{3, 2, 1}));
    EXPECT_EQ(thread_manager().threads[4].state, ThreadState::Delayed);
}

TEST_F(Scheduler, IdleSkipJumpsToTheEarliestDelayAndNeverBack) {
    struct Case {
        u64 now;
        u64 until;
        u64 after;
        bool suspended_ends_first; // a suspended thread's delay ends before thread 1's
    };
    // The second case starts at 7000 with the delays already over, so the clock must stay put. In
    // the third, suspended thread 3 ends at 1001 but cannot run, so the skip has to carry on to
    // 5000 instead of stopping there.
    const Case cases[] = {
        {1000, 5000, 5000, false}, {7000, 5000, 7000, false}, {1000, 5000, 5000, true}};
    for (const Case& c : cases) {
        reset_thread_manager();
        add_thread(1, 30, ThreadState::Delayed);
        add_thread(2, 30, ThreadState::Delayed);
        thread_manager().threads[1].delay_until = c.until;
        // Ten microseconds later than thread 1, so a skip that stops at the earliest end leaves
        // thread 2 delayed.
        thread_manager().threads[2].delay_until = c.until + 10;
        thread_manager().threads[1].saved_context = at(0x111);
        if (c.suspended_ends_first) {
            add_thread(3, 10, ThreadState::Delayed);
            thread_manager().threads[3].external = 1;
            thread_manager().threads[3].delay_until = c.now + 1;
        }
        virtual_time_us = c.now;
        ASSERT_TRUE(switch_to_next_thread(ctx(), "test")) << c.suspended_ends_first;
        EXPECT_EQ(virtual_time_us, c.after);
        EXPECT_EQ(thread_manager().current_uid, 1);
        EXPECT_EQ(ctx().pc, 0x111u);
        if (!c.suspended_ends_first) continue;
        // Its delay ended on the way: Ready for its resume, but not queued.
        EXPECT_EQ(thread_manager().threads[3].state, ThreadState::Ready);
        EXPECT_EQ(thread_manager().ready.size(), 0u);
    }
}

// The failed switch must return false with the caller's registers intact, because there is no
// other context to load.
TEST_F(Scheduler, NothingRunnableLeavesTheContextAlone) {
    reset_thread_manager();
    add_thread(1, 30, ThreadState::Sleeping);
    ctx().pc = 0x4242;
    EXPECT_FALSE(switch_to_next_thread(ctx(), "test"));
    EXPECT_EQ(ctx().pc, 0x4242u);
}

TEST_F(Scheduler, PreemptionNeedsAStrictlyMoreUrgentThread) {
    // A thread at 32 equals the running one and must not take over; 31 is the nearest value that
    // does.
    for (const u32 other : {32u, 31u}) {
        reset_thread_manager();
        add_thread(0, 32, ThreadState::Running);
        add_thread(1, other);
        set_current_kernel_thread(0);
        make_thread_ready(1, at(0x300));
        // The pc and ra differ so that the queued context shows which was used: a thread preempted
        // inside an import call resumes at ra.
        ctx().pc = 0x08A00000;
        ctx().gpr[reg_ra] = 0x08810008;
        const bool switched = preempt_if_higher_priority(ctx(), "test");
        EXPECT_EQ(switched, other < 32) << other;
        if (!switched) continue;
        EXPECT_EQ(thread_manager().current_uid, 1);
        // The caller is queued to resume after the import call.
        ASSERT_EQ(thread_manager().ready.size(), 1u);
        EXPECT_EQ(thread_manager().ready[0].context.pc, 0x08810008u);
    }
}

// A tick is worth 64 us. The first brings the clock to 64 and readies thread 1, whose 32 only
// equals the running thread's; the second reaches 128 and readies thread 2, whose 20 wins.
TEST_F(Scheduler, TimerPreemptAdvancesTheClockAndYieldsOnlyToMoreUrgent) {
    reset_thread_manager();
    add_thread(0, 32, ThreadState::Running);
    add_thread(1, 32, ThreadState::Delayed);
    add_thread(2, 20, ThreadState::Delayed);
    set_current_kernel_thread(0);
    thread_manager().threads[1].delay_until = 64;
    thread_manager().threads[2].delay_until = 128;
    thread_manager().threads[2].saved_context = at(0x222);
    virtual_time_us = 0;
    ctx().pc = 0x999;
    timer_preempt(fx.rt(), ctx());
    EXPECT_EQ(virtual_time_us, 64u);
    EXPECT_EQ(thread_manager().current_uid, 0) << "equal priority is not time-sliced";
    timer_preempt(fx.rt(), ctx());
    EXPECT_EQ(thread_manager().current_uid, 2);
    EXPECT_EQ(ctx().pc, 0x222u);
    // The preempted thread resumes exactly where the tick found it.
    const Continuation* zero = nullptr;
    // Thread 1 is still queued from the first tick, so the preempted thread has to be looked up by
    // uid. Its saved pc is 0x999 itself, where a preemption inside an import call would have saved
    // ra.
    for (const Continuation& c : thread_manager().ready)
        if (c.uid == 0) zero = &c;
    ASSERT_NE(zero, nullptr);
    EXPECT_EQ(zero->context.pc, 0x999u);
}

} // namespace
} // namespace marlix
