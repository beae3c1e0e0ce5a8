#include "tools/marlixc/register_cache.h"

#include "tools/marlixc/access_text.h"
#include "tools/marlixc/ram_spans.h"
#include "tools/marlixc/shift_products.h"
#include "tools/marlixc/store_forwarding.h"
#include "tools/marlixc/walk_spans.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace marlixc {

namespace {

using access_text::identifier_char;
using access_text::is_comment;
using access_text::split_lines;
using access_text::trimmed;

constexpr std::string_view gpr_prefix = "ctx.gpr[";

// Calls of the runtime that take `runtime` only to reach guest memory: they neither read nor
// write the context, so they are no fixed point (a fault in them is: see `cache_registers`).
constexpr std::string_view memory_calls[] = {
    "load_word_left(runtime",   "load_word_right(runtime", "store_word_left(runtime",
    "store_word_right(runtime", "copy_lz_match(runtime",
};

// The RAM accessors. The body gives them a copy of the view of its own, whose address goes
// nowhere else, so that the compiler knows that no guest store changes the view's fields.
constexpr std::string_view memory_accessors[] = {
    "guest_load8", "guest_load16", "guest_load32", "guest_store8", "guest_store16", "guest_store32",
};

// The multiply and divide helpers, which also come in a form on hi and lo held in locals.
constexpr std::string_view hilo_helpers[] = {
    "guest_mult", "guest_multu", "guest_madd", "guest_maddu", "guest_div", "guest_divu",
};

// The word `word` at `at`, not part of a longer name.
bool word_at(std::string_view text, std::size_t at, std::string_view word) {
    if (text.substr(at, word.size()) != word) return false;
    if (at > 0 && identifier_char(text[at - 1])) return false;
    const std::size_t end = at + word.size();
    return end >= text.size() || !identifier_char(text[end]);
}

// True when the text after a register use assigns to it (=, +=, <<= and the like, not ==).
bool assigns(std::string_view rest) {
    std::size_t i = 0;
    while (i < rest.size() && rest[i] == ' ') ++i;
    rest.remove_prefix(i);
    if (rest.starts_with("==")) return false;
    if (rest.starts_with("=")) return true;
    for (std::string_view op : {"+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "<<=", ">>="})
        if (rest.starts_with(op)) return true;
    return false;
}

struct Registers {
    std::set<unsigned> used, written;
    bool hilo = false;
};

// The registers the body uses and writes; nothing when a use is not of the plain form (an
// address taken, a computed index), in which case the body keeps the context form.
std::optional<Registers> scan(std::string_view text) {
    Registers regs;
    for (std::size_t at = text.find("ctx.gpr"); at != std::string_view::npos;
         at = text.find("ctx.gpr", at + 1)) {
        if (text.substr(at, gpr_prefix.size()) != gpr_prefix) return std::nullopt;
        if (at > 0 && (text[at - 1] == '&' || identifier_char(text[at - 1]))) return std::nullopt;
        std::size_t i = at + gpr_prefix.size();
        unsigned index = 0;
        const std::size_t digits = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            index = index * 10 + (text[i++] - '0');
        if (i == digits || i >= text.size() || text[i] != ']' || index == 0 || index > 31)
            return std::nullopt;
        regs.used.insert(index);
        if (assigns(text.substr(i + 1))) regs.written.insert(index);
    }
    for (std::string_view field : {"ctx.hi", "ctx.lo"})
        for (std::size_t at = text.find(field); at != std::string_view::npos;
             at = text.find(field, at + 1))
            if (word_at(text, at, field)) regs.hilo = true;
    for (std::string_view helper : hilo_helpers)
        if (text.find(std::string(helper) + "(ctx, ") != std::string_view::npos) regs.hilo = true;
    return regs;
}

std::string local_name(unsigned index) {
    return "gpr" + std::to_string(index);
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string on_local_view(std::string text) {
    for (std::string_view accessor : memory_accessors)
        text = replace_all(text, std::string(accessor) + "(view, ",
                           std::string(accessor) + "(&fast_view, ");
    return text;
}

// Made from the runtime, not copied from the view handed in, which is always the same runtime's:
// one load at the body's head, and no second register for the runtime.
constexpr std::string_view local_view_declaration =
    "    MemoryView fast_view = memory_view(runtime);\n";

// The line with every cached use spelled as its local.
std::string rewrite_uses(std::string line) {
    line = on_local_view(std::move(line));
    for (std::string_view helper : hilo_helpers)
        line = replace_all(line, std::string(helper) + "(ctx, ",
                           std::string(helper) + "(gpr_hi, gpr_lo, ");
    std::string out;
    std::size_t i = 0;
    while (i < line.size()) {
        if (line.compare(i, gpr_prefix.size(), gpr_prefix) == 0) {
            std::size_t end = line.find(']', i);
            out += "gpr" + line.substr(i + gpr_prefix.size(), end - i - gpr_prefix.size());
            i = end + 1;
        } else if (word_at(line, i, "ctx.hi")) {
            out += "gpr_hi";
            i += 6;
        } else if (word_at(line, i, "ctx.lo")) {
            out += "gpr_lo";
            i += 6;
        } else {
            out += line[i++];
        }
    }
    return out;
}

// Where in a rewritten line the runtime first gets to see the context: a bare `ctx`, or a
// `runtime` or `view` handed to a call other than a memory call. npos when the line is no fixed
// point.
std::size_t fixed_point(std::string_view text) {
    std::string line(text);
    for (std::string_view call : memory_calls)
        for (std::size_t at = line.find(call); at != std::string::npos;
             at = line.find(call, at + 1))
            line.replace(at, call.size(), std::string(call.size(), ' '));
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (word_at(line, i, "runtime") || word_at(line, i, "view")) return i;
        if (word_at(line, i, "ctx") && (i + 3 >= line.size() || line[i + 3] != '.')) return i;
    }
    return std::string::npos;
}

// The open brace of the innermost block still open at `position`, and its closing brace, when
// both are on the line.
std::optional<std::pair<std::size_t, std::size_t>> enclosing_block(std::string_view line,
                                                                   std::size_t position) {
    std::vector<std::size_t> open;
    for (std::size_t i = 0; i < position; ++i) {
        if (line[i] == '{') open.push_back(i);
        if (line[i] == '}' && !open.empty()) open.pop_back();
    }
    if (open.empty()) return std::nullopt;
    int depth = 0;
    for (std::size_t i = open.back(); i < line.size(); ++i) {
        if (line[i] == '{') ++depth;
        if (line[i] == '}' && --depth == 0) return std::make_pair(open.back(), i);
    }
    return std::nullopt;
}

// The locals a rewritten line assigns to.
std::set<std::string> assigned_locals(std::string_view line) {
    std::set<std::string> out;
    for (std::size_t at = line.find("gpr"); at != std::string_view::npos;
         at = line.find("gpr", at + 1)) {
        if (at > 0 && identifier_char(line[at - 1])) continue;
        std::size_t end = at + 3;
        while (end < line.size() && identifier_char(line[end])) ++end;
        if (assigns(line.substr(end))) out.insert(std::string(line.substr(at, end - at)));
    }
    return out;
}

class Rewriter {
  public:
    explicit Rewriter(const Registers& regs) : regs_(regs) {
        for (const unsigned r : regs.written)
            store_ += "ctx.gpr[" + std::to_string(r) + "] = " + local_name(r) + "; ";
        if (regs.hilo) store_ += "ctx.hi = gpr_hi; ctx.lo = gpr_lo; ";
    }

    // Reads every local back but those the line itself assigns after its call.
    std::string load_except(const std::set<std::string>& assigned) const {
        std::string load;
        for (const unsigned r : regs_.used)
            if (!assigned.contains(local_name(r)))
                load += local_name(r) + " = ctx.gpr[" + std::to_string(r) + "]; ";
        if (regs_.hilo && !assigned.contains("gpr_hi")) load += "gpr_hi = ctx.hi; ";
        if (regs_.hilo && !assigned.contains("gpr_lo")) load += "gpr_lo = ctx.lo; ";
        return load;
    }

    const std::string& store() const { return store_; }

    // One line of the body, with what makes the context current around its fixed point.
    std::string line(std::string_view original) const {
        const std::size_t first = original.find_first_not_of(' ');
        if (first == std::string_view::npos || original.substr(first).starts_with("//"))
            return std::string(original) + "\n";
        std::string line = rewrite_uses(std::string(original));
        const std::size_t at = fixed_point(line);
        if (at == std::string::npos)
            return replace_all(line, "return;", "{ " + store_ + "return; }") + "\n";
        const std::string before = store_ + "synced = true;";
        const std::string after = load_except(assigned_locals(line)) + "synced = false;";
        if (const auto block = enclosing_block(line, at)) {
            line.insert(block->second, " " + after + " ");
            line.insert(block->first + 1, " " + before);
            return line + "\n";
        }
        const std::size_t indent = line.find_first_not_of(' ');
        const std::string pad = line.substr(0, indent == std::string::npos ? 0 : indent);
        return pad + before + "\n" + line + "\n" + pad + after + "\n";
    }

  private:
    Registers regs_;
    std::string store_;
};

// The label a line defines (`L_08804094:` alone on it), or empty.
std::string label_defined(std::string_view line) {
    const std::string_view t = trimmed(line);
    if (t.size() < 3 || !t.starts_with("L_") || !t.ends_with(":")) return {};
    return std::string(t.substr(0, t.size() - 1));
}

// The labels a line jumps to.
std::vector<std::string> gotos_of(std::string_view line) {
    std::vector<std::string> out;
    if (is_comment(line)) return out;
    constexpr std::string_view word = "goto ";
    for (std::size_t at = line.find(word); at != std::string_view::npos;
         at = line.find(word, at + 1)) {
        std::size_t end = at + word.size();
        while (end < line.size() && identifier_char(line[end])) ++end;
        out.emplace_back(line.substr(at + word.size(), end - at - word.size()));
    }
    return out;
}

int brace_balance(std::string_view line) {
    if (is_comment(line)) return 0;
    int balance = 0;
    for (const char c : line) balance += c == '{' ? 1 : c == '}' ? -1 : 0;
    return balance;
}

// An innermost loop of the body: from the line of its head label to the line that closes the
// last backward branch to it.
struct Region {
    std::size_t first, last;
    std::string head;
};

// The loop from the head label on line `first` to its backward branch on line `back`, when it
// may be held in locals: its blocks nest inside it, it has no entry but its head (no case, no
// label reached from outside), and nothing in it lets the runtime see the context.
std::optional<Region> loop_to(const std::vector<std::string>& lines,
                              const std::vector<std::vector<std::string>>& jumps,
                              const std::map<std::string, std::size_t>& label_line,
                              std::size_t first, std::size_t back) {
    const std::string head = label_defined(lines[first]);
    int depth = 0;
    std::size_t last = first;
    for (std::size_t i = first + 1; i < lines.size(); ++i) {
        depth += brace_balance(lines[i]);
        if (depth < 0) return std::nullopt;
        if (i >= back && depth == 0) {
            last = i;
            break;
        }
    }
    if (last == first) return std::nullopt;
    for (std::size_t i = first + 1; i <= last; ++i) {
        const std::string_view t = trimmed(lines[i]);
        if (is_comment(t)) continue;
        if (t.starts_with("case ") || t.starts_with("[[fallthrough]]")) return std::nullopt;
        if (t.find("continue;") != std::string_view::npos) return std::nullopt;
        for (std::string_view call : memory_calls)
            if (t.find(call) != std::string_view::npos) return std::nullopt;
        if (fixed_point(rewrite_uses(lines[i])) != std::string::npos) return std::nullopt;
    }
    // A label inside is reached from inside only.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i >= first && i <= last) continue;
        for (const std::string& target : jumps[i]) {
            const auto it = label_line.find(target);
            if (it != label_line.end() && it->second > first && it->second <= last)
                return std::nullopt;
        }
    }
    return Region{first, last, head};
}

// The loop whose head label is on line `first`, when it has one that may be held in locals:
// the one up to its last backward branch, or else to an earlier one. An outer loop the guest
// compiler rotated onto the same head has its backward branch outside the inner one, and with
// it its other entries; the inner loop alone may still hold its registers.
std::optional<Region> region_at(const std::vector<std::string>& lines,
                                const std::vector<std::vector<std::string>>& jumps,
                                const std::map<std::string, std::size_t>& label_line,
                                std::size_t first) {
    const std::string head = label_defined(lines[first]);
    for (std::size_t back = lines.size() - 1; back > first; --back) {
        if (std::find(jumps[back].begin(), jumps[back].end(), head) == jumps[back].end()) continue;
        if (std::optional<Region> region = loop_to(lines, jumps, label_line, first, back))
            return region;
    }
    return std::nullopt;
}

// The line with each RAM access given the loop's `sync`, which it calls around its slow path.
std::string with_sync(std::string line) {
    std::vector<std::size_t> closes;
    for (std::string_view accessor : memory_accessors) {
        const std::string call = std::string(accessor) + "(&fast_view, ";
        for (std::size_t at = line.find(call); at != std::string::npos;
             at = line.find(call, at + 1)) {
            int depth = 0;
            for (std::size_t i = at + accessor.size(); i < line.size(); ++i) {
                depth += line[i] == '(' ? 1 : line[i] == ')' ? -1 : 0;
                if (depth == 0) {
                    closes.push_back(i);
                    break;
                }
            }
        }
    }
    std::sort(closes.rbegin(), closes.rend());
    for (const std::size_t close : closes) line.insert(close, ", sync");
    return line;
}

// The jumps of the lines outside `region`.
std::vector<std::vector<std::string>> outside_jumps(std::vector<std::vector<std::string>> jumps,
                                                    const Region& region) {
    for (std::size_t i = region.first; i <= region.last; ++i) jumps[i].clear();
    return jumps;
}

// What a loop does with its locals: declare them, store the ones it writes, read them back.
struct RegionLocals {
    std::string declaration, store, reload;
};

RegionLocals region_locals(const Registers& regs) {
    RegionLocals locals;
    std::string loads;
    for (const unsigned r : regs.used) {
        const std::string load = local_name(r) + " = ctx.gpr[" + std::to_string(r) + "]";
        loads += (loads.empty() ? "" : ", ") + load;
        locals.reload += load + "; ";
    }
    if (regs.hilo) {
        loads += std::string(loads.empty() ? "" : ", ") + "gpr_hi = ctx.hi, gpr_lo = ctx.lo";
        locals.reload += "gpr_hi = ctx.hi; gpr_lo = ctx.lo; ";
    }
    locals.declaration = "u32 " + loads + ";";
    for (const unsigned r : regs.written)
        locals.store += "ctx.gpr[" + std::to_string(r) + "] = " + local_name(r) + "; ";
    if (regs.hilo) locals.store += "ctx.hi = gpr_hi; ctx.lo = gpr_lo; ";
    return locals;
}

// The loop's text with its registers in locals: loaded when the loop is entered at its head,
// stored on every way out of it and around the slow path of each memory access. `outside`
// holds the jumps of the rest of the body.
std::string region_text(const std::vector<std::string>& lines,
                        const std::vector<std::vector<std::string>>& outside, const Region& region,
                        const std::map<std::string, std::size_t>& label_line) {
    std::string original;
    for (std::size_t i = region.first + 1; i <= region.last; ++i) original += lines[i] + "\n";
    const std::optional<Registers> regs = scan(original);
    if (!regs || (regs->used.empty() && !regs->hilo)) return lines[region.first] + "\n" + original;
    const RegionLocals locals = region_locals(*regs);
    const std::string again = region.head + "_again";
    std::string inner;
    for (std::size_t i = region.first + 1; i <= region.last; ++i) {
        std::string line = rewrite_uses(lines[i]);
        if (!is_comment(line)) {
            for (const std::string& target : gotos_of(lines[i])) {
                const std::string jump = "goto " + target + ";";
                const auto it = label_line.find(target);
                if (target == region.head)
                    line = replace_all(line, jump, "goto " + again + ";");
                else if (it == label_line.end() || it->second <= region.first ||
                         it->second > region.last)
                    line = replace_all(line, jump, "{ " + locals.store + jump + " }");
            }
            line = with_sync(replace_all(line, "return;", "{ " + locals.store + "return; }"));
        }
        inner += line + "\n";
    }
    const SpannedLoop spanned = use_ram_spans(forward_stores(inner));
    const SpannedLoop walked = use_ram_walks(spanned.text, again, spanned.spans);
    inner = fold_shift_products(walked.text);
    // The head keeps its label only when code before or after the loop jumps to it.
    const bool entered_by_jump = std::any_of(outside.begin(), outside.end(), [&](const auto& l) {
        return std::find(l.begin(), l.end(), region.head) != l.end();
    });
    std::string text = entered_by_jump ? lines[region.first] + "\n" : "";
    text += "    { // the loop holds its registers in locals until it is left\n";
    text += "    " + locals.declaration + "\n" + spanned.declarations + walked.declarations;
    if (inner.find(", sync)") != std::string::npos)
        text += "    const auto sync = [&](bool to_context) { if (to_context) { " + locals.store +
                "} else { " + locals.reload + "} };\n";
    text += inner;
    if (!locals.store.empty())
        text += "    " + locals.store.substr(0, locals.store.size() - 1) + "\n";
    return text + "    }\n";
}

} // namespace

RegionBody cache_regions(std::string_view statements) {
    const std::vector<std::string> lines = split_lines(statements);
    std::vector<std::vector<std::string>> jumps;
    std::map<std::string, std::size_t> label_line;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        jumps.push_back(gotos_of(lines[i]));
        if (const std::string label = label_defined(lines[i]); !label.empty())
            label_line[label] = i;
    }
    std::vector<Region> regions;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (label_defined(lines[i]).empty()) continue;
        const std::optional<Region> region = region_at(lines, jumps, label_line, i);
        if (!region) continue;
        // Innermost loops only: a loop that holds one already found gives way to it.
        while (!regions.empty() && regions.back().last >= region->last) regions.pop_back();
        if (!regions.empty() && regions.back().last >= region->first) continue;
        regions.push_back(*region);
    }
    RegionBody body{{}, regions.size(), 0};
    std::size_t next = 0;
    for (const Region& region : regions) {
        for (std::size_t i = region.first; i <= region.last; ++i)
            body.instructions += lines[i].starts_with("    // 0x") ? 1 : 0;
        for (; next < region.first; ++next) body.statements += lines[next] + "\n";
        body.statements += region_text(lines, outside_jumps(jumps, region), region, label_line);
        next = region.last + 1;
    }
    for (; next < lines.size(); ++next) body.statements += lines[next] + "\n";
    return body;
}

