// The one writer of generated statements.
//
// An `Emitter` collects the C++ lines of one piece of a unit body (one guest instruction and
// what follows from it) and knows the spelling of everything generated code refers to: guest
// registers, effective addresses, constants, labels and traps. Every translator writes through
// it, so a change of form happens in one place.
#pragma once

#include "tools/marlixc/game_table.h"
#include "tools/marlixc/opcode_table.h"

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

    void line(std::string_view text);
    const std::string& text() const { return text_; }
    bool empty() const { return text_.empty(); }

    // The value of general register `index` (r0 reads as the constant 0).
    static std::string gpr(u32 index);
    // Assigns `value` to a general register; nothing is written for r0.
    void set_gpr(u32 index, std::string_view value);
    // The effective address base + sign-extended offset of a load or store.
    static std::string address(const Instruction& insn);

    // `goto L_xxxxxxxx;` to an instruction of the same body; the label is recorded.
    void jump_to(u32 address);
    // `if (condition) goto L_xxxxxxxx;`, the label recorded the same way.
    void jump_if(std::string_view condition, u32 address);
    const std::set<u32>& labels_used() const { return labels_; }

    // The trap of an instruction without translation: report it and leave the body. A text the
    // per-game table gives for the address replaces `text`.
    void trap(u32 pc, u32 word, std::string_view text);

  private:
    const GameTable* game_;
    std::string text_;
    std::set<u32> labels_;
};

} // namespace marlixc
