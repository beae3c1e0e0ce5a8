// The pieces of straight code of a body that keeps its registers in the context: each holds the
// registers it uses in locals, loaded where it is entered and stored on every way out, before
// every point where the runtime may look and around every slow path of a memory access.
#include "tools/marlixc/register_cache.h"

#include <gtest/gtest.h>
#include <string>

namespace marlixc {
namespace {

// The second piece makes no guest store, so the compiler keeps its registers anyway.
TEST(PieceLocals, APieceHoldsItsRegistersAndStoresWhatItWroteOnEachWayOut) {
    const std::string text =
        "    case 3:\n"
        "    L_08804010:\n"
        "    // 0x08804010: lw t8, 4(sp)\n"
        "    ctx.gpr[24] = guest_load32(&fast_view, (ctx.gpr[29] + 0x00000004u));\n"
        "    guest_store32(&fast_view, ctx.gpr[29], ctx.gpr[24]);\n"
        "    guest_store32(&fast_view, ctx.gpr[24], ctx.gpr[29]);\n"
        "    { const bool taken = ctx.gpr[24] == 0u;\n"
        "    ctx.gpr[5] = ctx.gpr[24] << 3;\n"
        "    if (taken) {\n"
        "    ctx.pc = 0x0880ECB0u; entry = 489; goto to_recomp_unit_0002;\n"
        "    } }\n"
        "    ctx.gpr[6] = ctx.gpr[5];\n"
        "    [[fallthrough]];\n"
        "    case 4:\n"
        "    L_08804020:\n"
        "    if (ctx.gpr[6] != 0u) goto L_08804010;\n";
    const std::string expected =
        "    case 3:\n"
        "    L_08804010:\n"
        "    { u32 gpr5 = ctx.gpr[5], gpr6 = ctx.gpr[6], gpr24 = ctx.gpr[24], gpr29 = "
        "ctx.gpr[29];\n"
        "    const auto sync = [&](bool to_context) MARLIX_LAMBDA_ALWAYS_INLINE { if (to_context) "
        "{ ctx.gpr[5] = gpr5; ctx.gpr[6] = gpr6; ctx.gpr[24] = gpr24; } else { gpr5 = ctx.gpr[5]; "
        "gpr6 = ctx.gpr[6]; gpr24 = ctx.gpr[24]; gpr29 = ctx.gpr[29]; } };\n"
        "    // 0x08804010: lw t8, 4(sp)\n"
        "    gpr24 = guest_load32(&fast_view, (gpr29 + 0x00000004u), sync);\n"
        "    guest_store32(&fast_view, gpr29, gpr24, sync);\n"
        "    guest_store32(&fast_view, gpr24, gpr29, sync);\n"
        "    { const bool taken = gpr24 == 0u;\n"
        "    gpr5 = gpr24 << 3;\n"
        "    if (taken) {\n"
        "    ctx.pc = 0x0880ECB0u; entry = 489; { ctx.gpr[24] = gpr24; ctx.gpr[5] = gpr5; goto "
        "to_recomp_unit_0002; }\n"
        "    } }\n"
        "    gpr6 = gpr5;\n"
        "    ctx.gpr[24] = gpr24; ctx.gpr[5] = gpr5; ctx.gpr[6] = gpr6; }\n"
        "    [[fallthrough]];\n"
        "    case 4:\n"
        "    L_08804020:\n"
        "    if (ctx.gpr[6] != 0u) goto L_08804010;\n";
    EXPECT_EQ(cache_pieces(text), expected);
}

// Before a call the context is made current; after it the locals are read again, and a way out
// that follows the call stores only what was written after it.
TEST(PieceLocals, ACallInsideAPieceSeesTheContextCurrent) {
    const std::string text =
        "    L_08804010:\n"
        "    ctx.gpr[31] = 0x08804018u;\n"
        "    guest_store8(&fast_view, ctx.gpr[29], 0u);\n    guest_store8(&fast_view, ctx.gpr[29], "
        "1u);\n"
        "    ctx.gpr[4] = ctx.gpr[4] + 0x00000001u;\n"
        "    if (!transfer_by_chain(runtime, ctx, 0x08900000u, nullptr) || ctx.pc != "
        "0x08804018u) return;\n"
        "    ctx.gpr[2] = ctx.gpr[4];\n"
        "    goto L_08804100;\n";
    const std::string out = cache_pieces(text);
    const std::string call =
        "    ctx.gpr[31] = gpr31; ctx.gpr[4] = gpr4; \n"
        "    if (!transfer_by_chain(runtime, ctx, 0x08900000u, nullptr) || "
        "ctx.pc != 0x08804018u) return;\n"
        "    gpr2 = ctx.gpr[2]; gpr4 = ctx.gpr[4]; gpr29 = ctx.gpr[29]; gpr31 = ctx.gpr[31]; \n";
    EXPECT_NE(out.find(call), std::string::npos) << out;
    EXPECT_NE(out.find("    gpr2 = gpr4;\n    { ctx.gpr[2] = gpr2; goto L_08804100; }\n"),
              std::string::npos)
        << out;
}

// What writes hi and lo through references counts as a write of both.
TEST(PieceLocals, TheMultiplyHelpersWriteHiAndLo) {
    const std::string out = cache_pieces("    L_08804010:\n"
                                         "    guest_multu(ctx, ctx.gpr[4], ctx.gpr[5]);\n"
                                         "    guest_store8(&fast_view, ctx.gpr[29], 0u);\n    "
                                         "guest_store8(&fast_view, ctx.gpr[29], 1u);\n"
                                         "    goto L_08804100;\n");
    EXPECT_NE(out.find("guest_multu(gpr_hi, gpr_lo, gpr4, gpr5);"), std::string::npos) << out;
    EXPECT_NE(out.find("{ ctx.hi = gpr_hi; ctx.lo = gpr_lo; goto L_08804100; }"), std::string::npos)
        << out;
}

// Pieces that cannot be wrapped in a block of their own keep the context form.
TEST(PieceLocals, PiecesThatCannotHoldLocalsKeepTheContext) {
    const char* const pieces[] = {
        // in a loop that holds its registers already
        "    L_08804010:\n    gpr2 = gpr2 + 0x00000001u;\n    ctx.gpr[2] = gpr2;\n",
        // a span accessor, which carries its own sync
        "    L_08804010:\n    ctx.gpr[2] = guest_load32_in(span, 4u, &fast_view, ctx.gpr[4], "
        "sync);\n",
        // braces opened before the piece and closed in it
        "    L_08804010:\n    ctx.gpr[2] = 0u;\n    }\n",
        // braces opened in the piece and closed after it
        "    L_08804010:\n    switch (entry) {\n    ctx.gpr[2] = 0u;\n",
    };
    for (const char* piece : pieces) {
        const std::string text =
            std::string(piece) + "    guest_store8(&fast_view, ctx.gpr[29], 0u);\n    "
                                 "guest_store8(&fast_view, ctx.gpr[29], 1u);\n";
        EXPECT_EQ(cache_pieces(text), text) << piece;
    }
}

} // namespace
} // namespace marlixc
