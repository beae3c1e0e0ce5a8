// Why the copy's own locals give what the loop as it was gives:
// - The copy runs only where the walk is not null: every pointer it walks stays, from its lower
//   end plus `low` to its upper end plus `high`, inside RAM's own segment (walk_spans.cpp), and
//   the pointer itself stays within a 16-bit offset of that range, far from either end of the
//   32-bit range. So `p + step` never wraps there, and a 64-bit local stepped by the signed step
//   holds the 32-bit value in its low half with its high half zero: every other use reads it
//   through `u32(...)`, and the walk's accesses take it whole as the integer they add.
// - A copy that stands alone has no slow path and calls nothing: only its own operations run
//   between its head and its ways out, and its memory accesses are the walk's, the tables' and
//   the spans', all unchecked. A span's slot that only accesses of that slot's own offset and
//   width reach (no other access through the span overlaps it) holds in a local loaded at the
//   head what memory holds; each store to the slot writes the local instead and each load reads
//   it, so the local is what memory would hold at every operation. The entry test asks that no
//   walk, table or other span shares a byte with the span, so no other access of the copy reads
//   or writes the slot's bytes. Every way out (a jump out, a return, the fall-through at the
//   end) stores the local back first, so that memory holds at each of them what the loop as it
//   was leaves there.
#include "tools/marlixc/passes/copy_locals.h"

#include "tools/marlixc/passes/statement_text.h"

#include <algorithm>
#include <map>
#include <set>

namespace marlixc {

namespace {

using ir::Operation;
using ir::OperationKind;
using statement_text::replace_all;

std::string wide_name(ir::u32 reg) {
    return "wide" + std::to_string(reg);
}

// The registers as the loop spells them, but the walked pointers as their 64-bit locals: whole in
// the back edge's test and through `u32(...)` everywhere else.
struct CopySpelling : ir::Spelling {
    const ir::Spelling& loop;
    std::set<ir::u32> wide;
    bool whole = false;

