// The reader parks after a virtual-disc read and comes back when the thread that took over
// dispatches the release pc. Native bodies stand in for the game's code at its addresses.
#include "hle/io/dispatch_status.h"
#include "hle/io/io_handoff.h"
#include "hle/io/post_dispatch_observer.h"
#include "hle/kernel/thread_manager.h"
#include "host/display.h"
#include "runtime/dispatch/dispatch.h"
#include "runtime/registry.h"
#include "tests/io/io_fixture.h"

#include <string>
#include <vector>

namespace marlix::test {
namespace {

// The park and release rules work on thread uids, and the recorded events end in them: 1 is the
// reader and 2 the thread that takes over.
constexpr i32 reader_uid = 1;
constexpr i32 streamer_uid = 2;
constexpr u32 reader_entry = 0x08A00000;
constexpr u32 reader_resume = 0x08A00008; // the instruction after the read's import call
// The pc at which the second thread takes over. Together with streamer_release it must stay a pair
// that the hand-off code knows: for a take-over at 0x08955E7C the tests expect release at
// 0x08955EA4.
constexpr u32 streamer_resume = 0x08955E7C;
constexpr u32 streamer_step = 0x08955E80;
constexpr u32 streamer_release = 0x08955EA4;
constexpr u32 streamer_after = 0x08955EA8;

// The bodies are plain functions without a state argument, so they share the event list and the
// range's descriptor through these globals. SetUp refills both for each test.
std::vector<std::string> events;
i32 range_fd = 0;

// The uid is read at the moment of the event, so "read@1" also proves which thread was current.
void note(const std::string& event) {
    events.push_back(event + "@" + std::to_string(thread_manager().current_uid));
}

// The reader: one 16-byte read of the disc range, as an import call returning to ra.
void reader_body(Runtime& rt, AllegrexContext& ctx) {
    note("read");
    ctx.gpr[reg_a0] = static_cast<u32>(range_fd);
    ctx.gpr[reg_a1] = buffer_address;
    ctx.gpr[reg_a2] = 16;
    ctx.gpr[reg_ra] = reader_resume;
    // The read may switch threads before it returns, and the context then belongs to the streamer.
    // Setting pc without the comparison would send the streamer to the reader's return address. A
    // parked reader needs no such step, as it comes back at reader_resume from its saved context.
    const ThreadSnapshot before = take_thread_snapshot();
    sceIoRead(rt, ctx);
    if (same_thread(before)) ctx.pc = ctx.gpr[reg_ra];
}

void reader_resumed(Runtime& rt, AllegrexContext& ctx) {
    // A v0 of 16 here shows that the read's result survived the time the reader was parked.
    note("resumed v0=" + std::to_string(ctx.gpr[reg_v0]));
    stop(rt, "reader done");
}

void streamer_first(Runtime&, AllegrexContext& ctx) {
    note("stream");
    ctx.pc = streamer_step;
}

// Stands between the take-over and the release pc, so a reader released too early would show up in
// the event order.
void streamer_second(Runtime&, AllegrexContext& ctx) {
    note("step");
    ctx.pc = streamer_release;
}

void streamer_at_release(Runtime&, AllegrexContext& ctx) {
    // The observer runs after the dispatched body, so this event is recorded before the reader can
    // be released.
    note("release-pc");
    ctx.pc = streamer_after;
}

// After the release pc the streamer goes to sleep, so the reader runs next if it was released.
void streamer_sleeps(Runtime& rt, AllegrexContext& ctx) {
    note("after");
    // Sleeping is an import call as well, so ra holds the place to resume. No test wakes the
    // streamer again.
    ctx.gpr[reg_ra] = streamer_after;
    sleep_current_thread(rt, ctx);
}

class IoHandoffTest : public IoFixture {
  protected:
    void SetUp() override {
        // The base set-up comes first, because the range opened at the end needs the game root and
        // a fresh I/O state.
        IoFixture::SetUp();
        events.clear();
        reset_thread_manager();
        reset_io_handoff();
        saved_tick_period = tick_period;
        // With the tick period and the guard limit both 0, nothing but a parked read needs the
        // observer. The hook therefore starts out empty, and the tests can check that it is
        // installed and removed. Both values have to be set before the hook is updated.
        tick_period = 0;
        frozen_clock_guard_dispatches = 0;
        update_post_dispatch_hook();
        const std::pair<u32, RecompiledFunction> bodies[] = {
            {reader_entry, reader_body},
            {reader_resume, reader_resumed},
            {streamer_resume, streamer_first},
            {streamer_step, streamer_second},
            {streamer_release, streamer_at_release},
            {streamer_after, streamer_sleeps},
        };
        for (const auto& [pc, body] : bodies) register_function(*rt, pc, body, "test_body");

        // A disc with one file, and a range over it that is not the file itself.
        tree.write("A.BIN", std::string(64, 'a'));
        // Registering the file gives it sector 0x10000 without a directory listing. The range asks
        // for 0x800 bytes and the file has 64, which keeps it from opening as the host file.
        ASSERT_TRUE(register_disc_file(*rt, rt->game_root / "A.BIN"));
        range_fd = static_cast<i32>(open("disc0:/sce_lbn0x10000_size0x800"));
        ASSERT_TRUE(io_state().umd_ranges.contains(range_fd));
    }

