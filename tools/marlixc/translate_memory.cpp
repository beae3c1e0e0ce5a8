// Loads and stores. Byte, halfword and word accesses take the inline RAM path of
// generated_abi.h; the unaligned-word merges always call the runtime. A load aimed at r0 still
// makes its access, so a fault is still reported.
#include "tools/marlixc/rule_text.h"
#include "tools/marlixc/translator.h"

#include <string_view>

namespace marlixc {

namespace {

struct MemoryRule {
    std::string_view mnemonic;
    bool load;
    std::string_view pattern;
};

constexpr MemoryRule memory_rules[] = {
    {"lb", true, "u32(i32(i8(guest_load8(view, {addr}))))"},
    {"lbu", true, "u32(guest_load8(view, {addr}))"},
    {"lh", true, "u32(i32(i16(guest_load16(view, {addr}))))"},
    {"lhu", true, "u32(guest_load16(view, {addr}))"},
    {"lw", true, "guest_load32(view, {addr})"},
    {"lwl", true, "load_word_left(runtime, {addr}, {rt})"},
    {"lwr", true, "load_word_right(runtime, {addr}, {rt})"},
    {"sb", false, "guest_store8(view, {addr}, u8({rt}));"},
    {"sh", false, "guest_store16(view, {addr}, u16({rt}));"},
    {"sw", false, "guest_store32(view, {addr}, {rt});"},
    {"swl", false, "store_word_left(runtime, {addr}, {rt});"},
    {"swr", false, "store_word_right(runtime, {addr}, {rt});"},
};

} // namespace

GroupResult translate_memory(const GroupInput& in) {
    const Instruction& insn = in.insn;
    if (insn.is("cache")) return {}; // no cache is emulated
    for (const MemoryRule& rule : memory_rules) {
        if (rule.mnemonic != insn.mnemonic()) continue;
        const std::string code = expand_rule(rule.pattern, insn);
        if (!rule.load)
            in.out.line(code);
        else if (insn.rt() == 0)
            in.out.line("(void)" + code + ";");
        else
            in.out.set_gpr(insn.rt(), code);
        return {};
    }
    return untranslated(in);
}

} // namespace marlixc
