// Why an access through a walk reaches what the checked access would. Let the loop's back edge
// be its one `goto` to its head, on `taken = p != end` (or `end != p`), with no label inside the
// loop, so that a round runs its lines in order from the head and leaves the loop by any other
// way out. `p` is written by one line alone, `p = p + step`, outside every block and before the
// branch; `end` is written by none. A slow path stores the locals and reads the same values back.
// - Where the loop is entered with `end - p0` (`p0 - end` for a negative step) a nonzero
//   multiple n of the step's size, p is p0 + k * step at the head of round k. Round k reaches the
//   branch only after its increment, with p0 + (k + 1) * step, and goes on only when that is not
//   end, that is when k + 1 != n: the rounds that start are k = 0 ... n - 1 at most (exits
//   elsewhere only leave early). An access before the increment sees k, one after it k + 1.
// - Another local written by one line alone, `q = q + step_q`, which every round runs before the
//   branch (outside every block, or in the branch's delay slot), is q0 + k * step_q at the head
//   of round k, by the same count; its accesses see k or k + 1 in the same way.
// - So the accesses through such a pointer reach, as integers, the bytes from its lower end plus
//   `low` to its upper end plus `high` (the ends being q0 and q0 + n * step_q in either order,
//   `low` and `high` taken from the offsets, widths and sides of the increment), and
//   `guest_ram_walk` tests just that, with n * |step_q| at most RAM's size, so that neither the
//   extent nor the size wraps. Inside that range the guest's 32-bit address is the integer one, so
//   `address - ram_start` is the offset the inline path would take.
// - An access goes to its local plus its offset taken as integers. The offset is a 16-bit
//   immediate and the 32-bit sum lies in RAM, so the local lies within 32 KiB of RAM, far from
//   either end of the 32-bit range, and the integer sum is the 32-bit one.
// - A lookup's local is set, in the round and before the access, by lines every round runs:
//   first a bound (a mask `& M`, a right shift, a zero-extended byte or halfword load), maybe a
//   left shift, then `+ base`, with nothing else writing it between. It is then base + i with i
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

#include "tools/marlixc/passes/access_text.h"
#include "tools/marlixc/passes/copy_locals.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace marlixc {

