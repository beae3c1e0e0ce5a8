// Why an access through a run's span reaches what the checked access would:
// - A run is entered at its first line only (it holds no label and no `case`) and goes on line
//   by line (no block, jump or return inside). It is cut into pieces at each write of a base
//   reached often enough whose new value a later access of the run reaches, and the spans of a
//   piece are taken where it begins: no access of a piece comes after a write of its base but
//   in the piece's last line, when that is a single statement whose value, with the accesses in
//   it, is reached before its assignment. No line lets the runtime see or change the context.
// - A span is the offset from RAM's start of base + low, where its bytes begin, to the end of
//   its highest access. A piece's copy runs only when the OR of its spans' offsets is at most
//   RAM's size less the widest span's bytes: every offset is at most that OR, so every span then
//   lies in RAM's own segment, and an access at base + offset is `offset - low` bytes into it,
//   the bytes the inline path would take (as in ram_spans.cpp). One test serves all the spans.
// - Otherwise (and, rarely, when the offsets fit one by one but their OR does not) the run's own
//   lines run, every access with its check.
// - An access through the stack span takes the span's bytes when the span is not null and its
//   checked path otherwise. No line of a piece takes the span anew (such a line ends the piece),
//   so a copy that runs only when the span is not null takes the same bytes without the test.
#include "tools/marlixc/passes/run_spans.h"

#include "tools/marlixc/passes/access_text.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace marlixc {

