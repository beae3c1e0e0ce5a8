/*
 * Drives the display's vblank wait on a virtual clock and checks when the waiter resumes, what
 * runs on the way and when a run ends. Where a thread really waits, its body is a list of steps:
 * one step ends with the import call and the next runs once the wait is over, so captured
 * variables and the log show what happened in between. Other tests call the wait directly. The
 * clock, the vblank count and the GE state are globals that the steps set before waiting.
 */
#include "diag/census.h"
#include "ge/ge_backend.h"
#include "gpu/vulkan_ge.h"
#include "hle/display/frame_path.h"
#include "hle/kernel/callbacks.h"
#include "hle/kernel/sub_interrupts.h"
#include "host/display.h"
#include "runtime/dispatch/dispatch.h"
#include "tests/support/kernel_fixture.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

namespace marlix {
namespace {

using test::import_call;
using test::KernelFixture;

// Read once by the frame path: no host pacing in these tests, and a diagnostic stop far away.
struct FrameEnv {
    FrameEnv() { env.set("MARLIX_FRAME_LIMIT", "0").set("MARLIX_STOP_VBLANK", "1000"); }
    test::ScopedEnv env;
} frame_env;

constexpr const char* display = "sceDisplay";
constexpr u32 wait_vblank_start = 0x984C27E7;
constexpr u32 handler_entry = 0x08820000;
// Virtual microseconds from one vblank to the next; boundaries lie at its multiples.
constexpr u32 period = 16683;

class VblankWait : public ::testing::Test {
  protected:
    u32 wait_stub() { return fx.stub(display, wait_vblank_start); }
    KernelFixture fx;
    std::vector<std::string> log;
};

TEST_F(VblankWait, TheWaiterResumesAtTheNextBoundaryWithV0Zero) {
    const struct {
        // Starts at 50,050 and at exactly 50,049 both resume at 66,732: a wait that begins on a
        // boundary takes the following one. A start at 5 resumes at 16,683.
        u64 start;
        u64 resume;
    } cases[] = {{period * 3 + 1, period * 4}, {period * 3, period * 4}, {5, period}};
    for (const auto& c : cases) {
        fx.reset();
        u64 resumed_at = 0;
        // Starts at 1 so that the check for 0 fails if the second step never runs.
        u32 v0 = 1;
        fx.body(KernelFixture::main_entry, {[&](Runtime&, AllegrexContext& ctx) {
                                                virtual_time_us = c.start;
                                                import_call(ctx, wait_stub());
                                            },
                                            [&](Runtime& rt, AllegrexContext& ctx) {
                                                resumed_at = virtual_time_us;
                                                v0 = ctx.gpr[reg_v0];
                                                stop(rt, "done");
                                            }});
        fx.run();
        EXPECT_EQ(resumed_at, c.resume) << c.start;
        EXPECT_EQ(v0, 0u);
        EXPECT_EQ(vblank_count, 1u);
    }
}

TEST_F(VblankWait, AnEnabledHandlerRunsWithItsArgumentAndReturnsThroughAddressFour) {
    // The handler returns by jumping to ra. The time is logged modulo the period, so t=0 means it
    // ran exactly on a boundary.
    fx.body(handler_entry, {[&](Runtime&, AllegrexContext& c) {
                log.push_back("handler a0=" + std::to_string(c.gpr[reg_a0]) + " a1=" +
                              hex32(c.gpr[reg_a1]) + " ra=" + std::to_string(c.gpr[reg_ra]) +
                              " frames=" + std::to_string(open_frame_count(0)) +
                              " t=" + std::to_string(virtual_time_us % period));
                c.pc = c.gpr[reg_ra];
            }});
    // Registers the handler for interrupt 30, slot 15, without enabling it, so the first wait must
    // pass without a handler line in the log.
    fx.call("InterruptManager", 0xCA04A2B9, {30, 15, handler_entry, 0xABCD});
    ASSERT_EQ(vblank_sub_interrupt()->triggered, false);
    fx.body(KernelFixture::main_entry,
            {[&](Runtime&, AllegrexContext& ctx) {
                 virtual_time_us = 100;
                 import_call(ctx, wait_stub());
             },
             [&](Runtime&, AllegrexContext& ctx) {
                 log.push_back("resumed v0=" + std::to_string(ctx.gpr[reg_v0]) +
                               " frames=" + std::to_string(open_frame_count(0)));
                 // Enabled now: the next wait enters the handler.
                 fx.call("InterruptManager", 0xFB8E22EC, {30, 15});
                 import_call(ctx, wait_stub());
             },
             [&](Runtime& rt, AllegrexContext& ctx) {
                 log.push_back("resumed v0=" + std::to_string(ctx.gpr[reg_v0]) +
                               " frames=" + std::to_string(open_frame_count(0)));
                 stop(rt, "done");
             }});
    fx.run();
    // The slot number arrives in a0 and the registered argument in a1. One frame is open inside
    // the handler and none once the thread resumes.
    EXPECT_EQ(log, (std::vector<std::string>{
                       "resumed v0=0 frames=0",
                       "handler a0=15 a1=0x0000ABCD ra=4 frames=1 t=0",
                       "resumed v0=0 frames=0",
                   }));
    EXPECT_TRUE(vblank_sub_interrupt()->triggered);
}

TEST_F(VblankWait, NoCurrentThreadIsAnErrorWithoutAWait) {
    // No thread with this uid is created here, so the call has nothing to put to sleep and must
    // return its error at once.
    thread_manager().current_uid = 77;
    EXPECT_EQ(fx.call(display, wait_vblank_start), vblank_error_no_thread);
    EXPECT_FALSE(fx.rt().stopped);
}

TEST_F(VblankWait, TheDiagnosticStopEndsTheRunAtItsVblank) {
    fx.body(KernelFixture::main_entry,
            {[&](Runtime&, AllegrexContext& ctx) {
                 // The first wait reaches vblank 999 and resumes; the second reaches 1000, the
                 // stop set in the environment, so the third step must not run.
                 vblank_count = 998;
                 import_call(ctx, wait_stub());
             },
             [&](Runtime&, AllegrexContext& ctx) {
                 log.push_back("999");
                 import_call(ctx, wait_stub());
             },
             [&](Runtime&, AllegrexContext&) { log.push_back("late"); }});
    fx.run();
    EXPECT_EQ(log, std::vector<std::string>{"999"});
    EXPECT_EQ(fx.rt().stop_reason, "VBlank diagnostic stop at 1000");
    EXPECT_EQ(fx.ctx().gpr[reg_v0], 0u);
}

TEST(StopVblank, WholeNumbersOnly) {
    // The prefix picks the base, so "020" is octal 16. Trailing letters, a sign, a leading space,
    // empty text and null all give 0.
    const struct {
        const char* text;
        u64 value;
    } cases[] = {{"0x10", 16}, {"16", 16},   {"020", 16}, {"16x", 0},
                 {"", 0},      {nullptr, 0}, {"-1", 0},   {" 5", 0}};
    for (const auto& c : cases) EXPECT_EQ(parse_stop_vblank(c.text), c.value) << c.text;
}

// Produces a GPU frame on the vblanks it is told, with a readback ready.
class FrameBackend : public GeBackend {
  public:
    bool active() override { return true; }
    bool end_frame(u64 vblank) override { return vblank == gpu_vblank; }
    u64 gpu_vblank = 0;
};

TEST_F(VblankWait, AGpuFrameIsHeldForFourVblanksBeforeTheSoftwareFrame) {
    FrameBackend backend;
    set_ge_backend(&backend);
    VulkanGeState& g = vulkan_ge_state();
    g.readback_pixels.assign(4, 0xFF);
    g.readback_ready = true;
    backend.gpu_vblank = 2;
    std::vector<u64> software;
    for (int i = 0; i < 8; ++i) {
        fx.call(display, wait_vblank_start);
        software.push_back(software_present_count);
    }
    // The backend is a local object, so the global pointer must be cleared before it goes out of
    // scope.
    set_ge_backend(nullptr);
    g = VulkanGeState{};
    // Sampled after the first vblank, so frames presented earlier do not matter. Index 6 is vblank
    // 7, the first to add a software frame.
    const u64 s0 = software[0];
    // vblank 1 software; 2 GPU; 3..6 held readback; 7 onwards software again.
    EXPECT_EQ(software, (std::vector<u64>{s0, s0, s0, s0, s0, s0, s0 + 1, s0 + 2}));
    EXPECT_FALSE(gpu_frame_held);
}

} // namespace
} // namespace marlix
