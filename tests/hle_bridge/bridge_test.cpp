/*
 * Runs call_hle and call_hle_direct on a Runtime and checks which handler is reached, what lands
 * in import_cache, where pc ends up and when post_hle_hook fires. The fixture puts pc at a stub
 * and ra at its caller, and the tests register handlers and then call through the bridge. The hook
 * appends the pc it sees to hook_pcs, which shows both that it ran and that pc was already settled
 * by then. The hook pointer, the current thread and hook_pcs live outside the fixture, so SetUp
 * has to put them back for each test.
 */
#include "runtime/dispatch/dispatch.h"
#include "runtime/imports/hle_bridge.h"
#include "tests/support/scoped_env.h"

#include <functional>
#include <gtest/gtest.h>
#include <vector>

namespace marlix {
namespace {

constexpr u32 stub_pc = 0x08A00010;
constexpr u32 caller_ra = 0x08804120;

std::vector<u32> hook_pcs;
void recording_hook(Runtime&, AllegrexContext& ctx) {
    hook_pcs.push_back(ctx.pc);
}

class Bridge : public ::testing::Test {
  protected:
    void SetUp() override {
        hook_pcs.clear();
        post_hle_hook = recording_hook;
        // Uid 0 is the starting thread that the switch cases in ReturnRule compare against; one of
        // them leaves it and comes back to it.
        set_current_thread(0, "module_start");
        ctx().pc = stub_pc;
        ctx().gpr[reg_ra] = caller_ra;
    }
    void TearDown() override { post_hle_hook = nullptr; }

    AllegrexContext& ctx() { return rt->context; }
    void call(u32 stub, const char* module, u32 nid) { call_hle(*rt, stub, module, nid, ctx()); }

