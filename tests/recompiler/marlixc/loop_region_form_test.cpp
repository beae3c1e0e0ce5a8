// Which loops of a body hold their registers in locals, and how the text of one looks: loaded
// once at its head, stored on each way out, its back edge past the loads.
#include "tests/recompiler/marlixc/operation_fixture.h"
#include "tools/marlixc/passes/register_cache.h"
#include "tools/marlixc/translate/emitter.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace marlixc {
namespace {

using Inner = std::function<void(Emitter&)>;

std::string r(u32 index) {
    return Emitter::gpr(index);
}

// `if (condition) goto target;` as the body writer spells a branch, over its taken block.
void branch(Emitter& out, const std::string& condition, u32 target) {
    out.control("{ const bool taken = " + condition + ";");
    out.control("if (taken) {");
    out.jump_to(target);
    out.control("} }");
}

void case_at(Emitter& out, u32 number, u32 address) {
    out.control("[[fallthrough]];");
    out.case_label(number);
    out.label(label_name(address));
}

void call_out(Emitter& out) {
    out.runtime_line("if (!transfer_to_unit(runtime, ctx, 1, recomp_unit_0001_body, 1, "
                     "0x08808000u, view)) return;");
}

// A loop at L_08804010 whose body is `inner`, with a way out to L_08804100 before its back edge,
// and `after` following it.
std::vector<ir::Operation> loop_with(const Inner& inner, const Inner& after = {},
                                     const Inner& before = {}) {
    const GameTable game;
    Emitter out(game);
    if (before) before(out);
    out.case_label(1);
    out.label("L_08804010");
    out.instruction(0x08804010, "addiu v0, v0, 1");
    out.set_gpr(2, r(2) + " + 0x00000001u");
    inner(out);
    out.jump_if(r(2) + " == 0u", 0x08804100);
    branch(out, r(2) + " != " + r(5), 0x08804010);
    case_at(out, 2, 0x08804100);
    out.set_gpr(3, r(2));
    if (after) after(out);
    return out.operations();
}

TEST(LoopRegionForm, ALoopWithoutCallsHoldsItsRegisters) {
    const RegionBody body = cache_regions(loop_with([](Emitter& out) {
        out.memory_line(r(4) + " = guest_load32(" + Emitter::view() + ", " + r(4) +
                            Emitter::sync() + ");",
                        ir::OperationKind::load, ir::MemoryAccess{32, false, 4, 0, 4});
        out.last().writes.add_gpr(4);
    }));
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

// A call, a memory access through the runtime, a computed jump and a label reached from before
// the loop each keep the loop in the context form; a coprocessor's helper that takes `ctx` for
// its own registers does not.
// The body goes on to the straight runs as operations: the loop one operation of the body's
// flow, its text as it prints, and the rest as the translators wrote it, for the printer to spell.
TEST(LoopRegionForm, TheLoopIsOneOperationThatNoRunEnters) {
    const std::vector<ir::Operation> ops = loop_with([](Emitter&) {});
    const RegionBody body = cache_regions(ops);
    ASSERT_EQ(body.regions, 1u);
    EXPECT_EQ(ir::print(body.operations), body.statements);
    const auto loop =
        std::find_if(body.operations.begin(), body.operations.end(), [](const ir::Operation& op) {
            return op.pattern.find("holds its registers in locals") != std::string::npos;
        });
    ASSERT_NE(loop, body.operations.end());
    EXPECT_EQ(loop->kind, ir::OperationKind::control);
    EXPECT_TRUE(ir::holes_in(loop->pattern).gpr == 0 && !loop->access);
    // After it, the case and label the way out reaches and `gpr3 = gpr2`, as they were.
    EXPECT_EQ(body.operations.back().pattern, ops.back().pattern);
    EXPECT_EQ(body.operations.back().writes.gpr, ops.back().writes.gpr);
    EXPECT_EQ(body.operations.end() - loop, 5);
}

TEST(LoopRegionForm, ALoopTheRuntimeCanSeeInsideKeepsTheContext) {
    struct Inside {
        const char* name;
        Inner inner;
        std::size_t regions;
    };
    const Inside insides[] = {
        {"a call", call_out, 0},
        {"an unaligned load",
         [](Emitter& out) {
             out.memory_line("load_word_left(runtime, " + r(4) + ", " + r(6) + ");",
                             ir::OperationKind::memory_call, std::nullopt);
         },
         0},
        {"a computed jump", [](Emitter& out) { out.dispatch("entry = 0; continue;"); }, 0},
        {"a label entered from outside", [](Emitter& out) { out.label("L_08804020"); }, 0},
        {"a coprocessor helper",
         [](Emitter& out) { out.line("fpu_write_control(ctx, " + r(4) + ");"); }, 1},
    };
    for (const Inside& inside : insides) {
        const bool entered = std::string(inside.name) == "a label entered from outside";
        const std::vector<ir::Operation> ops = loop_with(
            inside.inner, {},
            entered ? Inner([](Emitter& out) { out.control("goto L_08804020;", {"L_08804020"}); })
                    : Inner());
        const RegionBody body = cache_regions(ops);
        EXPECT_EQ(body.regions, inside.regions) << inside.name;
        if (inside.regions == 0) {
            EXPECT_EQ(body.statements, ir::print(ops)) << inside.name;
        }
    }
}

// The switch enters a loop at a case inside it: the locals are loaded there too, the loop's head
// tells the two entries apart, and the case is a label the loop goes on from.
TEST(LoopRegionForm, ACaseInsideALoopEntersItWithItsRegistersLoaded) {
    const RegionBody body = cache_regions(loop_with([](Emitter& out) {
        out.control("[[fallthrough]];");
        out.case_label(7);
    }));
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
void rotated_outer(Emitter& out) {
    out.control("[[fallthrough]];");
    out.case_label(3);
    out.set_gpr(6, r(6) + " + 0xFFFFFFFFu");
    branch(out, r(6) + " != 0u", 0x08804010);
}

// With no call in the outer loop, it holds the registers and the inner loop runs in its locals.
TEST(LoopRegionForm, AnOuterLoopHoldsTheRegistersOfTheLoopInsideIt) {
    const RegionBody body = cache_regions(loop_with([](Emitter&) {}, rotated_outer));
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
TEST(LoopRegionForm, AnInnerLoopSharingItsHeadWithAnOuterOneHoldsItsRegisters) {
    const RegionBody body = cache_regions(loop_with([](Emitter&) {},
                                                    [](Emitter& out) {
                                                        out.control("[[fallthrough]];");
                                                        out.case_label(4);
                                                        call_out(out);
                                                        rotated_outer(out);
                                                    }));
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
TEST(LoopRegionForm, ALoopLaidOutInTwoStretchesIsGatheredIntoOne) {
    const GameTable game;
    Emitter in(game);
    in.case_label(1);
    in.label("L_08804010");
    in.set_gpr(2, r(2) + " + 0x00000001u");
    branch(in, r(2) + " != " + r(5), 0x08804100);
    case_at(in, 2, 0x08804020);
    call_out(in);
    in.leave("return;");
    case_at(in, 3, 0x08804100);
    in.set_gpr(3, r(3) + " + " + r(2));
    branch(in, r(3) + " != 0u", 0x08804010);
    case_at(in, 4, 0x08804200);
    in.set_gpr(4, r(3));
    const RegionBody body = cache_regions(in.operations());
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

// A way out of a walked loop's copy stores the pointer the copy steps in its 64-bit local from
// that local, not from the loop's own local, which the copy leaves as it was at the head.
TEST(LoopRegionForm, AWayOutOfAWalkedCopyStoresThePointerItSteps) {
    const GameTable game;
    Emitter in(game);
    const auto translate = [&](u32 address, u32 word) {
        in.instruction(address, "");
        translate_instruction(decode_instruction(address, word), in, game);
    };
    in.case_label(1);
    in.label("L_08804010");
    translate(0x08804010, test::i_type(0x24, 4, 2, 0)); // lbu v0, 0(a0)
    translate(0x08804014, test::i_type(0x09, 4, 4, 1)); // addiu a0, a0, 1
    in.jump_if(r(2) + " == 0u", 0x08804100);
    in.control("{ const bool taken = " + r(4) + " != " + r(5) + ";");
    in.last().rule = "bne";
    in.last().word = test::i_type(0x05, 4, 5, 0xFFFB);
    in.control("if (taken) {");
    in.jump_to(0x08804010);
    in.control("} }");
    case_at(in, 2, 0x08804100);
    const std::string out = cache_regions(in.operations()).statements;
    for (const std::string& part : std::initializer_list<std::string>{
             "    u64 wide4 = gpr4;\n",
             "if (gpr2 == 0u) { ctx.gpr[2] = gpr2; ctx.gpr[4] = u32(wide4); goto L_08804100; }",
             "if (gpr2 == 0u) { ctx.gpr[2] = gpr2; ctx.gpr[4] = gpr4; goto L_08804100; }"})
        EXPECT_NE(out.find(part), std::string::npos) << part << "\n---\n" << out;
}

} // namespace
} // namespace marlixc
