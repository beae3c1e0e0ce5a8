/*
 * Checks the basic state around a Runtime: hex formatting, guarded register writes, initial
 * values, switches taken from the environment and the identity of the current thread. Environment
 * variables are set before the Runtime is constructed, and its fields are then read. The thread
 * identity lives outside the Runtime and is shared between calls.
 */
#include "runtime/runtime.h"
#include "tests/support/scoped_env.h"

#include <cstring>
#include <gtest/gtest.h>

namespace marlix {
namespace {

using test::ScopedEnv;

TEST(Hex32, PadsToEightUpperCaseDigits) {
    EXPECT_EQ(hex32(0x8804000), "0x08804000");
    EXPECT_EQ(hex32(0xFFFFFFFF), "0xFFFFFFFF");
    EXPECT_EQ(hex32(0), "0x00000000");
    EXPECT_EQ(hex32(0xabcdef12), "0xABCDEF12");
}

TEST(SetGpr, IgnoresZeroAndOutOfRange) {
    AllegrexContext c{};
    // Register 0 must keep reading as zero, so a write to it is dropped without an error.
    set_gpr(c, 0, 5);
    set_gpr(c, 32, 7);
    set_gpr(c, 31, 9);
    EXPECT_EQ(c.gpr[0], 0u);
    EXPECT_EQ(c.gpr[31], 9u);
    EXPECT_EQ(c.hi, 0u); // index 32 would have landed here
}

TEST(Runtime, StartsWithTheDocumentedState) {
    Runtime rt;
    EXPECT_EQ(rt.ram_base, rt.ram.get());
    EXPECT_EQ(rt.ram_last_byte, 0x03FFFFFFu);
    // Highest offsets at which an access of that width still fits: 0x03FFFFFC + 4 is exactly the
    // 64 MiB size.
    EXPECT_EQ(rt.ram_last_half, 0x03FFFFFEu);
    EXPECT_EQ(rt.ram_last_word, 0x03FFFFFCu);
    EXPECT_EQ(rt.import_cache.size(), 256u);
    EXPECT_TRUE(rt.units_enabled);
    EXPECT_FALSE(rt.stopped);
    EXPECT_EQ(rt.ram[0x03FFFFFF], 0);
    EXPECT_EQ(rt.edram[0x1FFFFF], 0);
}

struct ChainLimitCase {
    const char* depth;
    const char* no_chain;
    u32 expected;
};

TEST(Runtime, ChainLimitFromEnvironment) {
    // A number must be fully parsed and lie within 0 to 4096, else 48 applies. Prefixes select the
    // base, so "010" is 8. MARLIX_NO_CHAIN counts by presence, and even an empty value forces 0.
    const ChainLimitCase cases[] = {
        {nullptr, nullptr, 48}, {"4096", nullptr, 4096}, {"4097", nullptr, 48}, {"-1", nullptr, 48},
        {"12abc", nullptr, 48}, {"", nullptr, 48},       {"0x20", nullptr, 32}, {"0", nullptr, 0},
        {"010", nullptr, 8},    {"100", "0", 0},         {nullptr, "", 0},
    };
    for (const auto& c : cases) {
        ScopedEnv env;
        env.set("MARLIX_CHAIN_DEPTH", c.depth).set("MARLIX_NO_CHAIN", c.no_chain);
        Runtime rt;
        EXPECT_EQ(rt.chain_limit, c.expected) << "depth=" << (c.depth ? c.depth : "(unset)")
                                              << " no_chain=" << (c.no_chain ? "set" : "unset");
    }
}

TEST(Runtime, PresenceSwitchesTakeAnyValue) {
    ScopedEnv env;
    env.set("MARLIX_WATCH_WRITE", "not-a-number").set("MARLIX_HLE_HISTOGRAM", "0");
    Runtime rt;
    EXPECT_TRUE(rt.watch_write);
    EXPECT_TRUE(rt.hle_histogram);
}

TEST(ThreadIdentity, SwitchesAdvanceTheGeneration) {
    set_current_thread(7, "worker");
    // Taken after the first call, because the thread set before this test is unknown. A new name
    // under the same id must not advance it.
    const u64 generation = thread_switch_generation;
    set_current_thread(7, "renamed");
    EXPECT_EQ(thread_switch_generation, generation);
    EXPECT_STREQ(current_thread_name, "renamed");

    const ThreadSnapshot snapshot = take_thread_snapshot();
    EXPECT_TRUE(same_thread(snapshot));
    set_current_thread(8, "other");
    EXPECT_FALSE(same_thread(snapshot));
    set_current_thread(7, "worker");
    // Comparing ids alone would miss a switch away and back.
    EXPECT_FALSE(same_thread(snapshot)); // the generation moved on

    set_current_thread(9, std::string(100, 'x'));
    // Longer names are cut to 63 characters.
    EXPECT_EQ(std::strlen(current_thread_name), 63u);
}

} // namespace
} // namespace marlix
