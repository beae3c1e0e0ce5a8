// Why the copy's own locals give what the loop as it was gives:
// - The copy runs only where the walk is not null: every pointer it walks stays, from its lower
//   end plus `low` to its upper end plus `high`, inside RAM's own segment (walk_spans.cpp), and
//   the pointer itself stays within a 16-bit offset of that range, far from either end of the
//   32-bit range. So `p + step` never wraps there, and a 64-bit local stepped by the signed step
//   holds the 32-bit value in its low half with its high half zero: every other use reads it
//   through `u32(...)`, and the walk's accesses take it whole as the integer they add.
// - A copy with no `sync`, no memory view and no runtime in it has no slow path and calls
//   nothing: only its own lines run between its head and its ways out, and its memory accesses
//   are the walk's, the tables' and the spans', all unchecked. A span's slot that only accesses
//   of that slot's own offset and width reach (no other access through the span overlaps it)
//   holds in a local loaded at the head what memory holds; each store to the slot writes the
//   local instead and each load reads it, so the local is what memory would hold at every line.
//   The entry test asks that no walk, table or other span shares a byte with the span, so no
//   other access of the copy reads or writes the slot's bytes. Every way out (a `goto` out, a
//   `return`, the fall-through at the end) stores the local back first, so that memory holds at
//   each of them what the loop as it was leaves there.
#include "tools/marlixc/passes/copy_locals.h"

#include "tools/marlixc/passes/access_text.h"

#include <algorithm>
#include <map>
#include <optional>

namespace marlixc {

namespace {

using namespace access_text;

// Whether a line of the copy may leave the copy in a way other than a `goto` or a `return`, or
// reach the runtime or a checked access.
bool beyond_the_copy(std::string_view line) {
    for (const std::string_view word :
         {"sync", "fast_view", "runtime", "view", "continue", "break", "switch"})
        if (word_in(line, word)) return true;
    return false;
}

std::string replace_word(const std::string& line, std::string_view word, std::string_view with) {
    std::string out;
    std::size_t from = 0, at = line.find(word);
    while (at != std::string::npos) {
        const std::size_t end = at + word.size();
        if ((at == 0 || !identifier_char(line[at - 1])) &&
            (end >= line.size() || !identifier_char(line[end]))) {
            out += line.substr(from, at - from);
            out += with;
            from = end;
        }
        at = line.find(word, end);
    }
    return out + line.substr(from);
}

std::string wide_name(const std::string& local) {
    return "wide" + local.substr(3);
}

// The walked pointers in 64-bit locals: the increment steps the local by the signed step, the
// walk's accesses take it whole, everything else its low half.
void widen(std::vector<std::string>& lines, const std::vector<WalkedPointer>& walks,
           CopyLocals& out) {
    std::string declared;
    for (const WalkedPointer& walk : walks) {
        const std::string wide = wide_name(walk.local);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            std::string& line = lines[i];
            if (is_comment(line)) continue;
            if (i == walk.line) {
                const std::size_t indent = line.find_first_not_of(' ');
                const std::uint32_t size =
                    walk.step < 0 ? 0u - std::uint32_t(walk.step) : std::uint32_t(walk.step);
                line = line.substr(0, indent) + wide + " = " + wide +
                       (walk.step < 0 ? " - " : " + ") + std::to_string(size) + "u;";
                continue;
            }
            // The back edge's test compares the whole local: its high half is zero.
            const std::string_view t = trimmed(line);
            const bool test = t.starts_with("{ const bool taken = ") && t.ends_with(";") &&
                              t.find(" != ") != std::string_view::npos &&
                              t.find_first_of("()") == std::string_view::npos;
            line = replace_word(line, walk.local, test ? wide : "u32(" + wide + ")");
            for (std::size_t at = line.find("(walk, u32(" + wide + "), "); at != std::string::npos;
                 at = line.find("(walk, u32(" + wide + "), ", at))
                line.replace(at, 11 + wide.size() + 1, "(walk, " + wide);
        }
        declared += (declared.empty() ? "" : ", ") + wide + " = " + walk.local;
        out.exit += "    " + walk.local + " = u32(" + wide + ");\n";
    }
    if (!declared.empty()) out.entry += "    u64 " + declared + ";\n";
}

// An access through a span in the copy: `guest_span_load32(span29, 4u)` or a store.
struct SlotAccess {
    std::size_t line, at, length;
    std::string span, offset; // offset: the `4u` into the span
    unsigned width;
    std::string value; // empty for a load
};

std::vector<SlotAccess> slot_accesses(const std::vector<std::string>& lines) {
    std::vector<SlotAccess> out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (is_comment(lines[i])) continue;
        const std::string& line = lines[i];
        for (std::size_t at = line.find("guest_span_"); at != std::string::npos;
             at = line.find("guest_span_", at + 1)) {
            const std::size_t open = line.find('(', at);
            const std::size_t close =
                open == std::string::npos ? std::string::npos : closing_paren(line, open);
            if (close == std::string::npos) continue;
            const std::string_view name = std::string_view(line).substr(at, open - at);
            const bool load = name.starts_with("guest_span_load");
            const std::string_view bits = name.substr(load ? 15 : 16);
            const unsigned width = bits == "8" ? 8 : bits == "16" ? 16 : bits == "32" ? 32 : 0;
            const auto args = arguments(std::string_view(line).substr(open + 1, close - open - 1));
            if (width == 0 || args.size() != (load ? 2u : 3u) || !literal(args[1])) {
                out.push_back({i, at, 0, {}, {}, 0, {}}); // not understood: no slot here
                continue;
            }
            out.push_back({i, at, close + 1 - at, std::string(args[0]), std::string(args[1]), width,
                           load ? std::string() : std::string(args[2])});
        }
    }
    return out;
}

