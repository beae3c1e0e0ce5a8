// Why an access through a walk reaches what the checked access would. Let the loop's back edge
// be its one jump to its head, in the block of a `bne` on p and end (either way round), with no
// label inside the loop, so that a round runs its operations in order from the head and leaves
// the loop by any other way out. `p` is written by one operation alone, `addiu p, p, step`,
// outside every block and before the branch; `end` is written by none. A slow path stores the
// locals and reads the same values back.
// - Where the loop is entered with `end - p0` (`p0 - end` for a negative step) a nonzero
//   multiple n of the step's size, p is p0 + k * step at the head of round k. Round k reaches the
//   branch only after its increment, with p0 + (k + 1) * step, and goes on only when that is not
//   end, that is when k + 1 != n: the rounds that start are k = 0 ... n - 1 at most (exits
//   elsewhere only leave early). An access before the increment sees k, one after it k + 1.
// - Another local written by one operation alone, `addiu q, q, step_q`, which every round runs
//   before the branch (outside every block, or in the branch's delay slot), is q0 + k * step_q at
//   the head of round k, by the same count; its accesses see k or k + 1 in the same way.
// - So the accesses through such a pointer reach, as integers, the bytes from its lower end plus
//   `low` to its upper end plus `high` (the ends being q0 and q0 + n * step_q in either order,
//   `low` and `high` taken from the offsets, widths and sides of the increment), and
//   `guest_ram_walk` tests just that, with n * |step_q| at most RAM's size, so that neither the
//   extent nor the size wraps. Inside that range the guest's 32-bit address is the integer one, so
//   `address - ram_start` is the offset the inline path would take.
// - An access goes to its local plus its offset taken as integers. The offset is a 16-bit
//   immediate and the 32-bit sum lies in RAM, so the local lies within 32 KiB of RAM, far from
//   either end of the 32-bit range, and the integer sum is the 32-bit one.
// - A lookup's local is set, in the round and before the access, by operations every round
//   runs: first a bound (`andi`, `srl`, a zero-extended byte or halfword load), maybe an `sll`,
//   then an `addu` of base, with nothing else writing it between. It is then base + i with i
//   at most the bound, so the access reaches base + offset .. base + offset + bound + width, the
//   range `guest_ram_span` tests (at most `lookup_limit` bytes). The copy reaches it through
//   `table_<base>`, RAM's host base plus the offset of where that range starts, taken where the
//   loop is entered (base is never written), plus the access's distance from that start: both
//   are inside the tested range, so their sum is the offset the inline path would take, with no
//   wrap. When the index was shifted left by s and the access is at the range's start, the
//   distance is the bounded index times 2^s, whose low s bits are zero: `(distance >> s) * 2^s`
//   is the distance itself.
// - The walk is RAM's host base when every one of those ranges lies in RAM, and only then does
//   the copy run, whose accesses through them go straight to RAM: none of them could have taken
//   the checked path. Otherwise the loop as it was runs, every access with its check, so that a
//   fault comes where and as it did.
#include "tools/marlixc/passes/walk_spans.h"

#include "tools/marlixc/decode/opcode_table.h"
#include "tools/marlixc/passes/copy_locals.h"
#include "tools/marlixc/translate/emitter.h"

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

