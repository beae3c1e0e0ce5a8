#include "tools/marlixc/passes/register_cache.h"

#include "tools/marlixc/ir/operation.h"
#include "tools/marlixc/passes/ram_spans.h"
#include "tools/marlixc/passes/shift_products.h"
#include "tools/marlixc/passes/statement_text.h"
#include "tools/marlixc/passes/store_forwarding.h"
#include "tools/marlixc/passes/walk_spans.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace marlixc {

namespace {

using statement_text::is_comment;
using statement_text::plain_goto;
using statement_text::replace_all;
using statement_text::trimmed;
using statement_text::word_at;

// Calls of the runtime that take `runtime` only to reach guest memory: they neither read nor
// write the context, so they are no fixed point (a fault in them is: see `cache_registers`).
constexpr std::string_view memory_calls[] = {
    "load_word_left(runtime",   "load_word_right(runtime", "store_word_left(runtime",
    "store_word_right(runtime", "copy_lz_match(runtime",
};

struct Registers {
    std::set<unsigned> used, written;
    bool hilo = false;
};

// The registers the operations name, and those they write.
Registers registers_of(std::vector<ir::Operation>::const_iterator first,
                       std::vector<ir::Operation>::const_iterator last) {
    Registers regs;
    for (; first != last; ++first) {
        ir::Registers touched = first->reads;
        touched |= first->writes;
        for (unsigned r = 1; r < 32; ++r) {
            if (touched.has_gpr(r)) regs.used.insert(r);
            if (first->writes.has_gpr(r)) regs.written.insert(r);
        }
        regs.hilo = regs.hilo || touched.hi || touched.lo;
    }
    return regs;
}

std::string local_name(unsigned index) {
    return "gpr" + std::to_string(index);
}

// Made from the runtime, not copied from the view handed in, which is always the same runtime's:
// one load at the body's head, and no second register for the runtime.
constexpr std::string_view local_view_declaration =
    "    MemoryView fast_view = memory_view(runtime);\n";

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

// A statement of the locals form that keeps to the body, as the register cache adds them.
ir::Operation statement(std::string pattern, ir::u32 address) {
    ir::Operation op;
    op.pattern = std::move(pattern);
    op.address = address;
    return op;
}

class Rewriter {
  public:
    explicit Rewriter(const Registers& regs) : regs_(regs) {
        for (const unsigned r : regs.written)
            store_ += "ctx.gpr[" + std::to_string(r) + "] = " + local_name(r) + "; ";
        if (regs.hilo) store_ += "ctx.hi = gpr_hi; ctx.lo = gpr_lo; ";
    }

    // Reads every local back but those the operation itself assigns after its call.
    std::string load_except(const ir::Registers& written) const {
        std::set<std::string> assigned;
        for (const unsigned r : regs_.used)
            if (written.has_gpr(r)) assigned.insert(local_name(r));
        if (written.hi) assigned.insert("gpr_hi");
        if (written.lo) assigned.insert("gpr_lo");
        std::string load;
        for (const unsigned r : regs_.used)
            if (!assigned.contains(local_name(r)))
                load += local_name(r) + " = ctx.gpr[" + std::to_string(r) + "]; ";
        if (regs_.hilo && !assigned.contains("gpr_hi")) load += "gpr_hi = ctx.hi; ";
        if (regs_.hilo && !assigned.contains("gpr_lo")) load += "gpr_lo = ctx.lo; ";
        return load;
    }

    // The locals read back after a call that writes `written`.
    ir::Registers reloaded(const ir::Registers& written) const {
        ir::Registers out;
        for (const unsigned r : regs_.used)
            if (!written.has_gpr(r)) out.add_gpr(r);
        out.hi = regs_.hilo && !written.hi;
        out.lo = regs_.hilo && !written.lo;
        return out;
    }

    // The locals stored before a call.
    ir::Registers stored() const {
        ir::Registers out;
        for (const unsigned r : regs_.written) out.add_gpr(r);
        out.hi = out.lo = regs_.hilo;
        return out;
    }

    const std::string& store() const { return store_; }

