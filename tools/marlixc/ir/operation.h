// The intermediate form between decoding and the C++ the unit files hold.
//
// Every translator and the body writer say what a guest instruction does as a list of
// `Operation`s, in the order the body runs them; nothing is spelled as C++ until the list is
// printed. An operation is one statement of the body. What the analyses need is in its fields:
// the guest state it reads and writes, the guest memory access it makes, whether the runtime may
// see or change the context there (a fixed point), and, for the integer rules, which rule made
// it. Its `pattern` is the statement's text with every guest register it names left as a hole,
// so that the printer decides once how a register is spelled (the context's field, or a local a
// later pass holds it in).
//
// Terms:
//   hole         a register's place in a pattern: `hole(n)` for general register n (1 to 31),
//                `hi_hole()` and `lo_hole()` for hi and lo; r0 is never a hole (it reads as 0u).
//                Two more holes name what the body reaches them through: `view_hole()`, the
//                memory view a RAM accessor is handed, and `hilo_hole()`, where the multiply
//                and divide helpers find hi and lo; and `sync_hole()` stands last in each RAM
//                accessor call, where a loop's locals form hands the accessor the loop's `sync`
//                (every other form leaves it out);
//   instruction  an operation of kind `instruction` opens the operations of one guest
//                instruction; its pattern is the `// 0xADDR: disassembly` comment;
//   fixed point  an operation after which the runtime may have looked at or changed the
//                context: a call that hands it `ctx` or `runtime`, a return, a trap.
#pragma once

#include "runtime/types.h"

#include <bit>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marlixc::ir {

using marlix::u32;
using marlix::u8;

// A set of guest registers: the general ones by bit (bit 0, r0, is never set) and hi and lo.
struct Registers {
    u32 gpr = 0;
    bool hi = false, lo = false;

    bool has_gpr(u32 index) const { return index < 32 && ((gpr >> index) & 1u) != 0; }
    void add_gpr(u32 index) {
        if (index != 0 && index < 32) gpr |= 1u << index;
    }
    Registers& operator|=(const Registers& other) {
        gpr |= other.gpr;
        hi = hi || other.hi;
        lo = lo || other.lo;
        return *this;
    }
};

enum class OperationKind : u8 {
    instruction, // opens a guest instruction: the address comment
    compute,     // writes one general register with an expression over its reads
    statement,   // any other statement that keeps to the body (hi/lo, FPU, VFPU, locals)
    load,        // reads guest memory through `access`
    store,       // writes guest memory through `access`
    memory_call, // reaches guest memory through the runtime, without its seeing the context
    runtime,     // hands the context to the runtime or other generated code: a fixed point
    leave,       // leaves the body (a return), where the context must be current: a fixed point
    control,     // labels, jumps, blocks: the body's own flow
    dispatch,    // goes round the body's entry loop again (`continue;`): its entry is looked up
};

// A byte, halfword, word or (the vector unit's) quadword access through a base register and a
// sign-extended offset.
struct MemoryAccess {
    u8 width = 32;         // in bits
    bool sign = false;     // a load that sign-extends
    u32 base = 0;          // general register
    u32 offset = 0;        // the instruction's sign-extended immediate
    u32 value = 0;         // a store's source register (0: r0), a load's destination (0: none)
    bool gpr_value = true; // false: the value is a coprocessor's register
};

// An access through the body's stack span (passes/stack_span.h): the access as the instruction
// makes it, and its offset into the span.
struct StackSpanAccess {
    MemoryAccess access;
    u32 at = 0;
};

struct Operation {
    OperationKind kind = OperationKind::statement;
    std::string pattern;
    Registers reads, writes;
    u32 address = 0; // the guest instruction it belongs to
    // The integer rule's mnemonic ("addu", "sll", "mult"), "move" for a copy of one register,
    // "product" for a step of a shift-and-add chain written as a product, the branch's ("bne")
    // for the statement that opens a branch's block and takes its condition, else empty; and
    // for a rule or a branch the guest instruction's word, for its fields.
    std::string_view rule;
    u32 word = 0;
    std::optional<MemoryAccess> access;
    // An access through the body's stack span instead of `access`, which is then empty, so that
    // the loop passes take it as any other memory access; and whether the statement takes the
    // span anew from sp.
    std::optional<StackSpanAccess> stack_access;
    bool takes_stack_span = false;
    // The body's flow: the labels the statement may jump to, the label it defines, the switch's
    // case it opens (0: none), and how many blocks it opens less those it closes.
    std::vector<std::string> jumps;
    std::string label;
    u32 case_number = 0;
    int nesting = 0;

    // The one general register a computation or a load assigns, or 0.
    u32 target_gpr() const {
        const bool assigns = kind == OperationKind::compute || kind == OperationKind::load;
        if (!assigns || writes.gpr == 0 || (writes.gpr & (writes.gpr - 1)) != 0) return 0;
        return static_cast<u32>(std::countr_zero(writes.gpr));
    }
};

// The holes of a pattern.
std::string hole(u32 index); // "0u" for r0
std::string hi_hole();
std::string lo_hole();
std::string view_hole();
std::string hilo_hole();
std::string sync_hole();

// The registers a pattern's holes name.
Registers holes_in(std::string_view pattern);

// True when a pattern reaches the context other than through its holes (`ctx.pc` aside): the
// statement may read or change any register.
bool names_context(std::string_view pattern);

// How the printer spells the holes: general register `index` (1 to 31), hi, lo, the RAM
// accessors' view and sync, and the multiply helpers' hi and lo.
struct Spelling {
    virtual ~Spelling() = default;
    virtual std::string gpr(u32 index) const;
    virtual std::string hi() const;
    virtual std::string lo() const;
    virtual std::string view() const;
    virtual std::string hilo() const;
    virtual std::string sync() const;
};

// The pattern with each hole spelled; the context's fields when no spelling is given.
std::string print(std::string_view pattern, const Spelling& spelling = Spelling());

// The lines of `operations`, each indented by four spaces and ended by a line feed.
std::string print(const std::vector<Operation>& operations, const Spelling& spelling = Spelling());

} // namespace marlixc::ir
