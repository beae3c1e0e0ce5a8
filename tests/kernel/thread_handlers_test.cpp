// Thread handlers under the real dispatch loop: guest threads are native step bodies that call
// the handlers through import stubs.
#include "hle/kernel/callbacks.h"
#include "hle/kernel/thread_handlers.h"
#include "hle/kernel/thread_manager.h"
#include "runtime/dispatch/dispatch.h"
#include "runtime/memory.h"
#include "tests/support/kernel_fixture.h"

#include <gtest/gtest.h>

namespace marlix {
namespace {

using test::import_call;
using test::KernelFixture;
using test::Step;
namespace nid = test::nid;

constexpr u32 worker_entry = 0x08820000;
constexpr u32 worker2_entry = 0x08830000;

// Tests work in two ways. fx.call runs one handler on the live context and returns its v0, which
// suits calls that do not block. For blocking and switching, fx.body registers steps for an entry
// address and fx.run dispatches them until the runtime stops, with the order of events gathered in
// log. Main is uid 0 with priority 0x20, so a created thread at 0x10 runs as soon as it starts,
// one at 0x20 queues behind main, and one at 0x30 waits until main blocks.
class ThreadHandlers : public ::testing::Test {
  protected:
    u32 tm(u32 n) { return fx.stub(test::threadman, n); }
    // A step that calls ThreadManForUser `n` with these arguments.
    Step calls(u32 n, std::vector<u32> args = {}) {
        // Arguments fill the registers from a0 upward. Registers past the list keep what earlier
        // steps left, so a handler that reads an argument needs it listed.
        const u32 s = tm(n);
        return [s, args](Runtime&, AllegrexContext& c) {
            import_call(c, s);
            for (std::size_t i = 0; i < args.size(); ++i) c.gpr[reg_a0 + i] = args[i];
        };
    }
    // A step that records v0 of the previous call under `label`, then goes on.
    Step note(const std::string& label) {
        // It has to follow the call directly, before another call replaces v0. If that call
        // blocks, the entry is logged only once the thread runs again, so its place in log shows
        // when the thread woke. The value is printed as signed, which is why expected error codes
        // are cast to i32.
        return [this, label](Runtime&, AllegrexContext& c) {
            log.push_back(label + "=" + std::to_string(static_cast<i32>(c.gpr[reg_v0])));
            test::next_step(c);
        };
    }
    // A step that records `label` and goes on.
    Step mark(const std::string& label) {
        return [this, label](Runtime&, AllegrexContext& c) {
            log.push_back(label);
            test::next_step(c);
        };
    }
    // A started thread has ra 0, so returning from its entry function lands on address 0; this
    // step imitates that return.
    static Step end_thread() {
        return [](Runtime&, AllegrexContext& c) { c.pc = 0; };
    }
    // Creates a thread directly through the handler on the live context; its uid.
    i32 create(u32 entry, u32 priority, u32 stack = 0x1000) {
        // A refused creation comes back through the same value as an error code, which tests cast
        // back to u32 to compare.
        return static_cast<i32>(fx.call(test::threadman, nid::create_thread,
                                        {fx.guest_string("worker"), entry, priority, stack, 0}));
    }
    u32 start(i32 uid, u32 length = 0, u32 pointer = 0) {
        return fx.call(test::threadman, nid::start_thread,
                       {static_cast<u32>(uid), length, pointer});
    }
    KernelFixture fx;
    std::vector<std::string> log;
};

TEST_F(ThreadHandlers, StackSizeIsCheckedAndRoundedTo256) {
    // A size of 0 in the second place marks a refusal: 511 is just under the minimum of 512. One
    // byte over it, 513, rounds up to three blocks of 256, or 768.
    const std::pair<u32, u32> cases[] = {{511, 0}, {512, 512}, {513, 768}};
    for (const auto& [requested, size] : cases) {
        // Taken before the call so that a refusal can be shown to leave the uid counter where it
        // was.
        const u32 before = thread_manager().next_uid;
        const i32 uid = create(worker_entry, 0x20, requested);
        if (size == 0) {
            EXPECT_EQ(static_cast<u32>(uid), error_illegal_stack_size);
            EXPECT_EQ(thread_manager().next_uid, static_cast<i32>(before)) << "no uid consumed";
            continue;
        }
        const KernelThread* t = find_thread(uid);
        ASSERT_NE(t, nullptr) << requested;
        EXPECT_EQ(t->stack_size, size);
        EXPECT_EQ(t->stack_end - t->stack_base, size);
        EXPECT_EQ(t->state, ThreadState::Created);
        EXPECT_EQ(t->name, "worker");
        // The stack image: uid at the base, the k0 block at the end.
        EXPECT_EQ(load32(fx.rt(), t->stack_base), static_cast<u32>(uid));
        // The block takes the top 256 bytes of the stack, so the usable part ends where it begins.
        // It repeats the uid and the stack base at fixed offsets.
        EXPECT_EQ(t->k0_block, t->stack_end - 256);
        EXPECT_EQ(load32(fx.rt(), t->k0_block + 0xC0), static_cast<u32>(uid));
        EXPECT_EQ(load32(fx.rt(), t->k0_block + 0xC8), t->stack_base);
        EXPECT_EQ(load32(fx.rt(), t->k0_block + 0xF8), 0xFFFFFFFFu);
        EXPECT_EQ(load32(fx.rt(), t->k0_block + 0xFC), 0xFFFFFFFFu);
    }
    // A size near 4 GiB does not wrap to a small stack.
    EXPECT_EQ(static_cast<u32>(create(worker_entry, 0x20, 0xFFFFFF01)), error_no_stack_memory);
}

TEST_F(ThreadHandlers, StartPlacesArgumentsBelowTheK0Block) {
    const u32 args = fx.guest_string("0123456789abcdefghi"); // 20 bytes with the NUL
    struct Case {
        u32 length;
        u32 pointer;
        bool copied;
    };
    const Case cases[] = {{20, args, true}, {0, args, false}, {20, 0, false}};
    for (const Case& c : cases) {
        // Less urgent than main, so the start only queues the thread and its initial context can
        // be read from the back of the ready queue instead of being switched to.
        const i32 uid = create(worker_entry, 0x30);
        // The new thread takes gp from its creator's live context, so a recognisable value is
        // planted first.
        fx.ctx().gpr[reg_gp] = 0x08900123;
        ASSERT_EQ(start(uid, c.length, c.pointer), 0u);
        const KernelThread& t = *find_thread(uid);
        const Continuation& queued = thread_manager().ready.back();
        ASSERT_EQ(queued.uid, uid);
        const AllegrexContext& s = queued.context;
        // The 20 bytes take up 32, which keeps the copy aligned, so it starts 32 bytes under the
        // k0 block. The stack pointer is another 64 below: k0_block - 96 with arguments, k0_block
        // - 64 without.
        const u32 dest = c.copied ? t.k0_block - 32 : 0;
        // Copying needs both a length and a pointer. If either is zero, the thread sees zero in
        // both a0 and a1, even when the caller passed a length of 20.
        EXPECT_EQ(s.gpr[reg_a0], c.copied ? 20u : 0u);
        EXPECT_EQ(s.gpr[reg_a1], dest);
        EXPECT_EQ(s.gpr[reg_sp], (c.copied ? dest : t.k0_block) - 64);
        EXPECT_EQ(s.gpr[reg_fp], s.gpr[reg_sp]);
        EXPECT_EQ(s.gpr[26], t.k0_block);
        EXPECT_EQ(s.gpr[reg_gp], 0x08900123u);
        // Returning from the entry function then jumps to address 0, which ends the thread.
        EXPECT_EQ(s.gpr[reg_ra], 0u);
        EXPECT_EQ(s.pc, worker_entry);
        // A new thread starts with neutral vector prefixes, not a zeroed control block.
        EXPECT_EQ(s.vfpu_ctrl[0], 0xE4u);
        EXPECT_EQ(s.vfpu_ctrl[1], 0xE4u);
        EXPECT_EQ(s.vfpu_ctrl[2], 0u);
        if (c.copied) {
            EXPECT_EQ(read_string(fx.rt(), dest, 32), "0123456789abcdefghi");
        }
    }
}

TEST_F(ThreadHandlers, StartRefusals) {
    // The k0 block takes 256 of the 512 bytes and leaves 256. Arguments of 200 bytes and the 64
    // bytes kept under them come to 264.
    const i32 uid = create(worker_entry, 0x30, 512);
    const u32 bad = 0x02000000;
    // 512 bytes of stack hold the k0 block and little else: 200 bytes of arguments do not fit.
    EXPECT_EQ(start(uid, 200, fx.guest_buffer(200)), error_illegal_address);
    EXPECT_EQ(start(uid, 4, bad), error_illegal_address);
    // A length near 4 GiB must not wrap to a small aligned size that passes the check.
    EXPECT_EQ(start(uid, 0xFFFFFFF8, fx.guest_buffer(16)), error_illegal_address);
    // The refused starts must leave the thread startable, which the plain start below confirms.
    // Once that has succeeded the thread is Ready, and a second start is refused as not dormant.
    EXPECT_EQ(find_thread(uid)->state, ThreadState::Created) << "nothing happened";
    EXPECT_EQ(start(uid), 0u);
    EXPECT_EQ(start(uid), error_not_dormant);
    EXPECT_EQ(start(999), error_unknown_thread);
}

TEST_F(ThreadHandlers, AMoreUrgentThreadRunsBeforeStartReturnsAnEqualOneAfter) {
    // Main has 0x20. At 0x10 the worker logs before main sees the result of the start; at 0x20
    // main carries on, and the worker runs only after main ends.
    for (const u32 priority : {0x10u, 0x20u}) {
        log.clear();
        fx.body(worker_entry, {mark("worker"), end_thread()});
        fx.body(KernelFixture::main_entry,
                {calls(nid::create_thread, {0, worker_entry, priority, 0x1000, 0}),
                 [&](Runtime&, AllegrexContext& c) {
                     // The uid exists only once the create step has run, so it is taken from v0
                     // here and cannot be listed as a fixed argument. With length 0 nothing is
                     // copied, so a2 need not be set.
                     import_call(c, tm(nid::start_thread));
                     c.gpr[reg_a0] = c.gpr[reg_v0];
                     c.gpr[reg_a1] = 0;
                 },
                 note("start"), end_thread()});
        fx.run();
        const std::vector<std::string> more{"worker", "start=0"};
        const std::vector<std::string> equal{"start=0", "worker"};
        EXPECT_EQ(log, priority < 0x20 ? more : equal) << priority;
        EXPECT_EQ(fx.rt().stop_reason, "All PSP threads completed");
        // Both threads have completed by now, so the next priority needs a fresh kernel state.
        fx.reset();
    }
}

TEST_F(ThreadHandlers, DelayZeroYieldsToAnOlderThreadOfEqualPriority) {
    fx.body(worker_entry, {mark("w1"), end_thread()});
    // The worker is created before main's body is built, because its uid becomes a fixed argument
    // of a step.
    const i32 w1 = create(worker_entry, 0x20);
    // The start only queues the equal-priority worker, so main logs first. The delay of 0 then
    // puts main behind the worker, which runs to its end before main-after. At the second delay no
    // other thread is left.
    fx.body(KernelFixture::main_entry,
            {calls(nid::start_thread, {static_cast<u32>(w1), 0, 0}), mark("main"),
             calls(nid::delay_thread, {0}), note("main-after"), calls(nid::delay_thread, {0}),
             note("alone"), end_thread()});
    fx.run();
    // With nobody else ready a delay of 0 comes straight back.
    EXPECT_EQ(log, (std::vector<std::string>{"main", "w1", "main-after=0", "alone=0"}));
    // A delay of 0 must not move the clock, and the run is too short to reach the first tick at
    // 256 dispatches.
    EXPECT_EQ(virtual_time_us, 0u);
}

// Main ends after queuing both workers. Each then begins its delay at the same clock value, since
// so few dispatches bring no tick, and both wake times come out equal. Only the order in which the
// delays began can separate them.
TEST_F(ThreadHandlers, EqualWakeTimesRunInTheOrderTheDelaysBegan) {
    fx.body(worker_entry, {calls(nid::delay_thread, {500}), mark("first"), end_thread()});
    fx.body(worker2_entry, {calls(nid::delay_thread, {500}), mark("second"), end_thread()});
    const i32 a = create(worker_entry, 0x20);
    const i32 b = create(worker2_entry, 0x20);
    fx.body(KernelFixture::main_entry,
            {calls(nid::start_thread, {static_cast<u32>(a), 0, 0}),
             calls(nid::start_thread, {static_cast<u32>(b), 0, 0}), end_thread()});
    fx.run();
    EXPECT_EQ(log, (std::vector<std::string>{"first", "second"}));
    EXPECT_GE(virtual_time_us, 500u);
}

TEST_F(ThreadHandlers, ClockAdvances64MicrosecondsPer256Dispatches) {
    // A body that loops on itself: every dispatch is one tick.
    u32 spins = 0;
    // The step leaves pc alone, so the loop dispatches it again and again. It stops at 2660
    // dispatches: ten full rounds of 256 give 10 * 64 = 640 us, and the remaining 100 add nothing.
    fx.body(KernelFixture::main_entry, {[&](Runtime& rt, AllegrexContext&) {
                if (++spins == 256 * 10 + 100) stop(rt, "done");
            }});
    fx.run();
    EXPECT_EQ(virtual_time_us, 640u);
}

TEST_F(ThreadHandlers, SleepAndWakeupCount) {
    // A wakeup sent before the sleep is kept; the next sleep consumes it and returns at once.
    fx.body(worker_entry, {calls(nid::sleep_thread), note("slept"), end_thread()});
    const i32 w = create(worker_entry, 0x30);
    // Main's wakeup to itself is counted, so its own sleep returns 0 at once. The worker, at 0x30,
    // reaches its sleep during the first delay of 10. Waking it does not preempt main, so
    // wake-worker is logged before slept. The second delay lets the worker finish, and the last
    // wakeup finds it dormant.
    fx.body(KernelFixture::main_entry,
            {calls(nid::wakeup_thread, {0}), note("wake-self"), calls(nid::sleep_thread),
             note("sleep-counted"), calls(nid::start_thread, {static_cast<u32>(w), 0, 0}),
             calls(nid::delay_thread, {10}), calls(nid::wakeup_thread, {static_cast<u32>(w)}),
             note("wake-worker"), calls(nid::delay_thread, {10}),
             calls(nid::wakeup_thread, {static_cast<u32>(w)}), note("wake-ended"), end_thread()});
    fx.run();
    EXPECT_EQ(log, (std::vector<std::string>{
                       "wake-self=0", "sleep-counted=0", "wake-worker=0", "slept=0",
                       "wake-ended=" + std::to_string(static_cast<i32>(error_dormant))}));
}

TEST_F(ThreadHandlers, CancelWakeupsReturnsTheCountAndClearsIt) {
    EXPECT_EQ(fx.call(test::threadman, nid::wakeup_thread, {0}), 0u);
    EXPECT_EQ(fx.call(test::threadman, nid::wakeup_thread, {0}), 0u);
    // Two wakeups with no sleep between them add up to 2. The second cancel returns 0, so the
    // first one cleared the count as well as reporting it.
    EXPECT_EQ(fx.call(test::threadman, nid::cancel_wakeup, {0}), 2u);
    EXPECT_EQ(fx.call(test::threadman, nid::cancel_wakeup, {0}), 0u);
    EXPECT_EQ(fx.call(test::threadman, nid::cancel_wakeup, {77}), error_unknown_thread);
}

TEST_F(ThreadHandlers, ReturnToAddressZeroEndsTheThreadAndWakesItsWaiters) {
    fx.body(worker_entry, {mark("worker"), end_thread()});
    const i32 w = create(worker_entry, 0x30);
    // The worker is less urgent, so it has not run when main starts the first wait, and that wait
    // really blocks. The second wait finds a thread that has already ended and returns 0 without
    // blocking.
    fx.body(KernelFixture::main_entry,
            {calls(nid::start_thread, {static_cast<u32>(w), 0, 0}),
             calls(nid::wait_thread_end, {static_cast<u32>(w)}), note("waited"),
             calls(nid::wait_thread_end, {static_cast<u32>(w)}), note("again"), end_thread()});
    fx.run();
    EXPECT_EQ(log, (std::vector<std::string>{"worker", "waited=0", "again=0"}));
    EXPECT_EQ(find_thread(w)->state, ThreadState::Completed) << "the record stays";
}

TEST_F(ThreadHandlers, WaitThreadEndRefusesThreadZeroUnknownAndItself) {
    // These refusals return at once, so they can be called directly on main without a dispatch
    // loop.
    EXPECT_EQ(fx.call(test::threadman, nid::wait_thread_end, {0}), error_unknown_thread);
    EXPECT_EQ(fx.call(test::threadman, nid::wait_thread_end, {0xFFFFFFFF}), error_unknown_thread);
    EXPECT_EQ(fx.call(test::threadman, nid::wait_thread_end, {555}), error_unknown_thread);
    // A thread waiting for its own end would sleep for ever.
    const i32 w = create(worker_entry, 0x10);
    fx.body(worker_entry,
            {calls(nid::wait_thread_end, {static_cast<u32>(w)}), note("self"), end_thread()});
    fx.body(KernelFixture::main_entry,
            {calls(nid::start_thread, {static_cast<u32>(w), 0, 0}), end_thread()});
    fx.run();
    EXPECT_EQ(log, (std::vector<std::string>{
                       "self=" + std::to_string(static_cast<i32>(error_illegal_thread))}));
    // The refused wait must not leave an entry behind, or a later thread end would have a waiter
    // that is not waiting.
    EXPECT_TRUE(thread_manager().end_waiters.empty());
}

TEST_F(ThreadHandlers, DeletingAThreadThatNeverStartedEndsItsWaiters) {
    // No body is registered for this thread's entry, because it is deleted without ever being
    // started.
    const i32 dormant = create(worker2_entry, 0x30);
    fx.body(worker_entry, {calls(nid::wait_thread_end, {static_cast<u32>(dormant)}), note("waiter"),
                           end_thread()});
    const i32 waiter = create(worker_entry, 0x10); // runs, and waits, as soon as it starts
    // The waiter is already blocked when main deletes the thread. Although it is more urgent, the
    // delete only readies it: main logs delete=0 first, and the waiter runs when main delays. It
    // gets 0, not the status that termination gives.
    fx.body(KernelFixture::main_entry,
            {calls(nid::start_thread, {static_cast<u32>(waiter), 0, 0}),
             calls(nid::delete_thread, {static_cast<u32>(dormant)}), note("delete"),
             calls(nid::delay_thread, {100}), end_thread()});
    fx.run();
    EXPECT_EQ(log, (std::vector<std::string>{"delete=0", "waiter=0"}));
    EXPECT_EQ(find_thread(dormant), nullptr);
    EXPECT_EQ(fx.rt().stop_reason, "All PSP threads completed");
}

TEST_F(ThreadHandlers, TerminateWakesWaitersWithTheTerminatedStatusAndFreesTheStack) {
    fx.body(worker2_entry, {calls(nid::sleep_thread), end_thread()});
    const i32 victim = create(worker2_entry, 0x30);
    fx.body(worker_entry, {calls(nid::wait_thread_end, {static_cast<u32>(victim)}), note("waiter"),
                           end_thread()});
    const i32 waiter = create(worker_entry, 0x30);
    // Read after both threads have their stacks, so that a later change could only come from the
    // termination.
    const u32 top = thread_manager().stack_top;
    // Both threads are less urgent than main and run during its first delay: the victim goes to
    // sleep and the waiter blocks on it. The second delay lets the waiter run after the
    // termination and log its status.
    fx.body(KernelFixture::main_entry,
            {calls(nid::start_thread, {static_cast<u32>(victim), 0, 0}),
             calls(nid::start_thread, {static_cast<u32>(waiter), 0, 0}),
             calls(nid::delay_thread, {10}),
             calls(nid::terminate_delete_thread, {static_cast<u32>(victim)}), note("terminate"),
             calls(nid::delay_thread, {10}), end_thread()});
    fx.run();
    EXPECT_EQ(log,
              (std::vector<std::string>{"terminate=0", "waiter=" + std::to_string(static_cast<i32>(
                                                                       error_thread_terminated))}));
    EXPECT_EQ(find_thread(victim), nullptr);
    // The victim's stack goes on the free list, while stack_top does not move.
    ASSERT_EQ(thread_manager().free_stacks.size(), 1u);
    EXPECT_EQ(thread_manager().stack_top, top);
}

TEST_F(ThreadHandlers, RefusalsOnThreadZeroTheCallerAndUnknownThreads) {
    // Never started, so it is dormant: it can be neither suspended nor given a new priority, and a
    // resume finds it not suspended.
    const i32 w = create(worker_entry, 0x30);
    struct Case {
        u32 nid;
        u32 uid;
        u32 expected;
    };
    // Main is uid 0. Terminate, suspend and resume refuse it as an illegal thread, while delete
    // refuses it because it is not dormant. An unknown uid gets an error of its own.
    const Case cases[] = {
        {nid::terminate_delete_thread, 0, error_illegal_thread},
        {nid::terminate_delete_thread, 404, error_unknown_thread},
        {nid::delete_thread, 0, error_not_dormant},
        {nid::delete_thread, 404, error_unknown_thread},
        {nid::suspend_thread, 0, error_illegal_thread},
        {nid::suspend_thread, static_cast<u32>(w), error_dormant},
        {nid::resume_thread, 0, error_illegal_thread},
        {nid::resume_thread, static_cast<u32>(w), error_not_suspended},
        {nid::change_priority, 404, error_unknown_thread},
        {nid::change_priority, static_cast<u32>(w), error_dormant},
    };
    // The second argument is there for change_priority. It is an acceptable priority, so the
    // refusal has to come from the thread and not from the value.
    for (const Case& c : cases)
        EXPECT_EQ(fx.call(test::threadman, c.nid, {c.uid, 0x20}), c.expected)
            << std::hex << c.nid << " " << c.uid;
    // Here the thread is acceptable and the value is not: 7 and 120 are refused. A priority of 0
    // is accepted and leaves main at 32.
    EXPECT_EQ(fx.call(test::threadman, nid::change_priority, {0, 7}), error_illegal_priority);
    EXPECT_EQ(fx.call(test::threadman, nid::change_priority, {0, 120}), error_illegal_priority);
    EXPECT_EQ(fx.call(test::threadman, nid::change_priority, {0, 0}), 0u);
    EXPECT_EQ(find_thread(0)->priority, 32u);
}

TEST_F(ThreadHandlers, SuspendTakesAReadyThreadOutAndResumeQueuesAndPreempts) {
    fx.body(worker_entry, {mark("worker"), end_thread()});
    const i32 w = create(worker_entry, 0x10);
    // Started while main is more urgent, so it waits in the queue.
    thread_manager().threads[0].priority = 0x08;
    ASSERT_EQ(start(w), 0u);
    ASSERT_EQ(thread_manager().ready.size(), 1u);
    EXPECT_EQ(fx.call(test::threadman, nid::suspend_thread, {static_cast<u32>(w)}), 0u);
    EXPECT_TRUE(thread_manager().ready.empty());
    // Suspending takes the thread out of the queue but keeps its Ready state, which tells the
    // resume to queue it again.
    EXPECT_EQ(find_thread(w)->state, ThreadState::Ready);
    EXPECT_EQ(fx.call(test::threadman, nid::suspend_thread, {static_cast<u32>(w)}),
              error_suspended);
    // Main goes back to 32, so the worker's 16 is more urgent and the resume has to switch at
    // once.
    thread_manager().threads[0].priority = 0x20;
    // Main is preempted inside the import call, and the address it later resumes at is taken from
    // ra.
    fx.ctx().gpr[reg_ra] = 0x08810040;
    EXPECT_EQ(fx.call(test::threadman, nid::resume_thread, {static_cast<u32>(w)}), 0u);
    EXPECT_EQ(thread_manager().current_uid, w) << "the resumed thread is more urgent";
    // The worker has never run, so it begins at its entry with the context its start prepared,
    // which the suspension must have kept.
    EXPECT_EQ(fx.ctx().pc, worker_entry);
}

TEST_F(ThreadHandlers, DeadlocksStopWithTheirTexts) {
    const std::pair<u32, const char*> alone[] = {
        {nid::sleep_thread, "PSP scheduler deadlock: every thread is sleeping"},
        {nid::exit_delete_thread, "All PSP threads completed"},
        {nid::exit_thread, "All PSP threads completed"},
    };
    for (const auto& [n, reason] : alone) {
        // One step is enough, because main is the only thread and none of these calls gives
        // control back to it.
        fx.body(KernelFixture::main_entry, {calls(n)});
        fx.run();
        EXPECT_EQ(fx.rt().stop_reason, reason) << std::hex << n;
        if (n != nid::sleep_thread) {
            EXPECT_EQ(fx.ctx().gpr[reg_v0], 0u);
        }
        // The stop reason and main's ended or sleeping state must not carry over into the next
        // case.
        fx.reset();
    }
    // Waiting for a thread that sleeps for ever.
    fx.body(worker_entry, {calls(nid::sleep_thread)});
    // More urgent than main, so it is asleep before main begins to wait. No delay is pending, so
    // nothing can move time on and wake either thread.
    const i32 w = create(worker_entry, 0x10);
    fx.body(KernelFixture::main_entry, {calls(nid::start_thread, {static_cast<u32>(w), 0, 0}),
                                        calls(nid::wait_thread_end, {static_cast<u32>(w)})});
    fx.run();
    // The text follows the call that blocked last: main's wait, naming the thread waited for, and
    // not the worker's earlier sleep.
    EXPECT_EQ(fx.rt().stop_reason, "PSP thread wait deadlock on uid " + std::to_string(w));
    EXPECT_EQ(find_thread(0)->state, ThreadState::Sleeping)
        << "the stopping thread keeps its state";
}

TEST_F(ThreadHandlers, ClockHandlers) {
    // More than 32 bits wide, so the halves can be told apart: the high word is 1 and the low word
    // 0x23456789.
    virtual_time_us = 0x123456789ull;
    EXPECT_EQ(fx.call(test::threadman, nid::system_time_low), 0x23456789u);
    // The wide result comes back in two registers, low word in v0 and high word in v1.
    EXPECT_EQ(fx.call(test::threadman, 0x82BC5777), 0x23456789u);
    EXPECT_EQ(fx.ctx().gpr[reg_v1], 1u);
    const u32 out = fx.guest_buffer(16);
    EXPECT_EQ(fx.call(test::threadman, 0xDB738F35, {out}), 0u);
    EXPECT_EQ(load32(fx.rt(), out), 0x23456789u);
    EXPECT_EQ(load32(fx.rt(), out + 4), 1u);
    // Eight bytes are written, and from here the high word would start at 0x0C000000. A valid
    // first word is not enough for the output to be accepted.
    EXPECT_EQ(fx.call(test::threadman, 0xDB738F35, {0x0BFFFFFC}), error_illegal_address);

    // 1,234,567,890 microseconds are 1234 s and 567890 us; a bad output pointer is skipped.
    const u32 clock = fx.guest_buffer(8);
    const u32 secs = fx.guest_buffer(4);
    const u32 usecs = fx.guest_buffer(4);
    store32(fx.rt(), clock, 1234567890u);
    EXPECT_EQ(fx.call(test::threadman, 0xBA6B92E2, {clock, secs, usecs}), 0u);
    EXPECT_EQ(load32(fx.rt(), secs), 1234u);
    EXPECT_EQ(load32(fx.rt(), usecs), 567890u);
    EXPECT_EQ(fx.call(test::threadman, 0xBA6B92E2, {clock, 0, usecs}), 0u);
    // Only the output pointers are optional; without the input clock there is nothing to convert.
    EXPECT_EQ(fx.call(test::threadman, 0xBA6B92E2, {0, secs, usecs}), error_illegal_address);
    // The wide form takes the value in a0 (low) and a1 (high): 2^32 + 5 us.
    EXPECT_EQ(fx.call(test::threadman, 0xE1619D7C, {5, 1, secs, usecs}), 0u);
    // 2^32 + 5 is 4294967301, which splits into 4294 s and 967301 us. Dropping the high word would
    // give 0 s and 5 us.
    EXPECT_EQ(load32(fx.rt(), secs), 4294u);
    EXPECT_EQ(load32(fx.rt(), usecs), 967301u);

    // Widening 77 to 64 bits must also write the high word, since the clock buffer may hold older
    // data.
    EXPECT_EQ(fx.call(test::threadman, 0x110DEC9A, {77, clock}), 0u);
    EXPECT_EQ(load32(fx.rt(), clock), 77u);
    EXPECT_EQ(load32(fx.rt(), clock + 4), 0u);
    // The same widening returned in registers, so v1 has to be cleared as well.
    EXPECT_EQ(fx.call(test::threadman, 0xC8CD158C, {99}), 99u);
    EXPECT_EQ(fx.ctx().gpr[reg_v1], 0u);
}

TEST_F(ThreadHandlers, ChangeCurrentThreadAttr) {
    // A non-zero first argument is refused, and the sum below shows that the second argument of
    // this call was not applied in a way that stays visible.
    EXPECT_EQ(fx.call(test::threadman, 0xEA748E31, {1, 0}), error_illegal_attr);
    EXPECT_EQ(fx.call(test::threadman, 0xEA748E31, {0, 0x00800000}), 0u);
    EXPECT_EQ(fx.call(test::threadman, 0xEA748E31, {0, 0x1}), 0u);
    // The second call adds its bit to the first one's: 0x00800000 and 0x1 give 0x00800001, so the
    // attribute is not replaced.
    EXPECT_EQ(find_thread(0)->attr, 0x00800001u);
    EXPECT_EQ(fx.call(test::threadman, nid::get_thread_id), 0u);
}

} // namespace
} // namespace marlix
