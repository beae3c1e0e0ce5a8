// The DEFLATE hook: guest results, and the guest time a decode costs each guest thread.
#include "profile/hooks/deflate_hook.h"
#include "profile/hooks/profile_hooks.h"
#include "runtime/format.h"
#include "tests/profile/deflate_writer.h"
#include "tests/profile/guest_call.h"
#include "tests/profile/inflate_streams.h"
#include "tests/support/child_process.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>

namespace marlix {
namespace {

using ombrel::deflate_guest_work;
using ombrel::ombrel_raw_deflate_fast;
using ombrel::raw_deflate_pc;
using test::HookCall;

// The rows with a noted h fit h = 7455 x input + 727 x output + 500,000, with the work being h /
// 1,000,000 rounded down, less 51 and at least 1. For 0 and 70839, h is 51,999,953, which gives 0
// and is raised to 1. The first four rows do not follow this exactly: 38278 and 132636 would give
// 331, not 330.
TEST(DeflateGuestWork, KnownStreamsAndTheFormula) {
    EXPECT_EQ(deflate_guest_work(2267436, 6300880), 21431u);
    EXPECT_EQ(deflate_guest_work(38278, 132636), 330u);
    EXPECT_EQ(deflate_guest_work(2236400, 3849816), 19418u);
    EXPECT_EQ(deflate_guest_work(1741959, 3710400), 15635u);
    EXPECT_EQ(deflate_guest_work(2000000, 6000000), 19221u); // h = 19,272,500,000
    EXPECT_EQ(deflate_guest_work(0, 0), 1u);
    EXPECT_EQ(deflate_guest_work(0, 70839), 1u); // h just below 52,000,000
    EXPECT_EQ(deflate_guest_work(0, 70840), 1u); // h = 52,000,680: 52 - 51
    EXPECT_EQ(deflate_guest_work(0, 72216), 2u); // h = 53,001,032
}

// A fixed block: one zero byte and `matches` copies of 258 bytes at distance 1.
std::vector<u8> long_zero_stream(u32 matches) {
    test::DeflateWriter w;
    // The first bit marks the final block and the next two select the fixed codes.
    w.bits(1, 1).bits(1, 2).fixed_literal(0);
    // Symbol 285 is length 258 without extra bits and distance symbol 0 is distance 1, so each
    // pair takes 8 + 5 bits and repeats the zero byte 258 times.
    for (u32 i = 0; i < matches; ++i) w.fixed_literal(285).fixed_distance(0);
    // Symbol 256 ends the block. For 800 matches the stream has 3 + 8 + 10400 + 7 = 10418 bits, or
    // 1303 bytes, and decodes to 206401 bytes.
    return w.fixed_literal(256).bytes();
}

// The guest addresses and the capacity of one decode, in the order of the argument registers a0 to
// a3.
struct Call {
    u32 output, capacity, input, end_address;
};

// The input is placed in guest memory, and four more bytes are reserved for the address at which
// the decoder stopped reading.
Call prepare(HookCall& h, const std::vector<u8>& stream, u32 capacity) {
    return {h.scratch(capacity), capacity, h.bytes(stream.data(), static_cast<u32>(stream.size())),
            h.scratch(4)};
}

void enter(HookCall& h, const Call& c, u32 ra) {
    AllegrexContext& x = h.ctx();
    x.gpr[reg_a0] = c.output;
    x.gpr[reg_a1] = c.capacity;
    x.gpr[reg_a2] = c.input;
    x.gpr[reg_a3] = c.end_address;
    x.gpr[reg_ra] = ra;
    // The program counter starts at the hook's own address, as in a real dispatch. While work is
    // left it stays there; once the work is used up the hook moves it to ra.
    x.pc = raw_deflate_pc;
    ombrel_raw_deflate_fast(h.rt(), x);
}

// Dispatches of the hook until it returns to ra; the context is as the thread left it.
u64 run_to_return(HookCall& h, AllegrexContext& x) {
    // The first entry, made by enter(), is not counted here, so callers add 1 to compare with the
    // total work.
    u64 entries = 0;
    while (x.pc == raw_deflate_pc) {
        ombrel_raw_deflate_fast(h.rt(), x);
        ++entries;
    }
    return entries;
}

TEST(DeflateHook, ResultsAndReEntries) {
    ombrel::reset_deflate_hook();
    current_thread_uid = 0;
    HookCall h;
    const std::vector<u8> stream = long_zero_stream(800);
    // One literal byte plus 800 copies of 258 bytes, which is also the exact capacity given to the
    // hook.
    const u32 produced = 1 + 800 * 258;
    const Call c = prepare(h, stream, produced);
    enter(h, c, 0x08812340);
    AllegrexContext& x = h.ctx();
    EXPECT_EQ(x.gpr[reg_v0], produced);
    // The hook stores the address just after the last input byte it used, so the difference from
    // the start is the number of bytes consumed.
    const u32 consumed = read32(h.rt(), c.end_address) - c.input;
    EXPECT_EQ(consumed, stream.size());
    const u64 work = deflate_guest_work(consumed, produced);
    // With a work of 1 the first entry would already return and the re-entries below would go
    // untested. By the formula above this stream costs 109.
    ASSERT_GT(work, 1u);
    // The first entry has used one unit, so 108 of 109 remain pending for thread 0.
    EXPECT_EQ(ombrel::pending_deflate_entries(0), work - 1);
    // Results are final after the first entry: the re-entries leave v0 and memory alone.
    x.gpr[reg_v0] = 77;
    EXPECT_EQ(run_to_return(h, x) + 1, work);
    EXPECT_EQ(x.pc, 0x08812340u);
    EXPECT_EQ(x.gpr[reg_v0], 77u);
    EXPECT_EQ(ombrel::pending_deflate_entries(0), 0u);
}

TEST(DeflateHook, FailuresAndSmallStreamsReturnAtOnce) {
    ombrel::reset_deflate_hook();
    current_thread_uid = 0;
    HookCall h;
    // This stream is small enough to cost a single entry, so the hook goes straight back to ra.
    const std::vector<u8> small(std::begin(inflate_dynamic_stream),
                                std::end(inflate_dynamic_stream));
    const Call ok = prepare(h, small, sizeof inflate_source);
    enter(h, ok, 0x08812340);
    EXPECT_EQ(h.ctx().gpr[reg_v0], sizeof inflate_source);
    EXPECT_EQ(h.ctx().pc, 0x08812340u);
    EXPECT_EQ(read32(h.rt(), ok.end_address), ok.input + small.size());

    // No end address wanted: v0 is still the size and nothing is stored.
    Call no_end = ok;
    // Address 0 means that the caller does not want the end address, which is different from an
    // invalid address such as 0x100 below.
    no_end.end_address = 0;
    enter(h, no_end, 0x08812340);
    EXPECT_EQ(h.ctx().gpr[reg_v0], sizeof inflate_source);

    const std::vector<u8> big = long_zero_stream(800);
    // In the second row, 07 sets the final bit and block type 3, which DEFLATE reserves. The third
    // row has good input but an end address outside guest memory, and it is reported as bad input
    // too.
    const struct {
        Call call;
        u32 v0;
    } failures[] = {
        {{ok.output, 10, ok.input, ok.end_address}, ombrel::deflate_output_full},
        {{ok.output, ok.capacity, h.bytes("\x07", 1), ok.end_address}, ombrel::deflate_bad_input},
        {{ok.output, ok.capacity, ok.input, 0x00000100}, ombrel::deflate_bad_input},
        // A long stream that fails never re-enters.
        {{h.scratch(1000), 1000, h.bytes(big.data(), static_cast<u32>(big.size())), 0},
         ombrel::deflate_output_full},
    };
    for (const auto& f : failures) {
        // One entry is made and no loop follows, so the program counter must be back at ra even
        // for the long stream.
        enter(h, f.call, 0x08812340);
        EXPECT_EQ(h.ctx().gpr[reg_v0], f.v0);
        EXPECT_EQ(h.ctx().pc, 0x08812340u);
    }
}

TEST(DeflateHook, TwoThreadsInterleave) {
    ombrel::reset_deflate_hook();
    HookCall h;
    const std::vector<u8> first = long_zero_stream(800);
    const std::vector<u8> second = long_zero_stream(1200);
    const Call a = prepare(h, first, 1 + 800 * 258);
    const Call b = prepare(h, second, 1 + 1200 * 258);

    // Each thread has its own saved context, as the scheduler would keep it.
    current_thread_uid = 1;
    enter(h, a, 0x08811110);
    // Both calls run on the same context object, so the first thread's registers are copied before
    // the second call overwrites them.
    AllegrexContext thread1 = h.ctx();
    current_thread_uid = 2;
    enter(h, b, 0x08822220);
    AllegrexContext thread2 = h.ctx();
    // The pending count leaves out the entry already made, hence the 1 that is added.
    const u64 work1 = ombrel::pending_deflate_entries(1) + 1;
    const u64 work2 = ombrel::pending_deflate_entries(2) + 1;
    // Unequal work, 109 and 189 by the formula, makes thread 1 finish first, so the loop also
    // covers thread 2 running on alone.
    ASSERT_GT(work2, work1);

    u64 entries1 = 1, entries2 = 1;
    while (thread1.pc == raw_deflate_pc || thread2.pc == raw_deflate_pc) {
        if (thread1.pc == raw_deflate_pc) {
            // The hook finds the pending work by the current thread's uid, so the uid has to be
            // set together with the matching context. Otherwise one thread would use up the
            // other's entries.
            current_thread_uid = 1;
            ombrel_raw_deflate_fast(h.rt(), thread1);
            ++entries1;
        }
        if (thread2.pc == raw_deflate_pc) {
            current_thread_uid = 2;
            ombrel_raw_deflate_fast(h.rt(), thread2);
            ++entries2;
        }
    }
    // Each thread needs exactly its own work in entries, however the two alternate.
    EXPECT_EQ(entries1, work1);
    EXPECT_EQ(entries2, work2);
    EXPECT_EQ(thread1.pc, 0x08811110u);
    EXPECT_EQ(thread2.pc, 0x08822220u);
    EXPECT_EQ(thread1.gpr[reg_v0], 1 + 800 * 258u);
    EXPECT_EQ(thread2.gpr[reg_v0], 1 + 1200 * 258u);
    // The uid is global, so it is put back to the 0 that other tests use.
    current_thread_uid = 0;
}

// Runs only inside a child started with the hook's switches, which are read once per process.
TEST(DeflateHookChild, OneLongDecode) {
    if (std::getenv("MARLIX_PROFILE_HOOKS_CHILD") == nullptr) GTEST_SKIP() << "runs in a child";
    ombrel::reset_deflate_hook();
    current_thread_uid = 0;
    HookCall h;
    const Call c = prepare(h, long_zero_stream(800), 1 + 800 * 258);
    enter(h, c, 0x08812340);
    const u32 consumed = read32(h.rt(), c.end_address) - c.input;
    const u64 entries = 1 + run_to_return(h, h.ctx());
    // The parent reads these key=value pairs back with field(), so each value has to end with a
    // space or the line break.
    std::printf("input=%s output=%s consumed=%u work=%llu entries=%llu pc=%s\n",
                hex32(c.input).c_str(), hex32(c.output).c_str(), consumed,
                static_cast<unsigned long long>(deflate_guest_work(consumed, 1 + 800 * 258)),
                static_cast<unsigned long long>(entries), hex32(h.ctx().pc).c_str());
}

test::ChildResult run_long_decode(std::vector<std::pair<std::string, std::string>> env) {
    // A switch that the caller did not ask for is removed from the child's environment, since even
    // an inherited value would change the result.
    std::vector<std::string> unset;
    for (const char* name : {"MARLIX_DEFLATE_DIAG", "MARLIX_NO_FAST_DEFLATE_TIMING"})
        if (std::none_of(env.begin(), env.end(), [&](const auto& e) { return e.first == name; }))
            unset.push_back(name);
    env.emplace_back("MARLIX_PROFILE_HOOKS_CHILD", "1");
    return test::run_child(
        {{PROFILE_TESTS_BINARY, "--gtest_filter=DeflateHookChild.OneLongDecode"}, env, unset, {}});
}

// Takes the text after the first "key=" up to a space or line break, or to the end if neither
// follows. A missing key gives an empty string. The search is for plain text, so a key that ends
// another key's name would match that one if it came earlier.
std::string field(const std::string& text, const std::string& key) {
    const std::size_t at = text.find(key + "=");
    if (at == std::string::npos) return "";
    const std::size_t from = at + key.size() + 1;
    return text.substr(from, text.find_first_of(" \n", from) - from);
}

TEST(DeflateHookSwitches, DiagnosticLines) {
    // The empty value is enough to switch the diagnostics on.
    const test::ChildResult r = run_long_decode({{"MARLIX_DEFLATE_DIAG", ""}});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::string input = field(r.out, "input"), output = field(r.out, "output");
    const std::string work = field(r.out, "work");
    // The diagnostics must not change the timing: the number of entries is still the whole work.
    EXPECT_EQ(field(r.out, "entries"), work);
    EXPECT_NE(r.err.find("[deflate-fast-begin] call=1 input=" + input + " output=" + output +
                         " capacity=206401\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("[deflate-fast] call=1 input=" + input + " output=" + output +
                         " capacity=206401 produced=206401 consumed=" + field(r.out, "consumed") +
                         " status=0 guest_work=" + work + "\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("[deflate-fast-timing-complete] call=1 uid=0 return=0x08812340\n"),
              std::string::npos)
        << r.err;
}

TEST(DeflateHookSwitches, NoTimingReturnsAtOnce) {
    // The value is "0", yet the switch takes effect because the variable is set. The decode then
    // takes one entry, although its computed work is larger.
    const test::ChildResult r = run_long_decode({{"MARLIX_NO_FAST_DEFLATE_TIMING", "0"}});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(field(r.out, "entries"), "1") << r.out;
    EXPECT_EQ(field(r.out, "pc"), "0x08812340");
    EXPECT_EQ(r.err.find("[deflate-fast"), std::string::npos) << r.err;
}

} // namespace
} // namespace marlix
