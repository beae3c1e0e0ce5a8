// Why an access through the stack span reaches what the checked access would:
// - The span always belongs to sp's current value: it is taken from sp where the body starts and
//   again right after each operation that may change sp (one that writes it, names it in a
//   statement, or hands the context to the runtime), and no such operation jumps elsewhere in the
//   body before the update runs (a jump to a tail call leaves it). Every other way into code (a
//   label, a case, the entry loop going round) is reached only from places where it belonged to sp
//   already. Inside a loop the update reads sp as the loop spells it, in the context or in the
//   loop's locals.
// - The span is the offset from RAM's start of sp + low to sp + high, where low and high bound
//   the offsets of the rewritten accesses; it is set only when those bytes lie in RAM's own
//   segment, so that an access at sp + offset is `offset - low` bytes into it, the bytes the
//   inline path would take (as in ram_spans.cpp). When it is null the access takes its checked
//   path, which faults as before.
// - A rewritten access no longer says it goes through sp, so the loop passes take it as any
//   other memory access (the accesses of loops that may hold locals stay as they are, for those
//   passes); in a loop's locals form it gets the loop's sync like every accessor. What it was is
//   kept apart, in `stack_access`, for the straight runs' copies (run_spans.h).
#include "tools/marlixc/passes/stack_span.h"

#include "tools/marlixc/passes/statement_text.h"
#include "tools/marlixc/translate/emitter.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>

