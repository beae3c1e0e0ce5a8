// Import stubs between translated code and the handlers registered with register_hle: the
// return to the caller, a redirect, a guest thread switch, a stop and a missing handler.
#include "runtime/dispatch/dispatch.h"
#include "runtime/imports/hle_bridge.h"
#include "runtime/registry.h"
#include "tests/recompiler/runner/guest_runner.h"

#include <gtest/gtest.h>

namespace marlix {
namespace imports {
void register_generated_code(Runtime&);
}
} // namespace marlix

namespace marlix::test {
namespace {

class ImportStubs : public ::testing::Test {
  protected:
    ImportStubs() : runner(GUEST_imports_ELF, imports::register_generated_code) {
        register_hle(rt(), "TestModule", 0x0A01, [](Runtime&, AllegrexContext& c) {
            c.gpr[reg_v0] = c.gpr[reg_a0] + c.gpr[reg_a1];
        });
        register_hle(rt(), "TestModule", 0x0A02,
                     [](Runtime&, AllegrexContext& c) { c.pc = c.gpr[reg_a0]; });
        register_hle(rt(), "OtherModule", 0x0B01,
                     [](Runtime& r, AllegrexContext&) { stop(r, "handler stopped"); });
    }
    ~ImportStubs() override { set_current_thread(-1, ""); }

    Runtime& rt() { return runner.runtime(); }
    u32 mark(u32 i) { return runner.words(runner.symbol("marks") + 4 * i, 1)[0]; }
    u32 stub(const char* name) { return runner.symbol(name); }

    GuestRunner runner;
};

TEST_F(ImportStubs, AreRegisteredByModuleAndNid) {
    EXPECT_EQ(find_function_record(rt(), stub("test_add"))->name, "TestModule::0x00000A01");
    EXPECT_EQ(find_function_record(rt(), stub("test_missing"))->name, "OtherModule::0x0000DEAD");
}

TEST_F(ImportStubs, ReturnToTheCaller) {
    runner.call(runner.symbol("call_add"), 20, 3);
    EXPECT_EQ(rt().stop_reason, "All PSP threads completed");
    EXPECT_EQ(runner.context().gpr[reg_v0], 46u);
}

TEST_F(ImportStubs, FollowARedirectOfTheHandler) {
    runner.call(runner.symbol("call_redirect"));
    EXPECT_EQ(mark(1), 0x2222u);
    EXPECT_EQ(runner.context().gpr[reg_v0], 0x2223u);
}

TEST_F(ImportStubs, LeaveThePcAloneAfterALaterGenerationOfTheSameThread) {
    // The handler makes a later generation of the same thread uid current and leaves pc at the
    // stub, as a scheduler resuming a parked thread there would; the stub must not return it to
    // the caller's ra. The second call no longer switches and returns normally.
    static int calls;
    calls = 0;
    register_hle(rt(), "TestModule", 0x0A03, [](Runtime&, AllegrexContext& c) {
        if (calls++ == 0) ++thread_switch_generation;
        c.gpr[reg_v0] = 9;
    });
    runner.call(runner.symbol("call_switch"));
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(mark(3), 0x4444u);
}

TEST_F(ImportStubs, DoNotRunTheCallersContinuationOnAnotherThread) {
    const u32 other = runner.symbol("other_thread");
    register_hle(rt(), "TestModule", 0x0A03, [other](Runtime&, AllegrexContext& c) {
        set_current_thread(current_thread_uid + 1, "other");
        c.gpr[reg_ra] = 0;
        c.pc = other;
    });
    runner.call(runner.symbol("call_switch"));
    EXPECT_EQ(mark(2), 0x3333u);
    EXPECT_EQ(mark(3), 0u);
}

TEST_F(ImportStubs, StopInsideTheHandlerEndsTheRunAtTheStub) {
    runner.call(runner.symbol("call_stop"));
    EXPECT_EQ(rt().stop_reason, "handler stopped");
    EXPECT_EQ(runner.context().pc, stub("test_stop"));
    EXPECT_EQ(mark(3), 0u);
}

TEST_F(ImportStubs, MissingHandlerStopsWithTheImportName) {
    runner.call(runner.symbol("call_missing"));
    EXPECT_EQ(rt().stop_reason, "Missing HLE import OtherModule::0x0000DEAD");
    EXPECT_EQ(runner.context().pc, stub("test_missing"));
    EXPECT_EQ(mark(3), 0u);
}

} // namespace
} // namespace marlix::test
