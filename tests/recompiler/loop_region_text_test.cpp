// Which loops of a body's text hold their registers in locals, and how the text of one looks:
// loaded once at its head, stored on each way out, its back edge past the loads.
#include "tools/marlixc/passes/register_cache.h"

#include <gtest/gtest.h>
#include <string>

namespace marlixc {
namespace {

// A loop at L_08804010 whose body is `inner`, with a way out to L_08804100 before its back edge.
std::string loop_with(const std::string& inner) {
    return "    case 1:\n"
           "    L_08804010:\n"
           "    // 0x08804010: addiu v0, v0, 1\n"
           "    ctx.gpr[2] = ctx.gpr[2] + 0x00000001u;\n" +
           inner +
           "    if (ctx.gpr[2] == 0u) goto L_08804100;\n"
           "    { const bool taken = ctx.gpr[2] != ctx.gpr[5];\n"
           "    if (taken) {\n"
           "    goto L_08804010;\n"
           "    } }\n"
           "    [[fallthrough]];\n"
           "    case 2:\n"
           "    L_08804100:\n"
           "    ctx.gpr[3] = ctx.gpr[2];\n";
}

TEST(LoopRegionText, ALoopWithoutCallsHoldsItsRegisters) {
    const RegionBody body =
        cache_regions(loop_with("    ctx.gpr[4] = guest_load32(view, ctx.gpr[4]);\n"));
    EXPECT_EQ(body.regions, 1u);
    const std::string& text = body.statements;
    EXPECT_NE(text.find("u32 gpr2 = ctx.gpr[2], gpr4 = ctx.gpr[4], gpr5 = ctx.gpr[5];"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("goto L_08804010_again;"), std::string::npos);
    EXPECT_NE(text.find("gpr4 = guest_load32(&fast_view, gpr4, sync);"), std::string::npos);
    // The way out and the fall-through store what the loop wrote, and only that.
    const std::string store = "ctx.gpr[2] = gpr2; ctx.gpr[4] = gpr4;";
    EXPECT_NE(text.find("{ " + store + " goto L_08804100; }"), std::string::npos) << text;
    EXPECT_NE(text.find("    " + store + "\n    }\n    [[fallthrough]];"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("ctx.gpr[5] = gpr5"), std::string::npos);
    // The code after the loop keeps the context form; nothing jumps to the head from outside.
    EXPECT_NE(text.find("ctx.gpr[3] = ctx.gpr[2];"), std::string::npos);
    EXPECT_EQ(text.find("L_08804010:"), std::string::npos);
}

TEST(LoopRegionText, ALoopTheRuntimeCanSeeInsideKeepsTheContext) {
    const char* const insides[] = {
        "    if (!transfer_to_unit(runtime, ctx, 1, recomp_unit_0001_body, 1, 0x08808000u, view)) "
        "return;\n",
        "    load_word_left(runtime, ctx.gpr[4], ctx.gpr[6]);\n",
        "    entry = 0; continue;\n",
        "    L_08804020:\n",
    };
    for (const char* inside : insides) {
        std::string text = loop_with(inside);
        // The inner label is reached from before the loop.
        if (std::string(inside).find("L_08804020") != std::string::npos)
            text = "    goto L_08804020;\n" + text;
        const RegionBody body = cache_regions(text);
        EXPECT_EQ(body.regions, 0u) << inside;
        EXPECT_EQ(body.statements, text) << inside;
    }
}

// The switch enters a loop at a case inside it: the locals are loaded there too, the loop's head
// tells the two entries apart, and the case is a label the loop goes on from.
TEST(LoopRegionText, ACaseInsideALoopEntersItWithItsRegistersLoaded) {
    const RegionBody body = cache_regions(loop_with("    [[fallthrough]];\n    case 7:\n"));
    EXPECT_EQ(body.regions, 1u);
    const std::string expected =
        "    case 1:\n"
        "    entry = 0;\n"
        "    [[fallthrough]];\n"
        "    case 7:\n"
        "    { // the loop holds its registers in locals until it is left\n"
        "    u32 gpr2 = ctx.gpr[2], gpr5 = ctx.gpr[5];\n"
        "    switch (entry) { case 7: goto L_case_7; default: break; }\n"
        "    L_08804010_again:\n"
        "    // 0x08804010: addiu v0, v0, 1\n"
        "    gpr2 = gpr2 + 0x00000001u;\n"
        "    L_case_7:\n"
        "    if (gpr2 == 0u) { ctx.gpr[2] = gpr2; goto L_08804100; }\n"
        "    { const bool taken = gpr2 != gpr5;\n"
        "    if (taken) {\n"
        "    goto L_08804010_again;\n"
        "    } }\n"
        "    ctx.gpr[2] = gpr2;\n"
        "    }\n"
        "    [[fallthrough]];\n"
        "    case 2:\n"
        "    L_08804100:\n"
        "    ctx.gpr[3] = ctx.gpr[2];\n";
    EXPECT_EQ(body.statements, expected);
}

// An outer loop whose backward branch, past a case of its own, goes to the inner loop's head.
const std::string rotated_outer = "    [[fallthrough]];\n"
                                  "    case 3:\n"
                                  "    ctx.gpr[6] = ctx.gpr[6] + 0xFFFFFFFFu;\n"
                                  "    { const bool taken = ctx.gpr[6] != 0u;\n"
                                  "    if (taken) {\n"
                                  "    goto L_08804010;\n"
                                  "    } }\n";

// With no call in the outer loop, it holds the registers and the inner loop runs in its locals.
TEST(LoopRegionText, AnOuterLoopHoldsTheRegistersOfTheLoopInsideIt) {
    const RegionBody body = cache_regions(loop_with("") + rotated_outer);
    EXPECT_EQ(body.regions, 1u);
    const std::string& out = body.statements;
    EXPECT_NE(out.find("u32 gpr2 = ctx.gpr[2], gpr3 = ctx.gpr[3], gpr5 = ctx.gpr[5], gpr6 = "
                       "ctx.gpr[6];"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("    L_case_2:\n    L_08804100:\n    gpr3 = gpr2;\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("gpr6 = gpr6 + 0xFFFFFFFFu;"), std::string::npos) << out;
    EXPECT_EQ(out.find("goto L_08804010;"), std::string::npos) << out;
    EXPECT_EQ(out.find("goto L_08804100; }"), std::string::npos) << out;
    const std::size_t holds = out.find("the loop holds");
    EXPECT_EQ(out.find("the loop holds", holds + 1), std::string::npos) << out;
}

// With a call in the outer loop, the inner loop alone holds its registers, and the outer branch
// enters it at the kept head.
TEST(LoopRegionText, AnInnerLoopSharingItsHeadWithAnOuterOneHoldsItsRegisters) {
    const std::string text = loop_with("") +
                             "    [[fallthrough]];\n"
                             "    case 4:\n"
                             "    if (!transfer_to_unit(runtime, ctx, 1, recomp_unit_0001_body, 1, "
                             "0x08808000u, view)) return;\n" +
                             rotated_outer;
    const RegionBody body = cache_regions(text);
    EXPECT_EQ(body.regions, 1u);
    const std::string& out = body.statements;
    EXPECT_NE(out.find("    L_08804010:\n    { // the loop holds its registers"), std::string::npos)
        << out;
    EXPECT_NE(out.find("goto L_08804010_again;"), std::string::npos) << out;
    EXPECT_NE(out.find("ctx.gpr[6] = ctx.gpr[6] + 0xFFFFFFFFu;"), std::string::npos) << out;
    EXPECT_NE(out.find("    if (taken) {\n    goto L_08804010;\n"), std::string::npos) << out;
}

// A loop whose last stretch the guest compiler put after code that returns is gathered into one
// stretch: the stretch before the moved one jumps to where it ran on, and so does the moved one.
TEST(LoopRegionText, ALoopLaidOutInTwoStretchesIsGatheredIntoOne) {
    const std::string text = "    case 1:\n"
                             "    L_08804010:\n"
                             "    ctx.gpr[2] = ctx.gpr[2] + 0x00000001u;\n"
                             "    { const bool taken = ctx.gpr[2] != ctx.gpr[5];\n"
                             "    if (taken) {\n"
                             "    goto L_08804100;\n"
                             "    } }\n"
                             "    [[fallthrough]];\n"
                             "    case 2:\n"
                             "    L_08804020:\n"
                             "    if (!transfer_to_unit(runtime, ctx, 1, recomp_unit_0001_body, 1, "
                             "0x08808000u, view)) return;\n"
                             "    return;\n"
                             "    [[fallthrough]];\n"
                             "    case 3:\n"
                             "    L_08804100:\n"
                             "    ctx.gpr[3] = ctx.gpr[3] + ctx.gpr[2];\n"
                             "    { const bool taken = ctx.gpr[3] != 0u;\n"
                             "    if (taken) {\n"
                             "    goto L_08804010;\n"
                             "    } }\n"
                             "    [[fallthrough]];\n"
                             "    case 4:\n"
                             "    L_08804200:\n"
                             "    ctx.gpr[4] = ctx.gpr[3];\n";
    const RegionBody body = cache_regions(text);
    EXPECT_EQ(body.regions, 1u);
    const std::string& out = body.statements;
    const std::string store = "ctx.gpr[2] = gpr2; ctx.gpr[3] = gpr3; ";
    for (const std::string& part : std::initializer_list<std::string>{
             "    case 1:\n    entry = 0;\n    [[fallthrough]];\n    case 3:\n    { // the loop",
             "    goto L_08804100;\n    } }\n    { " + store +
                 "goto L_08804020; }\n    L_case_3:\n    L_08804100:\n    gpr3 = gpr3 + gpr2;\n",
             "    goto L_08804010_again;\n    } }\n    " + store.substr(0, store.size() - 1) +
                 "\n    }\n    goto L_08804200;\n    [[fallthrough]];\n    case 2:\n    "
                 "L_08804020:\n",
             "    return;\n    [[fallthrough]];\n    case 4:\n    L_08804200:\n"})
        EXPECT_NE(out.find(part), std::string::npos) << part << "\n---\n" << out;
}

} // namespace
} // namespace marlixc
