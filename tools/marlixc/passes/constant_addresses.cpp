// Why an access at the folded address reaches what the one through its base would:
// - The base's value is the one the pass computed: it was made, in the guest's 32-bit arithmetic,
//   by operations that run on every path from there to the access. A label or `case` (where other
//   paths come in) and a fixed point (where the runtime may change the context) forget every
//   value; any other operation that may write a register forgets that register's; a block that a
//   condition guards keeps, once it closes, only what it did not change. A memory slow path does
//   not change the registers.
// - The address is base + offset in the same arithmetic, so the access, its RAM test, its slow
//   path and a fault's report see the same address as before.
#include "tools/marlixc/passes/constant_addresses.h"

#include "tools/marlixc/decode/opcode_table.h"
#include "tools/marlixc/translate/emitter.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace marlixc {

namespace {

using ir::Operation;
using ir::OperationKind;

using Known = std::array<std::optional<u32>, 32>;

// The value the integer rule of `op` gives its target, when its operands are known.
std::optional<u32> value_of(const Operation& op, const Known& known) {
    const Instruction insn = decode_instruction(op.address, op.word);
    const auto reg = [&](u32 index) { return index == 0 ? std::optional<u32>(0u) : known[index]; };
    if (op.rule == "lui") return insn.uimm() << 16;
    if (op.rule == "ori") {
        if (const auto rs = reg(insn.rs())) return *rs | insn.uimm();
    } else if (op.rule == "addiu") {
        if (const auto rs = reg(insn.rs())) return *rs + insn.simm();
    } else if (op.rule == "addu" || op.rule == "or") {
        // A move: one operand is r0.
        if (insn.rs() == 0) return reg(insn.rt());
        if (insn.rt() == 0) return reg(insn.rs());
    }
    return std::nullopt;
}

// The registers an operation other than a rule's computation may write: those it says, and, to
// be safe, every one it names.
ir::Registers may_write(const Operation& op) {
    ir::Registers regs = op.writes;
    if (op.kind != OperationKind::load && op.kind != OperationKind::store)
        regs |= ir::holes_in(op.pattern);
    return regs;
}

// Writes the access of `op` at `address`; false when its statement is not in the translators'
// form.
bool fold(Operation& op, u32 address) {
    const std::string from =
        ir::view_hole() + ", " + Emitter::address(op.access->base, op.access->offset);
    const std::size_t at = op.pattern.find(from);
    if (at == std::string::npos) return false;
    op.pattern.replace(at, from.size(), ir::view_hole() + ", " + literal(address));
    const ir::Registers named = ir::holes_in(op.pattern);
    const u32 base = op.access->base;
    const bool still_read =
        op.kind == OperationKind::load && op.target_gpr() == base
            ? op.pattern.find(ir::hole(base)) != op.pattern.rfind(ir::hole(base))
            : named.has_gpr(base);
    if (!still_read) op.reads.gpr &= ~(1u << base);
    return true;
}

class Tracker {
  public:
    // What the operation does to what is known, after it ran.
    void after(const Operation& op) {
        if (op.kind == OperationKind::instruction) return;
        const std::string_view pattern = op.pattern;
        const std::size_t end = pattern.find_last_not_of(' ');
        const bool label = !op.label.empty() || op.case_number != 0 ||
                           (end != std::string_view::npos && pattern[end] == ':');
        const bool fixed = op.kind == OperationKind::runtime || op.kind == OperationKind::leave ||
                           op.kind == OperationKind::dispatch || ir::names_context(pattern);
        if (label || fixed) known_ = {};
        if (op.kind == OperationKind::compute && op.target_gpr() != 0) {
            known_[op.target_gpr()] = op.rule.empty() ? std::nullopt : value_of(op, known_);
        } else {
            const ir::Registers regs = may_write(op);
            for (u32 reg = 1; reg < 32; ++reg)
                if (regs.has_gpr(reg)) known_[reg].reset();
        }
        blocks(pattern);
    }

    const Known& known() const { return known_; }

  private:
    // How what is known at a block's end carries past it: a bare block always runs whole; after
    // an `if` or `else` block, what held where it opened holds too; a loop or a switch may be
    // left from inside, so nothing is known after it.
    enum class Block { bare, conditional, other };
    struct Open {
        Block block;
        Known before;
    };

    static Block block_of(std::string_view opener) {
        const std::size_t first = opener.find_first_not_of(' ');
        if (first == std::string_view::npos) return Block::bare;
        opener.remove_prefix(first);
        const bool conditional =
            opener.starts_with("if ") || opener.starts_with("if(") || opener.starts_with("else");
        return conditional ? Block::conditional : Block::other;
    }

    // Follows the braces of the statement, outside its string literals.
    void blocks(std::string_view t) {
        bool quoted = false;
        std::size_t start = 0; // where the text before the next brace begins
        for (std::size_t i = 0; i < t.size(); ++i) {
            if (t[i] == '"' && (i == 0 || t[i - 1] != '\\')) quoted = !quoted;
            if (quoted) continue;
            if (t[i] == ';') start = i + 1;
            if (t[i] == '{') {
                open_.push_back({block_of(t.substr(start, i - start)), known_});
                start = i + 1;
            } else if (t[i] == '}') {
                start = i + 1;
                if (open_.empty()) {
                    known_ = {};
                    continue;
                }
                const Open block = open_.back();
                open_.pop_back();
                if (block.block == Block::other) known_ = {};
                if (block.block != Block::conditional) continue;
                for (u32 reg = 1; reg < 32; ++reg)
                    if (known_[reg] != block.before[reg]) known_[reg].reset();
            }
        }
    }

    Known known_{};
    std::vector<Open> open_;
};

} // namespace

bool fold_constant_addresses(std::vector<ir::Operation>& operations) {
    Tracker tracker;
    bool changed = false;
    for (Operation& op : operations) {
        const bool access = op.kind == OperationKind::load || op.kind == OperationKind::store;
        if (access && op.access && op.access->width <= 32 && op.access->base != 0)
            if (const auto base = tracker.known()[op.access->base])
                changed = fold(op, *base + op.access->offset) || changed;
        tracker.after(op);
    }
    return changed;
}

} // namespace marlixc
