// Which loops in the locals form get a walk: a test where they are entered of the RAM their
// stepped pointers reach, and a copy of the loop whose accesses through them skip their checks.
#include "generated/generated_abi.h"
#include "tests/recompiler/marlixc/operation_fixture.h"
#include "tools/marlixc/passes/walk_spans.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace marlixc {
namespace {

using namespace test;

constexpr const char* again = "L_08800000_again";

// Registers by their guest names.
constexpr u32 v0 = 2, v1 = 3, a0 = 4, a1 = 5, a3 = 7, t0 = 8, t1 = 9, t2 = 10, sp = 29;

Body op(u32 word) {
    return words({word});
}

// An instruction's address comment, as the body writer opens each instruction with.
Body comment(const char* disassembly) {
    return [disassembly](Emitter& out) { out.instruction(0x08800000, disassembly); };
}

// The statement that opens a branch's block on two registers, unequal (`bne`) or equal.
Body branch_on(u32 rs, u32 rt, bool unequal = true) {
    return [=](Emitter& out) {
        out.control("{ const bool taken = " + ir::hole(rs) + (unequal ? " != " : " == ") +
                    ir::hole(rt) + ";");
        out.last().rule = unequal ? "bne" : "beq";
        out.last().word = i_type(unequal ? 0x05 : 0x04, rs, rt, 0xFFF0);
    };
}

// A jump, as the body writer adds them.
Body jump(const std::string& text, const std::string& target) {
    return [=](Emitter& out) { out.control(text, {target}); };
}

// The access `word` through the loop's span `span`, `at` bytes into it, as the loop's spans
// write it.
Body through_span(u32 word, const std::string& span, u32 at) {
    return [=](Emitter& out) {
        op(word)(out);
        std::string& pattern = out.last().pattern;
        const std::size_t open = pattern.find('(', pattern.find("guest_"));
        pattern.insert(open + 1, span + ", " + std::to_string(at) + "u, ");
        pattern.insert(open, "_in");
    };
}

// The loop's locals form: each RAM accessor given the loop's sync.
struct LoopLocals : Locals {
    std::string sync() const override { return ", sync"; }
};

std::vector<ir::Operation> loop_of(std::initializer_list<Body> body) {
    return operations(join(body));
}

SpannedLoop walked(std::initializer_list<Body> body, const std::vector<TestedRange>& spans = {}) {
    return use_ram_walks(loop_of(body), again, LoopLocals(), spans);
}

std::string text_of(std::initializer_list<Body> body) {
    return ir::print(loop_of(body), LoopLocals());
}

// lbu v0, 0(t1); addiu t1, t1, 1; sw v0, -4(t2) after addiu t2, t2, 4; bne a1, t1, head.
const Body head = join({comment("lbu v0, 0(t1)"), op(lbu(v0, t1, 0))});
const Body step_t1 = op(addiu(t1, t1, 1));
const Body step_t2 = op(addiu(t2, t2, 4));
const Body store_t2 = op(sw(v0, t2, 0xFFFC));
const Body branch = branch_on(a1, t1);
const Body back =
    join({control("if (taken) {"), jump("goto L_08800000_again;", again), control("} }")});

TEST(RamWalks, ALoopSteppingItsPointersToAnEndGetsAWalkAndACopyWithoutChecks) {
    const auto body = {head, step_t1, step_t2, branch, store_t2, back};
    const SpannedLoop loop = walked(body);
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
                             text_of(body) + "    }\n");
}

// Spill slots through a span: the copy runs only when the span is not null as well, so its
// accesses through the span lose their test; the loop as it was keeps them, and a loop without a
// walk is left as it was. (The reload reaches part of the spill's slot, so that the copy holds no
// slot in a local: the next test has those.)
TEST(RamWalks, TheCopyAlsoTakesTheSpansOfTheLoop) {
    const std::vector<TestedRange> spans = {{"span29", "gpr29", 8, sp, 0}};
    const Body spill = through_span(sw(v0, sp, 4), "span29", 4);
    const Body reload = through_span(lhu(v1, sp, 4), "span29", 4);
    const auto body = {head, spill, reload, step_t1, branch, back};
    const SpannedLoop loop = walked(body, spans);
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
                         "    gpr3 = u32(guest_span_load16(span29, 4u));\n"
                         "    wide9 = wide9 + 1u;\n"
                         "    { const bool taken = gpr5 != wide9;\n"
                         "    if (taken) {\n"
                         "    goto L_08800000_again_walk;\n"
                         "    } }\n"
                         "    gpr9 = u32(wide9);\n"
                         "    } else {\n"
                         "    L_08800000_again:\n" +
                             text_of(body) + "    }\n");
    const auto unwalked = {spill, reload, op(addu(t1, t1, v1)), branch, back};
    EXPECT_EQ(walked(unwalked, spans).text, "    L_08800000_again:\n" + text_of(unwalked));
}