    // One operation of the body in the locals form, spelled, with what makes the context current
    // around it when it hands the context to the runtime (statements of their own before and
    // after it, or inside its block); a way out stores what the body wrote.
    void add(const ir::Operation& op, const ir::Spelling& locals,
             std::vector<ir::Operation>& out) const {
        ir::Operation& spelled = out.emplace_back(op);
        spelled.pattern = ir::print(op.pattern, locals);
        if (op.kind == ir::OperationKind::instruction) return;
        const std::size_t size = spelled.pattern.size();
        if (op.kind == ir::OperationKind::leave)
            for (const std::string& target : op.jumps)
                spelled.pattern = replace_all(spelled.pattern, "goto " + target + ";",
                                              "{ " + store_ + "goto " + target + "; }");
        if (op.kind != ir::OperationKind::runtime) {
            spelled.pattern = replace_all(spelled.pattern, "return;", "{ " + store_ + "return; }");
            if (spelled.pattern.size() != size) spelled.reads |= stored();
            return;
        }
        ir::Operation after = statement(load_except(op.writes) + "synced = false;", op.address);
        after.writes = reloaded(op.writes);
        const std::string before = store_ + "synced = true;";
        std::string& line = spelled.pattern;
        if (const std::size_t at = fixed_point(line); at != std::string::npos) {
            if (const auto block = enclosing_block(line, at)) {
                line.insert(block->second, " " + after.pattern + " ");
                line.insert(block->first + 1, " " + before);
                spelled.reads |= stored();
                spelled.writes |= after.writes;
                return;
            }
        }
        const std::string pad(line.find_first_not_of(' '), ' ');
        ir::Operation store = statement(pad + before, op.address);
        store.reads = stored();
        after.pattern = pad + after.pattern;
        out.insert(out.end() - 1, std::move(store));
        out.push_back(std::move(after));
    }

  private:
    Registers regs_;
    std::string store_;
};

// The registers as the body's locals, the RAM accessors on the body's own view.
struct LocalSpelling : ir::Spelling {
    std::string gpr(ir::u32 index) const override { return local_name(index); }
    std::string hi() const override { return "gpr_hi"; }
    std::string lo() const override { return "gpr_lo"; }
    std::string view() const override { return "&fast_view"; }
    std::string hilo() const override { return "gpr_hi, gpr_lo"; }
};

// A loop's locals form: the body's locals, each RAM accessor given the loop's `sync`, which it
// calls around its slow path.
struct LoopSpelling : LocalSpelling {
    std::string sync() const override { return ", sync"; }
};

// The registers in the context, the RAM accessors on the body's own view.
struct ContextSpelling : ir::Spelling {
    std::string view() const override { return "&fast_view"; }
};

// The body as the loop finder reads it: its operations, and each printed as its line in the
// context form.
struct Lines {
    std::vector<ir::Operation> ops;
    std::vector<std::string> text;

    void push(ir::Operation op) {
        text.push_back("    " + ir::print(op.pattern));
        ops.push_back(std::move(op));
    }
    std::size_t size() const { return ops.size(); }
    const std::string& operator[](std::size_t i) const { return text[i]; }
    const std::string& label(std::size_t i) const { return ops[i].label; }
    std::string case_of(std::size_t i) const {
        return ops[i].case_number == 0 ? std::string() : std::to_string(ops[i].case_number);
    }
};

Lines lines_of(const std::vector<ir::Operation>& operations) {
    Lines lines;
    for (const ir::Operation& op : operations) lines.push(op);
    return lines;
}

// A control operation, as a gathered body adds them.
ir::Operation control(std::string pattern, std::vector<std::string> jumps = {}) {
    ir::Operation op;
    op.kind = ir::OperationKind::control;
    op.pattern = std::move(pattern);
    op.jumps = std::move(jumps);
    return op;
}

// An innermost loop of the body: from the line of its head label to the line that closes the
// last backward branch to it.
struct Region {
    std::size_t first, last;
    std::string head;
};

// What the loop finder reads of each line of the body, read once.
struct BodyIndex {
    std::vector<std::vector<std::string>> jumps;             // the labels each line jumps to
    std::map<std::string, std::size_t> label_line;           // where each label is
    std::map<std::string, std::vector<std::size_t>> sources; // the lines jumping to each
    std::vector<int> balance;                                // each line's braces
    // Whether the runtime may see the context at a line, or it goes round the entry loop or
    // reaches memory through the runtime.
    std::vector<bool> bars;

    bool bars_at(const Lines&, std::size_t i) const { return bars[i]; }
};

// A way out of the body does not bar a loop: it stores what the loop wrote as it leaves.
bool bars(const ir::Operation& op) {
    return op.kind == ir::OperationKind::runtime || op.kind == ir::OperationKind::dispatch ||
           op.kind == ir::OperationKind::memory_call;
}

// The index's labels and the lines jumping to each, from its lines' jumps.
void link(BodyIndex& index, const Lines& lines) {
    index.label_line.clear();
    index.sources.clear();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        for (const std::string& target : index.jumps[i]) index.sources[target].push_back(i);
        if (const std::string& label = lines.label(i); !label.empty()) index.label_line[label] = i;
    }
}

