// The game's sprintf on the host: its integer rules, argument slots, limits and stops.
#include "profile/sprintf.h"
#include "tests/profile/guest_call.h"

#include <bit>
#include <climits>
#include <gtest/gtest.h>

namespace marlix {
namespace {

using ombrel::ombrel_sprintf;
using test::HookCall;

constexpr u32 sentinel = 0xA5A5A5A5;

struct Formatted {
    std::string text;
    u32 v0 = 0;
    bool stopped = false;
    std::string reason;
    bool untouched = false; // the destination still holds what was there before
};

// Runs the hook with `slots` as the arguments after the format: the first six in a2..t3,
// the rest on the stack.
Formatted format(HookCall& call, const std::string& fmt, const std::vector<u32>& slots = {}) {
    AllegrexContext& c = call.ctx();
    const u32 destination = call.scratch(256);
    for (u32 i = 0; i < 64; ++i) store32(call.rt(), destination + 4 * i, sentinel);
    c.gpr[reg_a0] = destination;
    c.gpr[reg_a1] = call.string(fmt);
    c.gpr[reg_v0] = 0x1234;
    c.pc = 0x08B562D8;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (i < 6)
            c.gpr[6 + i] = slots[i];
        else
            store32(call.rt(), HookCall::stack + 4 * static_cast<u32>(i - 6), slots[i]);
    }
    ombrel_sprintf(call.rt(), c);
    Formatted f;
    f.stopped = call.rt().stopped;
    f.reason = call.rt().stop_reason;
    f.v0 = c.gpr[reg_v0];
    f.untouched = read32(call.rt(), destination) == sentinel;
    if (!f.stopped) {
        EXPECT_EQ(c.pc, HookCall::return_address) << fmt;
        f.text.resize(f.v0);
        copy_out(call.rt(), destination, f.text.data(), f.v0);
        EXPECT_EQ(read8(call.rt(), destination + f.v0), 0) << fmt;
    }
    return f;
}

u32 lo(double d) {
    return static_cast<u32>(std::bit_cast<u64>(d));
}
u32 hi(double d) {
    return static_cast<u32>(std::bit_cast<u64>(d) >> 32);
}

struct Case {
    const char* format;
    std::vector<u32> slots;
    const char* expected;
};

TEST(GuestSprintf, Conversions) {
    const Case cases[] = {
        {"%5.0d|", {0}, "     |"},
        {"%.0d|", {0}, "|"},
        {"%#o %#x %#.3x", {0, 0, 0}, "0 0 0x000"},
        {"%#o %#X", {8, 255}, "010 0XFF"},
        {"%p %p", {0, 0x08800000}, "0 0x8800000"},
        {"[%-05d] [%05.3d] [%05d]", {42, 42, static_cast<u32>(-42)}, "[42   ] [  042] [-0042]"},
        {"%+u % x %+d % d", {7, 255, 7, 7}, "7 ff +7  7"},
        {"%hd %hhu %ld", {0x12345, 0x1FF, 0xFFFFFFFF}, "74565 511 -1"},
        {"%d %i %u", {0x80000000, 5, 0x80000000}, "-2147483648 5 2147483648"},
        {"%*d|", {static_cast<u32>(-6), 5}, "5     |"},
        {"%*.*d|", {6, 3, 5}, "   005|"},
        {"%.*d|", {static_cast<u32>(-1), 0}, "0|"},
        {"%c|%3c|%-3c|", {'a', 'b', 'c'}, "a|  b|c  |"},
        {"50%% off%", {}, "50% off"},
        {"abc%-5", {}, "abc"},
        {"abc%.", {}, "abc"},
        {"abc%ll", {}, "abc"},
        {"", {}, ""},
        {"%x %X %o", {0xDEADBEEF, 0xDEADBEEF, 8}, "deadbeef DEADBEEF 10"},
    };
    for (const Case& c : cases) {
        HookCall call;
        const Formatted f = format(call, c.format, c.slots);
        EXPECT_FALSE(f.stopped) << c.format << ": " << f.reason;
        EXPECT_EQ(f.text, c.expected) << c.format;
        EXPECT_EQ(f.v0, std::string(c.expected).size()) << c.format;
    }
}

TEST(GuestSprintf, StringsAndNull) {
    HookCall call;
    const u32 abc = call.string("abc");
    const Formatted f = format(call, "%s|%.2s|%5s|%-5s|%s", {0, abc, abc, abc, abc});
    EXPECT_EQ(f.text, "(null)|ab|  abc|abc  |abc");
}

TEST(GuestSprintf, SixtyFourBitAndDoubleSlots) {
    HookCall call;
    // "ll" takes slots 1 and 2 as they come; the double after it starts at the next even slot.
    const Formatted ll = format(call, "%d %lld %d", {1, 0x00000002, 0x00000001, 9});
    EXPECT_EQ(ll.text, "1 4294967298 9");
    const Formatted neg = format(call, "%lld %llx", {0xFFFFFFFF, 0xFFFFFFFF, 0, 1});
    EXPECT_EQ(neg.text, "-1 100000000");
    // %f in slot 1 reads slots 2 and 3; the next argument comes from slot 4, then the stack.
    const double d = 2.5;
    const Formatted f = format(call, "%d %f %d %d %d", {7, 0xBAD, lo(d), hi(d), 8, 9, 10});
    EXPECT_EQ(f.text, "7 2.500000 8 9 10");
    const Formatted g = format(call, "%+08.2f|%-8.1e|%G",
                               {lo(-1.5), hi(-1.5), lo(1e10), hi(1e10), lo(0.0001), hi(0.0001)});
    EXPECT_EQ(g.text, "-0001.50|1.0e+10 |0.0001");
}

TEST(GuestSprintf, PercentNStoresTheLengthSoFar) {
    HookCall call;
    const u32 at = call.scratch(4);
    store32(call.rt(), at, sentinel);
    const Formatted f = format(call, "abc%nde", {at});
    EXPECT_EQ(f.text, "abcde");
    EXPECT_EQ(read32(call.rt(), at), 3u);
}

TEST(GuestSprintf, WidthOfIntMinTakesItsMagnitude) {
    // A '*' width of INT_MIN is left-justified in 2^31 columns: far more than guest memory
    // holds, so the run stops at the destination test without building the text.
    HookCall call;
    const Formatted f = format(call, "%*d", {static_cast<u32>(INT_MIN), 1});
    EXPECT_TRUE(f.stopped);
    EXPECT_EQ(f.reason, "OMBREL sprintf destination outside guest memory");
    EXPECT_TRUE(f.untouched);
    // Up to there the walk went on: a later bad conversion is still the reason given.
    HookCall again;
    const Formatted g = format(again, "%*d%q", {static_cast<u32>(INT_MIN), 1});
    EXPECT_EQ(g.reason, "Unsupported OMBREL sprintf conversion %q");
}

TEST(GuestSprintf, StopsWriteNothing) {
    const std::pair<const char*, const char*> cases[] = {
        {"ab%z", "Unsupported OMBREL sprintf conversion %z"},
        {"ab%q", "Unsupported OMBREL sprintf conversion %q"},
        {"ab%Lf", "Unsupported OMBREL sprintf conversion %L"},
        {"ab%5%", "Unsupported OMBREL sprintf conversion %%"},
    };
    for (const auto& [fmt, reason] : cases) {
        HookCall call;
        const Formatted f = format(call, fmt, {0, 0});
        EXPECT_TRUE(f.stopped) << fmt;
        EXPECT_EQ(f.reason, reason);
        EXPECT_TRUE(f.untouched) << fmt;
        EXPECT_EQ(f.v0, 0x1234u) << fmt;
        EXPECT_EQ(call.ctx().pc, 0x08B562D8u) << fmt;
    }
}

TEST(GuestSprintf, DestinationMustHoldTheTextAndItsNul) {
    HookCall call;
    AllegrexContext& c = call.ctx();
    c.gpr[reg_a1] = call.string("abcd");
    c.gpr[reg_a0] = ram_end - 5; // exactly the four bytes and the NUL
    ombrel_sprintf(call.rt(), c);
    EXPECT_FALSE(call.rt().stopped);
    EXPECT_EQ(read_string(call.rt(), ram_end - 5, 5), "abcd");
    c.gpr[reg_a0] = ram_end - 4;
    ombrel_sprintf(call.rt(), c);
    EXPECT_EQ(call.rt().stop_reason, "OMBREL sprintf destination outside guest memory");
    // EDRAM works as well, through its upper mirror.
    HookCall edram;
    edram.ctx().gpr[reg_a1] = edram.string("xy");
    edram.ctx().gpr[reg_a0] = 0x447FFFFD;
    ombrel_sprintf(edram.rt(), edram.ctx());
    EXPECT_FALSE(edram.rt().stopped);
    EXPECT_EQ(read_string(edram.rt(), 0x047FFFFD, 3), "xy");
}

TEST(GuestSprintf, GuestFaultsRaiseErrors) {
    HookCall call;
    // A string argument outside guest memory, and a stack slot outside it.
    EXPECT_THROW(format(call, "%s", {0x00000100}), Error);
    call.ctx().gpr[reg_sp] = 0x0BFFFFFC;
    AllegrexContext& c = call.ctx();
    c.gpr[reg_a0] = call.scratch(64);
    c.gpr[reg_a1] = call.string("%d%d%d%d%d%d%d%d");
    try {
        ombrel_sprintf(call.rt(), c);
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "Guest memory access outside PSP RAM/EDRAM at 0x0C000000");
    }
}

TEST(FormatInteger, PaddingAndPrefixRules) {
    using ombrel::format_integer;
    using ombrel::IntegerFormat;
    IntegerFormat f;
    f.magnitude = 255;
    f.base = 16;
    f.alternate = true;
    f.zero = true;
    f.width = 8;
    EXPECT_EQ(format_integer(f), "0x0000ff");
    f.left = true;
    EXPECT_EQ(format_integer(f), "0xff    ");
    IntegerFormat o;
    o.base = 8;
    o.alternate = true;
    o.precision = 0;
    EXPECT_EQ(format_integer(o), "0"); // empty digits still get the octal 0
}

} // namespace
} // namespace marlix
