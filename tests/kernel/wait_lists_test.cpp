// A thread readied out of an object wait by something other than the object (a wakeup) must
// leave that object's wait list: a later signal must not ready it a second time with the old
// resume context.
#include "hle/kernel/event_flags.h"
#include "hle/kernel/semaphores.h"
#include "hle/kernel/thread_manager.h"
#include "runtime/dispatch/dispatch.h"
#include "runtime/imports/hle_bridge.h"
#include "tests/support/kernel_fixture.h"

#include <functional>
#include <gtest/gtest.h>

namespace marlix {
namespace {

using test::import_call;
using test::KernelFixture;
using test::Step;
namespace nid = test::nid;

constexpr u32 waiter_entry = 0x08820000;
// Only passed to create_thread: the target is never started and gets no body, because its case
// needs nothing but an id to wait on and later terminate.
constexpr u32 target_entry = 0x08830000;

// One kind of object wait, described as data so that the same waiter and main thread can run
// against each. The argument builders take the id because it exists only once create has run.
struct WaitCase {
    const char* list;
    // Creates the object; the id the wait and the release use.
    std::function<u32(KernelFixture&)> create;
    // NID and arguments of the wait and of the release, given the id.
    u32 wait_nid;
    std::function<std::vector<u32>(u32)> wait_args;
    u32 release_nid;
    std::function<std::vector<u32>(u32)> release_args;
};

void bind_object_handlers(Runtime& rt) {
    const std::pair<u32, void (*)(Runtime&, AllegrexContext&)> handlers[] = {
        {0xD6DA4BA1, sceKernelCreateSema},    {0x4E3A1105, sceKernelWaitSema},
        {0x3F53E640, sceKernelSignalSema},    {0x55C20A00, sceKernelCreateEventFlag},
        {0x402FCF22, sceKernelWaitEventFlag}, {0x1FB15A32, sceKernelSetEventFlag},
    };
    // Binding comes before the fixture's calls to these NIDs, so that the creating calls and the
    // import stubs reach the real handlers.
    for (const auto& [n, h] : handlers) register_hle(rt, test::threadman, n, h);
}

TEST(WaitLists, AWakeupTakesTheThreadOffEveryWaitList) {
    const WaitCase cases[] = {
        {"semaphore",
         [](KernelFixture& fx) {
             // The initial count is 0 and the maximum 5, so a wait for one unit has to block, and
             // the later signal of 1 would satisfy it if the waiter were still listed.
             return fx.call(test::threadman, 0xD6DA4BA1, {0, 0, 0, 5, 0});
         },
         0x4E3A1105,
         [](u32 id) {
             return std::vector<u32>{id, 1, 0};
         },
         0x3F53E640,
         [](u32 id) {
             return std::vector<u32>{id, 1};
         }},
        {"event flag",
         [](KernelFixture& fx) {
             // The flag starts with no bits set, so waiting for bit 1 blocks until the release
             // sets that bit.
             return fx.call(test::threadman, 0x55C20A00, {0, 0, 0, 0});
         },
         0x402FCF22,
         [](u32 id) {
             return std::vector<u32>{id, 1, 0, 0, 0};
         },
         0x1FB15A32,
         [](u32 id) {
             return std::vector<u32>{id, 1};
         }},
        {"thread end",
         [](KernelFixture& fx) {
             return fx.call(test::threadman, nid::create_thread,
                            {0, target_entry, 0x30, 0x1000, 0});
         },
         nid::wait_thread_end, [](u32 id) { return std::vector<u32>{id}; },
         nid::terminate_delete_thread, [](u32 id) { return std::vector<u32>{id}; }},
    };
    for (const WaitCase& c : cases) {
        // A new fixture for each case keeps threads, objects and the stop reason of one case out
        // of the next.
        KernelFixture fx;
        bind_object_handlers(fx.rt());
        std::vector<std::string> log;
        const u32 id = c.create(fx);
        const auto call = [&fx](u32 n, std::vector<u32> args) -> Step {
            const u32 stub = fx.stub(test::threadman, n);
            // The stub and arguments are captured by value, since the step runs later, inside
            // fx.run(), when the parameters of this lambda are gone.
            return [stub, args](Runtime&, AllegrexContext& ctx) {
                import_call(ctx, stub);
                for (std::size_t i = 0; i < args.size(); ++i) ctx.gpr[reg_a0 + i] = args[i];
            };
        };
        // The waiter: waits on the object, is woken early, then sleeps for good.
        fx.body(waiter_entry, {call(c.wait_nid, c.wait_args(id)),
                               [&log](Runtime&, AllegrexContext& ctx) {
                                   // v0 must be 0 here: the wait ends through the wakeup, before
                                   // the object has been released.
                                   log.push_back("resumed v0=" + std::to_string(ctx.gpr[reg_v0]));
                                   test::next_step(ctx);
                               },
                               call(nid::sleep_thread, {}),
                               [&log](Runtime&, AllegrexContext& ctx) {
                                   // Reached only if the sleep returns. Main wakes the thread just
                                   // once, and that wakeup ended the object wait, so this line
                                   // would mean the release readied it again.
                                   log.push_back("woken twice");
                                   ctx.pc = 0;
                               }});
        // Priority 0x10 is more urgent than main's, so starting the waiter lets it block on the
        // object before main goes on to the wakeup.
        const u32 waiter =
            fx.call(test::threadman, nid::create_thread, {0, waiter_entry, 0x10, 0x1000, 0});
        // The order is the point of the test: start, wake early, then release the object. The
        // delay afterwards gives up the processor, so a waiter readied by mistake would run and
        // log before the stop.
        fx.body(KernelFixture::main_entry,
                {call(nid::start_thread, {waiter, 0, 0}), call(nid::wakeup_thread, {waiter}),
                 call(c.release_nid, c.release_args(id)), call(nid::delay_thread, {100}),
                 [](Runtime& rt, AllegrexContext&) { stop(rt, "done"); }});
        fx.run();
        // A second entry, or the first one repeated, means that a stale wait list entry resumed
        // the thread.
        EXPECT_EQ(log, (std::vector<std::string>{"resumed v0=0"})) << c.list;
        const KernelThread* t = find_thread(static_cast<i32>(waiter));
        ASSERT_NE(t, nullptr) << c.list;
        // The log alone would not show a thread that was readied but had not yet run, so the state
        // is checked as well.
        EXPECT_EQ(t->state, ThreadState::Sleeping) << c.list;
        EXPECT_EQ(fx.rt().stop_reason, "done") << c.list;
    }
}

} // namespace
} // namespace marlix