void add_line(BodyIndex& index, const ir::Operation& op) {
    index.jumps.push_back(op.jumps);
    index.balance.push_back(op.nesting);
    index.bars.push_back(bars(op));
}

BodyIndex index_of(const Lines& lines) {
    BodyIndex index;
    for (const ir::Operation& op : lines.ops) add_line(index, op);
    link(index, lines);
    return index;
}

// The loop from the head label on line `first` to its backward branch on line `back`, when it
// may be held in locals: its blocks nest inside it, it has no entry but its head and its cases
// (no label reached from outside), and nothing in it lets the runtime see the context.
std::optional<Region> loop_to(const Lines& lines, const BodyIndex& index, std::size_t first,
                              std::size_t back) {
    int depth = 0;
    std::size_t last = first;
    for (std::size_t i = first + 1; i < lines.size(); ++i) {
        depth += index.balance[i];
        if (depth < 0) return std::nullopt;
        if (i >= back && depth == 0) {
            last = i;
            break;
        }
    }
    if (last == first) return std::nullopt;
    for (std::size_t i = first + 1; i <= last; ++i) {
        if (index.bars_at(lines, i)) return std::nullopt;
        // A label inside is reached from inside only.
        const std::string& label = lines.label(i);
        if (label.empty()) continue;
        const auto from = index.sources.find(label);
        if (from == index.sources.end()) continue;
        for (const std::size_t source : from->second)
            if (source < first || source > last) return std::nullopt;
    }
    return Region{first, last, lines.label(first)};
}

// The lines after `first` that jump to its label, the last first.
std::vector<std::size_t> backward_jumps(const Lines& lines, const BodyIndex& index,
                                        std::size_t first) {
    std::vector<std::size_t> out;
    const auto from = index.sources.find(lines.label(first));
    if (from == index.sources.end()) return out;
    for (auto it = from->second.rbegin(); it != from->second.rend() && *it > first; ++it)
        if (out.empty() || out.back() != *it) out.push_back(*it);
    return out;
}

// The jumps of the lines outside `region`.
std::vector<std::vector<std::string>> outside_jumps(std::vector<std::vector<std::string>> jumps,
                                                    const Region& region) {
    for (std::size_t i = region.first; i <= region.last; ++i) jumps[i].clear();
    return jumps;
}

// What a loop does with its locals: declare them, store the ones it writes (also as a pattern,
// for the loop's own operations), read them back.
struct RegionLocals {
    std::string declaration, store, store_pattern, reload;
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
    for (const unsigned r : regs.written) {
        locals.store += "ctx.gpr[" + std::to_string(r) + "] = " + local_name(r) + "; ";
        locals.store_pattern += "ctx.gpr[" + std::to_string(r) + "] = " + ir::hole(r) + "; ";
    }
    if (regs.hilo) {
        locals.store += "ctx.hi = gpr_hi; ctx.lo = gpr_lo; ";
        locals.store_pattern += "ctx.hi = " + ir::hi_hole() + "; ctx.lo = " + ir::lo_hole() + "; ";
    }
    return locals;
}

bool falls_into_case(const Lines& lines, std::size_t i) {
    return trimmed(lines[i]) == "[[fallthrough]];" && i + 1 < lines.size() &&
           lines.ops[i + 1].case_number != 0;
}

// The loop's lines in the locals form, before the loop passes: its back edge to `again`, every
// way out storing what it wrote, each access given `sync`, and each case of the switch inside it
// a label `L_case_N` that the loop's head dispatches to (the case numbers go to `cases`).
// The loop's operations, from the one after its head's label to its last, with its loads of
// what it just stored taking the stored values (store_forwarding.h), its shift-and-add chains
// folded into products (shift_products.h) and its accesses through bases it never writes going
// through spans (ram_spans.h).
struct LoopOperations {
    std::vector<ir::Operation> ops;
    bool changed = false;
    SpannedLoop spanned;
};

