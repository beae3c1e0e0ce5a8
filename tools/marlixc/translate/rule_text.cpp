/*
 * Fills a translation rule with the operands of one instruction: expand_rule copies the plain text
 * and passes each braced name to operand, which answers with a register hole, a number or an
 * address. An unknown name throws, so a misspelt rule stops the translation instead of reaching
 * the generated code.
 */
#include "tools/marlixc/translate/rule_text.h"

#include "runtime/error.h"
#include "tools/marlixc/translate/emitter.h"

namespace marlixc {

namespace {

u32 low_mask(u32 bits) {
    // Shifting a u32 by 32 is undefined in C++, so the full width is a case of its own; 5 bits
    // give 0x1F.
    return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
}

std::string operand(std::string_view name, const Instruction& insn) {
    if (name == "rs") return Emitter::gpr(insn.rs());
    if (name == "rt") return Emitter::gpr(insn.rt());
    if (name == "rd") return Emitter::gpr(insn.rd());
    if (name == "view") return Emitter::view();
    if (name == "sync") return Emitter::sync();
    if (name == "hilo") return Emitter::hilo();
    if (name == "hi") return Emitter::hi();
    if (name == "lo") return Emitter::lo();
    if (name == "sa") return std::to_string(insn.sa());
    if (name == "simm") return literal(insn.simm());
    if (name == "uimm") return literal(insn.uimm());
    if (name == "lui") return literal(insn.uimm() << 16);
    if (name == "addr") return Emitter::address(insn);
    // rd holds the field width less one: 7 means 8 bits and the mask 0xFF.
    if (name == "extmask") return literal(low_mask(insn.rd() + 1));
    if (name == "insmask") {
        // rd holds the field's last bit; a last bit below the first leaves an empty field.
        const u32 size = insn.rd() >= insn.sa() ? insn.rd() - insn.sa() + 1 : 0;
        return literal(low_mask(size) << insn.sa());
    }
    throw marlix::Error("unknown operand {" + std::string(name) + "} in a translation rule");
}

} // namespace

std::string expand_rule(std::string_view pattern, const Instruction& insn) {
    std::string out;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '{') {
            out += pattern[i];
            continue;
        }
        // A pattern cannot contain a literal brace: each '{' must open an operand name and have
        // its '}'.
        const std::size_t close = pattern.find('}', i);
        out += operand(pattern.substr(i + 1, close - i - 1), insn);
        i = close;
    }
    return out;
}

} // namespace marlixc
