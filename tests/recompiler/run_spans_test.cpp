// Straight runs whose accesses through one base test one span of RAM: which runs take the form
// (the text), and what the translated program does with its frame and record in RAM, in RAM's
// uncached mirror, and straddling RAM's end, where the first access past it faults.
#include "runtime/error.h"
#include "runtime/memory.h"
#include "tests/recompiler/runner/guest_runner.h"
#include "tools/marlixc/passes/run_spans.h"
#include "tools/marlixc/translate/emitter.h"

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

using ir::Operation;
using ir::OperationKind;

// The registers as the body hands them over, spelled, and the RAM accessors on its own view.
struct BodySpelling final : ir::Spelling {
    explicit BodySpelling(RunBases bases) : bases(bases) {}
    std::string gpr(u32 index) const override {
        return bases == RunBases::locals ? "gpr" + std::to_string(index) : Spelling::gpr(index);
    }
    std::string view() const override { return "&fast_view"; }
    RunBases bases;
};

// A body's operations as the register cache hands them to the pass: loads and stores whose
// patterns and accesses agree, statements with the registers they write, and the body's flow.
class Body {
  public:
    explicit Body(RunBases bases = RunBases::locals) : spelling_(bases) {}

    // `value = wrap(guest_loadN(&fast_view, address))`, `@` standing for the call in `wrap`.
    Body& load(u32 value, u32 base, u32 offset, u8 width = 32, std::string wrap = "@") {
        const std::string call =
            "guest_load" + std::to_string(width) + "(&fast_view, " + address(base, offset) + ")";
        wrap.replace(wrap.find('@'), 1, call);
        return access(OperationKind::load, spelling_.gpr(value) + " = " + wrap + ";",
                      {width, false, base, offset, value, true});
    }
    Body& store(u32 base, u32 offset, u32 value) {
        return access(OperationKind::store,
                      "guest_store32(&fast_view, " + address(base, offset) + ", " +
                          spelling_.gpr(value) + ");",
                      {32, false, base, offset, value, true});
    }
    // The accesses through the body's stack span, `at` bytes into it.
    Body& stack_load(u32 value, u32 offset, u32 at) {
        return stack(OperationKind::load,
                     spelling_.gpr(value) + " = guest_load32_in(stack_span, " + bytes(at) +
                         ", &fast_view, " + address(29, offset) + ");",
                     offset, value, at);
    }
    Body& stack_store(u32 offset, u32 at, u32 value) {
        return stack(OperationKind::store,
                     "guest_store32_in(stack_span, " + bytes(at) + ", &fast_view, " +
                         address(29, offset) + ", " + spelling_.gpr(value) + ");",
                     offset, value, at);
    }
    Body& comment(std::string text) { return add(OperationKind::instruction, std::move(text)); }
    Body& compute(u32 target, const std::string& value) {
        return add(OperationKind::compute, spelling_.gpr(target) + " = " + value + ";", {target});
    }
    Body& statement(std::string text, std::initializer_list<u32> writes = {}) {
        return add(OperationKind::statement, std::move(text), writes);
    }
    Body& update(u32 high) {
        statement("stack_span = guest_ram_span(&fast_view, " + address(29, 0) + ", " + bytes(high) +
                  ");");
        ops_.back().takes_stack_span = true;
        return *this;
    }
    Body& add(Operation op) {
        ops_.push_back(std::move(op));
        return *this;
    }
    Body& add(OperationKind kind, std::string text, std::initializer_list<u32> writes = {}) {
        Operation op;
        op.kind = kind;
        op.pattern = std::move(text);
        for (const u32 r : writes) op.writes.add_gpr(r);
        return add(std::move(op));
    }
    Body& then(const Body& more) {
        ops_.insert(ops_.end(), more.ops_.begin(), more.ops_.end());
        return *this;
    }
    Operation& last() { return ops_.back(); }

    std::string text() const { return ir::print(ops_); }
    std::string spans(std::size_t min_accesses = 2) const {
        return use_run_spans(ops_, spelling_.bases, min_accesses);
    }

  private:
    std::string address(u32 base, u32 offset) const {
        return ir::print(Emitter::address(base, offset), spelling_);
    }
    static std::string bytes(u32 n) { return std::to_string(n) + "u"; }
    Body& access(OperationKind kind, std::string text, const ir::MemoryAccess& access) {
        add(kind, std::move(text));
        ops_.back().access = access;
        if (kind == OperationKind::load) ops_.back().writes.add_gpr(access.value);
        return *this;
    }
    Body& stack(OperationKind kind, std::string text, u32 offset, u32 value, u32 at) {
        add(kind, std::move(text));
        ops_.back().stack_access = ir::StackSpanAccess{{32, false, 29, offset, value, true}, at};
        if (kind == OperationKind::load) ops_.back().writes.add_gpr(value);
        return *this;
    }