LoopOperations loop_operations(const Lines& lines, const Region& region) {
    LoopOperations loop;
    loop.ops.assign(lines.ops.begin() + std::ptrdiff_t(region.first) + 1,
                    lines.ops.begin() + std::ptrdiff_t(region.last) + 1);
    loop.changed = forward_stores(loop.ops, 0, loop.ops.size());
    // The body's own fold of products (output_writer.cpp) may have rewritten the loop's steps
    // already; they count as this pass's change all the same.
    loop.changed = fold_shift_products(loop.ops, 0, loop.ops.size()) || loop.changed ||
                   std::any_of(loop.ops.begin(), loop.ops.end(),
                               [](const ir::Operation& op) { return op.rule == product_rule; });
    loop.spanned = use_ram_spans(loop.ops, LocalSpelling());
    return loop;
}

std::vector<ir::Operation> locals_form(const Lines& lines, const Region& region,
                                       const LoopOperations& loop,
                                       const std::map<std::string, std::size_t>& label_line,
                                       const RegionLocals& locals, const std::string& again,
                                       std::vector<std::string>& cases) {
    std::vector<ir::Operation> inner;
    for (std::size_t i = region.first + 1; i <= region.last; ++i) {
        if (falls_into_case(lines, i)) continue;
        if (const std::string number = lines.case_of(i); !number.empty()) {
            cases.push_back(number);
            ir::Operation label = control("L_case_" + number + ":");
            label.label = "L_case_" + number;
            inner.push_back(std::move(label));
            continue;
        }
        ir::Operation op = loop.ops[i - region.first - 1];
        if (op.kind != ir::OperationKind::instruction && !op.pattern.starts_with("//")) {
            for (std::string& target : op.jumps) {
                const std::string jump = "goto " + target + ";";
                const auto it = label_line.find(target);
                if (target == region.head) {
                    op.pattern = replace_all(op.pattern, jump, "goto " + again + ";");
                    target = again;
                } else if (it == label_line.end() || it->second <= region.first ||
                           it->second > region.last) {
                    op.pattern =
                        replace_all(op.pattern, jump, "{ " + locals.store_pattern + jump + " }");
                }
            }
            op.pattern =
                replace_all(op.pattern, "return;", "{ " + locals.store_pattern + "return; }");
        }
        inner.push_back(std::move(op));
    }
    return inner;
}

// The loop passes over a loop's lines in the locals form: what goes where the loop is entered,
// and the lines from its `again` label on.
struct PassedLoop {
    std::string declarations, text;
};

PassedLoop loop_passes(const std::vector<ir::Operation>& inner, const std::string& again,
                       const SpannedLoop& spanned) {
    const SpannedLoop walked = use_ram_walks(inner, again, LoopSpelling(), spanned.spans);
    return {spanned.declarations + walked.declarations, walked.text};
}

std::optional<Registers> region_registers(const Lines& lines, const Region& region) {
    const Registers regs = registers_of(lines.ops.begin() + std::ptrdiff_t(region.first) + 1,
                                        lines.ops.begin() + std::ptrdiff_t(region.last) + 1);
    if (regs.used.empty() && !regs.hilo) return std::nullopt;
    return regs;
}

// Whether the loop passes leave the loop as it is, so that it loses nothing when it runs in the
// locals of a loop around it instead of its own.
bool passes_leave(const Lines& lines, const Region& region,
                  const std::map<std::string, std::size_t>& label_line) {
    const std::optional<Registers> regs = region_registers(lines, region);
    if (!regs) return true;
    std::vector<std::string> cases;
    const std::string again = region.head + "_again";
    const LoopOperations loop = loop_operations(lines, region);
    const std::vector<ir::Operation> inner =
        locals_form(lines, region, loop, label_line, region_locals(*regs), again, cases);
    const PassedLoop passed = loop_passes(inner, again, loop.spanned);
    return !loop.changed && passed.declarations.empty() &&
           passed.text == "    " + again + ":\n" + ir::print(inner, LoopSpelling());
}

