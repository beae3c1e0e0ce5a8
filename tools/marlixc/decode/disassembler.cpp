/*
 * Turns a decoded instruction into one line of text. The matching table row supplies the mnemonic
 * and a comma-separated operand pattern; each token of that pattern is replaced by the register,
 * number or address read from the instruction word. Rows of the game table can name an instruction
 * by its disassembly, so a change in spacing or number format can change what they match.
 */
#include "runtime/context.h"
#include "tools/marlixc/decode/opcode_table.h"

#include <cstdio>
#include <string>

namespace marlixc {

namespace {

std::string hex(u32 value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

std::string gpr(u32 index) {
    return marlix::gpr_names[index & 31];
}

// The text of one operand token of the table's operand column.
std::string operand_text(std::string_view token, const Instruction& insn) {
    const u32 w = insn.word;
    // The marker is 15 characters long; what follows it is then matched like any other token.
    if (token.starts_with("(vs transposed)")) token.remove_prefix(15);
    if (token == "rs") return gpr(insn.rs());
    if (token == "rt") return gpr(insn.rt());
    if (token == "rd") return gpr(insn.rd());
    if (token == "sa") return std::to_string(insn.sa());
    if (token == "simm16") return std::to_string(static_cast<i32>(insn.simm()));
    if (token == "uimm16" || token == "half16") return hex(insn.uimm());
    if (token == "simm16(rs)")
        return std::to_string(static_cast<i32>(insn.simm())) + "(" + gpr(insn.rs()) + ")";
    // The low two bits are not part of the offset: an immediate of 0x13 prints as 16.
    if (token == "vofs14(rs)")
        return std::to_string(static_cast<i32>(insn.simm() & ~3u)) + "(" + gpr(insn.rs()) + ")";
    if (token == "branch16") return hex(insn.branch_target());
    if (token == "jump26") return hex(insn.jump_target());
    if (token == "code20") return hex((w >> 6) & 0xFFFFF);
    // The field holds the size less one, so rd = 7 prints 8.
    if (token == "extsize(rd+1)") return std::to_string(insn.rd() + 1);
    // Here rd is the last bit and sa the first: rd = 15 with sa = 8 prints 8.
    if (token == "inssize(rd-sa+1)") return std::to_string(insn.rd() - insn.sa() + 1);
    // Floating-point operands reuse the integer register fields, with fs in rd, ft in rt and fd in
    // sa.
    if (token == "fs") return "f" + std::to_string(insn.rd());
    if (token == "ft") return "f" + std::to_string(insn.rt());
    if (token == "fd") return "f" + std::to_string(insn.sa());
    if (token.ends_with("[rd]"))
        return std::string(token.substr(0, token.size() - 4)) + std::to_string(insn.rd());
    if (token == "cacheop[rt]") return hex(insn.rt());
    if (token.starts_with("vd:")) return "v" + std::to_string(w & 0x7F);
    if (token.starts_with("vs:")) return "v" + std::to_string((w >> 8) & 0x7F);
    // The register number is split: the word's low two bits are its top two. Low bits 1 with a
    // field of 3 give v35.
    if (token.starts_with("vt7:")) return "v" + std::to_string(((w & 3) << 5) | ((w >> 16) & 31));
    if (token.starts_with("vt:")) return "v" + std::to_string((w >> 16) & 0x7F);
    if (token == "vcc3") return std::to_string((w >> 18) & 7);
    if (token == "vcond4") return std::to_string(w & 15);
    if (token == "imm3") return std::to_string((w >> 16) & 7);
    if (token == "imm5" || token == "vconst5" || token == "vrot5")
        return std::to_string((w >> 16) & 31);
    if (token == "imm8") return std::to_string((w >> 16) & 0xFF);
    // Must be tested before the shorter "vctrl[" prefix, which would also match and read the wrong
    // bits.
    if (token.starts_with("vctrl[bits15")) return std::to_string((w >> 8) & 0xFF);
    if (token.starts_with("vctrl[")) return std::to_string(w & 0xFF);
    if (token.starts_with("[pfx")) return hex(w & 0xFFFFF);
    if (token.starts_with("pfx")) return "";
    return std::string(token);
}

} // namespace

std::string disassemble(const Instruction& insn) {
    if (insn.row == nullptr) return ".word " + hex(insn.word);
    std::string text = insn.row->mnemonic;
    std::string_view operands = insn.row->operands;
    bool first = true;
    while (!operands.empty()) {
        const std::size_t comma = operands.find(',');
        std::string_view token = operands.substr(0, comma);
        while (token.starts_with(' ')) token.remove_prefix(1);
        const std::string part = operand_text(token, insn);
        // A token with empty text takes no separator, and `first` stays set for the next one.
        if (!part.empty()) {
            text += first ? " " : ", ";
            text += part;
            first = false;
        }
        // Needed to end the loop: npos + 1 wraps to 0, so nothing would be removed and the last
        // token would repeat forever.
        if (comma == std::string_view::npos) break;
        operands.remove_prefix(comma + 1);
    }
    return text;
}

} // namespace marlixc
