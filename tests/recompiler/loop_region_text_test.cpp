// Which loops of a body's text hold their registers in locals, and how the text of one looks:
// loaded once at its head, stored on each way out, its back edge past the loads.
#include "tools/marlixc/register_cache.h"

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
        "    [[fallthrough]];\n    case 7:\n",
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

// An outer loop whose backward branch, past a case of its own, goes to the inner loop's head:
// the inner loop alone holds its registers, and the outer branch enters it at the kept head.
TEST(LoopRegionText, AnInnerLoopSharingItsHeadWithAnOuterOneHoldsItsRegisters) {
    const std::string text = loop_with("") +
                             "    [[fallthrough]];\n"
                             "    case 3:\n"
                             "    ctx.gpr[6] = ctx.gpr[6] + 0xFFFFFFFFu;\n"
                             "    { const bool taken = ctx.gpr[6] != 0u;\n"
                             "    if (taken) {\n"
                             "    goto L_08804010;\n"
                             "    } }\n";
    const RegionBody body = cache_regions(text);
    EXPECT_EQ(body.regions, 1u);
    const std::string& out = body.statements;
    EXPECT_NE(out.find("    L_08804010:\n    { // the loop holds its registers"), std::string::npos)
        << out;
    EXPECT_NE(out.find("goto L_08804010_again;"), std::string::npos) << out;
    EXPECT_NE(out.find("ctx.gpr[6] = ctx.gpr[6] + 0xFFFFFFFFu;"), std::string::npos) << out;
    EXPECT_NE(out.find("    if (taken) {\n    goto L_08804010;\n"), std::string::npos) << out;
}

} // namespace
} // namespace marlixc