// The loop's text with its registers in locals: loaded when the loop is entered at its head or
// at a case inside it, stored on every way out of it and around the slow path of each memory
// access. `outside` holds the jumps of the rest of the body.
std::string region_text(const Lines& lines, const std::vector<std::vector<std::string>>& outside,
                        const Region& region,
                        const std::map<std::string, std::size_t>& label_line) {
    const std::optional<Registers> regs = region_registers(lines, region);
    if (!regs) {
        std::string text;
        for (std::size_t i = region.first; i <= region.last; ++i) text += lines[i] + "\n";
        return text;
    }
    const RegionLocals locals = region_locals(*regs);
    const std::string again = region.head + "_again";
    std::vector<std::string> cases;
    const LoopOperations loop = loop_operations(lines, region);
    const std::vector<ir::Operation> inner =
        locals_form(lines, region, loop, label_line, locals, again, cases);
    const PassedLoop passed = loop_passes(inner, again, loop.spanned);
    // The head keeps its label only when code before or after the loop jumps to it.
    const bool entered_by_jump = std::any_of(outside.begin(), outside.end(), [&](const auto& l) {
        return std::find(l.begin(), l.end(), region.head) != l.end();
    });
    std::string text = entered_by_jump ? lines[region.first] + "\n" : "";
    // The switch enters the loop at its cases before the locals are loaded; `entry` is not read
    // again before the switch sets it anew, so it tells an entry at a case from one at the head.
    if (!cases.empty()) {
        text += "    entry = 0;\n";
        for (const std::string& number : cases)
            text += "    [[fallthrough]];\n    case " + number + ":\n";
    }
    text += "    { // the loop holds its registers in locals until it is left\n";
    text += "    " + locals.declaration + "\n" + passed.declarations;
    const bool syncs = std::any_of(inner.begin(), inner.end(), [](const ir::Operation& op) {
        return op.pattern.find(ir::sync_hole()) != std::string::npos;
    });
    if (syncs)
        text += "    const auto sync = [&](bool to_context) { if (to_context) { " + locals.store +
                "} else { " + locals.reload + "} };\n";
    if (!cases.empty()) {
        text += "    switch (entry) {";
        for (const std::string& number : cases)
            text += " case " + number + ": goto L_case_" + number + ";";
        text += " default: break; }\n";
    }
    text += passed.text;
    if (!locals.store.empty())
        text += "    " + locals.store.substr(0, locals.store.size() - 1) + "\n";
    return text + "    }\n";
}

// The loop as one operation of the body, when it holds its registers in locals: its text, as
// `region_text` prints it, for a pattern whose lines the printer indents like every other's. No
// pass enters it. A loop that names no register keeps its operations.
void append_region(std::vector<ir::Operation>& out, const Lines& lines,
                   const std::vector<std::vector<std::string>>& outside, const Region& region,
                   const std::map<std::string, std::size_t>& label_line) {
    if (!region_registers(lines, region)) {
        out.insert(out.end(), lines.ops.begin() + std::ptrdiff_t(region.first),
                   lines.ops.begin() + std::ptrdiff_t(region.last) + 1);
        return;
    }
    const std::string text = region_text(lines, outside, region, label_line);
    ir::Operation& op = out.emplace_back(control(text.substr(4, text.size() - 5)));
    op.address = lines.ops[region.first].address;
}

// A stretch of the body's lines from a line that starts it (a case or a label, with the ones
// right after it) to the next such line: the places the body's jumps and its switch go to.
struct Chunk {
    std::size_t begin, end; // lines [begin, end)
};

bool starts_chunk(const Lines& lines, std::size_t i) {
    return lines.ops[i].case_number != 0 || !lines.label(i).empty();
}

std::vector<Chunk> chunks_of(const Lines& lines) {
    std::vector<Chunk> chunks;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (i == 0 || (starts_chunk(lines, i) && !starts_chunk(lines, i - 1)))
            chunks.push_back({i, lines.size()});
    for (std::size_t c = 0; c + 1 < chunks.size(); ++c) chunks[c].end = chunks[c + 1].begin;
    return chunks;
}

// Whether the chunk's last statement may run on into the next line: not after a jump, a return,
// or a branch that is always taken (`{ const bool taken = 0u == 0u; ... if (taken) { goto X;
// } }`, the translation of `b`).
bool runs_on(const Lines& lines, const Chunk& chunk) {
    std::vector<std::string_view> last; // the chunk's statements from its end, at most three
    for (std::size_t i = chunk.end; i-- > chunk.begin && last.size() < 3;) {
        const std::string_view t = trimmed(lines[i]);
        if (t.empty() || is_comment(t) || t == "[[fallthrough]];") continue;
        last.push_back(t);
    }
    if (last.empty()) return true;
    if (last[0] == "continue;" || last[0] == "return;" || plain_goto(last[0])) return false;
    if (last.size() < 3 || last[0] != "} }" || !plain_goto(last[1]) || last[2] != "if (taken) {")
        return true;
    for (std::size_t i = chunk.end; i-- > chunk.begin;)
        if (trimmed(lines[i]).starts_with("{ const bool taken = "))
            return trimmed(lines[i]) != "{ const bool taken = 0u == 0u;";
    return true;
}

