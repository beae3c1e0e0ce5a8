// The profile hooks: when they are registered, and the three small ones.
#include "hle/io/io_state.h"
#include "hle/io/modules.h"
#include "hle/profile/install_profile.h"
#include "profile/hooks/deflate_hook.h"
#include "profile/hooks/profile_hooks.h"
#include "profile/sprintf.h"
#include "runtime/registry.h"
#include "tests/profile/guest_call.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_directory.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>

namespace marlix {
namespace {

using test::HookCall;

// Checks which profile hooks get registered under which settings, then calls the frame limiter,
// path hash and codec module hooks directly on a prepared runtime. A hook takes its arguments from
// guest registers and memory and leaves its results there, so the tests set registers, call, and
// read v0, pc or guest words back. Cases that depend on environment variables run this same binary
// again as a child with a test filter. The order of this array matters: it is compared with the
// hook table and fixes the order of the names the child prints.
constexpr u32 guest_routine_pcs[] = {ombrel::sprintf_pc, ombrel::path_hash_pc,
                                     ombrel::codec_modules_pc, ombrel::raw_deflate_pc};

// An unregistered address gives an empty string, which the child test prints as a blank line.
std::string name_at(const Runtime& rt, u32 pc) {
    const auto it = rt.functions.find(pc);
    return it == rt.functions.end() ? "" : it->second.name;
}

TEST(ProfileHooks, TableNamesAndOrder) {
    const auto hooks = ombrel::profile_hooks();
    // Fatal on mismatch, because the lines below index up to hooks[4].
    ASSERT_EQ(hooks.size(), 5u);
    EXPECT_STREQ(hooks[0].name, "ombrel_unlocked_frame_limiter");
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(hooks[i + 1].pc, guest_routine_pcs[i]);
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    for (const auto& hook : hooks) EXPECT_EQ(std::string(hook.name).rfind("ombrel_", 0), 0u);
}

TEST(ProfileHooks, FrameLimiterOnlyAboveThirtyFramesPerSecond) {
    // 30 is the boundary and must not register. Each rate gets a fresh runtime, so a hook from one
    // pass cannot show up in the next.
    for (const u32 rate : {30u, 31u, 60u}) {
        HookCall h;
        const bool registered = ombrel::install_frame_limiter_hook(h.rt(), {rate, true});
        EXPECT_EQ(registered, rate > 30) << rate;
        EXPECT_EQ(lookup_function(h.rt(), ombrel::frame_limiter_pc) != nullptr, rate > 30) << rate;
    }
}

TEST(ProfileHooks, FrameLimiterLoadsTheCounterAndSkipsTheWait) {
    HookCall h;
    AllegrexContext& c = h.ctx();
    c.gpr[reg_gp] = 0x08A00000;
    store32(h.rt(), 0x08A00000 - 0x2294, 0x00C0FFEE);
    // A marker: the hook must load the counter into a0 and leave v0 alone.
    c.gpr[reg_v0] = 5;
    ombrel::ombrel_unlocked_frame_limiter(h.rt(), c);
    EXPECT_EQ(c.gpr[reg_a0], 0x00C0FFEEu); // a0, which the game's own load writes
    EXPECT_EQ(c.gpr[reg_v0], 5u);
    // The hook continues at a fixed address inside the guest code, not at the caller's return
    // address in ra.
    EXPECT_EQ(c.pc, ombrel::frame_limiter_resume_pc);
}

TEST(ProfileHooks, DeflateHookFollowsItsSwitch) {
    HookCall on;
    // The second setting is the switch for the deflate hook. The callbacks can stay empty because
    // the hooks are only registered here, never called.
    ombrel::install_guest_routine_hooks(on.rt(), {60, true}, {});
    for (const u32 pc : guest_routine_pcs) EXPECT_NE(lookup_function(on.rt(), pc), nullptr);
    EXPECT_EQ(lookup_function(on.rt(), ombrel::sprintf_pc), &ombrel::ombrel_sprintf);
    EXPECT_EQ(name_at(on.rt(), ombrel::raw_deflate_pc), "ombrel_raw_deflate_fast");
    HookCall off;
    ombrel::install_guest_routine_hooks(off.rt(), {60, false}, {});
    EXPECT_EQ(lookup_function(off.rt(), ombrel::raw_deflate_pc), nullptr);
    EXPECT_NE(lookup_function(off.rt(), ombrel::sprintf_pc), nullptr);
}

// Runs only inside a child started with MARLIX_NO_FAST_DEFLATE=0.
TEST(ProfileHooksChild, InstalledProfile) {
    // Skipped in a normal run. The parent test sets this variable and reads the printed names from
    // the child's output.
    if (std::getenv("MARLIX_PROFILE_HOOKS_CHILD") == nullptr) GTEST_SKIP() << "runs in a child";
    auto rt = std::make_unique<Runtime>();
    ombrel::install_profile(*rt, 0x08900000, ombrel::GameProfile::on);
    for (const u32 pc : guest_routine_pcs) std::printf("%s\n", name_at(*rt, pc).c_str());
}

TEST(ProfileHooks, NoFastDeflateZeroStillLeavesTheDeflateHookOut) {
    // A child process has the variable in its environment from the start, and this process stays
    // unchanged. The value 0 shows that setting the variable is what counts, not what it says.
    const test::ChildResult r = test::run_child(
        {{PROFILE_TESTS_BINARY, "--gtest_filter=ProfileHooksChild.InstalledProfile"},
         {{"MARLIX_PROFILE_HOOKS_CHILD", "1"}, {"MARLIX_NO_FAST_DEFLATE", "0"}},
         {},
         {}});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    // Three names and then an empty line: the blank is the raw deflate address, which has no hook.
    EXPECT_NE(r.out.find("ombrel_sprintf\nombrel_path_hash\nombrel_load_codec_modules\n\n"),
              std::string::npos)
        << r.out;
}

TEST(ProfileHooks, InstallProfileGatesTheGameProfile) {
    auto off = std::make_unique<Runtime>();
    // Without the third argument the game profile stays off, so none of the game's addresses may
    // be hooked.
    ombrel::install_profile(*off, 0x08900000);
    for (const u32 pc : guest_routine_pcs) EXPECT_EQ(lookup_function(*off, pc), nullptr);
    EXPECT_EQ(lookup_function(*off, ombrel::frame_limiter_pc), nullptr);
    EXPECT_NE(lookup_function(*off, 0), nullptr); // the kernel's own return points stay

    auto on = std::make_unique<Runtime>();
    ombrel::install_profile(*on, 0x08900000, ombrel::GameProfile::on);
    EXPECT_EQ(name_at(*on, ombrel::frame_limiter_pc), "ombrel_unlocked_frame_limiter");
    EXPECT_EQ(name_at(*on, ombrel::path_hash_pc), "ombrel_path_hash");
    EXPECT_EQ(name_at(*on, ombrel::codec_modules_pc), "ombrel_load_codec_modules");
}

// The string as a C++ literal, its length, and lookup2 with initval 0x04C11DB7. Made by
// tests/profile/make_lookup2_vectors.py, an implementation of its own:
//   python3 tests/profile/make_lookup2_vectors.py
struct HashVector {
    // The length is stated separately and checked against the literal, so a wrongly written escape
    // fails there and not as a puzzling hash mismatch.
    const char* text;
    u32 length;
    u32 hash;
};
// lookup2 works in blocks of 12 bytes, so lengths 11, 12 and 13 cover a tail only, one full block
// with no tail, and a block with one byte over. The last literal is split because the "c" after
// \xE9 would otherwise be read as another hex digit. That byte is above 0x7F, so it also shows
// whether characters are taken as unsigned.
constexpr HashVector lookup2_vectors[] = {
    {"", 0, 0x10601BEC},
    {"AUDIO\\S.RAW", 11, 0xB9087159},
    {"DATA\\ROAD.DT", 12, 0x118FE1EA},
    {"DATA\\ROADS.DT", 13, 0x993E1438},
    {"txd/\xE9"
     "cran.txd",
     13, 0x0858DD8B},
};

TEST(PathHash, Lookup2Vectors) {
    for (const HashVector& v : lookup2_vectors) {
        HookCall h;
        ASSERT_EQ(std::string(v.text).size(), v.length);
        h.ctx().gpr[reg_a0] = h.string(v.text);
        ombrel::ombrel_path_hash(h.rt(), h.ctx());
        EXPECT_EQ(h.ctx().gpr[reg_v0], v.hash) << v.text;
        EXPECT_EQ(h.ctx().pc, HookCall::return_address);
    }
}

TEST(PathHash, UnterminatedPathRaises) {
    HookCall h;
    // 65536 bytes without a NUL among them: the hook has to give up with an Error instead of
    // returning a hash.
    const u32 at = h.scratch(0x10000);
    zero(h.rt(), at, 0x10000);
    for (u32 i = 0; i < 0x10000; ++i) store8(h.rt(), at + i, 'a');
    h.ctx().gpr[reg_a0] = at;
    EXPECT_THROW(ombrel::ombrel_path_hash(h.rt(), h.ctx()), Error);
}

// The codec table at gp + 0xC90 and the folder prefix at 0x08B88280, over a game tree.
class CodecModules : public ::testing::Test {
  protected:
    static constexpr u32 gp = 0x08A00000;
    static constexpr u32 table = gp + 0xC90;

