/*
 * Spells the C++ text of translated instructions. The free functions turn numbers and strings into
 * literals and names of a fixed form, and the `Emitter` methods build statements from them and
 * append these to one buffer. The two jump methods also record their targets, so whoever assembles
 * the body can learn from `labels_used` which labels are needed.
 */
#include "tools/marlixc/emitter.h"

#include <cstdio>

namespace marlixc {

std::string literal(u32 value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08Xu", value);
    return text;
}

std::string label_name(u32 address) {
    char text[16];
    std::snprintf(text, sizeof text, "L_%08X", address);
    return text;
}

std::string four_digits(u32 unit) {
    char text[16];
    std::snprintf(text, sizeof text, "%04u", unit);
    return text;
}

std::string unit_name(u32 unit) {
    return "recomp_unit_" + four_digits(unit);
}

std::string cpp_string(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (static_cast<unsigned char>(c) < 0x20) {
            // An octal escape ends after three digits, so a digit that follows in the text stays
            // separate: a tab and then "1" becomes \0111.
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\%03o", static_cast<unsigned char>(c));
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

void Emitter::line(std::string_view text) {
    text_ += "    ";
    text_ += text;
    text_ += '\n';
}

std::string Emitter::gpr(u32 index) {
    return index == 0 ? "0u" : "ctx.gpr[" + std::to_string(index) + "]";
}

void Emitter::set_gpr(u32 index, std::string_view value) {
    // Since gpr(0) is the constant "0u", an assignment to it would not compile.
    if (index != 0) line(gpr(index) + " = " + std::string(value) + ";");
}

std::string Emitter::address(const Instruction& insn) {
    if (insn.simm() == 0) return gpr(insn.rs());
    // A negative offset relies on unsigned wrapping: -4 is written as + 0xFFFFFFFCu.
    return "(" + gpr(insn.rs()) + " + " + literal(insn.simm()) + ")";
}

void Emitter::jump_to(u32 address) {
    labels_.insert(address);
    line("goto " + label_name(address) + ";");
}

void Emitter::jump_if(std::string_view condition, u32 address) {
    labels_.insert(address);
    line("if (" + std::string(condition) + ") goto " + label_name(address) + ";");
}

void Emitter::trap(u32 pc, u32 word, std::string_view text) {
    const auto custom = game_->trap_texts.find(pc);
    const std::string_view reported = custom != game_->trap_texts.end() ? custom->second : text;
    line("{ unsupported_instruction(runtime, " + literal(pc) + ", " + literal(word) + ", " +
         cpp_string(reported) + "); return; }");
}

} // namespace marlixc