namespace marlixc {

namespace {

using ir::Operation;
using ir::OperationKind;
using statement_text::plain_goto;
using statement_text::trimmed;

constexpr u32 sp = 29;
// A body takes the span only when it has this many stack accesses for each place it is taken.
constexpr std::size_t min_sites_per_update = 4;

// Whether control may run on from operation `i` into the next one: anything but a plain jump, a
// return or a `continue` at the body's top level is taken to, except the end of a branch that is
// always taken (`{ const bool taken = 0u == 0u; ... if (taken) { goto X; } }`, the translation of
// `b`). `always` says whether the last branch opened was such a one.
bool runs_on(const std::vector<Operation>& operations, std::size_t i, int depth, bool always) {
    const std::string_view text = trimmed(operations[i].pattern);
    if (text == "} }" && i > 0) return !(always && plain_goto(trimmed(operations[i - 1].pattern)));
    if (depth != 0 || text.find_first_of("{}?") != std::string_view::npos ||
        text.find("if (") != std::string_view::npos)
        return true;
    const std::size_t before =
        text.size() < 2 ? std::string_view::npos : text.find_last_of(';', text.size() - 2);
    const std::string_view last =
        before == std::string_view::npos ? text : trimmed(text.substr(before + 1));
    return !(last == "return;" || last == "continue;" || plain_goto(last));
}

// The stretches of the body's flow: one starts at the first operation, at every label and after
// every jump, so that the code after a loop's way back is not taken for the loop. Each
// runs on into the next unless its last operation cannot, and goes to the stretches of the labels
// its operations jump to (the entry loop going round is not followed, as the loop finder does
// not take it for a loop).
struct Stretches {
    std::vector<std::size_t> of;              // each operation's stretch
    std::vector<std::vector<std::size_t>> to; // each stretch's successors
};

Stretches stretches_of(const std::vector<Operation>& operations) {
    Stretches s;
    std::map<std::string, std::size_t> stretch_of_label;
    std::size_t count = 0;
    for (std::size_t i = 0; i < operations.size(); ++i) {
        if (i == 0 || !operations[i].label.empty() || !operations[i - 1].jumps.empty()) ++count;
        s.of.push_back(count - 1);
        if (!operations[i].label.empty()) stretch_of_label[operations[i].label] = count - 1;
    }
    s.to.resize(count);
    int depth = 0;
    bool always = false;
    for (std::size_t i = 0; i < operations.size(); ++i) {
        const Operation& op = operations[i];
        for (const std::string& target : op.jumps)
            if (const auto it = stretch_of_label.find(target); it != stretch_of_label.end())
                s.to[s.of[i]].push_back(it->second);
        if (const std::string_view text = trimmed(op.pattern);
            text.starts_with("{ const bool taken = "))
            always = text == "{ const bool taken = 0u == 0u;";
        const bool last = i + 1 == operations.size() || s.of[i + 1] != s.of[i];
        if (last && i + 1 < operations.size() && runs_on(operations, i, depth, always))
            s.to[s.of[i]].push_back(s.of[i + 1]);
        depth += op.nesting;
    }
    return s;
}

// Which stretches lie on a cycle: Tarjan's strongly connected components, without recursion (a
// body has thousands of stretches).
std::vector<bool> on_cycles(const std::vector<std::vector<std::size_t>>& to) {
    const std::size_t n = to.size(), unseen = std::numeric_limits<std::size_t>::max();
    std::vector<std::size_t> index(n, unseen), low(n), stack;
    std::vector<bool> on_stack(n), cycle(n);
    std::size_t next = 0;
    struct Frame {
        std::size_t node, edge;
    };
    for (std::size_t root = 0; root < n; ++root) {
        if (index[root] != unseen) continue;
        std::vector<Frame> frames{{root, 0}};
        index[root] = low[root] = next++;
        stack.push_back(root);
        on_stack[root] = true;
        while (!frames.empty()) {
            Frame& f = frames.back();
            if (f.edge < to[f.node].size()) {
                const std::size_t w = to[f.node][f.edge++];
                if (w == f.node) cycle[w] = true;
                if (index[w] == unseen) {
                    index[w] = low[w] = next++;
                    stack.push_back(w);
                    on_stack[w] = true;
                    frames.push_back({w, 0});
                } else if (on_stack[w]) {
                    low[f.node] = std::min(low[f.node], index[w]);
                }
                continue;
            }
            const std::size_t v = f.node;
            frames.pop_back();
            if (!frames.empty())
                low[frames.back().node] = std::min(low[frames.back().node], low[v]);
            if (low[v] != index[v]) continue;
            const bool several = stack.back() != v;
            for (std::size_t w = unseen; w != v;) {
                w = stack.back();
                stack.pop_back();
                on_stack[w] = false;
                if (several) cycle[w] = true;
            }
        }
    }
    return cycle;
}

// For each operation, whether it may lie in a loop: in a stretch on a cycle of the body's flow.
// The loops the loop finder gathers from pieces are such cycles too. A copy of another window's
// code sits after the body's own code and jumps back into it, mostly forward in the guest's flow:
// taking every label to a later jump back to it for a loop made most of such a body one. A
// cycle through a call (or another point where the runtime sees the context) is no loop here:
// the loop finder takes no loop with such a point, and the span is taken again after each.
std::vector<bool> in_loops(const std::vector<Operation>& operations) {
    Stretches s = stretches_of(operations);
    for (std::size_t i = 0; i < operations.size(); ++i)
        if (operations[i].kind == OperationKind::runtime) s.to[s.of[i]].clear();
    const std::vector<bool> cycle = on_cycles(s.to);
    std::vector<bool> loop(operations.size());
    for (std::size_t i = 0; i < operations.size(); ++i) loop[i] = cycle[s.of[i]];
    return loop;
}

// True when sp may differ after the operation.
bool may_change_sp(const Operation& op) {
    if (op.writes.has_gpr(sp)) return true;
    if (op.kind == OperationKind::load || op.kind == OperationKind::store) return false;
    const bool writes_named =
        op.kind == OperationKind::statement || op.kind == OperationKind::memory_call;
    return ir::names_context(op.pattern) || (writes_named && ir::holes_in(op.pattern).has_gpr(sp));
}

// True when the operation after the one at `i` leaves the body, so that an update there is never
// read.
bool leaves_next(const std::vector<Operation>& operations, std::size_t i) {
    if (i + 1 >= operations.size()) return false;
    const Operation& next = operations[i + 1];
    const std::size_t first = next.pattern.find_first_not_of(' ');
    return next.kind == OperationKind::leave && first != std::string::npos &&
           next.pattern.substr(first) == "return;";
}

// A stack access that the pass can rewrite: its offset, and where its accessor call begins.
struct Site {
    std::size_t index;
    std::int32_t offset, bytes;
    std::size_t call;
};

std::string accessor(const Operation& op) {
    const bool load = op.kind == OperationKind::load;
    return (load ? "guest_load" : "guest_store") + std::to_string(op.access->width);
}

std::optional<Site> site_of(const Operation& op, std::size_t index) {
    const bool access = op.kind == OperationKind::load || op.kind == OperationKind::store;
    if (!access || !op.access || op.access->base != sp || op.access->width > 32) return {};
    const std::string call =
        accessor(op) + "(" + ir::view_hole() + ", " + Emitter::address(sp, op.access->offset);
    const std::size_t at = op.pattern.find(call);
    if (at == std::string::npos) return {};
    return Site{index, static_cast<std::int32_t>(op.access->offset), op.access->width / 8, at};
}

// `guest_load32(view, address` becomes `guest_load32_in(stack_span, at, &fast_view, address`.
// The access is no longer one the loop passes may rewrite: they take it as any other memory
// access. The straight runs find it by its `stack_access`.
void through_span(Operation& op, const Site& site, std::int32_t low) {
    const std::string address = Emitter::address(sp, op.access->offset);
    const std::string from = accessor(op) + "(" + ir::view_hole() + ", " + address;
    const std::string at = std::to_string(site.offset - low) + "u";
    op.pattern.replace(site.call, from.size(),
                       accessor(op) + "_in(stack_span, " + at + ", &fast_view, " + address);
    op.stack_access = ir::StackSpanAccess{*op.access, static_cast<u32>(site.offset - low)};
    op.access.reset();
}

std::string span_of_sp(std::int32_t low, std::int32_t high) {
    return "guest_ram_span(&fast_view, " + Emitter::address(sp, static_cast<u32>(low)) + ", " +
           std::to_string(high - low) + "u)";
}

} // namespace

std::string use_stack_span(std::vector<ir::Operation>& operations) {
    const std::vector<bool> loop = in_loops(operations);
    std::set<std::string> labels;
    for (const Operation& op : operations)
        if (!op.label.empty()) labels.insert(op.label);
    std::vector<Site> sites;
    std::vector<bool> update_after(operations.size()); // where the span is taken again
    std::size_t updates = 0;
    for (std::size_t i = 0; i < operations.size(); ++i) {
        const Operation& op = operations[i];
        const bool changes = may_change_sp(op);
        // A jump to a label outside the operations goes to a tail call, which leaves the body.
        const bool goes_on =
            std::none_of(op.jumps.begin(), op.jumps.end(),
                         [&](const std::string& label) { return labels.contains(label); }) &&
            op.pattern.find("continue") == std::string::npos;
        // An update inside a loop that changes sp itself would change the loop's shape for the
        // loop finder; such loops are rare (a frame made in a loop).
        const bool in_loop_change = loop[i] && op.kind != OperationKind::runtime;
        if (changes && (!goes_on || in_loop_change)) return {};
        update_after[i] = changes && !leaves_next(operations, i);
        updates += update_after[i];
        if (!loop[i])
            if (const auto site = site_of(op, i)) sites.push_back(*site);
    }
    // An update costs about six host instructions and an access through the span saves two or
    // three: the state chart's small functions, with four stack accesses to ten updates, would
    // lose.
    if (sites.size() < min_sites_per_update * (updates + 1)) return {};
    std::int32_t low = sites.front().offset, high = low;
    for (const Site& site : sites) {
        low = std::min(low, site.offset);
        high = std::max<std::int32_t>(high, site.offset + site.bytes);
    }
    for (const Site& site : sites) through_span(operations[site.index], site, low);

    std::vector<Operation> out;
    out.reserve(operations.size() + operations.size() / 8);
    const auto joins_at = [&](std::size_t i) {
        const Operation& op = operations[i];
        return (!op.label.empty() || op.case_number != 0) && !loop[i];
    };
    for (std::size_t i = 0; i < operations.size(); ++i) {
        // A case and the label right after it are one place where paths meet.
        const bool join = joins_at(i) && !(i + 1 < operations.size() && joins_at(i + 1));
        out.push_back(std::move(operations[i]));
        if (join) {
            // Where paths meet, the host compiler is to forget whether the span is null: it
            // would otherwise copy the code after for each path that knows it, and large bodies
            // took up to 1.7 times as long to compile. A loop has no access through the span,
            // and keeps the shape the loop finder knows.
            Operation forget;
            forget.address = out.back().address;
            forget.pattern = "MARLIX_OPAQUE(stack_span);";
            out.push_back(std::move(forget));
        }
        if (!update_after[i]) continue;
        Operation update;
        update.kind = OperationKind::statement;
        update.address = out.back().address;
        update.pattern = "stack_span = " + span_of_sp(low, high) + ";";
        update.reads.add_gpr(sp);
        update.takes_stack_span = true;
        out.push_back(std::move(update));
    }
    operations = std::move(out);
    return "    u8* stack_span = " + ir::print(span_of_sp(low, high)) + ";\n";
}

} // namespace marlixc