std::string chunk_label(const Lines& lines, const Chunk& chunk) {
    for (std::size_t i = chunk.begin; i < chunk.end && starts_chunk(lines, i); ++i)
        if (const std::string& label = lines.label(i); !label.empty()) return label;
    return {};
}

// Which chunks go to which: by a jump to a label of theirs, or by running on.
struct ChunkGraph {
    std::vector<std::set<std::size_t>> from; // the chunks each is entered from
    std::vector<bool> balanced;              // its blocks close in it
};

ChunkGraph chunk_graph(const Lines& lines, const std::vector<Chunk>& chunks,
                       const BodyIndex& index) {
    std::map<std::string, std::size_t> chunk_of_label;
    for (std::size_t c = 0; c < chunks.size(); ++c)
        for (std::size_t i = chunks[c].begin; i < chunks[c].end && starts_chunk(lines, i); ++i)
            if (const std::string& label = lines.label(i); !label.empty())
                chunk_of_label[label] = c;
    ChunkGraph graph{std::vector<std::set<std::size_t>>(chunks.size()), {}};
    for (std::size_t c = 0; c < chunks.size(); ++c) {
        int depth = 0;
        for (std::size_t i = chunks[c].begin; i < chunks[c].end; ++i) depth += index.balance[i];
        graph.balanced.push_back(depth == 0);
        for (std::size_t i = chunks[c].begin; i < chunks[c].end; ++i)
            for (const std::string& target : index.jumps[i])
                if (const auto it = chunk_of_label.find(target); it != chunk_of_label.end())
                    graph.from[it->second].insert(c);
        if (c + 1 < chunks.size() && runs_on(lines, chunks[c])) graph.from[c + 1].insert(c);
    }
    return graph;
}

// The chunks that reach one of the chunks jumping back to `head` without going through it: the
// loop's chunks, by the jumps between them and the ways they run on.
std::set<std::size_t> loop_chunks(const Lines& lines, const std::vector<Chunk>& chunks,
                                  const ChunkGraph& graph, std::size_t head) {
    const std::vector<std::set<std::size_t>>& from = graph.from;
    std::set<std::size_t> loop{head};
    // The jumps back to the head: from it or from after it (what comes before enters the loop).
    std::vector<std::size_t> work(from[head].lower_bound(head), from[head].end());
    while (!work.empty()) {
        const std::size_t c = work.back();
        work.pop_back();
        // A chunk before the head that jumps into the loop is a way in, not part of it.
        if (c < head || !loop.insert(c).second) continue;
        work.insert(work.end(), from[c].begin(), from[c].end());
    }
    // A chunk before the head that only the loop enters and that goes back into it is part of
    // it too: the guest compiler put a stretch of the loop before its head.
    std::vector<std::size_t> candidates;
    for (const std::size_t l : loop)
        candidates.insert(candidates.end(), from[l].begin(), from[l].end());
    while (!candidates.empty()) {
        const std::size_t c = candidates.back();
        candidates.pop_back();
        if (c >= head || loop.contains(c) || from[c].empty()) continue;
        if (!std::all_of(from[c].begin(), from[c].end(),
                         [&](std::size_t p) { return loop.contains(p); }))
            continue;
        loop.insert(c);
        candidates.insert(candidates.end(), from[c].begin(), from[c].end());
        for (std::size_t d = 0; d < head; ++d)
            if (from[d].contains(c)) candidates.push_back(d);
    }
    return loop;
}

// The body's lines with the chunks of the loop whose head chunk is `head` moved to follow the
// first stretch of them, so that the loop is one stretch of text that may hold its registers in
// locals; a chunk that ran on into the one after it jumps there instead. Nothing when the loop
// is one stretch already or cannot be made one.
// The lines of a body with a loop gathered, and where each came from (npos: a line added).
struct Gathered {
    Lines lines;
    std::vector<std::size_t> origin;
};