    CodecModules() {
        // Module uids are counted across the whole process. Without this reset, the expected 1024
        // would depend on which tests ran before.
        reset_modules();
        set_game_root(h.rt(), tree.path());
        std::filesystem::create_directories(tree.path() / "PSP_GAME/USRDIR/CODEC");
        // 29 characters and the closing NUL. The prefix says "codec" while the folder on disk is
        // "CODEC", so the lookup has to cope with the difference in case.
        copy_in(h.rt(), 0x08B88280, "disc0:/PSP_GAME/USRDIR/codec/", 30);
        h.ctx().gpr[reg_gp] = gp;
        // Passes in the real path lookup and uid counter, so the tests see actual host files and
        // uid numbers.
        ombrel::install_guest_routine_hooks(h.rt(), {}, {resolve_guest_path, take_module_uid});
    }
    void file(const std::string& name) {
        std::ofstream(tree.path() / "PSP_GAME/USRDIR/CODEC" / name) << "module";
    }
    // An entry is 8 bytes: the address of the name, then the uid. An empty name stores address 0,
    // which ends the table, and uid -1 marks a module not loaded yet.
    void entry(u32 i, const std::string& name, i32 uid = -1) {
        store32(h.rt(), table + 8 * i, name.empty() ? 0 : h.string(name));
        store32(h.rt(), table + 8 * i + 4, static_cast<u32>(uid));
    }
    i32 uid(u32 i) { return static_cast<i32>(read32(h.rt(), table + 8 * i + 4)); }
    void call() {
        // v0 and pc get known values first, so the missing-file test can tell that a stopped call
        // changed neither.
        h.ctx().gpr[reg_v0] = 99;
        h.ctx().pc = ombrel::codec_modules_pc;
        ombrel::ombrel_load_codec_modules(h.rt(), h.ctx());
    }

