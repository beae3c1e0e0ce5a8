// Integer, logical, shift, bit-field, multiply and divide instructions.
//
// Each instruction is one row: the register it writes and the expression of its result, or a
// whole statement for those that write hi/lo or only sometimes write. A result aimed at r0 is
// dropped, which also makes the canonical nop produce no code.
#include "tools/marlixc/translate/rule_text.h"
#include "tools/marlixc/translate/translator.h"

#include <string_view>

namespace marlixc {

namespace {

// Says which register field receives the result, or that the pattern is a complete statement that
// does its own writing.
enum class Dest { rd, rt, statement };

// What a statement rule does to hi and lo beyond what its pattern's holes read.
enum class HiLo { none, hi, lo, both, accumulate };

// For rd and rt the pattern is a bare expression, which set_gpr wraps in an assignment. For a
// statement it carries its own semicolon, and only then is hilo looked at.
struct IntegerRule {
    std::string_view mnemonic;
    Dest dest;
    std::string_view pattern;
    HiLo hilo = HiLo::none;
};

// Rows are found by mnemonic, so their order carries no meaning. {rd=} is not an operand that
// expand_rule knows: it marks where a conditional assignment to rd begins, and translate_integer
// cuts it out first. Variable shifts are masked with 31 because a C++ shift by 32 or more is
// undefined; a count of 33 shifts by 1. sltiu compares unsigned against the sign-extended
// immediate, so -1 stands for 0xFFFFFFFF.
constexpr IntegerRule integer_rules[] = {
    {"addu", Dest::rd, "{rs} + {rt}"},
    {"addiu", Dest::rt, "{rs} + {simm}"},
    {"subu", Dest::rd, "{rs} - {rt}"},
    {"and", Dest::rd, "{rs} & {rt}"},
    {"or", Dest::rd, "{rs} | {rt}"},
    {"xor", Dest::rd, "{rs} ^ {rt}"},
    {"nor", Dest::rd, "~({rs} | {rt})"},
    {"andi", Dest::rt, "{rs} & {uimm}"},
    {"ori", Dest::rt, "{rs} | {uimm}"},
    {"xori", Dest::rt, "{rs} ^ {uimm}"},
    {"lui", Dest::rt, "{lui}"},
    {"slt", Dest::rd, "u32(i32({rs}) < i32({rt}))"},
    {"sltu", Dest::rd, "u32({rs} < {rt})"},
    {"slti", Dest::rt, "u32(i32({rs}) < i32({simm}))"},
    {"sltiu", Dest::rt, "u32({rs} < {simm})"},
    {"max", Dest::rd, "guest_max({rs}, {rt})"},
    {"min", Dest::rd, "guest_min({rs}, {rt})"},
    {"sll", Dest::rd, "{rt} << {sa}"},
    {"srl", Dest::rd, "{rt} >> {sa}"},
    {"sra", Dest::rd, "u32(i32({rt}) >> {sa})"},
    {"rotr", Dest::rd, "guest_rotr({rt}, {sa})"},
    {"sllv", Dest::rd, "{rt} << ({rs} & 31u)"},
    {"srlv", Dest::rd, "{rt} >> ({rs} & 31u)"},
    {"srav", Dest::rd, "u32(i32({rt}) >> ({rs} & 31u))"},
    {"rotv", Dest::rd, "guest_rotr({rt}, {rs})"},
    {"clz", Dest::rd, "guest_clz({rs})"},
    {"clo", Dest::rd, "guest_clz(~{rs})"},
    {"ext", Dest::rt, "({rs} >> {sa}) & {extmask}"},
    {"ins", Dest::rt, "({rt} & ~{insmask}) | (({rs} << {sa}) & {insmask})"},
    {"seb", Dest::rd, "u32(i32(i8({rt})))"},
    {"seh", Dest::rd, "u32(i32(i16({rt})))"},
    {"bitrev", Dest::rd, "guest_bitrev({rt})"},
    {"wsbh", Dest::rd, "guest_wsbh({rt})"},
    {"wsbw", Dest::rd, "guest_wsbw({rt})"},
    {"movz", Dest::statement, "if ({rt} == 0u) {rd=}{rs};"},
    {"movn", Dest::statement, "if ({rt} != 0u) {rd=}{rs};"},
    {"mfhi", Dest::rd, "{hi}"},
    {"mflo", Dest::rd, "{lo}"},
    {"mthi", Dest::statement, "{hi} = {rs};", HiLo::hi},
    {"mtlo", Dest::statement, "{lo} = {rs};", HiLo::lo},
    {"mult", Dest::statement, "guest_mult({hilo}, {rs}, {rt});", HiLo::both},
    {"multu", Dest::statement, "guest_multu({hilo}, {rs}, {rt});", HiLo::both},
    {"madd", Dest::statement, "guest_madd({hilo}, {rs}, {rt});", HiLo::accumulate},
    {"maddu", Dest::statement, "guest_maddu({hilo}, {rs}, {rt});", HiLo::accumulate},
    {"div", Dest::statement, "guest_div({hilo}, {rs}, {rt});", HiLo::both},
    {"divu", Dest::statement, "guest_divu({hilo}, {rs}, {rt});", HiLo::both},
    {"sync", Dest::statement, "memory_fence();"},
};

// The pointer refers to the static table, and null means that no row has this mnemonic.
const IntegerRule* find_rule(std::string_view mnemonic) {
    for (const IntegerRule& rule : integer_rules)
        if (rule.mnemonic == mnemonic) return &rule;
    return nullptr;
}

// The trapping add and subtract: the 64-bit result of the sign-extended operands must fit.
GroupResult overflow_checked(const GroupInput& in, char op) {
    // Two 32-bit operands cannot overflow an i64, so the exact sum can be compared with its own
    // narrowing. 0x7FFFFFFF + 1 gives 2147483648, which narrows to -2147483648; the two differ and
    // the overflow is reported.
    const Instruction& insn = in.insn;
    const std::string a = "i64(i32(" + Emitter::gpr(insn.rs()) + "))";
    const std::string b = "i64(i32(" + Emitter::gpr(insn.rt()) + "))";
    ir::Registers result;
    result.add_gpr(insn.rd());
    // Opens a block that the last line closes, which keeps sum local when one body holds several
    // such instructions.
    in.out.line("{ const i64 sum = " + a + " " + op + " " + b + ";");
    // The check comes before the assignment, so rd keeps its old value on overflow. It is also
    // written when rd is r0, where only the result is dropped.
    in.out.runtime_line("  if (sum != i64(i32(sum))) { arithmetic_overflow(runtime, " +
                        literal(insn.address) + ", " + literal(insn.word) + "); return; }");
    if (insn.rd() != 0) {
        in.out.line("  " + Emitter::gpr(insn.rd()) + " = u32(sum);", result);
        // The one register hole in this line is its destination; the value comes from the local
        // sum, so nothing is read.
        in.out.last().reads = {};
    }
    in.out.line("}");
    return {};
}

} // namespace

GroupResult translate_integer(const GroupInput& in) {
    const Instruction& insn = in.insn;
    // add and sub have no row in the table, so they must be caught before the lookup, which would
    // report them as untranslated.
    if (insn.is("add")) return overflow_checked(in, '+');
    if (insn.is("sub")) return overflow_checked(in, '-');
    const IntegerRule* rule = find_rule(insn.mnemonic());
    if (rule == nullptr) return untranslated(in);
    switch (rule->dest) {
    case Dest::rd:
        in.out.set_gpr(insn.rd(), expand_rule(rule->pattern, insn), rule->mnemonic, insn.word);
        break;
    case Dest::rt:
        in.out.set_gpr(insn.rt(), expand_rule(rule->pattern, insn), rule->mnemonic, insn.word);
        break;
    case Dest::statement: {
        std::string_view pattern = rule->pattern;
        const std::size_t write = pattern.find("{rd=}");
        ir::Registers writes;
        // hi counts as written for hi, both and accumulate, and lo for lo, both and accumulate;
        // mthi thus marks hi alone.
        writes.hi = rule->hilo != HiLo::none && rule->hilo != HiLo::lo;
        writes.lo = rule->hilo != HiLo::none && rule->hilo != HiLo::hi;
        if (write == std::string_view::npos) {
            in.out.line(expand_rule(pattern, insn), writes);
            // The accumulating products read hi and lo through the context they are handed;
            // a move into hi or lo only writes it.
            ir::Operation& op = in.out.last();
            op.rule = rule->mnemonic;
            op.word = insn.word;
            if (rule->hilo == HiLo::accumulate) op.reads.hi = op.reads.lo = true;
            // The target is written as a hole, {hi} or {lo}, which add has already counted as a
            // read, so the flag is taken back.
            if (rule->hilo == HiLo::hi) op.reads.hi = false;
            if (rule->hilo == HiLo::lo) op.reads.lo = false;
        } else if (insn.rd() != 0) {
            writes.add_gpr(insn.rd());
            // The text is split around the marker, whose length is the 5: movz becomes "if ({rt}
            // == 0u) ", the rd hole with " = ", and "{rs};". The rd hole stays among the reads,
            // because the old value survives when the condition fails.
            in.out.line(expand_rule(pattern.substr(0, write), insn) + Emitter::gpr(insn.rd()) +
                            " = " + expand_rule(pattern.substr(write + 5), insn),
                        writes);
            in.out.last().rule = rule->mnemonic;
            in.out.last().word = insn.word;
        }
        break;
    }
    }
    // Reached also when a result aimed at r0 was dropped: the instruction counts as translated
    // although it wrote no code.
    return {};
}

} // namespace marlixc