// A slot of a span that only accesses of its own offset and width reach is held in a local in
// the copy, loaded before its head and stored back on every way out, and the walk then also asks
// that nothing else the copy reaches meets the span. A slot another access overlaps, or a copy
// with a checked access left, keeps its memory accesses.
TEST(RamWalks, TheCopyHoldsASpansSlotsInLocalsWhenNothingElseReachesThem) {
    const std::vector<TestedRange> spans = {{"span29", "gpr29", 8, sp, 0},
                                            {"span4", "gpr4", 4, a0, 0}};
    const Body spill = through_span(sw(v0, sp, 4), "span29", 4);
    const Body out = jump("if (" + ir::hole(v0) + " == 0u) { ctx.gpr[2] = " + ir::hole(v0) +
                              "; goto L_08800100; }",
                          "L_08800100");
    const Body back_out = [](Emitter& e) {
        e.leave("if (" + ir::hole(v0) + " == 1u) { ctx.gpr[2] = " + ir::hole(v0) + "; return; }");
    };
    const std::string store_back = "guest_span_store32(span29, 4u, slot29_4); ";
    {
        const Body reload = through_span(lw(v1, sp, 4), "span29", 4);
        const auto body = {head, spill, out, reload, back_out, step_t1, branch, back};
        const SpannedLoop loop = walked(body, spans);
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
                  "\n    gpr9 = u32(wide9);\n    } else {\n" + "    L_08800000_again:\n" +
                  text_of(body)})
            EXPECT_NE(loop.text.find(line), std::string::npos) << line << "\nin\n" << loop.text;
    }
    // Two spans held: each must be apart from the walk and from the other.
    const Body other = through_span(sb(v0, a0, 0), "span4", 0);
    const SpannedLoop both = walked({head, spill, other, step_t1, branch, back}, spans);
    for (const char* test : {"guest_apart(gpr4, 4u, gpr29, 8u)", "guest_apart(gpr29, 8u, gpr4, 4u)",
                             "guest_walk_apart(walk_rounds, gpr9, 1, 0, 0, gpr4, 4u)"})
        EXPECT_NE(both.declarations.find(test), std::string::npos) << test;
    EXPECT_NE(both.text.find("    u8 slot4_0 = guest_span_load8(span4, 0u);\n"), std::string::npos);
    const std::vector<ir::Operation> kept[] = {
        // a halfword reload overlapping the slot
        loop_of({head, spill, through_span(lhu(v1, sp, 6), "span29", 6), step_t1, branch, back}),
        // an access with its check left in the copy
        loop_of({head, spill, op(lw(v1, v1, 0)), step_t1, branch, back}),
    };
    for (const std::vector<ir::Operation>& ops : kept) {
        const SpannedLoop loop = use_ram_walks(ops, again, LoopLocals(), spans);
        EXPECT_EQ(loop.text.find("slot29"), std::string::npos) << loop.text;
        EXPECT_EQ(loop.declarations.find("apart"), std::string::npos) << loop.declarations;
    }
    // A pointer stepped downwards is held in 64 bits and stepped by the size of its step.
    EXPECT_NE(
        walked({head, op(addiu(t1, t1, 0xFFFF)), branch, back}).text.find("wide9 = wide9 - 1u;"),
        std::string::npos);
}

// What the accesses reach past the walk's ends, by the side of the increment they are on and
// the direction of the step.
TEST(RamWalks, TheReachFollowsTheOffsetsAndTheSideOfTheIncrement) {
    const Body none = [](Emitter&) {};
    struct Case {
        u32 step;
        Body before, after;
        std::string walk;
    } cases[] = {
        {2, op(lhu(t0, t1, 1)), none, "guest_ram_walk(walk_rounds, gpr9, 2, 1, 1)"},
        {2, none, op(lbu(t0, t1, 0)), "guest_ram_walk(walk_rounds, gpr9, 2, 2, 1)"},
        {0xFFFC, op(lw(t0, t1, 0)), none, "guest_ram_walk(walk_rounds, gpr9, -4, 4, 4)"},
        {0xFFFC, none, op(lw(t0, t1, 4)), "guest_ram_walk(walk_rounds, gpr9, -4, 4, 4)"},
    };
    for (const Case& c : cases) {
        const auto body = {c.before, op(addiu(t1, t1, c.step)), c.after, branch, back};
        const SpannedLoop loop = walked(body);
        EXPECT_NE(loop.declarations.find(c.walk), std::string::npos)
            << text_of(body) << loop.declarations;
    }
}