    BodySpelling spelling_;
    std::vector<Operation> ops_;
};

Body context() {
    return Body(RunBases::context);
}

// The body's flow and what lets the runtime see the context, as the translators write them.
Operation operation(OperationKind kind, std::string text) {
    Operation op;
    op.kind = kind;
    op.pattern = std::move(text);
    return op;
}

TEST(RunSpans, AccessesThroughOneBaseInAStraightRunShareOneSpan) {
    const std::string text = Body()
                                 .compute(29, "gpr29 + 0xFFFFFFE0u")
                                 .comment("// 0x08804004: sw ra, 28(sp)")
                                 .store(29, 0x1C, 31)
                                 .compute(2, "gpr4 + gpr5")
                                 .load(3, 29, 0xFFFFFFF8, 16, "u32(i32(i16(@)))")
                                 .load(8, 6, 0)
                                 .spans();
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
// assignment, so it still belongs to the piece before it. A base no operation writes has its
// span taken once, where the run begins, for all its pieces.
TEST(RunSpans, TheContextFormAndALoadOfItsOwnBaseEndingAPiece) {
    const std::string text = context()
                                 .load(2, 10, 0xEC)
                                 .store(29, 0, 2)
                                 .store(10, 0xF0, 2)
                                 .load(29, 29, 4)
                                 .store(29, 0, 2)
                                 .store(10, 0xF4, 2)
                                 .spans();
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

// Whatever may enter, leave or change the base between two accesses keeps both checked: what
// the operations say (a label, a case, a jump, a block, a way out, a call that sees the context,
// a write of the base), and a statement that hands on the context as a whole.
TEST(RunSpans, AccessesKeepTheirChecksAcrossWhatBreaksTheRun) {
    const auto with = [](auto set, Operation op) {
        set(op);
        return op;
    };
    const Operation between[] = {
        with([](Operation& op) { op.label = "L_08804010"; },
             operation(OperationKind::control, "L_08804010:")),
        with([](Operation& op) { op.case_number = 3; },
             operation(OperationKind::control, "case 3:")),
        operation(OperationKind::control, "[[fallthrough]];"),
        with([](Operation& op) { op.writes.add_gpr(4); },
             operation(OperationKind::compute, "gpr4 = gpr4 + 0x00000008u;")),
        with([](Operation& op) { op.writes.add_gpr(4); },
             operation(OperationKind::statement, "++gpr4;")),
        with(
            [](Operation& op) {
                op.writes.add_gpr(9);
                op.writes.add_gpr(4);
            },
            operation(OperationKind::statement, "gpr9 = gpr4; gpr4 = gpr8;")),
        with([](Operation& op) { op.nesting = 1; },
             operation(OperationKind::control, "{ const bool taken = gpr8 != 0u;")),
        with([](Operation& op) { op.jumps = {"L_08804010"}; },
             operation(OperationKind::control, "if (taken) goto L_08804010;")),
        operation(OperationKind::leave, "pending = gpr31; return;"),
        with([](Operation& op) { op.writes.add_gpr(8); },
             operation(OperationKind::memory_call, "gpr8 = load_word_left(runtime, gpr5, gpr8);")),
        operation(OperationKind::runtime, "guest_syscall(ctx, 0x20u);"),
        operation(OperationKind::statement, "u32* const r = &ctx.gpr[4];"),
    };
    for (const Operation& op : between) {
        const Body body = Body().load(8, 4, 0).add(op).store(4, 4, 8);
        EXPECT_EQ(body.spans(), body.text()) << op.pattern;
    }
    // One access; one whose call takes the loop's sync; one through r0, which is no base.
    Body synced = Body().load(8, 4, 0).load(8, 4, 0);
    synced.last().pattern = "gpr8 = guest_load32(&fast_view, gpr4, sync);";
    for (const Body& body : {Body().load(8, 4, 0), synced, Body().load(8, 4, 0).load(9, 0, 0x10)})
        EXPECT_EQ(body.spans(), body.text()) << body.text();
}

// Where the body keeps its registers in the context only runs of more accesses take spans.
TEST(RunSpans, ARunOfFewerAccessesThanAskedKeepsItsChecks) {
    Body three = context();
    for (const u32 offset : {0x10u, 0x14u, 0x18u}) three.store(29, offset, 16);
    EXPECT_EQ(three.spans(4), three.text());
    const Body four = Body(three).load(31, 29, 0x1C);
    EXPECT_NE(four.spans(4).find("guest_span_load32(run_ctx29, 12u)"), std::string::npos);
}

// The body's stack span: a copy takes its accesses unchecked when it is not null, with a piece's
// other spans or, given as many stack accesses as a span asks, alone; an operation that takes
// the span anew ends the piece, and itself stays outside every copy.
TEST(RunSpans, TheStackSpansAccessesGoUncheckedInTheCopy) {
    const Body first = context().stack_store(0, 0, 16).stack_store(4, 4, 17);
    const Body rest = context()
                          .compute(2, "ctx.gpr[2] + 0x00000001u")
                          .stack_store(8, 8, 18)
                          .stack_load(19, 12, 12);
    const Body saves = Body(first).then(rest);
    const Body update = context().update(64);
    EXPECT_EQ(Body(saves).then(update).spans(4),
              "    {\n"
              "    if (MARLIX_LIKELY(stack_span != nullptr)) {\n"
              "    guest_span_store32(stack_span, 0u, ctx.gpr[16]);\n"
              "    guest_span_store32(stack_span, 4u, ctx.gpr[17]);\n"
              "    ctx.gpr[2] = ctx.gpr[2] + 0x00000001u;\n"
              "    guest_span_store32(stack_span, 8u, ctx.gpr[18]);\n"
              "    ctx.gpr[19] = guest_span_load32(stack_span, 12u);\n"
              "    } else {\n" +
                  saves.text() + "    } }\n" + update.text());
    EXPECT_EQ(saves.text(),
              "    guest_store32_in(stack_span, 0u, &fast_view, ctx.gpr[29], ctx.gpr[16]);\n"
              "    guest_store32_in(stack_span, 4u, &fast_view, (ctx.gpr[29] + 0x00000004u), "
              "ctx.gpr[17]);\n"
              "    ctx.gpr[2] = ctx.gpr[2] + 0x00000001u;\n"
              "    guest_store32_in(stack_span, 8u, &fast_view, (ctx.gpr[29] + 0x00000008u), "
              "ctx.gpr[18]);\n"
              "    ctx.gpr[19] = guest_load32_in(stack_span, 12u, &fast_view, (ctx.gpr[29] + "
              "0x0000000Cu));\n");
    // Split by the update, neither piece has four.
    const Body split = Body(first).then(update).then(rest);
    EXPECT_EQ(split.spans(4), split.text());
    // With a base's span, the stack span's one access goes unchecked in the same copy.
    Body record = context();
    for (const u32 offset : {0x10u, 0x14u, 0x18u, 0x1Cu}) record.store(4, offset, 16);
    const std::string text = record.stack_store(0, 0, 16).spans(4);
    EXPECT_NE(text.find("guest_ram_fits(run_ctx_off4, 16u) && stack_span != nullptr"),
              std::string::npos);
    EXPECT_NE(text.find("guest_span_store32(stack_span, 0u, ctx.gpr[16]);"), std::string::npos);
}

// A base written again ends the piece only where an access reaches its new value: a register
// that held a record's address and then serves as a temporary leaves the stack's accesses after
// it in the same copy. Each row: what stands between two stack saves and two more, what follows
// them, and whether the last two go unchecked.
TEST(RunSpans, OnlyAWriteThatALaterAccessReachesEndsAPiece) {
    const Body record = context().load(2, 5, 0).load(3, 5, 4);
    const auto saves = [](u32 at) {
        return context().stack_store(at, at, 2).stack_store(at + 4, at + 4, 2);
    };
    const Body temporary = context().compute(5, "ctx.gpr[2] ^ ctx.gpr[3]");
    const Body reached = context().store(5, 8, 3);
    struct Case {
        Body between, after;
        bool unchecked;
    };
    const Case cases[] = {
        {temporary, context(), true},
        {temporary, reached, false},
        // Written again before the access: only the second write's value is reached.
        {temporary, context().compute(5, "ctx.gpr[5] + 0x00000001u").then(reached), true},
        // The operation reads the old value, and nothing reads the new one.
        {context().load(5, 5, 0xC), context(), true},
    };
    for (const Case& c : cases) {
        const std::string text = Body(record)
                                     .then(record)
                                     .then(saves(16))
                                     .then(c.between)
                                     .then(saves(24))
                                     .then(c.after)
                                     .spans(4);
        EXPECT_EQ(text.find("guest_span_store32(stack_span, 28u, ctx.gpr[2]);") !=
                      std::string::npos,
                  c.unchecked)
            << c.between.text() << c.after.text() << text;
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
