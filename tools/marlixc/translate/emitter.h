// The one writer of generated statements.
//
// An `Emitter` collects the operations (ir/operation.h) of one piece of a unit body (one guest
// instruction and what follows from it) and knows the spelling of everything generated code
// refers to: effective addresses, constants, labels and traps. Guest registers are holes, which
// the printer spells. Every translator writes through it, saying of each statement what it is
// (a computation, a memory access, a call that lets the runtime see the context, the body's own
// flow), so that the analyses need not read C++.
#pragma once

#include "tools/marlixc/decode/game_table.h"
#include "tools/marlixc/decode/opcode_table.h"
#include "tools/marlixc/ir/operation.h"

#include <set>
#include <string>
#include <string_view>

namespace marlixc {

// "0x" and eight upper-case hexadecimal digits with the unsigned suffix: a u32 literal.
std::string literal(u32 value);
// "L_" and eight upper-case hexadecimal digits.
std::string label_name(u32 address);
// The unit number in four decimal digits, and the unit's name "recomp_unit_" and those digits.
std::string four_digits(u32 unit);
std::string unit_name(u32 unit);
// A C++ string literal holding `text`.
std::string cpp_string(std::string_view text);

class Emitter {
  public:
    explicit Emitter(const GameTable& game) : game_(&game) {}

    // Opens the operations of the guest instruction at `address` with its comment.
    void instruction(u32 address, std::string_view disassembly);

    // A statement that keeps to the body: it reads the registers its holes name and may write
    // `writes` (those it writes only on some paths included), and touches no guest memory.
    void line(std::string_view text, const ir::Registers& writes = {});
    // A statement that hands the context to the runtime or to other generated code.
    void runtime_line(std::string_view text);
    // The body's own flow: a block's brace, a jump within the body to the labels `jumps`.
    void control(std::string_view text, std::vector<std::string> jumps = {});
    // A label of the body, and a case of its entry switch.
    void label(std::string_view name);
    void case_label(u32 number);
    // Goes round the body's entry loop: `continue;`, after what sets the entry.
    void dispatch(std::string_view text);
    // A way out of the body that hands nothing to a call: `return;` and the like.
    void leave(std::string_view text);
    // A statement that reads or writes guest memory, through `access` when it is known (null:
    // through the runtime, anywhere, without its seeing the context).
    void memory_line(std::string_view text, ir::OperationKind kind,
                     const std::optional<ir::MemoryAccess>& access,
                     const ir::Registers& writes = {});

    // Adds operations written elsewhere, as they stand.
    void append(std::vector<ir::Operation> operations);

    const std::vector<ir::Operation>& operations() const { return operations_; }
    // The operation written last, for a translator to say more of it than its kind tells.
    ir::Operation& last() { return operations_.back(); }
    std::string text() const { return ir::print(operations_); }
    bool empty() const { return operations_.empty(); }

    // The value of general register `index` (r0 reads as the constant 0), and of hi and lo.
    static std::string gpr(u32 index) { return ir::hole(index); }
    static std::string hi() { return ir::hi_hole(); }
    static std::string lo() { return ir::lo_hole(); }
    // The memory view of the RAM accessors, and where the multiply and divide helpers keep hi
    // and lo.
    static std::string view() { return ir::view_hole(); }
    static std::string sync() { return ir::sync_hole(); }
    static std::string hilo() { return ir::hilo_hole(); }
    // Assigns `value` to a general register; nothing is written for r0. `rule` names the
    // integer rule the value comes from and `word` the instruction, for the analyses that know
    // some of them.
    void set_gpr(u32 index, std::string_view value, std::string_view rule = {}, u32 word = 0);
    // Keeps general register `index` where `condition` holds and assigns it `value` elsewhere,
    // in one assignment that the host compiler can make a conditional move.
    void select_gpr(u32 index, std::string_view condition, std::string_view value);
    // The value a computation written by `set_gpr` assigns.
    static std::string_view assigned_value(const ir::Operation& computation);
    // The effective address base + sign-extended offset of a load or store.
    static std::string address(const Instruction& insn);
    static std::string address(u32 base, u32 offset);

    // `goto L_xxxxxxxx;` to an instruction of the same body; the label is recorded.
    void jump_to(u32 address);
    // `if (condition) goto L_xxxxxxxx;`, the label recorded the same way.
    void jump_if(std::string_view condition, u32 address);
    const std::set<u32>& labels_used() const { return labels_; }

    // The trap of an instruction without translation: report it and leave the body. A text the
    // per-game table gives for the address replaces `text`.
    void trap(u32 pc, u32 word, std::string_view text);

  private:
    ir::Operation& add(ir::OperationKind kind, std::string_view text);

    const GameTable* game_;
    u32 address_ = 0;
    std::vector<ir::Operation> operations_;
    std::set<u32> labels_;
};

} // namespace marlixc