namespace {

using namespace access_text;

// The loop's lines, the brace depth each starts at, and its back edge.
struct Shape {
    std::vector<std::string> lines;
    std::vector<int> depth;
    std::size_t compare = 0, taken = 0; // `{ const bool taken = ...;` and `if (taken) {`
    std::string left, right;            // the two locals the branch compares
};

std::optional<Shape> shape_of(std::string_view text, std::string_view again) {
    Shape shape{split_lines(text), {}, 0, 0, {}, {}};
    const std::string jump = "goto " + std::string(again) + ";";
    std::optional<std::size_t> back;
    int depth = 0;
    for (std::size_t i = 0; i < shape.lines.size(); ++i) {
        shape.depth.push_back(depth);
        const std::string_view t = trimmed(shape.lines[i]);
        if (t.starts_with("//")) continue;
        if (t.ends_with(":") || t.starts_with("case ")) return std::nullopt;
        for (const char c : t) depth += c == '{' ? 1 : c == '}' ? -1 : 0;
        if (t.find("goto " + std::string(again)) == std::string_view::npos) continue;
        if (back || t != jump) return std::nullopt;
        back = i;
    }
    if (!back || *back + 1 >= shape.lines.size() || trimmed(shape.lines[*back + 1]) != "} }")
        return std::nullopt;
    constexpr std::string_view head = "{ const bool taken = ";
    std::size_t i = *back;
    while (i > 0 && !trimmed(shape.lines[i]).starts_with(head)) {
        if (trimmed(shape.lines[i]) == "if (taken) {") shape.taken = i;
        --i;
    }
    const std::string_view line = trimmed(shape.lines[i]);
    if (!line.starts_with(head) || shape.depth[i] != 0 || shape.taken == 0) return std::nullopt;
    const std::string_view condition = line.substr(head.size(), line.size() - head.size() - 1);
    const std::size_t ne = condition.find(" != ");
    if (!line.ends_with(";") || ne == std::string_view::npos) return std::nullopt;
    shape.compare = i;
    shape.left = condition.substr(0, ne);
    shape.right = condition.substr(ne + 4);
    if (!is_local(shape.left) || !is_local(shape.right)) return std::nullopt;
    return shape;
}

// A local's one increment by a constant in the loop, and the step.
struct Stepper {
    std::size_t line;
    std::int32_t step;
};

// The step when `line` is `name = name + 0x...u;` with a nonzero 16-bit signed constant.
std::optional<std::int32_t> increment(std::string_view line, const std::string& name) {
    const std::string prefix = name + " = " + name + " + ";
    const std::string_view t = trimmed(line);
    if (!t.starts_with(prefix) || !t.ends_with(";")) return std::nullopt;
    const auto value = literal(t.substr(prefix.size(), t.size() - prefix.size() - 1));
    if (!value) return std::nullopt;
    const std::int32_t step = std::int32_t(*value);
    if (step == 0 || step < -0x8000 || step > 0x7FFF) return std::nullopt;
    return step;
}

// Whether every round that goes back to the head runs `line`, and runs it once.
bool every_round(const Shape& shape, std::size_t line) {
    return (line < shape.compare && shape.depth[line] == 0) ||
           (line > shape.compare && line < shape.taken && shape.depth[line] == 1);
}

// The one line that writes `name`, when it is an increment every round runs.
std::optional<Stepper> stepper(const Shape& shape, const std::string& name) {
    std::optional<Stepper> found;
    for (std::size_t i = 0; i < shape.lines.size(); ++i) {
        if (is_comment(shape.lines[i]) || !writes(shape.lines[i], name)) continue;
        const auto step = increment(shape.lines[i], name);
        if (found || !step || !every_round(shape, i)) return std::nullopt;
        found = Stepper{i, *step};
    }
    return found;
}

std::set<std::string> locals_in(const std::vector<std::string>& lines) {
    std::set<std::string> out;
    for (const std::string& line : lines) {
        if (is_comment(line)) continue;
        for (std::size_t at = line.find("gpr"); at != std::string::npos;
             at = line.find("gpr", at + 1)) {
            if (at > 0 && identifier_char(line[at - 1])) continue;
            std::size_t end = at + 3;
            while (end < line.size() && identifier_char(line[end])) ++end;
            if (is_local(std::string_view(line).substr(at, end - at)))
                out.insert(line.substr(at, end - at));
        }
    }
    return out;
}

struct Site {
    std::size_t line;
    AccessCall call;
};

// What the accesses through one stepped pointer reach past its lower and upper end.
struct Reach {
    std::int64_t low, high;
};

Reach reach_of(const std::vector<const Site*>& sites, const Stepper& stepper) {
    const std::int64_t size = stepper.step < 0 ? -std::int64_t(stepper.step) : stepper.step;
    std::int64_t low = INT64_MAX, high = INT64_MIN;
    for (const Site* site : sites) {
        // An access after the increment sees the pointer one step further.
        const bool after = site->line > stepper.line;
        const std::int64_t from = site->call.access.offset;
        const std::int64_t to = from + site->call.access.width / 8;
        const bool ahead = after == (stepper.step > 0); // one step towards the upper end
        low = std::min(low, from + (ahead ? size : 0));
        high = std::max(high, to - (ahead ? 0 : size));
    }
    return {low, high};
}

SpannedLoop labelled(std::string_view loop_text, std::string_view again) {
    return {"", "    " + std::string(again) + ":\n" + std::string(loop_text), {}};
}

} // namespace

// A shift amount, which the translation spells as plain digits.
std::optional<unsigned> amount(std::string_view text) {
    if (text.empty() || text.size() > 2) return std::nullopt;
    unsigned value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + unsigned(c - '0');
    }
    return value < 32 ? std::optional<unsigned>(value) : std::nullopt;
}

