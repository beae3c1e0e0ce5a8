// Straight runs whose accesses through one base test one span of RAM: which runs take the form
// (the text), and what the translated program does with its frame and record in RAM, in RAM's
// uncached mirror, and straddling RAM's end, where the first access past it faults.
#include "runtime/error.h"
#include "runtime/memory.h"
#include "tests/recompiler/runner/guest_runner.h"
#include "tools/marlixc/passes/run_spans.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

namespace marlix {
namespace run_spans {
void register_generated_code(Runtime&);
}
} // namespace marlix

namespace marlixc {
namespace {

TEST(RunSpans, AccessesThroughOneBaseInAStraightRunShareOneSpan) {
    const std::string text =
        use_run_spans("    gpr29 = gpr29 + 0xFFFFFFE0u;\n"
                      "    // 0x08804004: sw ra, 28(sp)\n"
                      "    guest_store32(&fast_view, (gpr29 + 0x0000001Cu), gpr31);\n"
                      "    gpr2 = gpr4 + gpr5;\n"
                      "    gpr3 = u32(i32(i16(guest_load16(&fast_view, (gpr29 + 0xFFFFFFF8u)))));\n"
                      "    gpr8 = guest_load32(&fast_view, gpr6);\n");
    EXPECT_EQ(text,
              "    gpr29 = gpr29 + 0xFFFFFFE0u;\n"
              "    { const u32 run_off29 = guest_ram_offset((gpr29 + 0xFFFFFFF8u));\n"
              "    if (MARLIX_LIKELY(guest_ram_fits(run_off29, 40u))) { u8* const run_span29 = "
              "guest_ram_at(&fast_view, run_off29);\n"
              "    // 0x08804004: sw ra, 28(sp)\n"
              "    guest_span_store32(run_span29, 36u, gpr31);\n"
              "    gpr2 = gpr4 + gpr5;\n"
              "    gpr3 = u32(i32(i16(guest_span_load16(run_span29, 0u))));\n"
              "    gpr8 = guest_load32(&fast_view, gpr6);\n"
              "    } else {\n"
              "    guest_store32(&fast_view, (gpr29 + 0x0000001Cu), gpr31);\n"
              "    gpr2 = gpr4 + gpr5;\n"
              "    gpr3 = u32(i32(i16(guest_load16(&fast_view, (gpr29 + 0xFFFFFFF8u)))));\n"
              "    gpr8 = guest_load32(&fast_view, gpr6);\n"
              "    } }\n");
}

// The context form, and a load that writes its own base last: its address is taken before the
// assignment, so it still belongs to the piece before it. A base no line writes has its span
// taken once, where the run begins, for all its pieces.
TEST(RunSpans, TheContextFormAndALoadOfItsOwnBaseEndingAPiece) {
    const std::string text =
        use_run_spans("    ctx.gpr[2] = guest_load32(&fast_view, (ctx.gpr[10] + 0x000000ECu));\n"
                      "    guest_store32(&fast_view, ctx.gpr[29], ctx.gpr[2]);\n"
                      "    guest_store32(&fast_view, (ctx.gpr[10] + 0x000000F0u), ctx.gpr[2]);\n"
                      "    ctx.gpr[29] = guest_load32(&fast_view, (ctx.gpr[29] + 0x00000004u));\n"
                      "    guest_store32(&fast_view, ctx.gpr[29], ctx.gpr[2]);\n"
                      "    guest_store32(&fast_view, (ctx.gpr[10] + 0x000000F4u), ctx.gpr[2]);\n");
    EXPECT_EQ(text,
              "    { const u32 run_ctx_off10 = guest_ram_offset((ctx.gpr[10] + 0x000000ECu));\n"
              "    { const u32 run_ctx_off29 = guest_ram_offset(ctx.gpr[29]);\n"
              "    if (MARLIX_LIKELY(guest_ram_fits(run_ctx_off10 | run_ctx_off29, 12u))) { u8* "
              "const run_ctx10 = guest_ram_at(&fast_view, run_ctx_off10); u8* const run_ctx29 = "
              "guest_ram_at(&fast_view, run_ctx_off29);\n"
              "    ctx.gpr[2] = guest_span_load32(run_ctx10, 0u);\n"
              "    guest_span_store32(run_ctx29, 0u, ctx.gpr[2]);\n"
              "    guest_span_store32(run_ctx10, 4u, ctx.gpr[2]);\n"
              "    ctx.gpr[29] = guest_span_load32(run_ctx29, 4u);\n"
              "    } else {\n"
              "    ctx.gpr[2] = guest_load32(&fast_view, (ctx.gpr[10] + 0x000000ECu));\n"
              "    guest_store32(&fast_view, ctx.gpr[29], ctx.gpr[2]);\n"
              "    guest_store32(&fast_view, (ctx.gpr[10] + 0x000000F0u), ctx.gpr[2]);\n"
              "    ctx.gpr[29] = guest_load32(&fast_view, (ctx.gpr[29] + 0x00000004u));\n"
              "    } }\n"
              "    {\n"
              "    if (MARLIX_LIKELY(guest_ram_fits(run_ctx_off10, 12u))) { u8* const run_ctx10 = "
              "guest_ram_at(&fast_view, run_ctx_off10);\n"
              "    guest_store32(&fast_view, ctx.gpr[29], ctx.gpr[2]);\n"
              "    guest_span_store32(run_ctx10, 8u, ctx.gpr[2]);\n"
              "    } else {\n"
              "    guest_store32(&fast_view, ctx.gpr[29], ctx.gpr[2]);\n"
              "    guest_store32(&fast_view, (ctx.gpr[10] + 0x000000F4u), ctx.gpr[2]);\n"
              "    } }\n"
              "    }\n");
}

// Whatever may enter, leave or change the base between two accesses keeps both checked.
TEST(RunSpans, AccessesKeepTheirChecksAcrossWhatBreaksTheRun) {
    const std::string first = "    gpr8 = guest_load32(&fast_view, gpr4);\n";
    const std::string second = "    guest_store32(&fast_view, (gpr4 + 0x00000004u), gpr8);\n";
    const std::string between[] = {
        "    L_08804010:\n",
        "    case 3:\n",
        "    [[fallthrough]];\n",
        "    gpr4 = gpr4 + 0x00000008u;\n",
        "    ++gpr4;\n",
        "    gpr9 = gpr4; gpr4 = gpr8;\n",
        "    { const bool taken = gpr8 != 0u;\n",
        "    if (taken) goto L_08804010;\n",
        "    pending = gpr31; return;\n",
        "    gpr8 = load_word_left(runtime, gpr5, gpr8);\n",
        "    guest_syscall(ctx, 0x20u);\n",
        "    u32* const r = &ctx.gpr[4];\n",
    };
    for (const std::string& line : between) {
        const std::string text = first + line + second;
        EXPECT_EQ(use_run_spans(text), text) << line;
    }
    for (const std::string& text :
         {first, first + "    gpr8 = guest_load32(&fast_view, gpr4, sync);\n",
          first + "    gpr9 = guest_load32(&fast_view, (0u + 0x10u));\n"})
        EXPECT_EQ(use_run_spans(text), text) << text;
}

// Where the body keeps its registers in the context only runs of more accesses take spans.
TEST(RunSpans, ARunOfFewerAccessesThanAskedKeepsItsChecks) {
    std::string text;
    for (const char* offset : {"0x00000010u", "0x00000014u", "0x00000018u"})
        text += "    guest_store32(&fast_view, (ctx.gpr[29] + " + std::string(offset) +
                "), ctx.gpr[16]);\n";
    EXPECT_EQ(use_run_spans(text, 4), text);
    const std::string four =
        text + "    ctx.gpr[31] = guest_load32(&fast_view, (ctx.gpr[29] + 0x0000001Cu));\n";
    EXPECT_NE(use_run_spans(four, 4).find("guest_span_load32(run_ctx29, 12u)"), std::string::npos);
}

// The body's stack span: a copy takes its accesses unchecked when it is not null, with a piece's
// other spans or, given as many stack accesses as a span asks, alone; a line that takes the span
// anew ends the piece, and the line itself stays outside every copy.
TEST(RunSpans, TheStackSpansAccessesGoUncheckedInTheCopy) {
    const std::string saves =
        "    guest_store32_in(stack_span, 0u, &fast_view, ctx.gpr[29], ctx.gpr[16]);\n"
        "    guest_store32_in(stack_span, 4u, &fast_view, (ctx.gpr[29] + 0x00000004u), "
        "ctx.gpr[17]);\n"
        "    ctx.gpr[2] = ctx.gpr[2] + 0x00000001u;\n"
        "    guest_store32_in(stack_span, 8u, &fast_view, (ctx.gpr[29] + 0x00000008u), "
        "ctx.gpr[18]);\n"
        "    ctx.gpr[19] = guest_load32_in(stack_span, 12u, &fast_view, (ctx.gpr[29] + "
        "0x0000000Cu));\n";
    const std::string update = "    stack_span = guest_ram_span(&fast_view, ctx.gpr[29], 64u);\n";
    EXPECT_EQ(use_run_spans(saves + update, 4),
              "    {\n"
              "    if (MARLIX_LIKELY(stack_span != nullptr)) {\n"
              "    guest_span_store32(stack_span, 0u, ctx.gpr[16]);\n"
              "    guest_span_store32(stack_span, 4u, ctx.gpr[17]);\n"
              "    ctx.gpr[2] = ctx.gpr[2] + 0x00000001u;\n"
              "    guest_span_store32(stack_span, 8u, ctx.gpr[18]);\n"
              "    ctx.gpr[19] = guest_span_load32(stack_span, 12u);\n"
              "    } else {\n" +
                  saves + "    } }\n" + update);
    // Split by the update, neither piece has four.
    const std::string split = saves.substr(0, saves.find("    ctx.gpr[2]")) + update +
                              saves.substr(saves.find("    ctx.gpr[2]"));
    EXPECT_EQ(use_run_spans(split, 4), split);
    // With a base's span, the stack span's one access goes unchecked in the same copy.
    std::string record;
    for (const char* offset : {"0x00000010u", "0x00000014u", "0x00000018u", "0x0000001Cu"})
        record += "    guest_store32(&fast_view, (ctx.gpr[4] + " + std::string(offset) +
                  "), ctx.gpr[16]);\n";
    const std::string text = use_run_spans(
        record + "    guest_store32_in(stack_span, 0u, &fast_view, ctx.gpr[29], ctx.gpr[16]);\n",
        4);
    EXPECT_NE(text.find("guest_ram_fits(run_ctx_off4, 16u) && stack_span != nullptr"),
              std::string::npos);
    EXPECT_NE(text.find("guest_span_store32(stack_span, 0u, ctx.gpr[16]);"), std::string::npos);
}

// A base written again ends the piece only where an access reaches its new value: a register
// that held a record's address and then serves as a temporary leaves the stack's accesses after
// it in the same copy. Each row: what stands between two stack saves and two more, what follows
// them, and whether the last two go unchecked.
TEST(RunSpans, OnlyAWriteThatALaterAccessReachesEndsAPiece) {
    const std::string record =
        "    ctx.gpr[2] = guest_load32(&fast_view, ctx.gpr[5]);\n"
        "    ctx.gpr[3] = guest_load32(&fast_view, (ctx.gpr[5] + 0x00000004u));\n";
    const auto save = [](int at) {
        return "    guest_store32_in(stack_span, " + std::to_string(at) +
               "u, &fast_view, (ctx.gpr[29] + " + std::to_string(at) + "u), ctx.gpr[2]);\n";
    };
    const std::string temporary = "    ctx.gpr[5] = ctx.gpr[2] ^ ctx.gpr[3];\n";
    const std::string reached =
        "    guest_store32(&fast_view, (ctx.gpr[5] + 0x00000008u), ctx.gpr[3]);\n";
    struct Case {
        std::string between, after;
        bool unchecked;
    };
    const Case cases[] = {
        {temporary, "", true},
        {temporary, reached, false},
        // Written again before the access: only the second write's value is reached.
        {temporary, "    ctx.gpr[5] = ctx.gpr[5] + 0x00000001u;\n" + reached, true},
        // The line reads the old value, and nothing reads the new one.
        {"    ctx.gpr[5] = guest_load32(&fast_view, (ctx.gpr[5] + 0x0000000Cu));\n", "", true},
    };
    for (const Case& c : cases) {
        const std::string text = use_run_spans(
            record + record + save(16) + save(20) + c.between + save(24) + save(28) + c.after, 4);
        EXPECT_EQ(text.find("guest_span_store32(stack_span, 28u, ctx.gpr[2]);") !=
                      std::string::npos,
                  c.unchecked)
            << c.between << c.after << text;
        EXPECT_NE(text.find("guest_span_load32(run_ctx5, 4u)"), std::string::npos) << text;
    }
}

class RunSpanProgram : public ::testing::Test {
  protected:
    RunSpanProgram() : runner(GUEST_run_spans_ELF, marlix::run_spans::register_generated_code) {}