    test::TempDirectory tree;
    HookCall h;
};

TEST_F(CodecModules, GivesUidsFrom1024AndASecondCallChangesNothing) {
    file("AUDIOCODEC.PRX");
    file("VIDEOCODEC.PRX");
    entry(0, "audiocodec.prx");
    entry(1, "VideoCodec.prx");
    // Already has a uid, so it is left alone; no such file was created, and the call still
    // succeeds.
    entry(2, "kept.prx", 77);
    entry(3, "");
    entry(4, "missing.prx"); // after the terminator: never looked at
    call();
    EXPECT_FALSE(h.rt().stopped) << h.rt().stop_reason;
    EXPECT_EQ(h.ctx().gpr[reg_v0], 0u);
    EXPECT_EQ(h.ctx().pc, HookCall::return_address);
    EXPECT_EQ(uid(0), 1024);
    EXPECT_EQ(uid(1), 1025);
    EXPECT_EQ(uid(2), 77);
    EXPECT_EQ(uid(4), -1);
    call();
    EXPECT_EQ(uid(0), 1024);
    EXPECT_EQ(uid(1), 1025);
    // Taking one here shows where the counter stands: 1024 and 1025 were used by the first call,
    // so 1026 must be next.
    EXPECT_EQ(take_module_uid(), 1026); // the second call took no uid
}

TEST_F(CodecModules, SixtyFourEntriesWithoutTerminator) {
    file("M.PRX");
    // All entries name the same file, yet each takes its own uid, up to 1024 + 63 = 1087.
    for (u32 i = 0; i < 64; ++i) entry(i, "m.prx");
    // If the loop read past 64 entries, this absent file would stop the run.
    entry(64, "missing.prx"); // one past the table
    call();
    EXPECT_FALSE(h.rt().stopped) << h.rt().stop_reason;
    EXPECT_EQ(uid(63), 1024 + 63);
    EXPECT_EQ(uid(64), -1);
}

TEST_F(CodecModules, MissingFileStopsTheRun) {
    file("AUDIOCODEC.PRX");
    entry(0, "audiocodec.prx");
    entry(1, "mpegbase.prx");
    call();
    ASSERT_TRUE(h.rt().stopped);
    // The message carries the path in upper case, although both the prefix and the table entry
    // hold lower-case letters.
    const std::string guest = "DISC0:/PSP_GAME/USRDIR/CODEC/MPEGBASE.PRX";
    const std::string host = resolve_guest_path(h.rt(), guest).string();
    // Only the end of the host path is checked, since it begins with the temporary folder.
    EXPECT_NE(host.find("PSP_GAME/USRDIR/CODEC/MPEGBASE.PRX"), std::string::npos) << host;
    EXPECT_EQ(h.rt().stop_reason, "Required PSP module is missing: " + guest + " -> " + host);
    EXPECT_EQ(uid(0), 1024); // modules before it keep their uids
    EXPECT_EQ(uid(1), -1);
    EXPECT_EQ(h.ctx().gpr[reg_v0], 99u);
    EXPECT_EQ(h.ctx().pc, ombrel::codec_modules_pc);
}

// Runs only inside a child started with MARLIX_TRACE.
TEST_F(CodecModules, TraceChild) {
    if (std::getenv("MARLIX_PROFILE_HOOKS_CHILD") == nullptr) GTEST_SKIP() << "runs in a child";
    file("A.PRX");
    entry(0, std::getenv("MARLIX_CODEC_FIRST"));
    // Ends the table after one entry. When the first name is empty, entry 0 already ends it and
    // this one is not reached.
    entry(1, "");
    call();
    EXPECT_FALSE(h.rt().stopped);
    EXPECT_EQ(h.ctx().gpr[reg_v0], 0u);
}

TEST(CodecModulesTrace, EntriesAndReadyLines) {
    // The first table name travels through the environment, so one child test serves both the
    // empty table and the one-module table.
    const auto run = [](const char* first) {
        return test::run_child({{PROFILE_TESTS_BINARY, "--gtest_filter=CodecModules.TraceChild"},
                                {{"MARLIX_PROFILE_HOOKS_CHILD", "1"},
                                 {"MARLIX_TRACE", ""},
                                 {"MARLIX_CODEC_FIRST", first}},
                                {},
                                {}});
    };
    const test::ChildResult empty = run("");
    ASSERT_EQ(empty.exit_code, 0) << empty.err;
    EXPECT_NE(empty.err.find("[hle] codec modules ready: 0 prefix=disc0:/PSP_GAME/USRDIR/codec/\n"),
              std::string::npos)
        << empty.err;
    EXPECT_EQ(empty.err.find("[hle] codec entry"), std::string::npos);
    const test::ChildResult one = run("a.prx");
    ASSERT_EQ(one.exit_code, 0) << one.err;
    // The entry line shows the uid as it was before loading, hence -1, and comes before the
    // closing count.
    EXPECT_NE(one.err.find("[hle] codec entry 0 name=a.prx existing=-1\n"
                           "[hle] codec modules ready: 1 prefix=disc0:/PSP_GAME/USRDIR/codec/\n"),
              std::string::npos)
        << one.err;
}

} // namespace
} // namespace marlix
