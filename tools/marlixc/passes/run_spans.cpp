// Why an access through a run's span reaches what the checked access would:
// - A run is entered at its first operation only (it holds no label and no `case`) and goes on
//   one operation after the other (no block, jump or return inside). It is cut into pieces at
//   each write of a base reached often enough whose new value a later access of the run
//   reaches, and the spans of a piece are taken where it begins: no access of a piece comes
//   after a write of its base but in the piece's last operation, when that is the load that
//   writes it, whose address is taken before its assignment. No operation of a run lets the
//   runtime see or change the context: none hands it to a call, and none hands on the context
//   as a whole (`ctx`, `&ctx.gpr[4]`), which a helper could change any register through.
// - A span is the offset from RAM's start of base + low, where its bytes begin, to the end of
//   its highest access. A piece's copy runs only when the OR of its spans' offsets is at most
//   RAM's size less the widest span's bytes: every offset is at most that OR, so every span then
//   lies in RAM's own segment, and an access at base + offset is `offset - low` bytes into it,
//   the bytes the inline path would take (as in ram_spans.cpp). One test serves all the spans.
// - Otherwise (and, rarely, when the offsets fit one by one but their OR does not) the run's own
//   operations run, every access with its check.
// - An access through the stack span takes the span's bytes when the span is not null and its
//   checked path otherwise. No operation of a piece takes the span anew (such a one ends it),
//   so a copy that runs only when the span is not null takes the same bytes without the test.
#include "tools/marlixc/passes/run_spans.h"

#include "tools/marlixc/passes/statement_text.h"
#include "tools/marlixc/translate/emitter.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace marlixc {