// A table lookup: an access through a local that the round sets, before it, to `base + index`,
// with `base` a local the loop never writes and the index at most `bound`.
struct Lookup {
    std::string base;
    std::uint32_t bound;
    unsigned shift; // of the bounded index, before `+ base`
};

// The most `name` can hold after `line`, when the line bounds it whatever it held before: a
// mask, a right shift, or a zero-extended byte or halfword load.
std::optional<std::uint32_t> bound_set_by(std::string_view line, const std::string& name) {
    const std::string_view t = trimmed(line);
    const std::string prefix = name + " = ";
    if (!t.starts_with(prefix) || !t.ends_with(";")) return std::nullopt;
    const std::string_view value = t.substr(prefix.size(), t.size() - prefix.size() - 1);
    if (value.starts_with("u32(guest_load8")) return 0xFFu;
    if (value.starts_with("u32(guest_load16")) return 0xFFFFu;
    for (const std::string_view op : {" & ", " >> "}) {
        const std::size_t at = value.find(op);
        if (at == std::string_view::npos || !is_local(value.substr(0, at))) continue;
        const std::string_view right = value.substr(at + op.size());
        if (op == " & ") return literal(right);
        const auto shift = amount(right);
        return shift ? std::optional<std::uint32_t>(0xFFFFFFFFu >> *shift) : std::nullopt;
    }
    return std::nullopt;
}

// The largest table a lookup may test where the loop is entered.
constexpr std::uint32_t lookup_limit = 1u << 24;

std::optional<Lookup> lookup_at(const Shape& shape, std::size_t access, const std::string& name) {
    std::optional<std::string> base;
    unsigned shift = 0;
    for (std::size_t i = access; i-- > 0;) {
        const std::string& line = shape.lines[i];
        if (is_comment(line) || !writes(line, name)) continue;
        if (!every_round(shape, i)) return std::nullopt;
        const std::string_view t = trimmed(line);
        if (!base) {
            // `name = base + name;` or `name = name + base;`
            for (const auto& [left, right] :
                 {std::pair{std::string(), name}, {name, std::string()}}) {
                const std::string head = name + " = " + (left.empty() ? "" : left + " + ");
                if (!t.starts_with(head) || !t.ends_with(";")) continue;
                std::string_view rest = t.substr(head.size(), t.size() - head.size() - 1);
                const std::string tail = right.empty() ? "" : " + " + right;
                if (!rest.ends_with(tail)) continue;
                rest = rest.substr(0, rest.size() - tail.size());
                if (is_local(rest) && rest != name) base = std::string(rest);
            }
            if (!base) return std::nullopt;
            const bool base_written =
                std::any_of(shape.lines.begin(), shape.lines.end(), [&](const std::string& l) {
                    return !is_comment(l) && writes(l, *base);
                });
            if (base_written) return std::nullopt;
            continue;
        }
        const std::string shifted = name + " = " + name + " << ";
        if (shift == 0 && t.starts_with(shifted) && t.ends_with(";")) {
            const auto by = amount(t.substr(shifted.size(), t.size() - shifted.size() - 1));
            if (!by || *by == 0 || *by > 24) return std::nullopt;
            shift = *by;
            continue;
        }
        const auto bound = bound_set_by(line, name);
        if (!bound || (std::uint64_t(*bound) << shift) >= lookup_limit) return std::nullopt;
        return Lookup{*base, *bound << shift, shift};
    }
    return std::nullopt;
}

// What the lookups through each base reach, from the lowest offset to the end of the highest
// access past the largest index.
using TableReach = std::map<std::string, std::pair<std::int64_t, std::int64_t>>;

TableReach table_reach(const std::vector<std::pair<const Site*, Lookup>>& lookups) {
    TableReach reach;
    for (const auto& [site, lookup] : lookups) {
        const std::int64_t from = site->call.access.offset;
        const std::int64_t to = from + lookup.bound + site->call.access.width / 8;
        auto [it, fresh] = reach.try_emplace(lookup.base, from, to);
        it->second = {std::min(it->second.first, from), std::max(it->second.second, to)};
    }
    return reach;
}

