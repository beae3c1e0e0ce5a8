// Why a rewritten step gives what the chain gave:
// - Arithmetic on u32 is modulo 2^32, where `x << n` (n < 32) is `x * 2^n`, and sums,
//   differences and moves of multiples of one value are multiples of it. So a register that a
//   chain of such steps computed from the value v of a register b holds `v * K` exactly, for the
//   K the pass carries along.
// - The step is rewritten to read b only while b still holds v: any operation that writes b (or
//   that the pass does not understand) ends what is known about v's multiples. Every other
//   operation of the run writes at most the register it assigns (a slow path of a memory access
//   reads back from the context what it has just written, so the locals keep their values).
// - What the pass knows comes from operations that ran before, in the same straight run: a
//   label, a block opening or closing (but the bare one around a delay slot, which no condition
//   guards), or any operation it does not read ends the run.
// - None of the steps can fault or reach the runtime, so nothing can see the values in between;
//   each register ends the run with the value the chain gave it.
#include "tools/marlixc/passes/shift_products.h"

#include "tools/marlixc/decode/opcode_table.h"
#include "tools/marlixc/passes/statement_text.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>

namespace marlixc {

namespace {

// A value as a multiple of what a register held: `factor` times `base` as of its `version`.
struct Multiple {
    u32 base = 0; // 0: the constant zero
    unsigned version = 0;
    std::uint32_t factor = 1;
};

// A step: `target = a << shift`, `a + b`, `a - b`, `a | b` with one of them r0, or a move. An
// operand 0 is r0.
struct Step {
    u32 target;
    char op = 0; // '<', '+', '-', '|'
    u32 a = 0, b = 0;
    unsigned shift = 0;
};

std::optional<Step> step_of(const ir::Operation& op) {
    const Instruction insn = decode_instruction(op.address, op.word);
    Step step{op.target_gpr()};
    if (op.rule == "sll") {
        if (insn.rt() == 0) return std::nullopt;
        step.op = '<';
        step.a = insn.rt();
        step.shift = insn.sa();
        return step;
    }
    if (op.rule == "addu" || op.rule == "subu" || op.rule == "or") {
        step.op = op.rule == "addu" ? '+' : op.rule == "subu" ? '-' : '|';
        step.a = insn.rs();
        step.b = insn.rt();
        if (step.op == '|' && step.a != 0 && step.b != 0) return std::nullopt;
        return step;
    }
    if (op.rule == "move") { // a load that takes a stored register
        for (u32 reg = 1; reg < 32 && step.a == 0; ++reg)
            if (op.reads.has_gpr(reg)) step.a = reg;
        step.op = '|';
        return step;
    }
    if ((op.rule == "addiu" && insn.simm() == 0) || (op.rule == "ori" && insn.uimm() == 0)) {
        step.op = op.rule == "addiu" ? '+' : '|';
        step.a = insn.rs();
        return step;
    }
    return std::nullopt;
}

std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08Xu", value);
    return text;
}

// Whether a statement names the context or the runtime, which the pass does not follow.
bool reaches_out(const ir::Operation& op) {
    return statement_text::word_in(op.pattern, "ctx") ||
           statement_text::word_in(op.pattern, "runtime");
}

class Run {
  public:
    // Notes what the operation does, rewriting it when it is a step of a chain; true when it
    // was rewritten.
    bool next(ir::Operation& op) {
        using ir::OperationKind;
        if (op.kind == OperationKind::instruction || reads_only(op)) return false;
        const bool assigns =
            (op.kind == OperationKind::compute || op.kind == OperationKind::load) &&
            op.target_gpr() != 0 && !reaches_out(op);
        if (!assigns) {
            known_.clear();
            return false;
        }
        const u32 target = op.target_gpr();
        const std::optional<Step> step =
            op.kind == OperationKind::compute ? step_of(op) : std::nullopt;
        if (!step) {
            wrote(target, std::nullopt);
            return false;
        }
        const std::optional<Multiple> value = multiple_of(*step);
        const bool rewrite = value && rewritable(*step, *value);
        if (rewrite) {
            op.pattern =
                ir::hole(target) + " = " + ir::hole(value->base) + " * " + hex(value->factor) + ";";
            op.reads = {};
            op.reads.add_gpr(value->base);
            op.rule = product_rule;
        }
        wrote(target, value);
        return rewrite;
    }

  private:
    // Operations that write no register: a branch's condition, which opens the bare block around
    // the delay slot, and a store.
    static bool reads_only(const ir::Operation& op) {
        if (reaches_out(op)) return false;
        if (op.kind == ir::OperationKind::store) return op.nesting == 0;
        return op.kind == ir::OperationKind::control && op.nesting == 1 &&
               op.pattern.starts_with("{ const bool taken = ");
    }

    Multiple of(u32 reg) const {
        if (const auto it = known_.find(reg); it != known_.end()) return it->second;
        const auto v = version_.find(reg);
        return {reg, v == version_.end() ? 0u : v->second, 1};
    }

    bool current(const Multiple& m) const {
        const auto v = version_.find(m.base);
        return (v == version_.end() ? 0u : v->second) == m.version;
    }

    // The step's value as a multiple of one register, when it is one.
    std::optional<Multiple> multiple_of(const Step& step) const {
        const Multiple a = step.a == 0 ? Multiple{} : of(step.a);
        if (step.op == '<') return Multiple{a.base, a.version, a.factor << step.shift};
        const Multiple b = step.b == 0 ? Multiple{} : of(step.b);
        if (step.a == 0 && step.b == 0) return std::nullopt;
        if (step.a == 0 || step.b == 0) {
            const Multiple& only = step.a == 0 ? b : a;
            const bool negated = step.op == '-' && step.a == 0;
            return Multiple{only.base, only.version, negated ? 0u - only.factor : only.factor};
        }
        if (a.base != b.base || a.version != b.version || step.op == '|') return std::nullopt;
        return Multiple{a.base, a.version,
                        step.op == '+' ? a.factor + b.factor : a.factor - b.factor};
    }

    // A step is rewritten when it continues a chain (an operand is another register's multiple
    // of the base) and the base still holds its value.
    bool rewritable(const Step& step, const Multiple& value) const {
        if (value.base == 0 || !current(value)) return false;
        for (const u32 reg : {step.a, step.b})
            if (reg != 0 && reg != value.base) return true;
        return false;
    }

    void wrote(u32 target, const std::optional<Multiple>& value) {
        ++version_[target];
        if (value && value->base != target && current(*value))
            known_[target] = *value;
        else
            known_.erase(target);
    }

    std::map<u32, Multiple> known_;
    std::map<u32, unsigned> version_; // the number of writes of each register so far
};

} // namespace

bool fold_shift_products(std::vector<ir::Operation>& operations, std::size_t first,
                         std::size_t last) {
    Run run;
    bool changed = false;
    for (std::size_t i = first; i < last && i < operations.size(); ++i)
        changed = run.next(operations[i]) || changed;
    return changed;
}

} // namespace marlixc