std::optional<Gathered> gathered(const Lines& lines, const std::vector<Chunk>& chunks,
                                 const ChunkGraph& graph, const BodyIndex& index,
                                 std::size_t head) {
    const std::set<std::size_t> loop = loop_chunks(lines, chunks, graph, head);
    if (*loop.begin() == head && *loop.rbegin() - head + 1 == loop.size()) return std::nullopt;
    for (const std::size_t c : loop) {
        if (!graph.balanced[c]) return std::nullopt;
        for (std::size_t i = chunks[c].begin; i < chunks[c].end; ++i)
            if (index.bars_at(lines, i)) return std::nullopt;
    }
    // No label of the loop but its head's is reached from outside it.
    const auto chunk_of_line = [&](std::size_t line) {
        return std::size_t(
            std::upper_bound(chunks.begin(), chunks.end(), line,
                             [](std::size_t l, const Chunk& c) { return l < c.begin; }) -
            chunks.begin() - 1);
    };
    for (const std::size_t c : loop) {
        if (c == head) continue;
        for (std::size_t i = chunks[c].begin; i < chunks[c].end && starts_chunk(lines, i); ++i) {
            const auto from = index.sources.find(lines.label(i));
            if (from == index.sources.end()) continue;
            for (const std::size_t source : from->second)
                if (!loop.contains(chunk_of_line(source))) return std::nullopt;
        }
    }
    // The head's stretch stays where it is; the loop's other chunks follow it, those after the
    // head first.
    std::vector<std::size_t> order;
    std::size_t first_end = head;
    while (loop.contains(first_end)) ++first_end;
    for (std::size_t c = 0; c < first_end; ++c)
        if (c >= head || !loop.contains(c)) order.push_back(c);
    for (const std::size_t c : loop)
        if (c >= first_end) order.push_back(c);
    for (const std::size_t c : loop)
        if (c < head) order.push_back(c);
    for (std::size_t c = first_end; c < chunks.size(); ++c)
        if (!loop.contains(c)) order.push_back(c);
    Gathered out;
    const auto add = [&](ir::Operation op) {
        out.lines.push(std::move(op));
        out.origin.push_back(std::string::npos);
    };
    for (std::size_t k = 0; k < order.size(); ++k) {
        const Chunk& chunk = chunks[order[k]];
        if (k > 0 && order[k - 1] + 1 != order[k]) {
            const std::size_t before = order[k - 1];
            if (runs_on(lines, chunks[before])) {
                const std::string label = chunk_label(lines, chunks[before + 1]);
                if (label.empty()) return std::nullopt;
                add(control("goto " + label + ";", {label}));
            }
            if (lines.ops[chunk.begin].case_number != 0) add(control("[[fallthrough]];"));
        }
        std::size_t end = chunk.end;
        const bool next_follows = k + 1 < order.size() && order[k] + 1 == order[k + 1];
        if (!next_follows && end > chunk.begin && falls_into_case(lines, end - 1)) --end;
        for (std::size_t i = chunk.begin; i < end; ++i) {
            out.lines.ops.push_back(lines.ops[i]);
            out.lines.text.push_back(lines.text[i]);
            out.origin.push_back(i);
        }
    }
    if (runs_on(lines, chunks[order.back()]) && order.back() + 1 != chunks.size())
        return std::nullopt;
    return out;
}

// The index of the gathered lines, from that of the lines they were taken from.
BodyIndex reindexed(const BodyIndex& index, const Gathered& moved) {
    BodyIndex out;
    for (std::size_t i = 0; i < moved.lines.size(); ++i) {
        const std::size_t from = moved.origin[i];
        if (from == std::string::npos) {
            add_line(out, moved.lines.ops[i]);
            continue;
        }
        out.jumps.push_back(index.jumps[from]);
        out.balance.push_back(index.balance[from]);
        out.bars.push_back(index.bars[from]);
    }
    link(out, moved.lines);
    return out;
}

// The body's lines with each loop whose chunks lie apart gathered into one stretch, where that
// lets it hold its registers in locals.
Lines gather_loops(Lines lines) {
    BodyIndex index = index_of(lines);
    std::vector<Chunk> chunks = chunks_of(lines);
    ChunkGraph graph = chunk_graph(lines, chunks, index);
    for (std::size_t c = 0; c < chunks.size(); ++c) {
        const std::string head = chunk_label(lines, chunks[c]);
        if (head.empty()) continue;
        const auto from = index.sources.find(head);
        if (from == index.sources.end() || from->second.back() < chunks[c].end) continue;
        std::optional<Gathered> moved = gathered(lines, chunks, graph, index, c);
        if (!moved) continue;
        index = reindexed(index, *moved);
        lines = std::move(moved->lines);
        chunks = chunks_of(lines);
        graph = chunk_graph(lines, chunks, index);
    }
    return lines;
}