// The test that each table's span lies in RAM.
std::string lookup_tests(const TableReach& reach) {
    std::string tests;
    for (const auto& [base, range] : reach)
        tests += " && guest_ram_span(&fast_view, " + address_text(base, range.first) + ", " +
                 std::to_string(range.second - range.first) + "u) != nullptr";
    return tests;
}

// The accesses of `line` through a span (ram_spans.h), `guest_load32_in(span29, 4u, &fast_view,
// address, sync)` and the like, made the span's inline access alone, for the copy that runs only
// when every span it reaches is not null. Adds those spans to `spans`.
void unchecked_spans(std::string& line, std::set<std::string>& spans) {
    for (const std::string_view name : {"guest_load", "guest_store"}) {
        for (std::size_t at = line.find(name); at != std::string::npos;
             at = line.find(name, at + 1)) {
            if (at > 0 && identifier_char(line[at - 1])) continue;
            const std::size_t open = line.find('(', at);
            if (open == std::string::npos) continue;
            const std::string_view width =
                std::string_view(line).substr(at + name.size(), open - at - name.size());
            if (width != "8_in" && width != "16_in" && width != "32_in") continue;
            const std::size_t close = closing_paren(line, open);
            if (close == std::string::npos) continue;
            const auto args = arguments(std::string_view(line).substr(open + 1, close - open - 1));
            const bool load = name == "guest_load";
            if (args.size() != (load ? 5u : 6u) || !args[0].starts_with("span") ||
                args[2] != "&fast_view" || args.back() != "sync")
                continue;
            spans.emplace(args[0]);
            std::string call = "guest_span_" + std::string(load ? "load" : "store") +
                               std::string(width.substr(0, width.size() - 3)) + "(" +
                               std::string(args[0]) + ", " + std::string(args[1]);
            call += load ? ")" : ", " + std::string(args[4]) + ")";
            line.replace(at, close + 1 - at, call);
        }
    }
}