namespace {

using ir::Operation;
using ir::OperationKind;
using statement_text::word_at;

// The registers as the body spells them, and the RAM accessors on its own view.
struct BaseSpelling final : ir::Spelling {
    explicit BaseSpelling(RunBases bases) : bases(bases) {}
    std::string gpr(u32 index) const override {
        return bases == RunBases::locals ? "gpr" + std::to_string(index) : Spelling::gpr(index);
    }
    std::string view() const override { return "&fast_view"; }
    RunBases bases;
};

// The span of base `base`: `run_span29` for `gpr29`, `run_ctx29` for `ctx.gpr[29]`; and the
// offset of its first byte from RAM's start, `run_off29` and `run_ctx_off29`.
struct SpanNames {
    std::string span, offset;
};

SpanNames names_of(RunBases bases, u32 base) {
    const std::string n = std::to_string(base);
    if (bases == RunBases::locals) return {"run_span" + n, "run_off" + n};
    return {"run_ctx" + n, "run_ctx_off" + n};
}

// True when the spelled statement hands on the context as a whole (`ctx`, `&ctx.gpr[4]`) rather
// than naming its fields: the helper it goes to may read or change any register. In the context
// form the multiply helpers take `ctx` for hi and lo so.
bool hands_context(std::string_view text) {
    for (std::size_t at = text.find("ctx"); at != std::string_view::npos;
         at = text.find("ctx", at + 1)) {
        const std::size_t end = at + 3;
        if (word_at(text, at, "ctx") &&
            (end >= text.size() || text[end] != '.' || (at > 0 && text[at - 1] == '&')))
            return true;
    }
    return false;
}

// The address comments of the instructions, and the body writer's own notes.
bool comment(const Operation& op) {
    return op.kind == OperationKind::instruction || op.pattern.starts_with("//");
}

// True for an operation a run may hold: one that neither enters nor leaves the straight line
// and lets the runtime see nothing. A statement with a brace opens or closes a block on its own
// line (`} else {`) or fills an array of the vector unit's lanes; neither joins a run.
bool straight(const Operation& op) {
    if (comment(op)) return true;
    // A conditional move would do in a run too, but the runs' copies were measured without
    // them: taken in, they change the runs of 32 of libc's 91 units, which is to be measured
    // first.
    if (op.rule == "movz" || op.rule == "movn") return false;
    const bool keeps_to_the_body =
        op.kind == OperationKind::compute || op.kind == OperationKind::statement ||
        op.kind == OperationKind::load || op.kind == OperationKind::store;
    return keeps_to_the_body && op.label.empty() && op.case_number == 0 && op.jumps.empty() &&
           op.nesting == 0 && op.pattern.find_first_of("{}") == std::string::npos &&
           !hands_context(op.pattern);
}

// An accessor call in a spelled pattern, from its name to its address (and the comma after it
// in a store, whose value stays as it is): where it stands, and what it becomes.
struct Call {
    std::size_t at, length;
    std::string through; // the call's start through a span, up to the same place
};

// The call of `op`'s accessor of `width` bits, its name ending in `suffix` and its arguments up
// to the address being `arguments`, found by its exact text; and the same call into the span
// `span`, `at` bytes into it.
std::optional<Call> find_call(const Operation& op, u32 width, std::string_view suffix,
                              const std::string& arguments, const std::string& span,
                              const std::string& at) {
    const bool load = op.kind == OperationKind::load;
    const std::string bits = std::to_string(width);
    const std::string end = load ? ")" : ", ";
    const std::string from =
        (load ? "guest_load" : "guest_store") + bits + std::string(suffix) + "(" + arguments + end;
    const std::size_t found = op.pattern.find(from);
    if (found == std::string::npos) return std::nullopt;
    return Call{found, from.size(),
                (load ? "guest_span_load" : "guest_span_store") + bits + "(" + span + ", " + at +
                    end};
}

void rewrite(std::string& pattern, const Call& call) {
    pattern.replace(call.at, call.length, call.through);
}

// An access of an operation on the body's view, through a base, without a sync.
struct Site {
    std::size_t index;
    u32 base, width;
    std::int64_t offset;
};

std::optional<Site> site_of(const Operation& op, std::size_t index) {
    const bool access = op.kind == OperationKind::load || op.kind == OperationKind::store;
    if (!access || !op.access || op.access->base == 0 || op.access->width > 32) return std::nullopt;
    return Site{index, op.access->base, op.access->width,
                static_cast<std::int32_t>(op.access->offset)};
}

// The site's call in its pattern, and the same call through the span `span` at `at` bytes.
std::optional<Call> site_call(const Operation& op, const Site& site, const BaseSpelling& spelling,
                              const std::string& span, std::int64_t at) {
    const std::string address = ir::print(Emitter::address(site.base, u32(site.offset)), spelling);
    return find_call(op, site.width, "", spelling.view() + ", " + address, span,
                     std::to_string(at) + "u");
}

// An access through the body's stack span (stack_span.h), without a sync, in its pattern:
// `guest_load32_in(stack_span, at, &fast_view, address)` and the store with its value last, and
// the same access unchecked, for a copy that runs only when the span is not null.
std::optional<Call> stack_call(const Operation& op, const BaseSpelling& spelling) {
    if (!op.stack_access || comment(op)) return std::nullopt;
    const ir::MemoryAccess& access = op.stack_access->access;
    const std::string at = std::to_string(op.stack_access->at) + "u";
    const std::string address = ir::print(Emitter::address(access.base, access.offset), spelling);
    return find_call(op, access.width, "_in",
                     "stack_span, " + at + ", " + spelling.view() + ", " + address, "stack_span",
                     at);
}

struct Span {
    std::int64_t low, high;
};

// The bytes from the lowest access to the end of the highest.
Span span_of(const std::vector<const Site*>& uses) {
    Span span{uses.front()->offset, uses.front()->offset};
    for (const Site* use : uses) {
        span.low = std::min(span.low, use->offset);
        span.high = std::max(span.high, use->offset + use->width / 8);
    }
    return span;
}

class RunWriter {
    // Where a base of a run is written and reached, in the order of the operations.
    struct BaseUses {
        std::vector<std::size_t> writes, accesses;
    };

  public:
    RunWriter(const std::vector<Operation>& ops, RunBases bases, std::size_t min_accesses)
        : ops_(ops), spelling_(bases), min_accesses_(min_accesses) {}

    // Operations [first, last) of one straight run.
    void run(std::size_t first, std::size_t last) {
        const std::vector<Site> sites = sites_in(first, last);
        const std::vector<u32> bases = bases_reached(sites);
        const std::string declarations = take_whole_spans(first, last, bases, sites);
        if (!whole_.empty()) out_ += "    {" + declarations + "\n";
        pieces(first, last, base_uses(first, last, bases, sites), sites);
        if (!whole_.empty()) out_ += "    }\n";
    }

    void line(std::size_t i) { out_ += "    " + ops_[i].pattern + "\n"; }
    std::string text() && { return std::move(out_); }

  private:
    // The accesses of the run whose calls stand in their statements as their fields spell them.
    std::vector<Site> sites_in(std::size_t first, std::size_t last) const {
        std::vector<Site> sites;
        for (std::size_t i = first; i < last; ++i)
            if (const auto site = site_of(ops_[i], i); site && call_of(*site, "", 0))
                sites.push_back(*site);
        return sites;
    }

