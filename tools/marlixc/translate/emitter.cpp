/*
 * Builds the operation list of a unit body, in the order the statements will be printed.
 * Statements written here go through add, which stamps them with the current guest address and
 * derives register reads and brace depth from the text; the public methods then fill in what the
 * text does not tell, such as writes, jumps and memory accesses. instruction() has to come before
 * the statements of its guest instruction, because it sets the address they carry. Jump targets
 * collect in labels_ as the jumps are written.
 */
#include "tools/marlixc/translate/emitter.h"

#include "runtime/format.h"

#include <algorithm>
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
            // Three octal digits are written even for small values, so a digit that follows in the
            // text cannot join the escape: byte 1 and then '7' becomes \0017.
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\%03o", static_cast<unsigned char>(c));
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// The reference returned is good only until the next operation is added, since the vector may
// reallocate; callers complete the operation at once.
ir::Operation& Emitter::add(ir::OperationKind kind, std::string_view text) {
    ir::Operation& op = operations_.emplace_back();
    op.kind = kind;
    op.pattern = text;
    op.address = address_;
    op.reads = ir::holes_in(text);
    // The net brace count of the statement: an opening line such as "{ const i64 sum = ...;" gives
    // 1, a lone "}" gives -1, and a block closed on its own line gives 0. Disassembly comments are
    // left out, as a brace there opens nothing.
    if (kind != ir::OperationKind::instruction)
        op.nesting = static_cast<int>(std::count(text.begin(), text.end(), '{')) -
                     static_cast<int>(std::count(text.begin(), text.end(), '}'));
    return op;
}

void Emitter::instruction(u32 address, std::string_view disassembly) {
    // Set before add, which copies it into this operation and into those that follow until the
    // next instruction.
    address_ = address;
    add(ir::OperationKind::instruction,
        "// " + marlix::hex32(address) + ": " + std::string(disassembly));
}

void Emitter::line(std::string_view text, const ir::Registers& writes) {
    add(ir::OperationKind::statement, text).writes = writes;
}

void Emitter::runtime_line(std::string_view text) {
    add(ir::OperationKind::runtime, text);
}

void Emitter::control(std::string_view text, std::vector<std::string> jumps) {
    add(ir::OperationKind::control, text).jumps = std::move(jumps);
}

void Emitter::label(std::string_view name) {
    add(ir::OperationKind::control, std::string(name) + ":").label = name;
}

void Emitter::case_label(u32 number) {
    add(ir::OperationKind::control, "case " + std::to_string(number) + ":").case_number = number;
}

void Emitter::dispatch(std::string_view text) {
    add(ir::OperationKind::dispatch, text);
}

void Emitter::append(std::vector<ir::Operation> operations) {
    // The operations keep the address, reads and nesting they already have, and their jumps add
    // nothing to labels_.
    operations_.insert(operations_.end(), std::make_move_iterator(operations.begin()),
                       std::make_move_iterator(operations.end()));
}

void Emitter::leave(std::string_view text) {
    add(ir::OperationKind::leave, text);
}

void Emitter::memory_line(std::string_view text, ir::OperationKind kind,
                          const std::optional<ir::MemoryAccess>& access,
                          const ir::Registers& writes) {
    // Without a known access the kind passed in is ignored and the statement counts as a memory
    // call.
    ir::Operation& op = add(access ? kind : ir::OperationKind::memory_call, text);
    op.access = access;
    op.writes = writes;
}

void Emitter::set_gpr(u32 index, std::string_view value, std::string_view rule, u32 word) {
    // Nothing is added for r0, so last() afterwards still refers to an earlier operation.
    if (index == 0) return;
    ir::Operation& op =
        add(ir::OperationKind::compute, gpr(index) + " = " + std::string(value) + ";");
    // The destination is a hole of the pattern, but not one of its reads unless the value
    // names it too.
    op.reads = ir::holes_in(value);
    op.writes.add_gpr(index);
    op.rule = rule;
    op.word = word;
}

void Emitter::select_gpr(u32 index, std::string_view condition, std::string_view value) {
    if (index == 0) return;
    const std::string kept = gpr(index);
    const std::string select =
        std::string(condition) + " ? " + kept + " : (" + std::string(value) + ")";
    // Unlike in set_gpr, the destination stays among the reads, because its old value survives
    // where the condition holds.
    add(ir::OperationKind::compute, kept + " = " + select + ";").writes.add_gpr(index);
}

// The pattern is the hole, " = ", the value and ";".
std::string_view Emitter::assigned_value(const ir::Operation& computation) {
    const std::string_view pattern = computation.pattern;
    // The pattern must have the form set_gpr writes. With a hole of 4 characters and the value
    // "ctx.fcr31", the pattern is 17 long, from is 7, and 17 - 7 - 1 = 9 characters are returned.
    const std::size_t from = gpr(computation.target_gpr()).size() + 3;
    return pattern.substr(from, pattern.size() - from - 1);
}

std::string Emitter::address(const Instruction& insn) {
    return address(insn.rs(), insn.simm());
}

std::string Emitter::address(u32 base, u32 offset) {
    // A negative offset arrives as a large unsigned value and relies on 32-bit wrap-around: -4 is
    // added as 0xFFFFFFFCu.
    if (offset == 0) return gpr(base);
    return "(" + gpr(base) + " + " + literal(offset) + ")";
}

void Emitter::jump_to(u32 address) {
    // Only the use of the label is recorded; placing it in the body is a separate call to label().
    labels_.insert(address);
    control("goto " + label_name(address) + ";", {label_name(address)});
}

void Emitter::jump_if(std::string_view condition, u32 address) {
    labels_.insert(address);
    control("if (" + std::string(condition) + ") goto " + label_name(address) + ";",
            {label_name(address)});
}

void Emitter::trap(u32 pc, u32 word, std::string_view text) {
    const auto custom = game_->trap_texts.find(pc);
    const std::string_view reported = custom != game_->trap_texts.end() ? custom->second : text;
    // cpp_string escapes the text, since a bare quote or backslash would break the generated
    // literal. The braces keep the call and its return together as one statement.
    runtime_line("{ unsupported_instruction(runtime, " + literal(pc) + ", " + literal(word) + ", " +
                 cpp_string(reported) + "); return; }");
}

} // namespace marlixc