SpannedLoop use_ram_walks(std::string_view loop_text, std::string_view again,
                          const std::vector<TestedRange>& spans) {
    const std::optional<Shape> shape = shape_of(loop_text, again);
    if (!shape) return labelled(loop_text, again);
    std::optional<std::pair<std::string, Stepper>> counted; // p, with end the other one
    std::string end;
    for (const auto& [p, e] : {std::pair{shape->left, shape->right}, {shape->right, shape->left}}) {
        const bool end_written =
            std::any_of(shape->lines.begin(), shape->lines.end(),
                        [&](const std::string& l) { return !is_comment(l) && writes(l, e); });
        const auto found = stepper(*shape, p);
        if (end_written || !found || found->line > shape->compare) continue;
        counted = {p, *found};
        end = e;
        break;
    }
    std::map<std::string, Stepper> steppers;
    if (counted) steppers.emplace(counted->first, counted->second);
    for (const std::string& local : locals_in(shape->lines))
        if (counted && local != end && !steppers.contains(local))
            if (const auto found = stepper(*shape, local)) steppers.emplace(local, *found);
    std::vector<Site> sites;
    for (std::size_t i = 0; i < shape->lines.size(); ++i)
        if (!is_comment(shape->lines[i]))
            for (AccessCall& call : access_calls(shape->lines[i]))
                sites.push_back({i, std::move(call)});
    std::vector<const Site*> walked;
    std::vector<std::pair<const Site*, Lookup>> lookups;
    for (const Site& site : sites) {
        if (steppers.contains(site.call.access.base))
            walked.push_back(&site);
        else if (const auto lookup = lookup_at(*shape, site.line, site.call.access.base))
            lookups.emplace_back(&site, *lookup);
    }
    if (walked.empty() && lookups.empty()) return labelled(loop_text, again);
    std::string tests;
    std::vector<WalkedPointer> walks;
    for (const auto& [local, step] : steppers) {
        std::vector<const Site*> through;
        for (const Site* site : walked)
            if (site->call.access.base == local) through.push_back(site);
        if (through.empty()) continue;
        const Reach reach = reach_of(through, step);
        tests += " && guest_ram_walk(walk_rounds, " + local + ", " + std::to_string(step.step) +
                 ", " + std::to_string(reach.low) + ", " + std::to_string(reach.high) + ")";
        walks.push_back({local, step.line, step.step, reach.low, reach.high});
    }
    const TableReach tables = table_reach(lookups);
    tests += lookup_tests(tables);
    std::vector<std::string> lines = shape->lines;
    // Later calls of a line first, so that earlier positions stay where they were.
    std::vector<std::pair<const Site*, const Lookup*>> rewrites;
    for (const Site* site : walked) rewrites.emplace_back(site, nullptr);
    for (const auto& [site, lookup] : lookups) rewrites.emplace_back(site, &lookup);
    std::sort(rewrites.begin(), rewrites.end(), [](const auto& a, const auto& b) {
        return a.first->line != b.first->line ? a.first->line < b.first->line
                                              : a.first->call.at > b.first->call.at;
    });
    for (const auto& [site, table] : rewrites) {
        const AccessCall& call = site->call;
        const std::string width = std::to_string(call.access.width);
        const std::string kind = call.value.empty() ? "load" : "store";
        std::string name = "guest_walk_" + kind + width, from = "walk",
                    at = call.access.base + ", " + std::to_string(call.access.offset);
        if (table != nullptr) {
            // A lookup goes from where its table's span starts, a pointer the loop does not
            // change, by the distance from there, so that the host compiler sees the index
            // itself. An index shifted left before `+ base`, reached from where the span
            // starts, is that many entries of that size in: the distance's low bits are zero.
            const std::int64_t first = tables.at(table->base).first;
            const bool entry = table->shift > 0 && call.access.offset == first;
            name = "guest_walk_entry_" + kind + width;
            from = "table_" + table->base;
            at = "u32(" + call.address + " - " + address_text(table->base, first) + ")" +
                 (entry ? " >> " + std::to_string(table->shift) + ", " +
                              std::to_string(1u << table->shift) + "u"
                        : std::string(", 1u"));
        }
        lines[site->line].replace(call.at, call.length,
                                  name + "(" + from + ", " + at +
                                      (call.value.empty() ? "" : ", " + call.value) + ")");
    }
    // The copy runs only when the spans are not null either, so its span accesses need no test.
    std::set<std::string> reached;
    for (std::string& line : lines) unchecked_spans(line, reached);
    for (const std::string& span : reached) tests += " && " + span + " != nullptr";
    std::vector<TestedRange> copy_spans, table_ranges;
    for (const TestedRange& span : spans)
        if (reached.contains(span.name)) copy_spans.push_back(span);
    for (const auto& [base, range] : tables)
        table_ranges.push_back({"", address_text(base, range.first), range.second - range.first});
    const CopyLocals held = hold_copy_locals(lines, again, walks, copy_spans, table_ranges);
    tests += held.tests;
    SpannedLoop out;
    if (!walked.empty())
        out.declarations = "    const u32 walk_rounds = guest_walk_rounds(" + counted->first +
                           ", " + end + ", " + std::to_string(counted->second.step) + ");\n";
    out.declarations +=
        "    u8* const walk = " + (walked.empty() ? tests.substr(4) : "walk_rounds != 0u" + tests) +
        " ? fast_view.ram_base : nullptr;\n";
    for (const auto& [base, range] : tables)
        out.declarations += "    u8* const table_" + base + " = walk != nullptr ? walk + u32(" +
                            address_text(base, range.first) + " - ram_start) : nullptr;\n";
    const std::string copy_head = std::string(again) + "_walk";
    const std::string from = "goto " + std::string(again) + ";";
    out.text = "    if (walk != nullptr) {\n" + held.entry + "    " + copy_head + ":\n";
    for (const std::string& line : held.lines)
        out.text += (trimmed(line) == from ? "    goto " + copy_head + ";" : line) + "\n";
    out.text += held.exit + "    } else {\n    " + std::string(again) + ":\n" +
                std::string(loop_text) + "    }\n";
    return out;
}

} // namespace marlixc