    // The bases reached often enough, in the order of their names, which their spans taken
    // where the run begins are declared in.
    std::vector<u32> bases_reached(const std::vector<Site>& sites) const {
        std::map<u32, std::size_t> count;
        for (const Site& site : sites) ++count[site.base];
        std::vector<u32> bases;
        for (const auto& [base, n] : count)
            if (n >= min_accesses_) bases.push_back(base);
        std::sort(bases.begin(), bases.end(),
                  [&](u32 a, u32 b) { return spelling_.gpr(a) < spelling_.gpr(b); });
        return bases;
    }

    // The spans of the bases no operation of the run writes, taken once where it begins: their
    // declarations.
    std::string take_whole_spans(std::size_t first, std::size_t last, const std::vector<u32>& bases,
                                 const std::vector<Site>& sites) {
        whole_.clear();
        std::string declarations;
        for (const u32 base : bases) {
            const bool written = std::any_of(ops_.begin() + first, ops_.begin() + last,
                                             [&](const Operation& op) { return writes(op, base); });
            if (written) continue;
            std::vector<const Site*> uses;
            for (const Site& site : sites)
                if (site.base == base) uses.push_back(&site);
            whole_[base] = span_of(uses);
            declarations += declaration(base, whole_[base]);
        }
        return declarations;
    }

    // The run cut into its pieces: at each operation that takes the stack span anew, which
    // stays outside them, and at each write of a base a later access reaches. A load that
    // writes its own base takes its address first, and ends its piece.
    void pieces(std::size_t first, std::size_t last, const std::map<u32, BaseUses>& bases,
                const std::vector<Site>& sites) {
        std::size_t start = first;
        for (std::size_t i = first; i < last; ++i) {
            if (!ops_[i].takes_stack_span && !cuts(i, bases)) continue;
            const bool accesses = std::any_of(sites.begin(), sites.end(),
                                              [&](const Site& site) { return site.index == i; });
            if (accesses) {
                segment(start, i + 1, sites);
            } else {
                segment(start, i, sites);
                line(i);
            }
            start = i + 1;
        }
        segment(start, last, sites);
    }

    static bool writes(const Operation& op, u32 base) {
        return !comment(op) && op.writes.has_gpr(base);
    }

    // The site's call, through the span `span` at `at` bytes.
    std::optional<Call> call_of(const Site& site, const std::string& span, std::int64_t at) const {
        return site_call(ops_[site.index], site, spelling_, span, at);
    }

    std::map<u32, BaseUses> base_uses(std::size_t first, std::size_t last,
                                      const std::vector<u32>& bases,
                                      const std::vector<Site>& sites) const {
        std::map<u32, BaseUses> out;
        for (const u32 base : bases) {
            BaseUses& at = out[base];
            for (std::size_t i = first; i < last; ++i)
                if (writes(ops_[i], base)) at.writes.push_back(i);
            for (const Site& site : sites)
                if (site.base == base) at.accesses.push_back(site.index);
        }
        return out;
    }

    // True when operation `i` must end a piece: it writes a base whose new value an access of
    // the run reaches (up to and including the operation that writes the base again). A write
    // that no later access reaches leaves the piece's spans as they were, since each access
    // through that base came before it. A register that served as a record's base often holds a
    // temporary afterwards (the hash rounds' compressions read their block through a1 so): a cut
    // at each such write would leave pieces too short for a copy.
    static bool cuts(std::size_t i, const std::map<u32, BaseUses>& bases) {
        for (const auto& [base, at] : bases) {
            if (!std::binary_search(at.writes.begin(), at.writes.end(), i)) continue;
            const auto next = std::upper_bound(at.writes.begin(), at.writes.end(), i);
            const std::size_t until = next == at.writes.end() ? SIZE_MAX : *next;
            const auto after = std::upper_bound(at.accesses.begin(), at.accesses.end(), i);
            if (after != at.accesses.end() && *after <= until) return true;
        }
        return false;
    }

    // The spans of the piece [first, last): those of the whole run, and of the bases it reaches
    // often enough.
    std::map<u32, Span> spans_of(const std::map<u32, std::vector<const Site*>>& by_base) const {
        std::map<u32, Span> spans;
        for (const auto& [base, uses] : by_base) {
            if (whole_.contains(base))
                spans[base] = whole_.at(base);
            else if (uses.size() >= min_accesses_)
                spans[base] = span_of(uses);
        }
        return spans;
    }

