// Loads and stores. Byte, halfword and word accesses take the inline RAM path of
// generated_abi.h; the unaligned-word merges always call the runtime. A load aimed at r0 still
// makes its access, so a fault is still reported.
#include "tools/marlixc/translate/rule_text.h"
#include "tools/marlixc/translate/translator.h"

#include <optional>
#include <string_view>

namespace marlixc {

namespace {

// `width` 0: an unaligned-word merge, which the runtime makes.
struct MemoryRule {
    std::string_view mnemonic;
    bool load;
    std::string_view pattern;
    u8 width;
    bool sign = false;
};

constexpr MemoryRule memory_rules[] = {
    {"lb", true, "u32(i32(i8(guest_load8({view}, {addr}{sync}))))", 8, true},
    {"lbu", true, "u32(guest_load8({view}, {addr}{sync}))", 8},
    {"lh", true, "u32(i32(i16(guest_load16({view}, {addr}{sync}))))", 16, true},
    {"lhu", true, "u32(guest_load16({view}, {addr}{sync}))", 16},
    {"lw", true, "guest_load32({view}, {addr}{sync})", 32},
    {"lwl", true, "load_word_left(runtime, {addr}, {rt})", 0},
    {"lwr", true, "load_word_right(runtime, {addr}, {rt})", 0},
    {"sb", false, "guest_store8({view}, {addr}, u8({rt}){sync});", 8},
    {"sh", false, "guest_store16({view}, {addr}, u16({rt}){sync});", 16},
    {"sw", false, "guest_store32({view}, {addr}, {rt}{sync});", 32},
    {"swl", false, "store_word_left(runtime, {addr}, {rt});", 0},
    {"swr", false, "store_word_right(runtime, {addr}, {rt});", 0},
};

std::optional<ir::MemoryAccess> access_of(const MemoryRule& rule, const Instruction& insn) {
    if (rule.width == 0) return std::nullopt;
    return ir::MemoryAccess{rule.width, rule.sign, insn.rs(), insn.simm(), insn.rt()};
}

} // namespace

GroupResult translate_memory(const GroupInput& in) {
    const Instruction& insn = in.insn;
    if (insn.is("cache")) return {}; // no cache is emulated
    for (const MemoryRule& rule : memory_rules) {
        if (rule.mnemonic != insn.mnemonic()) continue;
        const std::string code = expand_rule(rule.pattern, insn);
        const auto access = access_of(rule, insn);
        if (!rule.load) {
            in.out.memory_line(code, ir::OperationKind::store, access);
            return {};
        }
        ir::Registers writes;
        writes.add_gpr(insn.rt());
        const std::string statement =
            insn.rt() == 0 ? "(void)" + code + ";" : Emitter::gpr(insn.rt()) + " = " + code + ";";
        in.out.memory_line(statement, ir::OperationKind::load, access, writes);
        in.out.last().reads = ir::holes_in(code); // the destination is written, not read
        return {};
    }
    return untranslated(in);
}

} // namespace marlixc