namespace marlixc {

namespace {

using ir::Operation;
using ir::OperationKind;

bool is_comment(const Operation& op) {
    return op.kind == OperationKind::instruction || op.pattern.starts_with("//");
}

bool writes(const Operation& op, ir::u32 reg) {
    return !is_comment(op) && op.writes.has_gpr(reg);
}

bool written(const std::vector<Operation>& ops, ir::u32 reg) {
    return std::any_of(ops.begin(), ops.end(),
                       [&](const Operation& op) { return writes(op, reg); });
}

// The statement that opens a branch's block and takes its condition.
bool opens_branch(const Operation& op) {
    return op.kind == OperationKind::control && !op.rule.empty();
}

// The loop's operations, the block depth each starts at, and its back edge: its branch's
// statement, the block it takes, and the two registers it compares.
struct Shape {
    const std::vector<Operation>& ops;
    std::vector<int> depth;
    std::size_t compare = 0, taken = 0, back = 0;
    ir::u32 left = 0, right = 0;
};

std::optional<Shape> shape_of(const std::vector<Operation>& ops, std::string_view again) {
    Shape shape{ops, {}};
    const std::string jump = "goto " + std::string(again) + ";";
    std::optional<std::size_t> back;
    int depth = 0;
    for (std::size_t i = 0; i < ops.size(); ++i) {
        shape.depth.push_back(depth);
        const Operation& op = ops[i];
        if (is_comment(op)) continue;
        if (!op.label.empty() || op.case_number != 0) return std::nullopt;
        depth += op.nesting;
        if (std::find(op.jumps.begin(), op.jumps.end(), again) == op.jumps.end()) continue;
        if (back || op.pattern != jump) return std::nullopt;
        back = i;
    }
    if (!back || *back + 1 >= ops.size() || ops[*back + 1].pattern != "} }") return std::nullopt;
    std::size_t i = *back;
    while (i > 0 && !opens_branch(ops[i])) {
        if (ops[i].pattern == "if (taken) {") shape.taken = i;
        --i;
    }
    const Operation& branch = ops[i];
    if (!opens_branch(branch) || shape.depth[i] != 0 || shape.taken == 0) return std::nullopt;
    if (branch.rule != "bne" && branch.rule != "bnel") return std::nullopt;
    const Instruction insn = decode_instruction(branch.address, branch.word);
    if (insn.rs() == 0 || insn.rt() == 0) return std::nullopt;
    shape.compare = i;
    shape.back = *back;
    shape.left = insn.rs();
    shape.right = insn.rt();
    return shape;
}

// A register's one increment by a constant in the loop, and the step.
struct Stepper {
    std::size_t op;
    std::int32_t step;
};

// The step when `op` is `addiu reg, reg, step` with a nonzero step.
std::optional<std::int32_t> increment(const Operation& op, ir::u32 reg) {
    if (op.kind != OperationKind::compute || op.rule != "addiu") return std::nullopt;
    const Instruction insn = decode_instruction(op.address, op.word);
    if (insn.rs() != reg || insn.rt() != reg || insn.simm() == 0) return std::nullopt;
    return static_cast<std::int32_t>(insn.simm());
}

// Whether every round that goes back to the head runs operation `i`, and runs it once.
bool every_round(const Shape& shape, std::size_t i) {
    return (i < shape.compare && shape.depth[i] == 0) ||
           (i > shape.compare && i < shape.taken && shape.depth[i] == 1);
}

// The one operation that writes `reg`, when it is an increment every round runs.
std::optional<Stepper> stepper(const Shape& shape, ir::u32 reg) {
    std::optional<Stepper> found;
    for (std::size_t i = 0; i < shape.ops.size(); ++i) {
        if (!writes(shape.ops[i], reg)) continue;
        const auto step = increment(shape.ops[i], reg);
        if (found || !step || !every_round(shape, i)) return std::nullopt;
        found = Stepper{i, *step};
    }
    return found;
}

std::string accessor(const Operation& op) {
    return (op.kind == OperationKind::load ? "guest_load" : "guest_store") +
           std::to_string(op.access->width);
}

// An access of the loop through a base register, and where its accessor call stands in its
// pattern: the checked call on the view (`guest_load32(view, address, sync)`) or the call
// through a span of the loop (`guest_load32_in(span29, 4u, view, address, sync)`), each ending in
// its sync.
struct Site {
    std::size_t op;
    ir::u32 base;
    std::int64_t offset;
    unsigned width;
    bool load;
    std::size_t at, length;
    std::string value;                 // the pattern of a store's value
    const TestedRange* span = nullptr; // the loop's span it goes through, if any
};

// The call that begins with `prefix` (up to the address) in the op's pattern, and a store's value.
bool find_call(const Operation& op, const std::string& prefix, Site& site) {
    const std::string sync = ir::sync_hole() + ")";
    const std::string& pattern = op.pattern;
    if (site.load) {
        site.at = pattern.find(prefix + sync);
        site.length = prefix.size() + sync.size();
        return site.at != std::string::npos;
    }
    site.at = pattern.find(prefix + ", ");
    if (site.at == std::string::npos) return false;
    const std::size_t from = site.at + prefix.size() + 2;
    const std::size_t end = pattern.rfind(sync);
    if (end == std::string::npos || end < from) return false;
    site.value = pattern.substr(from, end - from);
    site.length = end + sync.size() - site.at;
    return true;
}

// The access of operation `i`, when its accessor call is one of those.
std::optional<Site> site_of(const Operation& op, std::size_t i,
                            const std::vector<TestedRange>& spans) {
    const bool access = op.kind == OperationKind::load || op.kind == OperationKind::store;
    if (!access || !op.access || op.access->width > 32 || op.access->base == 0) return {};
    const ir::MemoryAccess& a = *op.access;
    Site site{
        i, a.base, static_cast<std::int32_t>(a.offset), a.width, op.kind == OperationKind::load, 0,
        0, {}};
    const std::string address = ir::view_hole() + ", " + Emitter::address(a.base, a.offset);
    for (const TestedRange& span : spans) {
        if (span.base != a.base) continue;
        site.span = &span;
        const std::string at = std::to_string(site.offset - span.low) + "u, ";
        if (find_call(op, accessor(op) + "_in(" + span.name + ", " + at + address, site))
            return site;
        return {};
    }
    if (find_call(op, accessor(op) + "(" + address, site)) return site;
    return {};
}

// What the accesses through one stepped pointer reach past its lower and upper end.
struct Reach {
    std::int64_t low, high;
};

Reach reach_of(const std::vector<const Site*>& sites, const Stepper& stepper) {
    const std::int64_t size = stepper.step < 0 ? -std::int64_t(stepper.step) : stepper.step;
    std::int64_t low = INT64_MAX, high = INT64_MIN;
    for (const Site* site : sites) {
        // An access after the increment sees the pointer one step further.
        const bool after = site->op > stepper.op;
        const std::int64_t from = site->offset;
        const std::int64_t to = from + site->width / 8;
        const bool ahead = after == (stepper.step > 0); // one step towards the upper end
        low = std::min(low, from + (ahead ? size : 0));
        high = std::max(high, to - (ahead ? 0 : size));
    }
    return {low, high};
}

SpannedLoop labelled(const std::vector<Operation>& loop, std::string_view again,
                     const ir::Spelling& spelling) {
    return {"", "    " + std::string(again) + ":\n" + ir::print(loop, spelling), {}};
}

// A table lookup: an access through a register that the round sets, before it, to
// `base + index`, with `base` a register the loop never writes and the index at most `bound`.
struct Lookup {
    ir::u32 base;
    std::uint32_t bound;
    unsigned shift; // of the bounded index, before `+ base`
};

// The other register of `addu reg, base, reg` (either way round).
std::optional<ir::u32> added_base(const Operation& op, ir::u32 reg) {
    if (op.kind != OperationKind::compute || op.rule != "addu") return std::nullopt;
    const Instruction insn = decode_instruction(op.address, op.word);
    if (insn.rd() != reg || (insn.rs() != reg && insn.rt() != reg)) return std::nullopt;
    const ir::u32 base = insn.rs() == reg ? insn.rt() : insn.rs();
    if (base == 0 || base == reg) return std::nullopt;
    return base;
}

// The amount of `sll reg, reg, amount`.
std::optional<unsigned> left_shift(const Operation& op, ir::u32 reg) {
    if (op.kind != OperationKind::compute || op.rule != "sll") return std::nullopt;
    const Instruction insn = decode_instruction(op.address, op.word);
    if (insn.rd() != reg || insn.rt() != reg) return std::nullopt;
    return insn.sa();
}

// The most `reg` can hold after `op`, when the operation bounds it whatever it held before:
// `andi`, `srl`, or a zero-extended byte or halfword load.
std::optional<std::uint32_t> bound_set_by(const Operation& op, ir::u32 reg) {
    if (op.kind == OperationKind::load && op.access && !op.access->sign && op.target_gpr() == reg) {
        if (op.access->width == 8) return 0xFFu;
        if (op.access->width == 16) return 0xFFFFu;
        return std::nullopt;
    }
    if (op.kind != OperationKind::compute) return std::nullopt;
    const Instruction insn = decode_instruction(op.address, op.word);
    if (op.rule == "andi" && insn.rt() == reg && insn.rs() != 0) return insn.uimm();
    if (op.rule == "srl" && insn.rd() == reg && insn.rt() != 0) return 0xFFFFFFFFu >> insn.sa();
    return std::nullopt;
}

// The largest table a lookup may test where the loop is entered.
constexpr std::uint32_t lookup_limit = 1u << 24;

std::optional<Lookup> lookup_at(const Shape& shape, std::size_t access, ir::u32 reg) {
    std::optional<ir::u32> base;
    unsigned shift = 0;
    for (std::size_t i = access; i-- > 0;) {
        const Operation& op = shape.ops[i];
        if (!writes(op, reg)) continue;
        if (!every_round(shape, i)) return std::nullopt;
        if (!base) {
            base = added_base(op, reg);
            if (!base || written(shape.ops, *base)) return std::nullopt;
            continue;
        }
        if (shift == 0)
            if (const auto by = left_shift(op, reg)) {
                if (*by == 0 || *by > 24) return std::nullopt;
                shift = *by;
                continue;
            }
        const auto bound = bound_set_by(op, reg);
        if (!bound || (std::uint64_t(*bound) << shift) >= lookup_limit) return std::nullopt;
        return Lookup{*base, *bound << shift, shift};
    }
    return std::nullopt;
}

// What the lookups through each base reach, from the lowest offset to the end of the highest
// access past the largest index; by the base's spelling.
struct TableSpan {
    ir::u32 base;
    std::int64_t first, last;
};
using TableReach = std::map<std::string, TableSpan>;

TableReach table_reach(const std::vector<std::pair<const Site*, Lookup>>& lookups,
                       const ir::Spelling& spelling) {
    TableReach reach;
    for (const auto& [site, lookup] : lookups) {
        const std::int64_t from = site->offset;
        const std::int64_t to = from + lookup.bound + site->width / 8;
        auto [it, fresh] = reach.try_emplace(spelling.gpr(lookup.base), lookup.base, from, to);
        it->second.first = std::min(it->second.first, from);
        it->second.last = std::max(it->second.last, to);
    }
    return reach;
}

std::string table_start(const TableSpan& table, const ir::Spelling& spelling) {
    return ir::print(Emitter::address(table.base, static_cast<ir::u32>(table.first)), spelling);
}

// The test that each table's span lies in RAM.
std::string lookup_tests(const TableReach& reach, const ir::Spelling& spelling) {
    std::string tests;
    for (const auto& [name, table] : reach)
        tests += " && guest_ram_span(&fast_view, " + table_start(table, spelling) + ", " +
                 std::to_string(table.last - table.first) + "u) != nullptr";
    return tests;
}

// What the walk found in the loop.
struct Found {
    std::map<std::string, std::pair<ir::u32, Stepper>> steppers; // by the register's spelling
    std::optional<std::pair<ir::u32, Stepper>> counted;          // p, with `end` the other one
    ir::u32 end = 0;
    std::vector<Site> sites;
    std::vector<const Site*> walked, spanned;
    std::vector<std::pair<const Site*, Lookup>> lookups;
};

Found find_walks(const Shape& shape, const std::vector<TestedRange>& spans,
                 const ir::Spelling& spelling) {
    Found found;
    for (const auto& [p, e] : {std::pair{shape.left, shape.right}, {shape.right, shape.left}}) {
        const auto step = stepper(shape, p);
        if (written(shape.ops, e) || !step || step->op > shape.compare) continue;
        found.counted = {p, *step};
        found.end = e;
        break;
    }
    // Without a counted pointer no round count bounds a walk; the lookups need none.
    for (ir::u32 reg = 1; found.counted && reg < 32; ++reg)
        if (reg != found.end && written(shape.ops, reg))
            if (const auto step = stepper(shape, reg))
                found.steppers.emplace(spelling.gpr(reg), std::pair{reg, *step});
    for (std::size_t i = 0; i < shape.ops.size(); ++i)
        if (!is_comment(shape.ops[i]))
            if (auto site = site_of(shape.ops[i], i, spans))
                found.sites.push_back(std::move(*site));
    for (const Site& site : found.sites) {
        if (site.span != nullptr) {
            found.spanned.push_back(&site);
            continue;
        }
        const bool stepped =
            std::any_of(found.steppers.begin(), found.steppers.end(),
                        [&](const auto& s) { return s.second.first == site.base; });
        if (stepped)
            found.walked.push_back(&site);
        else if (const auto lookup = lookup_at(shape, site.op, site.base))
            found.lookups.emplace_back(&site, *lookup);
    }
    return found;
}

// The walk's call for an access through a stepped pointer or a table.
std::string walk_call(const Site& site, const Lookup* table, const TableReach& tables, bool alone,
                      const ir::Spelling& spelling) {
    const std::string width = std::to_string(site.width);
    const std::string kind = site.load ? "load" : "store";
    const std::string value = site.load ? "" : ", " + site.value;
    if (table == nullptr)
        return "guest_walk_" + kind + width + "(walk, " +
               whole_pointer(site.base, alone, spelling) + ", " + std::to_string(site.offset) +
               value + ")";
    // A lookup goes from where its table's span starts, a pointer the loop does not change, by
    // the distance from there, so that the host compiler sees the index itself. An index shifted
    // left before `+ base`, reached from where the span starts, is that many entries of that
    // size in: the distance's low bits are zero.
    const TableSpan& span = tables.at(spelling.gpr(table->base));
    const bool entry = table->shift > 0 && site.offset == span.first;
    const std::string address = Emitter::address(site.base, static_cast<ir::u32>(site.offset));
    const std::string start = Emitter::address(span.base, static_cast<ir::u32>(span.first));
    return "guest_walk_entry_" + kind + width + "(table_" + spelling.gpr(table->base) + ", u32(" +
           address + " - " + start + ")" +
           (entry ? " >> " + std::to_string(table->shift) + ", " +
                        std::to_string(1u << table->shift) + "u"
                  : std::string(", 1u")) +
           value + ")";
}

} // namespace

SpannedLoop use_ram_walks(const std::vector<ir::Operation>& loop, std::string_view again,
                          const ir::Spelling& spelling, const std::vector<TestedRange>& spans) {
    const std::optional<Shape> shape = shape_of(loop, again);
    if (!shape) return labelled(loop, again, spelling);
    const Found found = find_walks(*shape, spans, spelling);
    if (found.walked.empty() && found.lookups.empty()) return labelled(loop, again, spelling);
    Copy copy;
    copy.ops = loop;
    std::string tests;
    for (const auto& [name, stepped] : found.steppers) {
        const auto& [reg, step] = stepped;
        std::vector<const Site*> through;
        for (const Site* site : found.walked)
            if (site->base == reg) through.push_back(site);
        if (through.empty()) continue;
        const Reach reach = reach_of(through, step);
        tests += " && guest_ram_walk(walk_rounds, " + name + ", " + std::to_string(step.step) +
                 ", " + std::to_string(reach.low) + ", " + std::to_string(reach.high) + ")";
        copy.walks.push_back({reg, step.op, step.step, reach.low, reach.high});
    }
    const TableReach tables = table_reach(found.lookups, spelling);
    tests += lookup_tests(tables, spelling);
    // The copy runs only when the spans are not null either, so its span accesses need no test.
    std::vector<bool> unchecked(loop.size());
    for (const Site* site : found.walked) unchecked[site->op] = true;
    for (const auto& [site, lookup] : found.lookups) unchecked[site->op] = true;
    for (const Site* site : found.spanned) unchecked[site->op] = true;
    copy.alone = stands_alone(loop, unchecked);
    for (const Site* site : found.walked)
        copy.ops[site->op].pattern.replace(site->at, site->length,
                                           walk_call(*site, nullptr, tables, copy.alone, spelling));
    for (const auto& [site, lookup] : found.lookups)
        copy.ops[site->op].pattern.replace(site->at, site->length,
                                           walk_call(*site, &lookup, tables, copy.alone, spelling));
    std::map<std::string, bool> reached;
    for (const Site* site : found.spanned) {
        const SpanSite span{site->op,    site->span->name, site->offset - site->span->low,
                            site->width, site->load,       site->value};
        copy.ops[site->op].pattern.replace(site->at, site->length, span_call(span));
        copy.span_sites.push_back(span);
        reached[span.span] = true;
    }
    for (const auto& [span, yes] : reached) tests += " && " + span + " != nullptr";
    for (const TestedRange& span : spans)
        if (reached.contains(span.name)) copy.spans.push_back(span);
    for (const auto& [name, table] : tables)
        copy.tables.push_back({"", table_start(table, spelling), table.last - table.first});
    CopyLocals held = hold_copy_locals(std::move(copy), again, spelling);
    tests += held.tests;
    const std::string copy_head = std::string(again) + "_walk";
    held.lines[shape->back] = "    goto " + copy_head + ";";
    SpannedLoop out;
    if (!found.walked.empty())
        out.declarations = "    const u32 walk_rounds = guest_walk_rounds(" +
                           spelling.gpr(found.counted->first) + ", " + spelling.gpr(found.end) +
                           ", " + std::to_string(found.counted->second.step) + ");\n";
    out.declarations += "    u8* const walk = " +
                        (found.walked.empty() ? tests.substr(4) : "walk_rounds != 0u" + tests) +
                        " ? fast_view.ram_base : nullptr;\n";
    for (const auto& [name, table] : tables)
        out.declarations += "    u8* const table_" + name + " = walk != nullptr ? walk + u32(" +
                            table_start(table, spelling) + " - ram_start) : nullptr;\n";
    out.text = "    if (walk != nullptr) {\n" + held.entry + "    " + copy_head + ":\n";
    for (const std::string& line : held.lines) out.text += line + "\n";
    out.text += held.exit + "    } else {\n    " + std::string(again) + ":\n" +
                ir::print(loop, spelling) + "    }\n";
    return out;
}

} // namespace marlixc