    test::ScopedEnv test_env;
    // Held by pointer so that a test can build a new Runtime after changing the environment.
    std::unique_ptr<Runtime> rt = std::make_unique<Runtime>();
};

TEST_F(Bridge, FirstCallCachesTheSlotAndLaterCallsUseIt) {
    int calls = 0;
    register_hle(*rt, "sceCtrl", 0x3A622550, [&](Runtime&, AllegrexContext&) { ++calls; });
    call(7, "sceCtrl", 0x3A622550);
    // Compares addresses: the slot points at the map's own entry and is not a copy of the handler.
    ASSERT_EQ(rt->import_cache[7], &rt->hle_modules["sceCtrl"][0x3A622550]);
    // The cache is keyed by stub index alone, so a hit never looks at the names.
    call(7, "notAModule", 1);
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(rt->stopped);
    EXPECT_EQ(rt->import_cache.size(), 256u);
}

TEST_F(Bridge, StubIndexBeyondTheCacheGrowsItToFit) {
    register_hle(*rt, "sceCtrl", 1, [](Runtime&, AllegrexContext&) {});
    call(300, "sceCtrl", 1);
    // Growth is to the index plus one, so stub 300 gives 301 slots.
    ASSERT_EQ(rt->import_cache.size(), 301u);
    EXPECT_NE(rt->import_cache[300], nullptr);
    // Slot 256 is the first one added. It stays null, which marks it as not resolved yet.
    EXPECT_EQ(rt->import_cache[256], nullptr);
}

TEST_F(Bridge, MissingImportStopsWithItsNameAndIsNotCached) {
    register_hle(*rt, "IoFileMgrForUser", 0x109F50BC, [](Runtime&, AllegrexContext&) {});
    // The first row has a registered module but an unregistered nid, and its function name is
    // known. The others use a module with no handlers, and their nid is printed as eight hex
    // digits, so 0xABC becomes 0x00000ABC.
    const struct {
        const char* module;
        u32 nid;
        const char* reason;
    } cases[] = {
        {"IoFileMgrForUser", 0x42EC03AC, "Missing HLE import IoFileMgrForUser::sceIoWrite"},
        {"sceNet", 0x39AF39A6, "Missing HLE import sceNet::0x39AF39A6"},
        {"sceNet", 0x00000ABC, "Missing HLE import sceNet::0x00000ABC"},
    };
    for (const auto& c : cases) {
        // The rows share one Runtime, so the stop left by the row before has to be cleared by
        // hand.
        rt->stopped = false;
        call(5, c.module, c.nid);
        EXPECT_TRUE(rt->stopped);
        EXPECT_EQ(rt->stop_reason, c.reason);
        EXPECT_EQ(rt->import_cache[5], nullptr);
        EXPECT_EQ(ctx().pc, stub_pc);
    }
    EXPECT_TRUE(hook_pcs.empty());

    // A module name from the executable is quoted only in part.
    rt->stopped = false;
    // 5000 characters is over the 256 that are quoted, so the reason holds the first 256 and then
    // the full length.
    const std::string long_module(5000, 'm');
    call_hle(*rt, 5, long_module, 1, ctx());
    EXPECT_EQ(rt->stop_reason,
              "Missing HLE import " + std::string(256, 'm') + "... (5000 bytes)::0x00000001");

    // Registered later, the same stub now resolves.
    rt->stopped = false;
    int calls = 0;
    register_hle(*rt, "sceNet", 0x39AF39A6, [&](Runtime&, AllegrexContext&) { ++calls; });
    // Stub 5 has failed four times by now. This works only because a failed lookup leaves the slot
    // null and is tried again on the next call.
    call(5, "sceNet", 0x39AF39A6);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(rt->stopped);
}

TEST_F(Bridge, ReturnRule) {
    struct Case {
        const char* what;
        std::function<void(Runtime&, AllegrexContext&)> handler;
        u32 expected_pc;
        std::vector<u32> expected_hook_pcs;
    };
    // Each handler ends in a different way, and the row gives the pc expected afterwards and the
    // pcs the hook should have seen. An empty list means the hook must not run.
    const Case cases[] = {
        {"plain return goes to the ra before the call, even if the handler wrote ra",
         [](Runtime&, AllegrexContext& c) { c.gpr[reg_ra] = 0x1234; },
         caller_ra,
         {caller_ra}},
        {"a handler that sets pc keeps it",
         [](Runtime&, AllegrexContext& c) { c.pc = 0x08900000; },
         0x08900000,
         {0x08900000}},
        {"a thread switch leaves the other thread's pc",
         [](Runtime&, AllegrexContext& c) { set_current_thread(3, "other"), c.pc = stub_pc; },
         stub_pc,
         {stub_pc}},
        {"a switch back to the same uid still counts as a switch",
         [](Runtime&, AllegrexContext&) { set_current_thread(9, "x"), set_current_thread(0, "m"); },
         stub_pc,
         {stub_pc}},
        {"a stop ends everything",
         [](Runtime& r, AllegrexContext&) { stop(r, "handler stop"); },
         stub_pc,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Run again for each row because a handler may have changed pc, ra or the current thread,
        // and hook_pcs still holds the last row's entry.
        SetUp();
        // SetUp does not touch this flag, so clearing it here keeps the rows independent of their
        // order.
        rt->stopped = false;
        register_hle(*rt, "ThreadManForUser", 0x293B45B8, c.handler);
        call(1, "ThreadManForUser", 0x293B45B8);
        EXPECT_EQ(ctx().pc, c.expected_pc);
        EXPECT_EQ(hook_pcs, c.expected_hook_pcs);
    }
}

TEST_F(Bridge, WithoutAHookThePcIsLeftForTheStub) {
    // The same plain return moves pc to ra when a hook is set, as ReturnRule shows; here pc must
    // not move.
    post_hle_hook = nullptr;
    register_hle(*rt, "sceCtrl", 1, [](Runtime&, AllegrexContext&) {});
    call(1, "sceCtrl", 1);
    EXPECT_EQ(ctx().pc, stub_pc);
}

TEST_F(Bridge, ReplacedHandlerIsReachedThroughTheCachedSlot) {
    std::vector<int> seen;
    register_hle(*rt, "sceCtrl", 1, [&](Runtime&, AllegrexContext&) { seen.push_back(1); });
    call(2, "sceCtrl", 1);
    // Registering an existing key has to assign into the same map entry. Stub 2 already points
    // there, so a new entry elsewhere would leave it calling the old handler.
    register_hle(*rt, "sceCtrl", 1, [&](Runtime&, AllegrexContext&) { seen.push_back(2); });
    call(2, "sceCtrl", 1);
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
}

// A handler that fills the tables (forcing rehashes of both maps) and grows the cache from
// inside a call must not disturb the call it runs in.
TEST_F(Bridge, HandlerMayGrowTheTablesAndReenterTheBridge) {
    int inner = 0;
    register_hle(*rt, "sceCtrl", 1, [&](Runtime& r, AllegrexContext& c) {
        for (u32 i = 0; i < 2000; ++i) {
            register_hle(r, "module" + std::to_string(i), i, [](Runtime&, AllegrexContext&) {});
            register_hle(r, "sceCtrl", 100 + i, [&](Runtime&, AllegrexContext&) { ++inner; });
        }
        // Nid 150 was registered by the loop at i = 50. Stub 5000 makes the cache grow to 5001
        // slots while the outer call for stub 1 is still running.
        call_hle(r, 5000, "sceCtrl", 150, c);
        // The nested call is a plain return and moves pc to ra, so this puts back the pc that the
        // first outer call started with.
        c.pc = stub_pc;
    });
    call(1, "sceCtrl", 1);
    EXPECT_EQ(inner, 1);
    EXPECT_EQ(rt->import_cache.size(), 5001u);
    // Registers the same keys over their existing entries and finds stub 5000 already cached.
    call(1, "sceCtrl", 1);
    EXPECT_EQ(inner, 2);
}

TEST_F(Bridge, ForwardingThroughDirectCallCountsTwiceAndRunsTheHookTwice) {
    test_env.set("MARLIX_HLE_HISTOGRAM", "1");
    // The fixture's Runtime was made before the variable was set, so a new one is needed. Its
    // context is new too, which is why pc and ra are set again below.
    rt = std::make_unique<Runtime>();
    register_hle(*rt, "ThreadManForUser", 0xD979E9BF,
                 [](Runtime&, AllegrexContext& c) { c.gpr[2] = 0x42; });
    register_hle(*rt, "ThreadManForUser", 0x623AE665, [](Runtime& r, AllegrexContext& c) {
        call_hle_direct(r, "ThreadManForUser", 0xD979E9BF, c);
    });
    ctx().pc = stub_pc;
    ctx().gpr[reg_ra] = caller_ra;
    call(9, "ThreadManForUser", 0x623AE665);
    EXPECT_EQ(ctx().gpr[2], 0x42u);
    EXPECT_EQ(ctx().pc, caller_ra);
    // The inner call returns to caller_ra and runs the hook. The outer call then finds that pc has
    // changed, keeps it and runs the hook a second time.
    EXPECT_EQ(hook_pcs, (std::vector<u32>{caller_ra, caller_ra}));
    EXPECT_EQ(rt->hle_call_counts["ThreadManForUser:0x623AE665"], 1u);
    EXPECT_EQ(rt->hle_call_counts["ThreadManForUser:0xD979E9BF"], 1u);

    call_hle_direct(*rt, "sceNet", 7, ctx());
    EXPECT_EQ(rt->stop_reason, "Missing HLE import sceNet::0x00000007");
    EXPECT_EQ(rt->hle_call_counts["sceNet:0x00000007"], 1u) << "missing imports are counted";
}

TEST_F(Bridge, HandlerFailuresPassThroughUnchanged) {
    register_hle(*rt, "sceCtrl", 1,
                 [](Runtime&, AllegrexContext&) { throw Error("handler failed"); });
    EXPECT_THROW(call(1, "sceCtrl", 1), Error);
    // The slot is filled before the handler runs, so a throwing handler still leaves it cached.
    EXPECT_NE(rt->import_cache[1], nullptr);
    // An empty handler counts as registered: the call reaches it and std::function throws, instead
    // of stopping with a missing import.
    register_hle(*rt, "sceCtrl", 2, HleHandler{});
    EXPECT_THROW(call(2, "sceCtrl", 2), std::bad_function_call);
    EXPECT_TRUE(hook_pcs.empty());
    EXPECT_EQ(ctx().pc, stub_pc);
}

} // namespace
} // namespace marlix
