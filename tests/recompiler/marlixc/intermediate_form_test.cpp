// The intermediate form: what each translated instruction says of itself (the guest state it
// reads and writes, its memory access, whether the runtime sees the context), how the printer
// spells its registers, and the functions, blocks and edges of a window.
#include "tests/recompiler/marlixc/operation_fixture.h"
#include "tools/marlixc/flow/analysis.h"
#include "tools/marlixc/flow/function_graph.h"
#include "tools/marlixc/passes/register_cache.h"
#include "tools/marlixc/translate/emitter.h"
#include "tools/marlixc/translate/translator.h"

#include <gtest/gtest.h>
#include <map>

namespace marlixc {
namespace {

using namespace test;

u32 gprs(std::initializer_list<u32> indices) {
    u32 mask = 0;
    for (const u32 i : indices) mask |= 1u << i;
    return mask;
}

// What one instruction's operations say, gathered over all of them.
struct Summary {
    ir::Registers reads, writes;
    std::optional<ir::MemoryAccess> access;
    std::vector<ir::OperationKind> kinds;
};

Summary summary_of(u32 word, std::string* text = nullptr) {
    const GameTable game;
    Emitter out(game);
    translate_instruction(decode_instruction(base, word), out, game);
    Summary s;
    for (const ir::Operation& op : out.operations()) {
        s.reads |= op.reads;
        s.writes |= op.writes;
        if (op.access) s.access = op.access;
        s.kinds.push_back(op.kind);
    }
    if (text != nullptr) *text = out.text();
    return s;
}

struct FormCase {
    const char* name;
    u32 word;
    ir::OperationKind kind; // the kind of the operation that makes the instruction's effect
    u32 reads, writes;      // general registers
    bool hilo_read, hilo_written;
    std::optional<ir::MemoryAccess> access = std::nullopt;
};

using K = ir::OperationKind;

const FormCase form_cases[] = {
    {"addu v0, a0, a1", r_type(4, 5, 2, 0x21), K::compute, gprs({4, 5}), gprs({2}), false, false},
    {"mfhi v0", r_type(0, 0, 2, 0x10), K::compute, 0, gprs({2}), true, false},
    {"mthi a0", r_type(4, 0, 0, 0x11), K::statement, gprs({4}), 0, false, true},
    {"mult a0, a1", r_type(4, 5, 0, 0x18), K::statement, gprs({4, 5}), 0, false, true},
    {"madd a0, a1", r_type(4, 5, 0, 0x1C), K::statement, gprs({4, 5}), 0, true, true},
    // movz keeps rd when it does not move: it reads it, and may write it.
    {"movz v0, a0, a1", r_type(4, 5, 2, 0x0A), K::statement, gprs({2, 4, 5}), gprs({2}), false,
     false},
    {"add v0, a0, a1", r_type(4, 5, 2, 0x20), K::runtime, gprs({4, 5}), gprs({2}), false, false},
    {"sync", 0x0000000F, K::statement, 0, 0, false, false},
    {"lw t0, 8(sp)", i_type(0x23, 29, 8, 8), K::load, gprs({29}), gprs({8}), false, false,
     ir::MemoryAccess{32, false, 29, 8, 8}},
    {"lh v0, 2(a0)", i_type(0x21, 4, 2, 2), K::load, gprs({4}), gprs({2}), false, false,
     ir::MemoryAccess{16, true, 4, 2, 2}},
    {"sb t1, -1(a0)", i_type(0x28, 4, 9, 0xFFFF), K::store, gprs({4, 9}), 0, false, false,
     ir::MemoryAccess{8, false, 4, 0xFFFFFFFF, 9}},
    // The unaligned merges reach memory through the runtime, at no known place.
    {"lwl v0, 3(a0)", i_type(0x22, 4, 2, 3), K::memory_call, gprs({2, 4}), gprs({2}), false, false},
    {"lwc1 f3, 4(sp)", i_type(0x31, 29, 3, 4), K::load, gprs({29}), 0, false, false,
     ir::MemoryAccess{32, false, 29, 4, 0, false}},
    {"sv.q c000, 16(a0)", 0xF8800010, K::store, gprs({4}), 0, false, false,
     ir::MemoryAccess{128, false, 4, 16, 0, false}},
    {"mfv v0, s000", 0x48620000, K::compute, 0, gprs({2}), false, false},
};

TEST(IntermediateForm, EachInstructionSaysWhatItReadsWritesAndReaches) {
    for (const FormCase& c : form_cases) {
        SCOPED_TRACE(c.name);
        const Summary s = summary_of(c.word);
        EXPECT_NE(std::find(s.kinds.begin(), s.kinds.end(), c.kind), s.kinds.end());
        EXPECT_EQ(s.reads.gpr, c.reads);
        EXPECT_EQ(s.writes.gpr, c.writes);
        EXPECT_EQ(s.reads.hi || s.reads.lo, c.hilo_read);
        EXPECT_EQ(s.writes.hi || s.writes.lo, c.hilo_written);
        ASSERT_EQ(s.access.has_value(), c.access.has_value());
        if (!c.access) continue;
        EXPECT_EQ(s.access->width, c.access->width);
        EXPECT_EQ(s.access->sign, c.access->sign);
        EXPECT_EQ(s.access->base, c.access->base);
        EXPECT_EQ(s.access->offset, c.access->offset);
        EXPECT_EQ(s.access->value, c.access->value);
        EXPECT_EQ(s.access->gpr_value, c.access->gpr_value);
    }
}

// The printer spells every hole: the context's fields by default, or whatever a pass holds the
// registers in; nothing of the hole's own bytes is left.
TEST(IntermediateForm, ThePrinterSpellsEveryRegister) {
    std::string text;
    summary_of(r_type(4, 5, 2, 0x0A), &text); // movz v0, a0, a1
    EXPECT_EQ(text, "    if (ctx.gpr[5] == 0u) ctx.gpr[2] = ctx.gpr[4];\n");
    const GameTable game;
    Emitter out(game);
    translate_instruction(decode_instruction(base, r_type(0, 0, 31, 0x12)), out, game); // mflo ra
    translate_instruction(decode_instruction(base, r_type(29, 0, 0, 0x11)), out, game); // mthi sp
    EXPECT_EQ(ir::print(out.operations(), Locals()), "    gpr31 = gpr_lo;\n    gpr_hi = gpr29;\n");
    EXPECT_EQ(ir::holes_in(out.operations()[0].pattern).lo, true);
    EXPECT_EQ(out.operations()[0].rule, "mflo");
}

// The whole body's register cache makes the context current around what hands it to the runtime
// and at the ways out, from what the operations say: a coprocessor helper that takes `ctx` for
// its own registers is no such point, and a register the runtime's call writes is not read back
// over.
TEST(IntermediateForm, TheRegisterCacheSyncsAtTheFixedPointsTheOperationsName) {
    const GameTable game;
    Emitter out(game);
    translate_instruction(decode_instruction(base, r_type(4, 5, 2, 0x21)), out, game); // addu
    translate_instruction(decode_instruction(base, 0x44C4F800), out, game); // ctc1 a0, fcr31
    out.runtime_line("if (!transfer_by_chain(runtime, ctx, 0x08804100u, nullptr)) return;");
    ir::Registers v0;
    v0.add_gpr(2);
    out.runtime_line("ctx.gpr[2] = guest_call(runtime, ctx);");
    out.last().writes = v0;
    out.leave("return;");
    const CachedBody body = cache_registers(out.operations());
    EXPECT_EQ(body.declarations, "    u32 gpr2 = ctx.gpr[2];\n    u32 gpr4 = ctx.gpr[4];\n"
                                 "    u32 gpr5 = ctx.gpr[5];\n    bool synced = false;\n");
    EXPECT_EQ(body.write_back, "ctx.gpr[2] = gpr2; ");
    const std::string store = "    ctx.gpr[2] = gpr2; synced = true;\n";
    EXPECT_EQ(body.statements,
              "    gpr2 = gpr4 + gpr5;\n"
              "    fpu_write_control(ctx, gpr4);\n" +
                  store +
                  "    if (!transfer_by_chain(runtime, ctx, 0x08804100u, nullptr)) return;\n"
                  "    gpr2 = ctx.gpr[2]; gpr4 = ctx.gpr[4]; gpr5 = ctx.gpr[5]; synced = false;\n" +
                  store +
                  "    ctx.gpr[2] = guest_call(runtime, ctx);\n"
                  "    gpr4 = ctx.gpr[4]; gpr5 = ctx.gpr[5]; synced = false;\n"
                  "    { ctx.gpr[2] = gpr2; return; }\n");
}

// The whole body's form goes on to the straight runs as operations, spelled: the store before a
// call and the reload after it are statements of their own, reading and writing what they store
// and reload, or go inside the call's block where it stands in one.
TEST(IntermediateForm, TheRegisterCacheHandsOnItsStoresAndReloadsAsOperations) {
    const GameTable game;
    Emitter out(game);
    translate_instruction(decode_instruction(base, i_type(0x23, 29, 4, 8)), out, game); // lw
    ir::Registers v0;
    v0.add_gpr(2);
    out.runtime_line(Emitter::gpr(2) + " = guest_call(runtime, ctx);");
    out.last().writes = v0;
    out.runtime_line("{ guest_trace(runtime, ctx); }");
    out.leave("return;");
    const CachedBody body = cache_registers(out.operations());
    EXPECT_EQ(ir::print(body.operations), body.statements);
    ASSERT_EQ(body.operations.size(), 6u) << body.statements;
    const ir::Operation& store = body.operations[1];
    const ir::Operation& reload = body.operations[3];
    const ir::Operation& traced = body.operations[4];
    EXPECT_EQ(store.pattern, "ctx.gpr[2] = gpr2; ctx.gpr[4] = gpr4; synced = true;");
    EXPECT_EQ(store.reads.gpr, gprs({2, 4}));
    EXPECT_EQ(store.writes.gpr, 0u);
    // The call writes v0: it is not read back over.
    EXPECT_EQ(reload.pattern, "gpr4 = ctx.gpr[4]; gpr29 = ctx.gpr[29]; synced = false;");
    EXPECT_EQ(reload.writes.gpr, gprs({4, 29}));
    EXPECT_EQ(store.kind, ir::OperationKind::statement);
    EXPECT_EQ(reload.kind, ir::OperationKind::statement);
    EXPECT_EQ(traced.kind, ir::OperationKind::runtime);
    EXPECT_EQ(traced.pattern, "{ ctx.gpr[2] = gpr2; ctx.gpr[4] = gpr4; synced = true; "
                              "guest_trace(runtime, ctx);  gpr2 = ctx.gpr[2]; gpr4 = ctx.gpr[4]; "
                              "gpr29 = ctx.gpr[29]; synced = false; }");
    EXPECT_EQ(traced.writes.gpr, gprs({2, 4, 29}));
    EXPECT_EQ(body.operations[0].access->base, 29u);
}

constexpr u32 nop = 0;

// main calls f twice; f loops on a branch; the code after f's always-taken branch, which no
// edge reaches (as a jump table's arms), belongs to f, the function before it.
TEST(FunctionGraph, WindowsSplitIntoTheirFunctions) {
    const u32 f = base + 0x20, rest = base + 0x34, tail = base + 0x3C;
    const Program program = program_of({
        jal(f), nop,                // 0x00 main
        jal(f), nop,                // 0x08
        0x00800008, nop,            // 0x10 jr a0
        nop, nop,                   // 0x18
        i_type(0x09, 4, 4, 0xFFFF), // 0x20 f: addiu a0, a0, -1
        i_type(0x05, 4, 0, 0xFFFE), // 0x24 bne a0, zero, f
        nop,                        // 0x28
        i_type(0x04, 0, 0, 3), nop, // 0x2C beq zero, zero, tail
        i_type(0x09, 2, 2, 1), nop, // 0x34 addiu v0, v0, 1
        jr_ra, nop,                 // 0x3C tail
    });
    const Plan plan = analyse(program);
    const FunctionGraph graph = function_graph(program, plan.units.at(0));

    std::map<u32, std::vector<u32>> functions;
    for (const Function& function : graph.functions) functions[function.entry] = function.blocks;
    EXPECT_EQ(functions[base], (std::vector<u32>{base, base + 8, base + 0x10}));
    EXPECT_EQ(functions[f], (std::vector<u32>{f, f + 0xC, rest, tail}));
    EXPECT_EQ(functions.size(), 2u);
    EXPECT_TRUE(graph.functions[0].goes_on_in.empty());

    const Block& loop = graph.blocks.at(f);
    EXPECT_EQ(loop.last, f + 4);
    EXPECT_EQ(loop.edges,
              (std::vector<Edge>{{EdgeKind::taken, f}, {EdgeKind::not_taken, f + 0xC}}));
    // The branch that is always taken has no way on after its delay slot.
    EXPECT_EQ(graph.blocks.at(f + 0xC).edges, (std::vector<Edge>{{EdgeKind::taken, tail}}));
    EXPECT_EQ(graph.blocks.at(rest).edges, (std::vector<Edge>{{EdgeKind::next, tail}}));
    EXPECT_EQ(graph.blocks.at(base).calls, std::vector<u32>{f});
    EXPECT_EQ(graph.blocks.at(base).edges, (std::vector<Edge>{{EdgeKind::returns, base + 8}}));
    EXPECT_TRUE(graph.blocks.at(base + 0x10).leaves);
    EXPECT_TRUE(graph.blocks.at(tail).leaves);
    EXPECT_FALSE(graph.blocks.at(f).leaves);
    EXPECT_EQ(graph.block_of(rest + 4), &graph.blocks.at(rest));
    EXPECT_EQ(graph.block_of(base + 0x18), nullptr);
}

} // namespace
} // namespace marlixc