    explicit CopySpelling(const ir::Spelling& spelling) : loop(spelling) {}
    std::string gpr(ir::u32 index) const override {
        if (!wide.contains(index)) return loop.gpr(index);
        return whole ? wide_name(index) : "u32(" + wide_name(index) + ")";
    }
    std::string hi() const override { return loop.hi(); }
    std::string lo() const override { return loop.lo(); }
    std::string view() const override { return loop.view(); }
    std::string hilo() const override { return loop.hilo(); }
    std::string sync() const override { return loop.sync(); }
};

// The test of a branch on two registers being unequal compares the whole locals: their high
// halves are zero.
bool unequal_test(const Operation& op) {
    return op.kind == OperationKind::control && (op.rule == "bne" || op.rule == "bnel");
}

// The walked pointers in 64-bit locals: the increment steps the local by the signed step, the
// walk's accesses take it whole (as the walk wrote them), everything else its low half.
void widen(Copy& copy, CopySpelling& spelling, const ir::Spelling& loop, CopyLocals& out) {
    std::string declared;
    for (const WalkedPointer& walk : copy.walks) {
        const std::string wide = wide_name(walk.reg);
        const std::uint32_t size =
            walk.step < 0 ? 0u - std::uint32_t(walk.step) : std::uint32_t(walk.step);
        copy.ops[walk.op].pattern =
            wide + " = " + wide + (walk.step < 0 ? " - " : " + ") + std::to_string(size) + "u;";
        spelling.wide.insert(walk.reg);
        declared += (declared.empty() ? "" : ", ") + wide + " = " + loop.gpr(walk.reg);
        out.exit += "    " + loop.gpr(walk.reg) + " = u32(" + wide + ");\n";
    }
    if (!declared.empty()) out.entry += "    u64 " + declared + ";\n";
}

struct Slot {
    std::string span;
    std::int64_t at;
    unsigned width;
    std::string local;
};

bool same_slot(const Slot& slot, const SpanSite& site) {
    return slot.span == site.span && slot.at == site.at && slot.width == site.width;
}

// The slots the copy stores to that no other access through their span overlaps.
std::vector<Slot> slots_of(const std::vector<SpanSite>& sites) {
    std::vector<Slot> slots;
    for (const SpanSite& a : sites) {
        if (a.load) continue;
        const bool known =
            std::any_of(slots.begin(), slots.end(), [&](const Slot& s) { return same_slot(s, a); });
        if (known) continue;
        const std::int64_t from = a.at, to = from + a.width / 8;
        const bool shared = std::any_of(sites.begin(), sites.end(), [&](const SpanSite& b) {
            return b.span == a.span && (b.at != a.at || b.width != a.width) &&
                   from < b.at + b.width / 8 && b.at < to;
        });
        if (shared) continue;
        slots.push_back(
            {a.span, a.at, a.width, "slot" + a.span.substr(4) + "_" + std::to_string(a.at)});
    }
    return slots;
}

std::string slot_type(unsigned width) {
    return "u" + std::to_string(width);
}

std::string span_load(const std::string& span, std::int64_t at, unsigned width) {
    return "guest_span_load" + std::to_string(width) + "(" + span + ", " + std::to_string(at) +
           "u)";
}

std::string span_store(const std::string& span, std::int64_t at, unsigned width,
                       const std::string& value) {
    return "guest_span_store" + std::to_string(width) + "(" + span + ", " + std::to_string(at) +
           "u, " + value + ")";
}

// The entry test's question that nothing else the copy reaches meets `span`.
std::string apart_tests(const TestedRange& span, const Copy& copy, const ir::Spelling& loop) {
    const std::string self = span.start + ", " + std::to_string(span.size) + "u";
    std::string tests;
    for (const WalkedPointer& walk : copy.walks)
        tests += " && guest_walk_apart(walk_rounds, " + loop.gpr(walk.reg) + ", " +
                 std::to_string(walk.step) + ", " + std::to_string(walk.low) + ", " +
                 std::to_string(walk.high) + ", " + self + ")";
    for (const std::vector<TestedRange>* ranges : {&copy.spans, &copy.tables})
        for (const TestedRange& other : *ranges)
            if (other.name != span.name)
                tests += " && guest_apart(" + other.start + ", " + std::to_string(other.size) +
                         "u, " + self + ")";
    return tests;
}

// The span slots in locals, stored back before every way out but the back edge.
void hold_slots(Copy& copy, std::string_view again, const ir::Spelling& loop, CopyLocals& out) {
    const std::vector<Slot> slots = slots_of(copy.span_sites);
    if (slots.empty()) return;
    std::map<std::string, const TestedRange*> by_name;
    for (const TestedRange& span : copy.spans) by_name[span.name] = &span;
    for (const SpanSite& site : copy.span_sites)
        if (!by_name.contains(site.span)) return; // a span whose range the test cannot ask about
    for (const SpanSite& site : copy.span_sites) {
        const auto slot = std::find_if(slots.begin(), slots.end(),
                                       [&](const Slot& s) { return same_slot(s, site); });
        if (slot == slots.end()) continue;
        std::string& pattern = copy.ops[site.op].pattern;
        pattern = site.load
                      ? replace_all(pattern, span_load(site.span, site.at, site.width), slot->local)
                      : replace_all(pattern, span_store(site.span, site.at, site.width, site.value),
                                    slot->local + " = " + site.value);
    }
    std::string store_back;
    std::set<std::string> held;
    for (const Slot& slot : slots) {
        out.entry += "    " + slot_type(slot.width) + " " + slot.local + " = " +
                     span_load(slot.span, slot.at, slot.width) + ";\n";
        store_back += span_store(slot.span, slot.at, slot.width, slot.local) + "; ";
        held.insert(slot.span);
    }
    for (const std::string& name : held) out.tests += apart_tests(*by_name.at(name), copy, loop);
    const std::string back = "goto " + std::string(again) + ";";
    for (Operation& op : copy.ops) {
        if (op.kind == OperationKind::instruction || op.pattern == back) continue;
        for (const std::string& target : op.jumps) {
            const std::string jump = "goto " + target + ";";
            op.pattern = replace_all(op.pattern, jump, store_back + jump);
        }
        if (op.kind == OperationKind::leave)
            op.pattern = replace_all(op.pattern, "return;", store_back + "return;");
    }
    out.exit = "    " + store_back.substr(0, store_back.size() - 1) + "\n" + out.exit;
}

} // namespace

bool stands_alone(const std::vector<ir::Operation>& ops, const std::vector<bool>& unchecked) {
    for (std::size_t i = 0; i < ops.size(); ++i) {
        const Operation& op = ops[i];
        if (op.kind == OperationKind::runtime || op.kind == OperationKind::memory_call ||
            op.kind == OperationKind::dispatch)
            return false;
        if (!unchecked[i] && op.pattern.find(ir::view_hole()) != std::string::npos) return false;
    }
    return true;
}

std::string whole_pointer(ir::u32 reg, bool alone, const ir::Spelling& spelling) {
    return alone ? wide_name(reg) : spelling.gpr(reg);
}

std::string span_call(const SpanSite& site) {
    return site.load ? span_load(site.span, site.at, site.width)
                     : span_store(site.span, site.at, site.width, site.value);
}

CopyLocals hold_copy_locals(Copy copy, std::string_view again, const ir::Spelling& spelling) {
    CopyLocals out;
    CopySpelling copy_spelling(spelling);
    if (copy.alone) {
        widen(copy, copy_spelling, spelling, out);
        hold_slots(copy, again, spelling, out);
    }
    for (const Operation& op : copy.ops) {
        copy_spelling.whole = unequal_test(op);
        out.lines.push_back("    " + ir::print(op.pattern, copy_spelling));
    }
    return out;
}

} // namespace marlixc