struct Slot {
    std::string span, offset;
    unsigned width;
    std::string local;
};

std::string slot_type(unsigned width) {
    return "u" + std::to_string(width);
}

// The slots to hold, or nullopt when an access through a span is not understood.
std::optional<std::vector<Slot>> slots_of(const std::vector<SlotAccess>& accesses) {
    std::vector<Slot> slots;
    for (const SlotAccess& a : accesses) {
        if (a.width == 0) return std::nullopt;
        if (a.value.empty()) continue;
        const bool known = std::any_of(slots.begin(), slots.end(), [&](const Slot& s) {
            return s.span == a.span && s.offset == a.offset && s.width == a.width;
        });
        if (known) continue;
        const std::int64_t from = *literal(a.offset), to = from + a.width / 8;
        const bool shared = std::any_of(accesses.begin(), accesses.end(), [&](const auto& b) {
            const std::int64_t b_from = *literal(b.offset), b_to = b_from + b.width / 8;
            return b.span == a.span && (b.offset != a.offset || b.width != a.width) &&
                   from < b_to && b_from < to;
        });
        if (shared) continue;
        slots.push_back(
            {a.span, a.offset, a.width,
             "slot" + a.span.substr(4) + "_" + a.offset.substr(0, a.offset.size() - 1)});
    }
    return slots;
}

// The entry test's question that nothing else the copy reaches meets `span`.
std::string apart_tests(const TestedRange& span, const std::vector<WalkedPointer>& walks,
                        const std::vector<TestedRange>& spans,
                        const std::vector<TestedRange>& tables) {
    const std::string self = span.start + ", " + std::to_string(span.size) + "u";
    std::string tests;
    for (const WalkedPointer& walk : walks)
        tests += " && guest_walk_apart(walk_rounds, " + walk.local + ", " +
                 std::to_string(walk.step) + ", " + std::to_string(walk.low) + ", " +
                 std::to_string(walk.high) + ", " + self + ")";
    for (const std::vector<TestedRange>* ranges : {&spans, &tables})
        for (const TestedRange& other : *ranges)
            if (other.name != span.name)
                tests += " && guest_apart(" + other.start + ", " + std::to_string(other.size) +
                         "u, " + self + ")";
    return tests;
}

// The span slots in locals, stored back before every `goto` out and `return`.
void hold_slots(std::vector<std::string>& lines, std::string_view again,
                const std::vector<WalkedPointer>& walks, const std::vector<TestedRange>& spans,
                const std::vector<TestedRange>& tables, CopyLocals& out) {
    const std::vector<SlotAccess> accesses = slot_accesses(lines);
    const std::optional<std::vector<Slot>> slots = slots_of(accesses);
    if (!slots || slots->empty()) return;
    std::map<std::string, const TestedRange*> by_name;
    for (const TestedRange& span : spans) by_name[span.name] = &span;
    for (const SlotAccess& a : accesses)
        if (!by_name.contains(a.span)) return; // a span whose range the test cannot ask about
    // Later accesses of a line first, so that earlier positions stay where they were.
    std::vector<const SlotAccess*> order;
    for (const SlotAccess& a : accesses) order.push_back(&a);
    std::sort(order.begin(), order.end(), [](const SlotAccess* a, const SlotAccess* b) {
        return a->line != b->line ? a->line < b->line : a->at > b->at;
    });
    for (const SlotAccess* a : order) {
        const auto slot = std::find_if(slots->begin(), slots->end(), [&](const Slot& s) {
            return s.span == a->span && s.offset == a->offset && s.width == a->width;
        });
        if (slot == slots->end()) continue;
        lines[a->line].replace(a->at, a->length,
                               a->value.empty() ? slot->local : slot->local + " = " + a->value);
    }
    std::string store_back;
    std::map<std::string, bool> held;
    for (const Slot& slot : *slots) {
        out.entry += "    " + slot_type(slot.width) + " " + slot.local + " = guest_span_load" +
                     std::to_string(slot.width) + "(" + slot.span + ", " + slot.offset + ");\n";
        store_back += "guest_span_store" + std::to_string(slot.width) + "(" + slot.span + ", " +
                      slot.offset + ", " + slot.local + "); ";
        held[slot.span] = true;
    }
    for (const auto& [name, yes] : held)
        out.tests += apart_tests(*by_name.at(name), walks, spans, tables);
    const std::string back = "goto " + std::string(again) + ";";
    for (std::string& line : lines) {
        if (is_comment(line) || trimmed(line) == back) continue;
        std::string rewritten;
        std::size_t from = 0;
        for (std::size_t i = 0; i < line.size(); ++i) {
            const bool jump =
                line.compare(i, 5, "goto ") == 0 || line.compare(i, 7, "return;") == 0;
            if (!jump || (i > 0 && identifier_char(line[i - 1]))) continue;
            rewritten += line.substr(from, i - from) + store_back;
            from = i;
            i += 4;
        }
        line = rewritten + line.substr(from);
    }
    out.exit = "    " + store_back.substr(0, store_back.size() - 1) + "\n" + out.exit;
}

} // namespace

CopyLocals hold_copy_locals(std::vector<std::string> lines, std::string_view again,
                            const std::vector<WalkedPointer>& walks,
                            const std::vector<TestedRange>& spans,
                            const std::vector<TestedRange>& tables) {
    CopyLocals out;
    const bool alone = std::none_of(lines.begin(), lines.end(), [](const std::string& line) {
        return !is_comment(line) && beyond_the_copy(line);
    });
    if (alone) {
        widen(lines, walks, out);
        hold_slots(lines, again, walks, spans, tables, out);
    }
    out.lines = std::move(lines);
    return out;
}

} // namespace marlixc