    // run_frame(a0, a1) with the record at a2 and its stack at a3.
    void run_frame(marlix::u32 record, marlix::u32 stack) {
        ctx().gpr[marlix::reg_a2] = record;
        ctx().gpr[marlix::reg_a3] = stack;
        runner.call(runner.symbol("run_frame"), 0x11110000, 0x00002222);
    }
    marlix::AllegrexContext& ctx() { return runner.context(); }

    marlix::test::GuestRunner runner;
};

TEST_F(RunSpanProgram, TheFrameAndTheRecordGoThroughSpans) {
    std::ifstream unit(std::string(UNITS_run_spans_DIR) + "/generated_unit_0000.cpp");
    std::stringstream text;
    text << unit.rdbuf();
    for (const char* line : {"{ const u32 run_off6 = guest_ram_offset(gpr6);\n",
                             "{ const u32 run_off29 = guest_ram_offset(gpr29);\n"
                             "    if (MARLIX_LIKELY(guest_ram_fits(run_off29 | run_off6, 32u)))"})
        EXPECT_NE(text.str().find(line), std::string::npos) << line;
}

TEST_F(RunSpanProgram, TheRunGivesTheSameResultsInRamAndInItsUncachedMirror) {
    using namespace marlix;
    for (const u32 stack : {0x08F00100u, 0x48F00100u}) {
        store32(runner.runtime(), 0x08F00200, 5);
        store32(runner.runtime(), 0x08F00204, 7);
        run_frame(0x08F00200, stack);
        const std::string where = hex32(stack);
        EXPECT_EQ(ctx().gpr[reg_v0], 0x11112222u) << where;
        EXPECT_EQ(ctx().gpr[reg_v1], 5u) << where;
        EXPECT_EQ(ctx().gpr[8], 7u) << where;
        EXPECT_EQ(ctx().gpr[16], 0x11110000u) << where;
        EXPECT_EQ(ctx().gpr[17], 0x00002222u) << where;
        EXPECT_EQ(ctx().gpr[reg_sp], ram_end - 256) << where;
        EXPECT_EQ(read32(runner.runtime(), 0x08F00208), 12u) << where;
        EXPECT_EQ(read32(runner.runtime(), 0x08F000E0), 0x11110000u) << where;
        EXPECT_EQ(read32(runner.runtime(), 0x08F000E4), 0x00002222u) << where;
        store32(runner.runtime(), 0x08F000E0, 0);
        store32(runner.runtime(), 0x08F000E4, 0);
    }
}

// One test serves the frame's span and the record's: their offsets' OR against the wider
// span's bytes. A record in RAM's last 12 bytes fits on its own but fails that test, and the
// run's checked lines give the same results. A record just past the end faults at its first
// read, after the frame's saves.
TEST_F(RunSpanProgram, TheOneTestOfARunsSpansFailsOnlyToTheCheckedPath) {
    using namespace marlix;
    store32(runner.runtime(), ram_end - 12, 5);
    store32(runner.runtime(), ram_end - 8, 7);
    run_frame(ram_end - 12, 0x08F00100);
    EXPECT_EQ(ctx().gpr[reg_v0], 0x11112222u);
    EXPECT_EQ(ctx().gpr[reg_v1], 5u);
    EXPECT_EQ(ctx().gpr[8], 7u);
    EXPECT_EQ(read32(runner.runtime(), ram_end - 4), 12u);
    EXPECT_EQ(read32(runner.runtime(), 0x08F000FC), ctx().gpr[reg_ra]);

    ctx().gpr[reg_v1] = 0xDEADBEEF;
    EXPECT_THROW(run_frame(ram_end, 0x08F00200), Error);
    EXPECT_EQ(ctx().gpr[reg_v1], 0xDEADBEEFu);
    EXPECT_EQ(ctx().gpr[reg_v0], 0x11112222u);
    EXPECT_EQ(ctx().gpr[reg_sp], 0x08F001E0u);
    EXPECT_EQ(read32(runner.runtime(), 0x08F001E4), 0x00002222u);
}

// A frame whose top lies past RAM's end: the saves below it are made, and the save of ra faults
// with the registers as of itself. A record whose second word lies past the end: the first is
// read, and the second read faults.
TEST_F(RunSpanProgram, ARunStraddlingTheEndOfRamFaultsAtTheFirstAccessPastIt) {
    using namespace marlix;
    ctx().gpr[reg_v1] = 0xDEADBEEF;
    EXPECT_THROW(run_frame(0x08F00200, ram_end + 16), Error);
    EXPECT_EQ(ctx().gpr[reg_sp], ram_end - 16);
    EXPECT_EQ(ctx().gpr[reg_v0], 0x11112222u);
    EXPECT_EQ(ctx().gpr[17], 0x00002222u);
    EXPECT_EQ(ctx().gpr[reg_v1], 0xDEADBEEFu);
    EXPECT_EQ(read32(runner.runtime(), ram_end - 12), 0x00002222u);

    store32(runner.runtime(), ram_end - 4, 9);
    ctx().gpr[8] = 0xDEADBEEF;
    EXPECT_THROW(run_frame(ram_end - 4, 0x08F00100), Error);
    EXPECT_EQ(ctx().gpr[reg_v1], 9u);
    EXPECT_EQ(ctx().gpr[8], 0xDEADBEEFu);
    EXPECT_EQ(ctx().gpr[reg_sp], 0x08F000E0u);
    EXPECT_EQ(read32(runner.runtime(), 0x08F000E0), 0x11110000u);
}

} // namespace
} // namespace marlixc