namespace {

using namespace access_text;

// A base as the body spells it: a local `gprN`, or `ctx.gpr[N]` in the context form.
bool is_base(std::string_view text) {
    if (is_local(text)) return true;
    if (!text.starts_with("ctx.gpr[") || !text.ends_with("]")) return false;
    const std::string_view digits = text.substr(8, text.size() - 9);
    return !digits.empty() &&
           std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The span's name for a base: `run_span29` for `gpr29`, `run_ctx29` for `ctx.gpr[29]`.
std::string span_name(std::string_view base) {
    if (is_local(base)) return "run_span" + std::string(base.substr(3));
    return "run_ctx" + std::string(base.substr(8, base.size() - 9));
}

// The offset of its first byte from RAM's start: `run_off29`, `run_ctx_off29`.
std::string offset_name(std::string_view base) {
    if (is_local(base)) return "run_off" + std::string(base.substr(3));
    return "run_ctx_off" + std::string(base.substr(8, base.size() - 9));
}

std::optional<Access> address_of(std::string_view address, unsigned width) {
    std::optional<Access> access = base_and_offset(address, width);
    if (access && !is_base(access->base)) return std::nullopt;
    return access;
}

// An access of a line on the body's view, without a sync.
struct Site {
    std::size_t line, at, length;
    bool load;
    std::string value; // the value stored
    Access access;
};

void sites_of(const std::string& line, std::size_t index, std::vector<Site>& out) {
    for (const GuestAccessCall& call : guest_access_calls(line)) {
        const bool load = call.name == "guest_load";
        const auto& args = call.args;
        if (args.size() != (load ? 2u : 3u) || args.front() != "&fast_view") continue;
        if (const auto access = address_of(args[1], call.width))
            out.push_back({index, call.at, call.length, load,
                           load ? std::string() : std::string(args[2]), *access});
    }
}

// An access through the body's stack span (stack_span.h), without a sync:
// `guest_load32_in(stack_span, at, &fast_view, address)` and the store with its value last.
struct StackSite {
    std::size_t at, length;
    bool load;
    unsigned width;
    std::string offset, value;
};

std::vector<StackSite> stack_sites(std::string_view line) {
    std::vector<StackSite> out;
    for (const GuestAccessCall& call : guest_access_calls(line, "_in")) {
        const bool load = call.name == "guest_load";
        const auto& args = call.args;
        if (args.size() == (load ? 4u : 5u) && args[0] == "stack_span" && args[2] == "&fast_view")
            out.push_back({call.at, call.length, load, call.width, std::string(args[1]),
                           load ? std::string() : std::string(args[4])});
    }
    return out;
}

// The line with its stack span's accesses unchecked, for a copy that runs only when the span is
// not null.
std::string through_stack_span(std::string line) {
    std::vector<StackSite> sites = stack_sites(line);
    std::sort(sites.begin(), sites.end(),
              [](const StackSite& a, const StackSite& b) { return a.at > b.at; });
    for (const StackSite& site : sites) {
        const std::string width = std::to_string(site.width);
        line.replace(site.at, site.length,
                     site.load ? "guest_span_load" + width + "(stack_span, " + site.offset + ")"
                               : "guest_span_store" + width + "(stack_span, " + site.offset + ", " +
                                     site.value + ")");
    }
    return line;
}

// True for a line a run may hold: one that neither enters nor leaves the straight line and
// lets the runtime see nothing.
bool straight(std::string_view line) {
    if (is_comment(line)) return true;
    const std::string_view t = trimmed(line);
    if (t.find_first_of("{}") != std::string_view::npos || t.ends_with(":") ||
        t.starts_with("case ") || t.starts_with("[["))
        return false;
    for (const std::string_view word : {"goto", "return", "continue", "break", "throw", "switch",
                                        "if", "for", "while", "runtime", "view", "default"})
        if (word_in(t, word)) return false;
    for (std::size_t at = t.find("ctx"); at != std::string_view::npos; at = t.find("ctx", at + 1)) {
        const bool word = (at == 0 || !identifier_char(t[at - 1])) &&
                          (at + 3 >= t.size() || !identifier_char(t[at + 3]));
        if (word && (at + 3 >= t.size() || t[at + 3] != '.' || (at > 0 && t[at - 1] == '&')))
            return false;
    }
    return true;
}

// A line of one statement: the accesses in its value are made before its assignment.
bool one_statement(std::string_view line) {
    const std::string_view t = trimmed(line);
    return t.ends_with(";") && t.find(';') == t.size() - 1;
}

struct Span {
    std::int64_t low, high;
};

// The line with its accesses through the spanned bases going straight into their spans.
std::string through_spans(std::string line, std::vector<const Site*> sites,
                          const std::map<std::string, Span>& spans) {
    std::sort(sites.begin(), sites.end(),
              [](const Site* a, const Site* b) { return a->at > b->at; });
    for (const Site* site : sites) {
        const auto span = spans.find(site->access.base);
        if (span == spans.end()) continue;
        const std::string at = std::to_string(site->access.offset - span->second.low) + "u";
        const std::string width = std::to_string(site->access.width);
        const std::string name = span_name(site->access.base);
        const std::string call =
            site->load
                ? "guest_span_load" + width + "(" + name + ", " + at + ")"
                : "guest_span_store" + width + "(" + name + ", " + at + ", " + site->value + ")";
        line.replace(site->at, site->length, call);
    }
    return line;
}

// The bytes from the lowest access to the end of the highest.
Span span_of(const std::vector<const Site*>& uses) {
    Span span{uses.front()->access.offset, uses.front()->access.offset};
    for (const Site* use : uses) {
        span.low = std::min(span.low, use->access.offset);
        span.high = std::max(span.high, use->access.offset + use->access.width / 8);
    }
    return span;
}

class RunWriter {
  public:
    RunWriter(const std::vector<std::string>& lines, std::size_t min_accesses)
        : lines_(lines), min_accesses_(min_accesses) {}

    // Lines [first, last) of one straight run.
    void run(std::size_t first, std::size_t last) {
        std::vector<Site> sites;
        for (std::size_t i = first; i < last; ++i) sites_of(lines_[i], i, sites);
        std::map<std::string, int> count;
        for (const Site& site : sites) ++count[site.access.base];
        std::vector<std::string> bases;
        for (const auto& [base, n] : count)
            if (std::size_t(n) >= min_accesses_) bases.push_back(base);
        // Bases no line of the run writes: their spans are taken once, where it begins.
        whole_.clear();
        std::string declarations;
        for (const std::string& base : bases) {
            const bool written = std::any_of(
                lines_.begin() + first, lines_.begin() + last,
                [&](const std::string& l) { return !is_comment(l) && writes(l, base); });
            if (written) continue;
            std::vector<const Site*> uses;
            for (const Site& site : sites)
                if (site.access.base == base) uses.push_back(&site);
            whole_[base] = span_of(uses);
            declarations += declaration(base, whole_[base]);
        }
        if (!whole_.empty()) out_ += "    {" + declarations + "\n";
        const std::map<std::string, BaseLines> of_bases =
            base_lines(lines_, first, last, bases, sites);
        std::size_t start = first;
        for (std::size_t i = first; i < last; ++i) {
            if (!is_comment(lines_[i]) && writes(lines_[i], "stack_span")) {
                segment(start, i, sites);
                out_ += lines_[i] + "\n";
                start = i + 1;
                continue;
            }
            if (!cuts(i, of_bases)) continue;
            const bool accesses = std::any_of(sites.begin(), sites.end(),
                                              [&](const Site& site) { return site.line == i; });
            if (accesses && one_statement(lines_[i])) {
                segment(start, i + 1, sites);
            } else {
                segment(start, i, sites);
                out_ += lines_[i] + "\n";
            }
            start = i + 1;
        }
        segment(start, last, sites);
        if (!whole_.empty()) out_ += "    }\n";
    }

    void line(std::size_t i) { out_ += lines_[i] + "\n"; }
    std::string text() && { return std::move(out_); }

  private:
    // Where a base of a run is written and reached, in line order.
    struct BaseLines {
        std::vector<std::size_t> writes, accesses;
    };

    static std::map<std::string, BaseLines> base_lines(const std::vector<std::string>& lines,
                                                       std::size_t first, std::size_t last,
                                                       const std::vector<std::string>& bases,
                                                       const std::vector<Site>& sites) {
        std::map<std::string, BaseLines> out;
        for (const std::string& base : bases) {
            BaseLines& at = out[base];
            for (std::size_t i = first; i < last; ++i)
                if (!is_comment(lines[i]) && writes(lines[i], base)) at.writes.push_back(i);
            for (const Site& site : sites)
                if (site.access.base == base) at.accesses.push_back(site.line);
        }
        return out;
    }

    // True when line `i` must end a piece: it writes a base whose new value an access of the run
    // reaches (up to and including the line that writes the base again), or it reaches that base
    // in a line of several statements. A write that no later access reaches leaves the piece's
    // spans as they were, since each access through that base came before it. A register that
    // served as a record's base often holds a temporary afterwards (the hash rounds'
    // compressions read their block through a1 so): a cut at each such write would leave pieces
    // too short for a copy.
    bool cuts(std::size_t i, const std::map<std::string, BaseLines>& bases) const {
        for (const auto& [base, at] : bases) {
            if (!std::binary_search(at.writes.begin(), at.writes.end(), i)) continue;
            const auto next = std::upper_bound(at.writes.begin(), at.writes.end(), i);
            const std::size_t until = next == at.writes.end() ? SIZE_MAX : *next;
            const auto reach = std::lower_bound(at.accesses.begin(), at.accesses.end(), i);
            if (reach == at.accesses.end()) continue;
            if (*reach == i && !one_statement(lines_[i])) return true;
            const auto after = std::upper_bound(at.accesses.begin(), at.accesses.end(), i);
            if (after != at.accesses.end() && *after <= until) return true;
        }
        return false;
    }

    // Lines [first, last), where no access through a base comes after a write of it but in the
    // last line's own assignment: the run's copies, from its first line to its last.
    void segment(std::size_t first, std::size_t last, const std::vector<Site>& all) {
        std::map<std::string, std::vector<const Site*>> by_base;
        for (const Site& site : all)
            if (site.line >= first && site.line < last) by_base[site.access.base].push_back(&site);
        std::map<std::string, Span> spans;
        for (const auto& [base, uses] : by_base) {
            if (whole_.contains(base))
                spans[base] = whole_.at(base);
            else if (uses.size() >= min_accesses_)
                spans[base] = span_of(uses);
        }
        // The copy takes the stack span's accesses unchecked too (no line of a piece takes the
        // span anew): then nothing in it but its own lines can see the context, and the host
        // compiler keeps what it stores to the context in host registers to the copy's end.
        std::size_t stack_accesses = 0;
        for (std::size_t i = first; i < last; ++i)
            if (!is_comment(lines_[i])) stack_accesses += stack_sites(lines_[i]).size();
        const bool stack = stack_accesses > 0;
        if (spans.empty() && stack_accesses < min_accesses_) {
            for (std::size_t i = first; i < last; ++i) line(i);
            return;
        }
        // In the order of their first accesses.
        std::vector<std::pair<std::size_t, std::string>> order;
        for (const auto& [base, uses] : by_base)
            if (spans.contains(base)) order.emplace_back(uses.front()->line, base);
        std::sort(order.begin(), order.end());
        std::string offsets, declarations, pointers;
        std::int64_t widest = 0;
        for (const auto& [line, base] : order) {
            if (!whole_.contains(base)) declarations += declaration(base, spans.at(base));
            offsets += (offsets.empty() ? "" : " | ") + offset_name(base);
            widest = std::max(widest, spans.at(base).high - spans.at(base).low);
            pointers += " u8* const " + span_name(base) + " = guest_ram_at(&fast_view, " +
                        offset_name(base) + ");";
        }
        std::string condition =
            offsets.empty() ? std::string()
                            : "guest_ram_fits(" + offsets + ", " + std::to_string(widest) + "u)";
        if (stack)
            condition += (condition.empty() ? "" : " && ") + std::string("stack_span != nullptr");
        out_ += "    {" + declarations + "\n    if (MARLIX_LIKELY(" + condition + ")) {" +
                pointers + "\n";
        for (std::size_t i = first; i < last; ++i) {
            std::vector<const Site*> here;
            for (const Site& site : all)
                if (site.line == i) here.push_back(&site);
            const std::string through = through_spans(lines_[i], here, spans);
            out_ += (stack ? through_stack_span(through) : through) + "\n";
        }
        out_ += "    } else {\n";
        for (std::size_t i = first; i < last; ++i)
            if (!is_comment(lines_[i])) line(i);
        out_ += "    } }\n";
    }

    // The span's offset from RAM's start; its bytes lie in RAM's own segment when the offset is
    // at most RAM's size less theirs.
    static std::string declaration(const std::string& base, const Span& span) {
        const std::string start = address_text(base, span.low);
        return " const u32 " + offset_name(base) + " = guest_ram_offset(" + start + ");";
    }

    const std::vector<std::string>& lines_;
    std::size_t min_accesses_;
    std::map<std::string, Span> whole_;
    std::string out_;
};

} // namespace

std::string use_run_spans(std::string_view statements, std::size_t min_accesses) {
    const std::vector<std::string> lines = split_lines(statements);
    RunWriter writer(lines, std::max<std::size_t>(min_accesses, 2));
    std::size_t i = 0;
    while (i < lines.size()) {
        if (!straight(lines[i])) {
            writer.line(i++);
            continue;
        }
        std::size_t end = i;
        while (end < lines.size() && straight(lines[end])) ++end;
        writer.run(i, end);
        i = end;
    }
    return std::move(writer).text();
}

} // namespace marlixc