    // Operations [first, last), where no access through a base comes after a write of it but
    // in the last one's own assignment: the run's copies, from its first operation to its last.
    void segment(std::size_t first, std::size_t last, const std::vector<Site>& all) {
        std::map<u32, std::vector<const Site*>> by_base;
        for (const Site& site : all)
            if (site.index >= first && site.index < last) by_base[site.base].push_back(&site);
        const std::map<u32, Span> spans = spans_of(by_base);
        // The copy takes the stack span's accesses unchecked too (no operation of a piece takes
        // the span anew): then nothing in it but its own statements can see the context, and
        // the host compiler keeps what it stores to the context in host registers to the copy's
        // end.
        std::size_t stack_accesses = 0;
        for (std::size_t i = first; i < last; ++i)
            stack_accesses += stack_call(ops_[i], spelling_).has_value();
        const bool stack = stack_accesses > 0;
        if (spans.empty() && stack_accesses < min_accesses_) {
            for (std::size_t i = first; i < last; ++i) line(i);
            return;
        }
        out_ += "    {" + test(by_base, spans, stack);
        for (std::size_t i = first; i < last; ++i) out_ += "    " + copied(i, all, spans) + "\n";
        out_ += "    } else {\n";
        for (std::size_t i = first; i < last; ++i)
            if (!comment(ops_[i])) line(i);
        out_ += "    } }\n";
    }

    // The piece's declarations and the test its copy runs on, through the opening of the copy:
    // its spans in the order of their first accesses.
    std::string test(const std::map<u32, std::vector<const Site*>>& by_base,
                     const std::map<u32, Span>& spans, bool stack) const {
        std::vector<std::pair<std::size_t, u32>> order;
        for (const auto& [base, uses] : by_base)
            if (spans.contains(base)) order.emplace_back(uses.front()->index, base);
        std::sort(order.begin(), order.end());
        std::string offsets, declarations, pointers;
        std::int64_t widest = 0;
        for (const auto& [index, base] : order) {
            const SpanNames names = names_of(spelling_.bases, base);
            if (!whole_.contains(base)) declarations += declaration(base, spans.at(base));
            offsets += (offsets.empty() ? "" : " | ") + names.offset;
            widest = std::max(widest, spans.at(base).high - spans.at(base).low);
            pointers +=
                " u8* const " + names.span + " = guest_ram_at(&fast_view, " + names.offset + ");";
        }
        std::string condition =
            offsets.empty() ? std::string()
                            : "guest_ram_fits(" + offsets + ", " + std::to_string(widest) + "u)";
        if (stack)
            condition += (condition.empty() ? "" : " && ") + std::string("stack_span != nullptr");
        return declarations + "\n    if (MARLIX_LIKELY(" + condition + ")) {" + pointers + "\n";
    }

    // Operation `i` in a piece's copy: its access through its base's span, or through the stack
    // span, unchecked.
    std::string copied(std::size_t i, const std::vector<Site>& all,
                       const std::map<u32, Span>& spans) const {
        std::string pattern = ops_[i].pattern;
        if (const auto call = stack_call(ops_[i], spelling_)) rewrite(pattern, *call);
        for (const Site& site : all) {
            const auto span = spans.find(site.base);
            if (site.index != i || span == spans.end()) continue;
            const std::string name = names_of(spelling_.bases, site.base).span;
            rewrite(pattern, *call_of(site, name, site.offset - span->second.low));
        }
        return pattern;
    }

    // The span's offset from RAM's start; its bytes lie in RAM's own segment when the offset is
    // at most RAM's size less theirs.
    std::string declaration(u32 base, const Span& span) const {
        const std::string start = ir::print(Emitter::address(base, u32(span.low)), spelling_);
        return " const u32 " + names_of(spelling_.bases, base).offset + " = guest_ram_offset(" +
               start + ");";
    }

    const std::vector<Operation>& ops_;
    BaseSpelling spelling_;
    std::size_t min_accesses_;
    std::map<u32, Span> whole_;
    std::string out_;
};

} // namespace

std::string use_run_spans(const std::vector<ir::Operation>& operations, RunBases bases,
                          std::size_t min_accesses) {
    RunWriter writer(operations, bases, std::max<std::size_t>(min_accesses, 2));
    std::size_t i = 0;
    while (i < operations.size()) {
        if (!straight(operations[i])) {
            writer.line(i++);
            continue;
        }
        std::size_t end = i;
        while (end < operations.size() && straight(operations[end])) ++end;
        writer.run(i, end);
        i = end;
    }
    return std::move(writer).text();
}

} // namespace marlixc