    // These values are shared by the whole process, so a test must not leave them changed. The
    // tick period returns to its saved value, while the guard limit is set to a fixed 5,000,000.
    void TearDown() override {
        reset_io_handoff();
        tick_period = saved_tick_period;
        frozen_clock_guard_dispatches = 5'000'000;
        post_dispatch_hook = nullptr;
    }

    // Adds a thread either as the current one or as a ready one. The pc argument takes effect for
    // a ready thread alone, through its start context; for a running thread the test passes the pc
    // to run or sets it in the runtime's context. Any uid other than the reader's gets the name
    // "streamer".
    void add_thread(i32 uid, u32 priority, u32 pc, bool running) {
        KernelThread thread;
        thread.name = uid == reader_uid ? "reader" : "streamer";
        thread.priority = priority;
        thread.state = running ? ThreadState::Running : ThreadState::Created;
        thread_manager().threads[uid] = thread;
        AllegrexContext start{};
        start.pc = pc;
        if (running) {
            set_current_kernel_thread(uid);
        } else {
            make_thread_ready(uid, start);
        }
    }

    u64 saved_tick_period = 0;
};

// Both threads have priority 0x20, so the release makes the reader ready without interrupting the
// streamer. "after@2" comes first, and the reader runs once the streamer sleeps.
TEST_F(IoHandoffTest, TheReaderWaitsForTheReleasePcOfTheThreadThatTookOver) {
    add_thread(reader_uid, 0x20, reader_entry, true);
    add_thread(streamer_uid, 0x20, streamer_resume, false);
    run(*rt, reader_entry, 100);
    const std::vector<std::string> expected = {"read@1",       "stream@2", "step@2",
                                               "release-pc@2", "after@2",  "resumed v0=16@1"};
    EXPECT_EQ(events, expected);
    EXPECT_EQ(rt->stop_reason, "reader done");
    EXPECT_TRUE(deferred_io().empty());
    // Releasing the last parked reader also removes the observer.
    EXPECT_EQ(post_dispatch_hook, nullptr);
}

// A lower number is more urgent, so the reader at 0x10 takes over from the streamer at 0x20 as
// soon as it is released, and "after@2" never happens.
TEST_F(IoHandoffTest, AMoreUrgentReaderPreemptsRightAfterTheReleasePc) {
    add_thread(reader_uid, 0x10, reader_entry, true);
    add_thread(streamer_uid, 0x20, streamer_resume, false);
    run(*rt, reader_entry, 100);
    const std::vector<std::string> expected = {"read@1", "stream@2", "step@2", "release-pc@2",
                                               "resumed v0=16@1"};
    EXPECT_EQ(events, expected);
    // The streamer waits in the ready queue at the pc after its release.
    ASSERT_EQ(thread_manager().ready.size(), 1u);
    EXPECT_EQ(thread_manager().ready[0].uid, streamer_uid);
    // The release body had already moved pc on before the switch, so the streamer will not run its
    // release pc a second time.
    EXPECT_EQ(thread_manager().ready[0].context.pc, streamer_after);
}

// Calls the reader's body and the observer by hand instead of using run, so the state between
// parking and release can be inspected.
TEST_F(IoHandoffTest, ParkedWhileArmedAndReleasedOnlyByTheHandoffThread) {
    add_thread(reader_uid, 0x20, reader_entry, true);
    add_thread(streamer_uid, 0x20, streamer_resume, false);
    rt->context.pc = reader_entry;
    reader_body(*rt, rt->context);
    ASSERT_EQ(thread_manager().current_uid, streamer_uid);
    EXPECT_EQ(find_thread(reader_uid)->state, ThreadState::IoDeferred);
    // The read is complete before the reader parks, and its count waits in the saved context.
    EXPECT_EQ(find_thread(reader_uid)->saved_context.gpr[reg_v0], 16u);
    ASSERT_TRUE(deferred_io().contains(reader_uid));
    // A copy, because the entry is erased on release.
    const IoHandoff armed = deferred_io().at(reader_uid);
    EXPECT_EQ(armed.handoff_uid, streamer_uid);
    EXPECT_EQ(armed.handoff_pc, streamer_resume);
    EXPECT_EQ(armed.release_pc, streamer_release);
    EXPECT_EQ(post_dispatch_hook, post_dispatch_observer);

    // The release pc dispatched by another thread, and another pc by the hand-off thread.
    post_dispatch_observer(*rt, rt->context, streamer_release, 7);
    post_dispatch_observer(*rt, rt->context, streamer_step, streamer_uid);
    EXPECT_EQ(find_thread(reader_uid)->state, ThreadState::IoDeferred);
    // Both dispatches are counted although neither releases the reader. Release needs the right pc
    // and the right thread together.
    EXPECT_EQ(deferred_io().at(reader_uid).observed, 2u);

    post_dispatch_observer(*rt, rt->context, streamer_release, streamer_uid);
    // Release makes the reader ready; it does not run it.
    EXPECT_EQ(find_thread(reader_uid)->state, ThreadState::Ready);
    EXPECT_TRUE(deferred_io().empty());
}

// For this uid the release pc comes from a stream request and not from the take-over pc alone. The
// path is s6 + 0x1B04 = 0x08941B04 to the request, then request + 0x30 to the callback 0x089539CC,
// which gives 0x08956280. The take-over pc is the same one that gives 0x08955EA4 for the ordinary
// reader.
TEST_F(IoHandoffTest, TheStreamingThreadTakesItsReleasePcFromItsStreamRequest) {
    constexpr i32 streaming_uid = 5;
    constexpr u32 s6 = 0x08940000;
    constexpr u32 request = 0x08950000;
    add_thread(streaming_uid, 0x20, reader_entry, true);
    add_thread(streamer_uid, 0x20, streamer_resume, false);
    // Register 22 is s6. It and the two words in memory have to be in place before the read, which
    // looks them up while parking.
    rt->context.gpr[22] = s6;
    store32(*rt, s6 + 0x1B04, request);
    store32(*rt, request + 0x30, 0x089539CC);
    rt->context.pc = reader_entry;
    reader_body(*rt, rt->context);
    ASSERT_TRUE(deferred_io().contains(streaming_uid));
    EXPECT_EQ(deferred_io().at(streaming_uid).handoff_pc, streamer_resume);
    EXPECT_EQ(deferred_io().at(streaming_uid).release_pc, 0x08956280u);
}

// With no other thread ready there is nobody to hand over to. The read returns to its caller as an
// ordinary call, and the body moves pc on to reader_resume.
TEST_F(IoHandoffTest, TheOnlyRunnableReaderIsNotParked) {
    add_thread(reader_uid, 0x20, reader_entry, true);
    rt->context.pc = reader_entry;
    reader_body(*rt, rt->context);
    EXPECT_EQ(thread_manager().current_uid, reader_uid);
    EXPECT_EQ(rt->context.gpr[reg_v0], 16u);
    EXPECT_EQ(rt->context.pc, reader_resume);
    EXPECT_TRUE(deferred_io().empty());
}

// The streamer sleeps before it ever reaches the release pc: the parked reader is released
// instead of the run ending in a deadlock.
void streamer_sleeps_at_once(Runtime& rt, AllegrexContext& ctx) {
    note("sleep");
    ctx.gpr[reg_ra] = streamer_step;
    sleep_current_thread(rt, ctx);
}

TEST_F(IoHandoffTest, AParkedReaderIsReleasedBeforeADeadlockIsDeclared) {
    // Replaces the body that SetUp registered at this pc, so the streamer sleeps on its first
    // dispatch.
    register_function(*rt, streamer_resume, streamer_sleeps_at_once, "test_body");
    add_thread(reader_uid, 0x20, reader_entry, true);
    add_thread(streamer_uid, 0x20, streamer_resume, false);
    run(*rt, reader_entry, 100);
    // No "release-pc@2" appears: the reader comes back because no thread can run, and its result
    // is still intact.
    const std::vector<std::string> expected = {"read@1", "sleep@2", "resumed v0=16@1"};
    EXPECT_EQ(events, expected);
    EXPECT_EQ(rt->stop_reason, "reader done");
    EXPECT_TRUE(deferred_io().empty());
}

// Ending the thread has to drop its entry too, or a later dispatch of the release pc would act on
// a thread that has exited. With no entry left, the observer goes as well.
TEST_F(IoHandoffTest, AnExitingReaderDropsItsEntry) {
    add_thread(reader_uid, 0x20, reader_entry, true);
    add_thread(streamer_uid, 0x20, streamer_resume, false);
    rt->context.pc = reader_entry;
    reader_body(*rt, rt->context);
    ASSERT_FALSE(deferred_io().empty());
    run_thread_cleanups(reader_uid);
    EXPECT_TRUE(deferred_io().empty());
    EXPECT_EQ(post_dispatch_hook, nullptr);
}

TEST(IoHandoffReleasePc, StreamObjectsGiveTheReleasePcOfTheirCallback) {
    auto rt = std::make_unique<Runtime>();
    constexpr u32 object = 0x08900000;
    // Two callback addresses have a release pc. Any other row gives 0, which means no hand-off:
    // 0x08953994 is just four bytes past a known callback and still does not count.
    const struct {
        u32 object;
        u32 callback;
        u32 release_pc;
    } cases[] = {
        {object, 0x08953990, 0x08955EA4},
        {object, 0x089539CC, 0x08956280},
        {object, 0x08953994, 0},
        {0, 0x08953990, 0},
        {0x0BFFFFF0, 0, 0}, // the object's 0x34 bytes leave RAM
    };
    for (const auto& c : cases) {
        // The null object and the one at the end of RAM have no room for a callback, so the word
        // is written just where the whole object is valid. For 0x0BFFFFF0 the end would be
        // 0x0C000024.
        if (valid_range(*rt, c.object, 0x34)) store32(*rt, c.object + 0x30, c.callback);
        EXPECT_EQ(io_handoff_release_pc(*rt, c.object), c.release_pc) << std::hex << c.callback;
    }
    // Puts back the callback that gave 0x08955EA4 above, so the 0 below can come from nothing but
    // the pointer stored next.
    store32(*rt, object + 0x30, 0x08953990);
    store32(*rt, 0x08E91474, object); // the game's own stream object is never handed off
    EXPECT_EQ(io_handoff_release_pc(*rt, object), 0u);
}

// Dispatches itself again without end, like a guest loop waiting for a clock that does not
// advance.
void spin(Runtime&, AllegrexContext& ctx) {
    ctx.pc = 0x08A02000;
}

class FrozenClockGuard : public IoHandoffTest {};

TEST_F(FrozenClockGuard, StopsAfterTheGivenDispatchesWithinOneVblank) {
    register_function(*rt, 0x08A02000, spin, "spin");
    add_thread(reader_uid, 0x20, 0x08A02000, true);
    // The guard's message is about delayed threads, so one has to exist. It sleeps until 1000 and
    // appears in the report as 2:sleeper@1000.
    thread_manager().threads[streamer_uid].state = ThreadState::Delayed;
    thread_manager().threads[streamer_uid].name = "sleeper";
    thread_manager().threads[streamer_uid].delay_until = 1000;
    // The limit has to be set before the hook is updated, since a nonzero limit is what calls for
    // the observer here.
    frozen_clock_guard_dispatches = 5;
    reset_frozen_clock_guard();
    // Starting from the current vblank keeps the first dispatch from being taken for a new one,
    // which would reset the count.
    frozen_guard_vblank = vblank_count;
    update_post_dispatch_hook();
    ASSERT_EQ(post_dispatch_hook, post_dispatch_observer);

    // A vblank in between restarts the count.
    for (int i = 0; i < 4; ++i) post_dispatch_observer(*rt, rt->context, 0x08A02000, reader_uid);
    ++vblank_count;
    post_dispatch_observer(*rt, rt->context, 0x08A02000, reader_uid);
    // Four dispatches were counted, one short of the limit. The fifth sees a new vblank and sets
    // the count to 0 instead of stopping the run, so run needs five more to trip the guard.
    EXPECT_EQ(frozen_guard_count, 0u);
    EXPECT_FALSE(rt->stopped);

    testing::internal::CaptureStderr();
    run(*rt, 0x08A02000, 100);
    const std::string err = testing::internal::GetCapturedStderr();
    // Searching backwards from position 0 makes this a prefix check, so the stop reason may carry
    // further details after the sentence.
    EXPECT_EQ(rt->stop_reason.rfind("Execution-driven PSP clock is disabled while delayed "
                                    "threads are pending.",
                                    0),
              0u);
    EXPECT_EQ(frozen_guard_count, 5u);
    EXPECT_NE(err.find("[frozen-clock-guard] vblank=" + std::to_string(vblank_count) +
                       " dispatches=5 pc=0x08A02000 current_uid=1 delayed=2:sleeper@1000"),
              std::string::npos)
        << err;
}

TEST(DispatchStatus, TextGivesVblankMillionsOfDispatchesAndPc) {
    const u64 saved = vblank_count;
    vblank_count = 1200;
    // The count is cut down to whole millions and not rounded: 48,999,999 shows as 48M.
    EXPECT_EQ(format_stall_trace(48'999'999, 0x08804000),
              "vblank 1200 | dispatch 48M | pc 0x08804000");
    vblank_count = saved;
}

} // namespace
} // namespace marlix::test
