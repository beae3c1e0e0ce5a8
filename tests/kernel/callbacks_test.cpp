// Callback frames on guest threads: GE callbacks queued by a handler, sub-interrupt frames,
// the returns through guest addresses 0 and 4, and thread callbacks.
#include "hle/kernel/callbacks.h"
#include "hle/kernel/thread_manager.h"
#include "runtime/dispatch/dispatch.h"
#include "runtime/imports/hle_bridge.h"
#include "tests/support/kernel_fixture.h"

#include <cstring>
#include <gtest/gtest.h>

namespace marlix {
namespace {

using test::import_call;
using test::KernelFixture;
using test::Step;
namespace nid = test::nid;

// Guest addresses at which the tests place their steps with fx.body. Consecutive steps of one body
// lie four bytes apart, so the entries need room between them.
constexpr u32 cb1 = 0x08840000;
constexpr u32 cb2 = 0x08841000;
constexpr u32 handler_entry = 0x08842000;
constexpr u32 worker_entry = 0x08820000;
constexpr const char* test_module = "TestGe";

// Input for queue_events_handler, which moves the events out; a guest step assigns it just before
// it calls queue_stub.
std::vector<GeCallbackEvent> queued_events;

// What the GE enqueue handler does when it runs a list on the main thread: its result in v0,
// the events queued on the calling thread, delivered after it returns.
void queue_events_handler(Runtime&, AllegrexContext& ctx) {
    // Must be set before the copy below, so that the result is part of the context restored after
    // the callbacks.
    ctx.gpr[reg_v0] = 0x55;
    AllegrexContext resume = ctx;
    // The interrupted code goes on after its import call, at the return address.
    resume.pc = ctx.gpr[reg_ra];
    // The context that comes back is the one to run next: a callback's entry, or the caller's own
    // when no callback may start yet.
    ctx = queue_callbacks_for_current(resume, std::move(queued_events));
}

class Callbacks : public ::testing::Test {
  protected:
    void SetUp() override {
        // Binds the handler under a made-up module, so guest steps reach it through the same
        // import path as real services.
        register_hle(fx.rt(), test_module, 1, queue_events_handler);
        queue_stub = fx.stub(test_module, 1);
    }
    // A step that only logs its label and moves on to the next step of its body.
    Step mark(const std::string& label) {
        return [this, label](Runtime&, AllegrexContext& c) {
            log.push_back(label);
            test::next_step(c);
        };
    }
    // A callback body: records its arguments, scribbles on registers the interrupted code
    // owns, and returns to ra (4).
    Step callback_body(const std::string& label) {
        return [this, label](Runtime&, AllegrexContext& c) {
            log.push_back(label + " " + hex32(c.gpr[reg_a0]) + " " + hex32(c.gpr[reg_a1]) + " " +
                          hex32(c.gpr[reg_a2]));
            // Registers 8 to 25 include s0 to s7, which a MIPS function normally preserves.
            // Overwriting them shows that the values come back from the saved frame and not from a
            // well-behaved callee. sp and ra are left alone, because the return needs ra.
            for (u32 r = 8; r < 26; ++r) c.gpr[r] = 0xDEAD0000 + r;
            c.fpr[3] = -1.0f;
            c.vfpr[77] = 2.0f;
            c.hi = c.lo = 0xBAD;
            test::return_to_caller(c);
        };
    }
    // Fills the live context with a recognisable pattern.
    static void fill(AllegrexContext& c) {
        // Starts at 1 because register 0 is hardwired to zero on MIPS. sp and ra are overwritten
        // too, so a step that goes on from here needs import_call to set a usable ra.
        for (u32 r = 1; r < 32; ++r) c.gpr[r] = 0x1000 + r;
        for (u32 i = 0; i < 32; ++i) c.fpr[i] = static_cast<float>(i) + 0.5f;
        for (u32 i = 0; i < 128; ++i) c.vfpr[i] = static_cast<float>(i) * 0.25f;
        c.hi = 0x12345678;
        c.lo = 0x9ABCDEF0;
        c.fcr31 = 0x00800000;
    }
    KernelFixture fx;
    u32 queue_stub = 0;
    std::vector<std::string> log;
};

TEST_F(Callbacks, TwoGeCallbacksRunUnderOneFrameAndRestoreTheContextExactly) {
    fx.body(cb1, {callback_body("cb1")});
    fx.body(cb2, {callback_body("cb2")});
    AllegrexContext expected{};
    fx.body(KernelFixture::main_entry,
            {[&](Runtime&, AllegrexContext& c) {
                 fill(c);
                 // The middle event has entry address 0 and must be skipped, so the log shows just
                 // cb1 and cb2.
                 queued_events = {{cb1, 0x11, 0x21, 0x31}, {0, 9, 9, 9}, {cb2, 0x12, 0x22, 0x32}};
                 import_call(c, queue_stub);
                 // Taken after import_call, so it includes the new ra. Only pc and v0 should
                 // differ once the handler and both callbacks are done, and they are patched here.
                 expected = c;
                 expected.pc = c.gpr[reg_ra];
                 expected.gpr[reg_v0] = 0x55;
             },
             [&](Runtime& rt, AllegrexContext& c) {
                 // A bytewise comparison of the whole context, so a change to any register shows
                 // up.
                 log.push_back(std::memcmp(&c, &expected, sizeof c) == 0 ? "restored" : "differs");
                 log.push_back("frames=" + std::to_string(open_frame_count(0)));
                 stop(rt, "done");
             }});
    fx.run();
    EXPECT_EQ(log, (std::vector<std::string>{"cb1 0x00000011 0x00000021 0x00000031",
                                             "cb2 0x00000012 0x00000022 0x00000032", "restored",
                                             "frames=0"}));
}

TEST_F(Callbacks, NoGeCallbackStartsWhileASubInterruptFrameIsOpen) {
    fx.body(cb1, {callback_body("ge")});
    // The vblank handler queues a GE event; it must wait until the handler has returned.
    fx.body(handler_entry,
            {[&](Runtime&, AllegrexContext& c) {
                 queued_events = {{cb1, 1, 2, 3}};
                 // A frame is already open at this point, so the event stays queued and control
                 // returns to the handler's second step.
                 import_call(c, queue_stub);
             },
             [&](Runtime&, AllegrexContext& c) {
                 log.push_back("handler frames=" + std::to_string(open_frame_count(0)));
                 // Address 4 closes the sub-interrupt frame. The queued callback then runs before
                 // the main thread resumes, which gives the order of the log.
                 c.pc = 4;
             }});
    fx.body(KernelFixture::main_entry,
            {[&](Runtime&, AllegrexContext& c) {
                 // What the vblank path does: push the waiter's resume context, enter the handler.
                 AllegrexContext resume = c;
                 // The second step of the main body; with the old pc the first step would run
                 // again after the handler.
                 resume.pc = KernelFixture::main_entry + 4;
                 // Has to happen before the handler is entered, because its return to 4 needs a
                 // saved frame to restore.
                 push_saved_frame(0, {SavedContextKind::SubInterrupt, resume, {0, 0, 0, 0}, 0});
                 c.gpr[reg_ra] = 4;
                 c.pc = handler_entry;
             },
             [&](Runtime& rt, AllegrexContext&) {
                 log.push_back("resumed");
                 stop(rt, "done");
             }});
    fx.run();
    EXPECT_EQ(log, (std::vector<std::string>{"handler frames=1",
                                             "ge 0x00000001 0x00000002 0x00000003", "resumed"}));
}

TEST_F(Callbacks, AGeCallbackReachesASwitchedToThreadBeforeItsOwnCode) {
    fx.body(cb1, {callback_body("ge")});
    fx.body(worker_entry, {mark("worker"), [](Runtime&, AllegrexContext& c) { c.pc = 0; }});
    // Priority 0x30 is less urgent than module_start's 0x20, so the worker does not run until the
    // main thread sleeps.
    const i32 w = static_cast<i32>(
        fx.call(test::threadman, nid::create_thread, {0, worker_entry, 0x30, 0x1000, 0}));
    fx.call(test::threadman, nid::start_thread, {static_cast<u32>(w), 0, 0});
    fx.body(KernelFixture::main_entry, {[&](Runtime&, AllegrexContext& c) {
                // Completed by the worker thread, not yet bound to any guest thread.
                pending_ge_interrupts().push_back({cb1, 7, 8, 9});
                import_call(c, fx.stub(test::threadman, nid::sleep_thread));
            }});
    fx.run();
    EXPECT_EQ(log, (std::vector<std::string>{"ge 0x00000007 0x00000008 0x00000009", "worker"}));
    // Nobody wakes the main thread; the run ends with this reason once the worker is done.
    EXPECT_EQ(fx.rt().stop_reason, "All PSP threads completed");
}

TEST_F(Callbacks, ReturnToFourWithoutAFrameStopsTheRun) {
    fx.body(KernelFixture::main_entry, {[](Runtime&, AllegrexContext& c) { c.pc = 4; }});
    fx.run();
    EXPECT_EQ(fx.rt().stop_reason, "PSP interrupt/callback return without a saved thread context");
}

TEST_F(Callbacks, ExitingInsideACallbackDropsItsFramesAndPendingEvents) {
    // Jumping to 0 ends the thread while cb1's frame is still open and cb2's event is still
    // waiting; both must go with it.
    fx.body(cb1, {[](Runtime&, AllegrexContext& c) { c.pc = 0; }});
    fx.body(KernelFixture::main_entry, {[&](Runtime&, AllegrexContext& c) {
                queued_events = {{cb1, 1, 1, 1}, {cb2, 2, 2, 2}};
                import_call(c, queue_stub);
            }});
    fx.run();
    EXPECT_EQ(fx.rt().stop_reason, "All PSP threads completed");
    EXPECT_EQ(open_frame_count(0), 0u);
    EXPECT_EQ(pending_ge_callback_count(0), 0u);
    EXPECT_TRUE(saved_thread_contexts().empty());
}

TEST_F(Callbacks, CreateAndDeleteCallbacks) {
    // The arguments are the name, the entry and a value handed to the callback as its last
    // argument. A null name gives the default "callback", and ids count up from 512.
    const u32 a = fx.call(test::threadman, 0xE81CAF8F, {0, cb1, 0x99});
    const u32 b = fx.call(test::threadman, 0xE81CAF8F, {fx.guest_string("named"), cb2, 0});
    EXPECT_EQ(a, 512u);
    EXPECT_EQ(b, 513u);
    EXPECT_EQ(callback_table().find(a)->name, "callback");
    EXPECT_EQ(callback_table().find(b)->name, "named");
    // The owner is the thread that made the call, here module_start with uid 0.
    EXPECT_EQ(callback_table().find(a)->owner_uid, 0);
    EXPECT_EQ(fx.call(test::threadman, 0xEDBA5844, {a}), 0u);
    // The id is gone after the first delete, so the second reports an error.
    EXPECT_EQ(fx.call(test::threadman, 0xEDBA5844, {a}), 0x800201A1u);
}

TEST_F(Callbacks, CheckCallbackAdvancesTheClockAndEntersANotifiedCallback) {
    virtual_time_us = 1000;
    EXPECT_EQ(fx.call(test::threadman, nid::check_callback), 0u);
    // A check costs 25 us of virtual time even when there is nothing to deliver.
    EXPECT_EQ(virtual_time_us, 1025u);

    const u32 id = fx.call(test::threadman, 0xE81CAF8F, {0, cb1, 0x77});
    KernelCallback& cb = *callback_table().find(id);
    // The notification is written straight into the table. The count, this argument and the 0x77
    // from creation arrive as a0, a1 and a2.
    cb.notify_count = 3;
    cb.notify_arg = 0x44;
    fx.body(cb1, {callback_body("thread-cb")});
    fx.body(KernelFixture::main_entry,
            {[&](Runtime&, AllegrexContext& c) {
                 import_call(c, fx.stub(test::threadman, nid::check_callback));
             },
             [&](Runtime& rt, AllegrexContext& c) {
                 log.push_back("v0=" + std::to_string(c.gpr[reg_v0]));
                 stop(rt, "done");
             }});
    fx.run();
    EXPECT_EQ(log,
              (std::vector<std::string>{"thread-cb 0x00000003 0x00000044 0x00000077", "v0=1"}));
    // Delivery takes the count back to zero, so the same notification is not delivered twice.
    EXPECT_EQ(cb.notify_count, 0u);
}

TEST_F(Callbacks, ANotificationFoundInsideAFrameStaysPending) {
    const u32 id = fx.call(test::threadman, 0xE81CAF8F, {0, cb1, 0});
    callback_table().find(id)->notify_count = 1;
    // An open frame keeps the check from entering the callback; the count must survive so that a
    // later check can still deliver it.
    push_saved_frame(0, {SavedContextKind::SubInterrupt, fx.ctx(), {0, 0, 0, 0}, 0});
    EXPECT_EQ(fx.call(test::threadman, nid::check_callback), 0u);
    EXPECT_EQ(callback_table().find(id)->notify_count, 1u);
    EXPECT_EQ(open_frame_count(0), 1u) << "nothing was entered";
}

} // namespace
} // namespace marlix
