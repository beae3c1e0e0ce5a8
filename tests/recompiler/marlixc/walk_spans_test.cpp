// Which loops in the locals form get a walk: a test where they are entered of the RAM their
// stepped pointers reach, and a copy of the loop whose accesses through them skip their checks.
#include "generated/generated_abi.h"
#include "tools/marlixc/passes/walk_spans.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace marlixc {
namespace {

constexpr const char* again = "L_08800000_again";

// lbu v0, 0(t1); addiu t1, t1, 1; sw v0, -4(t2) after addiu t2, t2, 4; bne a1, t1, head.
const std::string head = "    // 0x08800000: lbu v0, 0(t1)\n"
                         "    gpr2 = u32(guest_load8(&fast_view, gpr9, sync));\n";
const std::string step_t1 = "    gpr9 = gpr9 + 0x00000001u;\n";
const std::string step_t2 = "    gpr10 = gpr10 + 0x00000004u;\n";
const std::string store_t2 = "    guest_store32(&fast_view, (gpr10 + 0xFFFFFFFCu), gpr2, sync);\n";
const std::string branch = "    { const bool taken = gpr5 != gpr9;\n";
const std::string back = "    if (taken) {\n"
                         "    goto L_08800000_again;\n"
                         "    } }\n";

TEST(RamWalks, ALoopSteppingItsPointersToAnEndGetsAWalkAndACopyWithoutChecks) {
    const std::string text = head + step_t1 + step_t2 + branch + store_t2 + back;
    const SpannedLoop loop = use_ram_walks(text, again);
    EXPECT_EQ(loop.declarations,
              "    const u32 walk_rounds = guest_walk_rounds(gpr9, gpr5, 1);\n"
              "    u8* const walk = walk_rounds != 0u && guest_ram_walk(walk_rounds, gpr10, 4, 0, "
              "0) && guest_ram_walk(walk_rounds, gpr9, 1, 0, 0) ? fast_view.ram_base : "
              "nullptr;\n");
    // The copy holds the walked pointers in 64 bits: they never wrap there.
    EXPECT_EQ(loop.text, "    if (walk != nullptr) {\n"
                         "    u64 wide10 = gpr10, wide9 = gpr9;\n"
                         "    L_08800000_again_walk:\n"
                         "    // 0x08800000: lbu v0, 0(t1)\n"
                         "    gpr2 = u32(guest_walk_load8(walk, wide9, 0));\n"
                         "    wide9 = wide9 + 1u;\n"
                         "    wide10 = wide10 + 4u;\n"
                         "    { const bool taken = gpr5 != wide9;\n"
                         "    guest_walk_store32(walk, wide10, -4, gpr2);\n"
                         "    if (taken) {\n"
                         "    goto L_08800000_again_walk;\n"
                         "    } }\n"
                         "    gpr10 = u32(wide10);\n"
                         "    gpr9 = u32(wide9);\n"
                         "    } else {\n"
                         "    L_08800000_again:\n" +
                             text + "    }\n");
}

// Spill slots through a span: the copy runs only when the span is not null as well, so its
// accesses through the span lose their test; the loop as it was keeps them, and a loop without a
// walk is left as it was.
TEST(RamWalks, TheCopyAlsoTakesTheSpansOfTheLoop) {
    const std::string spill = "    guest_store32_in(span29, 4u, &fast_view, (gpr29 + 0x00000004u), "
                              "gpr2, sync);\n";
    const std::string reload =
        "    gpr3 = u32(guest_load16_in(span29, 0u, &fast_view, gpr29, sync));\n";
    const std::string text = head + spill + reload + step_t1 + branch + back;
    const SpannedLoop loop = use_ram_walks(text, again);
    EXPECT_EQ(loop.declarations,
              "    const u32 walk_rounds = guest_walk_rounds(gpr9, gpr5, 1);\n"
              "    u8* const walk = walk_rounds != 0u && guest_ram_walk(walk_rounds, gpr9, 1, 0, "
              "0) && span29 != nullptr ? fast_view.ram_base : nullptr;\n");
    EXPECT_EQ(loop.text, "    if (walk != nullptr) {\n"
                         "    u64 wide9 = gpr9;\n"
                         "    L_08800000_again_walk:\n"
                         "    // 0x08800000: lbu v0, 0(t1)\n"
                         "    gpr2 = u32(guest_walk_load8(walk, wide9, 0));\n"
                         "    guest_span_store32(span29, 4u, gpr2);\n"
                         "    gpr3 = u32(guest_span_load16(span29, 0u));\n"
                         "    wide9 = wide9 + 1u;\n"
                         "    { const bool taken = gpr5 != wide9;\n"
                         "    if (taken) {\n"
                         "    goto L_08800000_again_walk;\n"
                         "    } }\n"
                         "    gpr9 = u32(wide9);\n"
                         "    } else {\n"
                         "    L_08800000_again:\n" +
                             text + "    }\n");
    const std::string unwalked = spill + reload + "    gpr9 = gpr9 + gpr3;\n" + branch + back;
    EXPECT_EQ(use_ram_walks(unwalked, again).text, "    L_08800000_again:\n" + unwalked);
}

// A slot of a span that only accesses of its own offset and width reach is held in a local in
// the copy, loaded before its head and stored back on every way out, and the walk then also asks
// that nothing else the copy reaches meets the span. A slot another access overlaps, a copy with
// a checked access left, or a span whose range is not known keeps its memory accesses.
TEST(RamWalks, TheCopyHoldsASpansSlotsInLocalsWhenNothingElseReachesThem) {
    const std::vector<TestedRange> spans = {{"span29", "gpr29", 8}, {"span4", "gpr4", 4}};
    const std::string spill = "    guest_store32_in(span29, 4u, &fast_view, (gpr29 + 0x00000004u), "
                              "gpr2, sync);\n";
    const std::string out = "    if (gpr2 == 0u) { ctx.gpr[2] = gpr2; goto L_08800100; }\n";
    const std::string back_out = "    if (gpr2 == 1u) { ctx.gpr[2] = gpr2; return; }\n";
    const std::string store_back = "guest_span_store32(span29, 4u, slot29_4); ";
    {
        const std::string reload = "    gpr3 = guest_load32_in(span29, 4u, &fast_view, (gpr29 + "
                                   "0x00000004u), sync);\n";
        const std::string text = head + spill + out + reload + back_out + step_t1 + branch + back;
        const SpannedLoop loop = use_ram_walks(text, again, spans);
        EXPECT_NE(loop.declarations.find(
                      "&& span29 != nullptr && guest_walk_apart(walk_rounds, gpr9, 1, 0, 0, gpr29, "
                      "8u) ? fast_view.ram_base"),
                  std::string::npos)
            << loop.declarations;
        for (const std::string& line :
             {std::string("    u32 slot29_4 = guest_span_load32(span29, 4u);\n"
                          "    L_08800000_again_walk:\n"),
              std::string("    slot29_4 = gpr2;\n"),
              "    if (gpr2 == 0u) { ctx.gpr[2] = gpr2; " + store_back + "goto L_08800100; }\n",
              std::string("    gpr3 = slot29_4;\n"),
              "    if (gpr2 == 1u) { ctx.gpr[2] = gpr2; " + store_back + "return; }\n",
              "    } }\n    " + store_back.substr(0, store_back.size() - 1) +
                  "\n    gpr9 = u32(wide9);\n    } else {\n" + "    L_08800000_again:\n" + text})
            EXPECT_NE(loop.text.find(line), std::string::npos) << line << "\nin\n" << loop.text;
    }
    // Two spans held: each must be apart from the walk and from the other.
    const std::string other = "    guest_store8_in(span4, 0u, &fast_view, gpr4, u8(gpr2), sync);\n";
    const SpannedLoop both =
        use_ram_walks(head + spill + other + step_t1 + branch + back, again, spans);
    for (const char* test : {"guest_apart(gpr4, 4u, gpr29, 8u)", "guest_apart(gpr29, 8u, gpr4, 4u)",
                             "guest_walk_apart(walk_rounds, gpr9, 1, 0, 0, gpr4, 4u)"})
        EXPECT_NE(both.declarations.find(test), std::string::npos) << test;
    EXPECT_NE(both.text.find("    u8 slot4_0 = guest_span_load8(span4, 0u);\n"), std::string::npos);
    const std::string kept[] = {
        // a halfword reload overlapping the slot
        head + spill +
            "    gpr3 = u32(guest_load16_in(span29, 6u, &fast_view, (gpr29 + 0x00000006u), "
            "sync));\n" +
            step_t1 + branch + back,
        // an access with its check left in the copy
        head + spill + "    gpr3 = guest_load32(&fast_view, gpr3, sync);\n" + step_t1 + branch +
            back,
    };
    for (const std::string& text : kept) {
        const SpannedLoop loop = use_ram_walks(text, again, spans);
        EXPECT_EQ(loop.text.find("slot29"), std::string::npos) << loop.text;
        EXPECT_EQ(loop.declarations.find("apart"), std::string::npos) << loop.declarations;
    }
    // A pointer stepped downwards is held in 64 bits and stepped by the size of its step.
    const std::string down = "    gpr9 = gpr9 + 0xFFFFFFFFu;\n";
    EXPECT_NE(use_ram_walks(head + down + branch + back, again).text.find("wide9 = wide9 - 1u;"),
              std::string::npos);
}

// What the accesses reach past the walk's ends, by the side of the increment they are on and
// the direction of the step.
TEST(RamWalks, TheReachFollowsTheOffsetsAndTheSideOfTheIncrement) {
    struct Case {
        std::string step, before, after, walk;
    } cases[] = {
        {"0x00000002u", "    gpr8 = u32(guest_load16(&fast_view, (gpr9 + 0x00000001u), sync));\n",
         "", "guest_ram_walk(walk_rounds, gpr9, 2, 1, 1)"},
        {"0x00000002u", "", "    gpr8 = u32(guest_load8(&fast_view, gpr9, sync));\n",
         "guest_ram_walk(walk_rounds, gpr9, 2, 2, 1)"},
        {"0xFFFFFFFCu", "    gpr8 = guest_load32(&fast_view, gpr9, sync);\n", "",
         "guest_ram_walk(walk_rounds, gpr9, -4, 4, 4)"},
        {"0xFFFFFFFCu", "", "    gpr8 = guest_load32(&fast_view, (gpr9 + 0x00000004u), sync);\n",
         "guest_ram_walk(walk_rounds, gpr9, -4, 4, 4)"},
    };
    for (const Case& c : cases) {
        const std::string text =
            c.before + "    gpr9 = gpr9 + " + c.step + ";\n" + c.after + branch + back;
        const SpannedLoop loop = use_ram_walks(text, again);
        EXPECT_NE(loop.declarations.find(c.walk), std::string::npos) << text << loop.declarations;
    }
}

TEST(RamWalks, LoopsWhoseRoundsAreNotCountedKeepTheirChecks) {
    const std::string texts[] = {
        head + step_t1 + step_t1 + branch + back,                            // p written twice
        head + step_t1 + "    gpr5 = gpr5 + 0x00000001u;\n" + branch + back, // end written
        head + step_t1 + "    if (gpr2 == 0u) goto L_08800000_again;\n" + branch + back, // 2 edges
        head + "    if (gpr2 != 0u) {\n" + step_t1 + "    }\n" + branch + back, // step skipped
        head + branch + step_t1 + back,                     // the branch before the step
        head + "    gpr9 = gpr9 + gpr3;\n" + branch + back, // no constant step
        head + step_t1 + "    { const bool taken = gpr5 == gpr9;\n" + back, // out on unequal
        head + "    L_08800008:\n" + step_t1 + branch + back,               // a label inside
        "    gpr2 = u32(guest_load8(&fast_view, gpr3, sync));\n" + step_t1 + branch + back,
    };
    for (const std::string& text : texts) {
        const SpannedLoop loop = use_ram_walks(text, again);
        EXPECT_EQ(loop.declarations, "") << text;
        EXPECT_EQ(loop.text, "    L_08800000_again:\n" + text) << text;
    }
}

// A lookup through `base + index`, with the index bounded in the same round before it by a
// mask, a right shift or a zero-extended load, and maybe shifted left, tests the table where the
// loop is entered and goes through a pointer to where the table's span starts, by entries when
// the index was shifted; one whose index may hold anything keeps its checks.
TEST(RamWalks, TableLookupsThroughABoundedIndexJoinTheWalk) {
    const std::string lookup = "    gpr2 = guest_load32(&fast_view, (gpr2 + 0x00000008u), sync);\n";
    const std::string distance = "u32((gpr2 + 0x00000008u) - (gpr8 + 0x00000008u))";
    struct Case {
        std::string index, test; // empty test: the lookup keeps its check
        std::string access{};
    } cases[] = {
        {"    gpr2 = gpr7 & 0x000000FFu;\n    gpr2 = gpr2 << 2;\n    gpr2 = gpr8 + gpr2;\n",
         "guest_ram_span(&fast_view, (gpr8 + 0x00000008u), 1024u) != nullptr",
         "guest_walk_entry_load32(table_gpr8, " + distance + " >> 2, 4u);"},
        {"    gpr2 = u32(guest_load16(&fast_view, gpr3, sync));\n    gpr2 = gpr2 + gpr8;\n",
         "guest_ram_span(&fast_view, (gpr8 + 0x00000008u), 65539u) != nullptr",
         "guest_walk_entry_load32(table_gpr8, " + distance + ", 1u);"},
        {"    gpr2 = gpr7 >> 24;\n    gpr2 = gpr2 << 1;\n    gpr2 = gpr8 + gpr2;\n",
         "guest_ram_span(&fast_view, (gpr8 + 0x00000008u), 514u) != nullptr",
         "guest_walk_entry_load32(table_gpr8, " + distance + " >> 1, 2u);"},
        {"    gpr2 = gpr7 >> 4;\n    gpr2 = gpr8 + gpr2;\n", ""},          // a table too large
        {"    gpr2 = gpr2 << 2;\n    gpr2 = gpr8 + gpr2;\n", ""},          // from the last round
        {"    gpr2 = gpr7 & 0x000000FFu;\n    gpr2 = gpr9 + gpr2;\n", ""}, // the base moves
        {"    gpr2 = gpr7 & 0x000000FFu;\n    gpr2 = gpr2 ^ gpr8;\n", ""}, // no base
        {"    if (gpr7 != 0u) { gpr2 = gpr7 & 0x000000FFu; }\n    gpr2 = gpr8 + gpr2;\n", ""},
        {"    gpr2 = gpr7 & 0x000000FFu;\n    gpr2 = gpr8 + gpr2;\n    gpr2 = gpr2 | gpr7;\n", ""},
    };
    for (const Case& c : cases) {
        const std::string text = c.index + lookup + step_t1 + branch + back;
        const SpannedLoop loop = use_ram_walks(text, again);
        if (c.test.empty()) {
            EXPECT_EQ(loop.declarations, "") << text;
            continue;
        }
        EXPECT_EQ(loop.declarations,
                  "    u8* const walk = " + c.test + " ? fast_view.ram_base : nullptr;\n" +
                      "    u8* const table_gpr8 = walk != nullptr ? walk + u32((gpr8 + "
                      "0x00000008u) - ram_start) : nullptr;\n")
            << text;
        EXPECT_NE(loop.text.find("gpr2 = " + c.access), std::string::npos) << loop.text;
    }
}

// The entry test: the rounds when the distance is a multiple of the step, and the range against
// RAM's own segment, up to its last byte and not past it, for either direction.
TEST(RamWalks, TheEntryTestTakesTheRangeTheRoundsReach) {
    using marlix::guest_ram_walk;
    using marlix::guest_walk_rounds;
    using marlix::ram_end;
    using marlix::ram_start;
    EXPECT_EQ(guest_walk_rounds(0x08800000u, 0x08800010u, 4), 4u);
    EXPECT_EQ(guest_walk_rounds(0x08800000u, 0x0880000Fu, 4), 0u);
    EXPECT_EQ(guest_walk_rounds(0x08800000u, 0x08800000u, 1), 0u);
    EXPECT_EQ(guest_walk_rounds(0x08800010u, 0x08800000u, -4), 4u);
    EXPECT_EQ(guest_walk_rounds(0x08800000u, 0x08800010u, -4), 0x3FFFFFFCu); // round the top
    struct Case {
        marlix::u32 rounds, from;
        int step, low, high;
        bool in_ram;
    } cases[] = {
        {4, ram_end - 16, 4, 0, 0, true},      {4, ram_end - 16, 4, 0, 1, false},
        {4, ram_end - 16, 4, 4, 4, false},     {4, ram_start, 4, -1, 0, false},
        {4, ram_start + 16, -4, 0, 0, true},   {4, ram_start + 16, -4, -1, 0, false},
        {5, ram_start + 16, -4, 0, 0, false},  {0x3FFFFFFCu, 0x08800000u, -4, 0, 0, false},
        {1u << 31, ram_start, 1, 0, 0, false}, {0, ram_start, 1, 0, 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(guest_ram_walk(c.rounds, c.from, c.step, c.low, c.high), c.in_ram)
            << c.rounds << " rounds from " << c.from << " by " << c.step;
    // Ranges that only touch are apart; one shared byte is not; a walk down reaches below.
    using marlix::guest_apart;
    using marlix::guest_walk_apart;
    EXPECT_TRUE(guest_apart(0x08800000u, 8, 0x08800008u, 4));
    EXPECT_TRUE(guest_apart(0x08800008u, 4, 0x08800000u, 8));
    EXPECT_FALSE(guest_apart(0x08800000u, 9, 0x08800008u, 4));
    EXPECT_FALSE(guest_apart(0x08800008u, 4, 0x08800004u, 5));
    EXPECT_TRUE(guest_walk_apart(4, 0x08800010u, 4, 0, 0, 0x08800020u, 4));
    EXPECT_FALSE(guest_walk_apart(4, 0x08800010u, 4, 0, 1, 0x08800020u, 4));
    EXPECT_FALSE(guest_walk_apart(4, 0x08800010u, -4, 0, 0, 0x08800000u, 4));
    EXPECT_TRUE(guest_walk_apart(4, 0x08800010u, -4, 0, 0, 0x08800010u, 4));
}

} // namespace
} // namespace marlixc