CachedBody cache_registers(std::string_view statements) {
    const std::optional<Registers> regs = scan(statements);
    if (!regs || (regs->used.empty() && !regs->hilo)) return {"", std::string(statements), ""};
    CachedBody body;
    for (const unsigned r : regs->used)
        body.declarations +=
            "    u32 " + local_name(r) + " = ctx.gpr[" + std::to_string(r) + "];\n";
    if (regs->hilo) body.declarations += "    u32 gpr_hi = ctx.hi, gpr_lo = ctx.lo;\n";
    body.declarations += "    bool synced = false;\n";
    const Rewriter rewriter(*regs);
    body.write_back = rewriter.store();
    std::size_t start = 0;
    while (start < statements.size()) {
        std::size_t end = statements.find('\n', start);
        if (end == std::string_view::npos) end = statements.size();
        body.statements += rewriter.line(statements.substr(start, end - start));
        start = end + 1;
    }
    if (body.statements.find("&fast_view") != std::string::npos)
        body.declarations += local_view_declaration;
    return body;
}

LocalView use_local_view(std::string_view statements) {
    LocalView body{"", on_local_view(std::string(statements))};
    if (body.statements.find("&fast_view") != std::string::npos)
        body.declaration = local_view_declaration;
    return body;
}

} // namespace marlixc
