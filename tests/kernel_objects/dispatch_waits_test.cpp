// Semaphore and event-flag waits of guest threads under the dispatch loop, through the bound
// handlers and import stubs.
#include "hle/kernel/event_flags.h"
#include "hle/kernel/semaphores.h"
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
constexpr u32 create_sema = 0xD6DA4BA1;
constexpr u32 signal_sema = 0x3F53E640;
constexpr u32 wait_sema = 0x4E3A1105;
constexpr u32 create_flag = 0x55C20A00;
constexpr u32 set_flag = 0x1FB15A32;
constexpr u32 wait_flag_cb = 0x328C546A;

// Builds guest threads out of steps: call enters an import stub, note records what the thread sees
// once that import has returned. All threads append to the one log, so its order is the order in
// which they ran.
class DispatchWaits : public ::testing::Test {
  protected:
    Step call(u32 n, std::vector<u32> args) {
        const u32 stub = fx.stub(test::threadman, n);
        // Captures by value because the step runs under fx.run(), long after call has returned.
        // The arguments fill the registers from a0 upwards.
        return [stub, args](Runtime&, AllegrexContext& ctx) {
            import_call(ctx, stub);
            for (std::size_t i = 0; i < args.size(); ++i) ctx.gpr[reg_a0 + i] = args[i];
        };
    }
    Step note(std::function<std::string(Runtime&, AllegrexContext&)> text) {
        return [this, text](Runtime& rt, AllegrexContext& ctx) {
            // The text is made when the step runs, not when the body is built, so it shows
            // registers and memory at that moment. Without next_step the thread would not move on
            // to its following step.
            log.push_back(text(rt, ctx));
            test::next_step(ctx);
        };
    }
    static std::string v0(const char* who, const AllegrexContext& ctx) {
        return std::string(who) + " v0=" + hex32(ctx.gpr[reg_v0]);
    }

    KernelFixture fx;
    std::vector<std::string> log;
};

TEST_F(DispatchWaits, AWorkerWaitsForTheSemaphoreAndThenForBothFlagBits) {
    // Count 0 and maximum 1: the worker's first wait must block, and one signal is enough to
    // release it.
    const u32 sema = fx.call(test::threadman, create_sema, {0, 0, 0, 1});
    const u32 flag = fx.call(test::threadman, create_flag, {0, 0, 0});
    const u32 result = fx.guest_buffer(4);
    // The worker is more urgent than module_start, so each release hands it the processor.
    fx.body(worker_entry, {call(wait_sema, {sema, 1, 0}),
                           note([](Runtime&, AllegrexContext& c) { return v0("worker sema", c); }),
                           call(wait_flag_cb, {flag, 0x3, wait_clear_all, result, 0}),
                           note([result, flag](Runtime& rt, AllegrexContext& c) {
                               // Result and pattern are read separately because the wait stores
                               // the pattern first and then clears it: 0x3 reaches guest memory
                               // while the flag itself is left at 0.
                               return v0("worker flag", c) +
                                      " result=" + hex32(load32(rt, result)) +
                                      " pattern=" + hex32(event_flags().find(flag)->pattern);
                           }),
                           [](Runtime&, AllegrexContext& c) { c.pc = 0; }});
    // The worker has to exist before main's body is built, since the steps there capture its id.
    const u32 worker =
        fx.call(test::threadman, nid::create_thread, {0, worker_entry, 0x10, 0x1000, 0});
    // Setting bit 0x1 first wakes nobody, as the worker is still at the semaphore. The signal lets
    // it go on to the flag, where 0x1 is only half of 0x3, so it blocks again until 0x2 arrives.
    fx.body(KernelFixture::main_entry,
            {call(nid::start_thread, {worker, 0, 0}),
             note([](Runtime&, AllegrexContext& c) { return v0("main started", c); }),
             call(set_flag, {flag, 0x1}),
             note([](Runtime&, AllegrexContext& c) { return v0("main set 1", c); }),
             call(signal_sema, {sema, 1}),
             note([](Runtime&, AllegrexContext& c) { return v0("main signalled", c); }),
             call(set_flag, {flag, 0x2}),
             note([](Runtime&, AllegrexContext& c) { return v0("main set 2", c); }),
             [](Runtime& rt, AllegrexContext&) { stop(rt, "done"); }});
    fx.run();
    EXPECT_EQ(fx.rt().stop_reason, "done");
    // Each release shows the worker's line ahead of main's line for the same call, because main
    // gets the processor back only when the worker blocks or ends. "main set 1" has no worker line
    // before it.
    EXPECT_EQ(log, (std::vector<std::string>{
                       "main started v0=0x00000000",
                       "main set 1 v0=0x00000000",
                       "worker sema v0=0x00000000",
                       "main signalled v0=0x00000000",
                       "worker flag v0=0x00000000 result=0x00000003 pattern=0x00000000",
                       "main set 2 v0=0x00000000",
                   }));
}

} // namespace
} // namespace marlix