// The instructions in the loops as the choice between this form and caching the whole body
// was fitted on them: each innermost loop that is one straight stretch with no case inside.
std::size_t fitted_share(const Lines& lines, const std::vector<Region>& loops) {
    std::vector<Region> simple;
    for (const Region& loop : loops) {
        const bool has_case =
            std::any_of(lines.ops.begin() + std::ptrdiff_t(loop.first),
                        lines.ops.begin() + std::ptrdiff_t(loop.last) + 1,
                        [](const ir::Operation& op) { return op.case_number != 0; });
        if (has_case || (!simple.empty() && simple.back().first == loop.first)) continue;
        while (!simple.empty() && simple.back().last >= loop.last) simple.pop_back();
        if (!simple.empty() && simple.back().last >= loop.first) continue;
        simple.push_back(loop);
    }
    std::size_t instructions = 0;
    for (const Region& loop : simple)
        for (std::size_t i = loop.first; i <= loop.last; ++i)
            instructions += lines.ops[i].kind == ir::OperationKind::instruction ? 1 : 0;
    return instructions;
}

} // namespace

RegionBody cache_regions(const std::vector<ir::Operation>& operations) {
    const Lines lines = gather_loops(lines_of(operations));
    const BodyIndex index = index_of(lines);
    const std::map<std::string, std::size_t>& label_line = index.label_line;
    // Every loop that may hold its registers, outer ones first; an inner loop the guest compiler
    // rotated onto the head of an outer one is one of them too.
    std::vector<Region> loops;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines.label(i).empty()) continue;
        for (const std::size_t back : backward_jumps(lines, index, i)) {
            const std::optional<Region> loop = loop_to(lines, index, i, back);
            if (loop &&
                (loops.empty() || loops.back().first != i || loops.back().last != loop->last))
                loops.push_back(*loop);
        }
    }
    // The outermost loop holds the registers, the loops inside it running in its locals, unless
    // the loop passes change one of those: that one keeps a region of its own.
    std::vector<std::optional<bool>> left_as_is(loops.size());
    const auto passes_change = [&](std::size_t k) {
        if (!left_as_is[k]) left_as_is[k] = passes_leave(lines, loops[k], label_line);
        return !*left_as_is[k];
    };
    std::vector<Region> regions;
    for (const Region& loop : loops) {
        if (!regions.empty() && regions.back().last >= loop.first) continue;
        bool inner_changed = false;
        for (std::size_t k = 0; k < loops.size() && !inner_changed; ++k) {
            const Region& in = loops[k];
            inner_changed = in.first >= loop.first && in.last <= loop.last &&
                            in.last - in.first < loop.last - loop.first && passes_change(k);
        }
        if (!inner_changed) regions.push_back(loop);
    }
    RegionBody body{{}, {}, regions.size(), fitted_share(lines, loops)};
    std::size_t next = 0;
    for (const Region& region : regions) {
        body.operations.insert(body.operations.end(), lines.ops.begin() + std::ptrdiff_t(next),
                               lines.ops.begin() + std::ptrdiff_t(region.first));
        append_region(body.operations, lines, outside_jumps(index.jumps, region), region,
                      label_line);
        next = region.last + 1;
    }
    body.operations.insert(body.operations.end(), lines.ops.begin() + std::ptrdiff_t(next),
                           lines.ops.end());
    body.statements = ir::print(body.operations);
    return body;
}

CachedBody cache_registers(const std::vector<ir::Operation>& operations) {
    const Registers regs = registers_of(operations.begin(), operations.end());
    const LocalSpelling locals;
    if (regs.used.empty() && !regs.hilo) return {"", ir::print(operations), "", {}};
    CachedBody body;
    for (const unsigned r : regs.used)
        body.declarations +=
            "    u32 " + local_name(r) + " = ctx.gpr[" + std::to_string(r) + "];\n";
    if (regs.hilo) body.declarations += "    u32 gpr_hi = ctx.hi, gpr_lo = ctx.lo;\n";
    body.declarations += "    bool synced = false;\n";
    const Rewriter rewriter(regs);
    body.write_back = rewriter.store();
    for (const ir::Operation& op : operations) rewriter.add(op, locals, body.operations);
    body.statements = ir::print(body.operations);
    if (body.statements.find("&fast_view") != std::string::npos)
        body.declarations += local_view_declaration;
    return body;
}

LocalView use_local_view(const std::vector<ir::Operation>& operations) {
    const ContextSpelling context;
    LocalView body;
    for (const ir::Operation& op : operations) {
        ir::Operation& spelled = body.operations.emplace_back(op);
        spelled.pattern = ir::print(op.pattern, context);
        if (body.declaration.empty() && spelled.pattern.find("&fast_view") != std::string::npos)
            body.declaration = local_view_declaration;
    }
    return body;
}

} // namespace marlixc
