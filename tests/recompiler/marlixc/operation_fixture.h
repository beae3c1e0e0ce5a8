// Guest instruction words and bodies of operations built from them, for the tests of the
// recompiler's pieces: the encodings of the three instruction forms, a one-window program, and
// bodies written through the emitter as the translators write them.
#pragma once

#include "tools/marlixc/decode/program.h"
#include "tools/marlixc/translate/emitter.h"
#include "tools/marlixc/translate/translator.h"

#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace marlixc::test {

inline constexpr u32 base = 0x08804000;

inline u32 r_type(u32 rs, u32 rt, u32 rd, u32 function, u32 sa = 0) {
    return rs << 21 | rt << 16 | rd << 11 | sa << 6 | function;
}

inline u32 i_type(u32 op, u32 rs, u32 rt, u32 immediate) {
    return op << 26 | rs << 21 | rt << 16 | (immediate & 0xFFFF);
}

// The instructions the tests write most, their operands in assembly order.
inline u32 lbu(u32 rt, u32 rs, u32 offset) {
    return i_type(0x24, rs, rt, offset);
}
inline u32 lhu(u32 rt, u32 rs, u32 offset) {
    return i_type(0x25, rs, rt, offset);
}
inline u32 lw(u32 rt, u32 rs, u32 offset) {
    return i_type(0x23, rs, rt, offset);
}
inline u32 sb(u32 rt, u32 rs, u32 offset) {
    return i_type(0x28, rs, rt, offset);
}
inline u32 sw(u32 rt, u32 rs, u32 offset) {
    return i_type(0x2B, rs, rt, offset);
}
inline u32 addiu(u32 rt, u32 rs, u32 value) {
    return i_type(0x09, rs, rt, value);
}
inline u32 andi(u32 rt, u32 rs, u32 value) {
    return i_type(0x0C, rs, rt, value);
}
inline u32 addu(u32 rd, u32 rs, u32 rt) {
    return r_type(rs, rt, rd, 0x21);
}
inline u32 subu(u32 rd, u32 rs, u32 rt) {
    return r_type(rs, rt, rd, 0x23);
}
inline u32 or_(u32 rd, u32 rs, u32 rt) {
    return r_type(rs, rt, rd, 0x25);
}
inline u32 sll(u32 rd, u32 rt, u32 sa) {
    return r_type(0, rt, rd, 0x00, sa);
}
inline u32 srl(u32 rd, u32 rt, u32 sa) {
    return r_type(0, rt, rd, 0x02, sa);
}

inline u32 jal(u32 target) {
    return 0x0C000000 | (target & 0x0FFFFFFF) >> 2;
}

inline constexpr u32 jr_ra = 0x03E00008;

// A one-window program holding `words` from the window's first word, entered there.
inline Program program_of(const std::vector<u32>& words) {
    std::map<u32, u32> memory;
    for (std::size_t i = 0; i < words.size(); ++i)
        memory[base + 4 * static_cast<u32>(i)] = words[i];
    Program program;
    program.window_base = base;
    program.window_count = 1;
    program.word_at = [memory](u32 address) {
        const auto it = memory.find(address);
        return it == memory.end() ? 0u : it->second;
    };
    program.seeds.insert(base);
    return program;
}

// What a test writes into a body.
using Body = std::function<void(Emitter&)>;

// The translations of `list`, in order.
inline Body words(std::initializer_list<u32> list) {
    return [list = std::vector<u32>(list)](Emitter& out) {
        const GameTable game;
        for (const u32 word : list)
            translate_instruction(decode_instruction(base, word), out, game);
    };
}

inline Body join(std::initializer_list<Body> parts) {
    return [parts = std::vector<Body>(parts)](Emitter& out) {
        for (const Body& part : parts) part(out);
    };
}

// A control statement (a block's brace, a condition), as the body writer adds them.
inline Body control(const char* text) {
    return [text](Emitter& out) { out.control(text); };
}

inline std::vector<ir::Operation> operations(const Body& body) {
    const GameTable game;
    Emitter out(game);
    body(out);
    return out.operations();
}

// The registers as a loop's locals and the accessors on the body's own view, as the register
// cache spells them.
struct Locals : ir::Spelling {
    std::string gpr(u32 index) const override { return "gpr" + std::to_string(index); }
    std::string hi() const override { return "gpr_hi"; }
    std::string lo() const override { return "gpr_lo"; }
    std::string view() const override { return "&fast_view"; }
    std::string hilo() const override { return "gpr_hi, gpr_lo"; }
};

} // namespace marlixc::test
