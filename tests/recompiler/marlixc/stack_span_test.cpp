// Which stack accesses go through the body's stack span, where the span is taken again, and
// which bodies are left as they were.
#include "tests/recompiler/marlixc/operation_fixture.h"
#include "tools/marlixc/passes/stack_span.h"

#include <gtest/gtest.h>
#include <string>

namespace marlixc {
namespace {

using namespace test;

const Body frame = words({i_type(0x09, 29, 29, 0xFFE8)}); // addiu sp, sp, -24
const Body spill = words({i_type(0x2B, 29, 16, 16)});     // sw s0, 16(sp)
const Body reload = words({i_type(0x21, 29, 4, 6)});      // lh a0, 6(sp)

Body call() {
    return [](Emitter& out) { out.runtime_line("if (!call(runtime, ctx)) return;"); };
}

std::string printed(const std::vector<ir::Operation>& ops) {
    return ir::print(ops);
}

// Enough reloads to pay for the span's three takings (at the start, after sp's write and after
// the call).
Body reloads(int count) {
    return [count](Emitter& out) {
        for (int i = 0; i < count; ++i) reload(out);
    };
}

TEST(StackSpan, StackAccessesGoThroughASpanTakenAgainWhereSpMayChange) {
    std::vector<ir::Operation> ops = operations(join({frame, spill, call(), reloads(11)}));
    const std::string declaration = use_stack_span(ops);
    // The span reaches from the lowest offset (6) to the end of the highest access (16 + 4).
    const std::string span = "guest_ram_span(&fast_view, (ctx.gpr[29] + 0x00000006u), 14u)";
    EXPECT_EQ(declaration, "    u8* stack_span = " + span + ";\n");
    const std::string load = "    ctx.gpr[4] = u32(i32(i16(guest_load16_in(stack_span, 0u, "
                             "&fast_view, (ctx.gpr[29] + 0x00000006u)))));\n";
    std::string expected = "    ctx.gpr[29] = ctx.gpr[29] + 0xFFFFFFE8u;\n"
                           "    stack_span = " +
                           span +
                           ";\n"
                           "    guest_store32_in(stack_span, 10u, &fast_view, (ctx.gpr[29] + "
                           "0x00000010u), ctx.gpr[16]);\n"
                           "    if (!call(runtime, ctx)) return;\n"
                           "    stack_span = " +
                           span + ";\n";
    for (int i = 0; i < 11; ++i) expected += load;
    EXPECT_EQ(printed(ops), expected);
}

// Where paths meet, the span's null test is forgotten once: a case and the label right after it
// are one such place.
TEST(StackSpan, ACaseAndItsLabelForgetTheSpanOnce) {
    const auto entry = [](Emitter& out) {
        out.case_label(3);
        out.label("L_0880400C");
    };
    std::vector<ir::Operation> ops = operations(join({spill, entry, reloads(8)}));
    use_stack_span(ops);
    const std::string text = printed(ops);
    EXPECT_NE(text.find("    case 3:\n    L_0880400C:\n    MARLIX_OPAQUE(stack_span);\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("MARLIX_OPAQUE"), text.rfind("MARLIX_OPAQUE"));
}

TEST(StackSpan, LoopsKeepTheirAccessesAndSomeBodiesStayAsTheyWere) {
    const auto head = [](Emitter& out) { out.label("L_08804010"); };
    const auto back = [](Emitter& out) { out.jump_to(0x08804010); };
    {
        // The loop's accesses stay, and nothing is added to it.
        std::vector<ir::Operation> ops =
            operations(join({spill, reloads(11), head, spill, reload, back}));
        EXPECT_FALSE(use_stack_span(ops).empty());
        const std::string text = printed(ops);
        const std::size_t loop = text.find("L_08804010:");
        EXPECT_EQ(text.find("guest_store32(view"), text.find("guest_store32(view", loop));
        EXPECT_NE(text.find("guest_store32(view"), std::string::npos);
        EXPECT_LT(text.rfind("guest_store32_in(stack_span"), loop);
        EXPECT_EQ(text.find("MARLIX_OPAQUE", loop), std::string::npos);
    }
    {
        // A cycle through a call is no loop the loop finder takes (a driver calling a
        // compression, a call to the body's own function and its return): its accesses go
        // through the span, taken again after the call, and a frame made in it is followed too.
        std::vector<ir::Operation> ops =
            operations(join({reloads(12), head, frame, spill, reload, call(), back}));
        EXPECT_FALSE(use_stack_span(ops).empty());
        const std::string text = printed(ops);
        const std::size_t loop = text.find("L_08804010:");
        EXPECT_EQ(text.find("(view"), std::string::npos) << text;
        EXPECT_NE(text.find("0xFFFFFFE8u;\n    stack_span = ", loop), std::string::npos) << text;
        EXPECT_NE(text.find("return;\n    stack_span = ", loop), std::string::npos) << text;
    }
    const Body kept[] = {
        // too few accesses for the places the span is taken;
        join({frame, spill, call(), reloads(10)}),
        // sp written where the code jumps on at once, within the body;
        join({spill, reloads(11),
              [](Emitter& out) {
                  out.runtime_line("if (!call(runtime, ctx)) goto L_08804100;");
                  out.last().jumps = {"L_08804100"};
                  out.label("L_08804100");
              }}),
        // a loop that makes a frame;
        join({spill, reloads(11), head, frame, back}),
        // only a loop reaches the stack.
        join({head, spill, reload, back}),
    };
    for (const Body& body : kept) {
        std::vector<ir::Operation> ops = operations(body);
        EXPECT_EQ(use_stack_span(ops), "") << printed(ops);
        EXPECT_EQ(printed(ops), printed(operations(body)));
    }
}

// Code after the body's return (a copy of another window's code) jumps back into the body: a
// loop only where the code it jumps to reaches the jump again. An always-taken branch's block
// does not run on into what follows it.
TEST(StackSpan, JumpsBackFromAfterTheReturnAreLoopsOnlyWhereTheyCloseACycle) {
    const auto at = [](const char* name) { return [name](Emitter& out) { out.label(name); }; };
    const auto to = [](const char* text, const char* target) {
        return [text, target](Emitter& out) { out.control(text, {target}); };
    };
    const auto leave = [](Emitter& out) { out.leave("return;"); };
    const Body always_back =
        join({control("{ const bool taken = 0u == 0u;"), control("if (taken) {"),
              to("goto L_back;", "L_back"), control("} }")});
    const Body after_return = join(
        {leave, at("L_copy"), reload, always_back, at("L_other"), to("goto L_start;", "L_start")});
    {
        // The branch to the copy lies before L_back: no cycle, every access through the span.
        std::vector<ir::Operation> ops =
            operations(join({at("L_start"), spill, to("if (c) goto L_copy;", "L_copy"),
                             at("L_back"), reloads(11), after_return}));
        EXPECT_FALSE(use_stack_span(ops).empty());
        const std::string text = printed(ops);
        EXPECT_EQ(text.find("(view"), std::string::npos) << text;
    }
    {
        // Behind L_back, the branch closes a loop through the copy: its accesses stay.
        std::vector<ir::Operation> ops =
            operations(join({reloads(11), at("L_back"), spill, to("if (c) goto L_copy;", "L_copy"),
                             reloads(2), after_return}));
        EXPECT_FALSE(use_stack_span(ops).empty());
        const std::string text = printed(ops);
        const std::size_t loop = text.find("L_back:");
        EXPECT_NE(text.find("guest_store32(view", loop), std::string::npos) << text;
        EXPECT_NE(text.find("guest_load16(view", text.find("L_copy:")), std::string::npos);
        EXPECT_LT(text.find("guest_load16_in(stack_span"), loop);
        EXPECT_GT(text.find("(view"), loop);
    }
}

} // namespace
} // namespace marlixc