TEST(RamWalks, LoopsWhoseRoundsAreNotCountedKeepTheirChecks) {
    const Body label = [](Emitter& out) { out.label("L_08800008"); };
    const std::vector<ir::Operation> loops[] = {
        loop_of({head, step_t1, step_t1, branch, back}),              // p written twice
        loop_of({head, step_t1, op(addiu(a1, a1, 1)), branch, back}), // end written
        loop_of({head, step_t1,                                       // two edges
                 jump("if (" + ir::hole(v0) + " == 0u) goto L_08800000_again;", again), branch,
                 back}),
        loop_of({head, control("if (gpr2 != 0u) {"), step_t1, control("}"), branch,
                 back}),                                          // step skipped
        loop_of({head, branch, step_t1, back}),                   // the branch first
        loop_of({head, op(addu(t1, t1, v1)), branch, back}),      // no constant step
        loop_of({head, step_t1, branch_on(a1, t1, false), back}), // out on unequal
        loop_of({head, label, step_t1, branch, back}),            // a label inside
        loop_of({op(lbu(v0, v1, 0)), step_t1, branch, back}),     // through no walk
    };
    for (const std::vector<ir::Operation>& ops : loops) {
        const SpannedLoop loop = use_ram_walks(ops, again, LoopLocals());
        EXPECT_EQ(loop.declarations, "") << ir::print(ops, LoopLocals());
        EXPECT_EQ(loop.text, "    L_08800000_again:\n" + ir::print(ops, LoopLocals()));
    }
}

// A lookup through `base + index`, with the index bounded in the same round before it by a
// mask, a right shift or a zero-extended load, and maybe shifted left, tests the table where the
// loop is entered and goes through a pointer to where the table's span starts, by entries when
// the index was shifted; one whose index may hold anything keeps its checks.
TEST(RamWalks, TableLookupsThroughABoundedIndexJoinTheWalk) {
    const Body lookup = op(lw(v0, v0, 8));
    const std::string distance = "u32((gpr2 + 0x00000008u) - (gpr8 + 0x00000008u))";
    const Body mask = op(andi(v0, a3, 0xFF)), add = op(addu(v0, t0, v0));
    struct Case {
        Body index;
        std::string test; // empty: the lookup keeps its check
        std::string access{};
    } cases[] = {
        {join({mask, op(sll(v0, v0, 2)), add}),
         "guest_ram_span(&fast_view, (gpr8 + 0x00000008u), 1024u) != nullptr",
         "guest_walk_entry_load32(table_gpr8, " + distance + " >> 2, 4u);"},
        {join({op(lhu(v0, v1, 0)), op(addu(v0, v0, t0))}),
         "guest_ram_span(&fast_view, (gpr8 + 0x00000008u), 65539u) != nullptr",
         "guest_walk_entry_load32(table_gpr8, " + distance + ", 1u);"},
        {join({op(srl(v0, a3, 24)), op(sll(v0, v0, 1)), add}),
         "guest_ram_span(&fast_view, (gpr8 + 0x00000008u), 514u) != nullptr",
         "guest_walk_entry_load32(table_gpr8, " + distance + " >> 1, 2u);"},
        {join({op(srl(v0, a3, 4)), add}), ""},                               // a table too large
        {join({op(sll(v0, v0, 2)), add}), ""},                               // from the last round
        {join({mask, op(addu(v0, t1, v0))}), ""},                            // the base moves
        {join({mask, op(r_type(v0, t0, v0, 0x26))}), ""},                    // no base: xor
        {join({control("if (gpr7 != 0u) {"), mask, control("}"), add}), ""}, // not every round
        {join({mask, add, op(r_type(v0, a3, v0, 0x25))}), ""},               // written again: or
    };
    for (const Case& c : cases) {
        const auto body = {c.index, lookup, step_t1, branch, back};
        const SpannedLoop loop = walked(body);
        if (c.test.empty()) {
            EXPECT_EQ(loop.declarations, "") << text_of(body);
            continue;
        }
        EXPECT_EQ(loop.declarations,
                  "    u8* const walk = " + c.test + " ? fast_view.ram_base : nullptr;\n" +
                      "    u8* const table_gpr8 = walk != nullptr ? walk + u32((gpr8 + "
                      "0x00000008u) - ram_start) : nullptr;\n")
            << text_of(body);
        EXPECT_NE(loop.text.find("gpr2 = " + c.access), std::string::npos) << loop.text;
    }
    // A loop whose rounds are not counted still tests its tables, which need no count.
    const auto uncounted = {cases[0].index, lookup, op(addu(t1, t1, v1)), branch, back};
    EXPECT_EQ(walked(uncounted).declarations,
              "    u8* const walk = " + cases[0].test + " ? fast_view.ram_base : nullptr;\n" +
                  "    u8* const table_gpr8 = walk != nullptr ? walk + u32((gpr8 + "
                  "0x00000008u) - ram_start) : nullptr;\n");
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
