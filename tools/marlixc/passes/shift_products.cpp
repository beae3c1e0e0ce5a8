// Why a rewritten step gives what the chain gave:
// - Arithmetic on u32 is modulo 2^32, where `x << n` (n < 32) is `x * 2^n`, and sums,
//   differences and moves of multiples of one value are multiples of it. So a local that a chain
//   of such steps computed from the value v of a local b holds `v * K` exactly, for the K the pass
//   carries along.
// - The step is rewritten to read b only while b still holds v: any line that writes b (or that
//   the pass does not understand) ends what is known about v's multiples. Every other line of the
//   run writes at most the local it assigns (a slow path of a memory access reads back from the
//   context what it has just written, so the locals keep their values).
// - What the pass knows comes from lines that ran before, in the same straight run: a label, a
//   block opening or closing (but the bare one around a delay slot, which no condition guards),
//   or any line it does not read ends the run.
// - None of the steps can fault or reach the runtime, so nothing can see the values in between;
//   each local ends the run with the value the chain gave it.
#include "tools/marlixc/passes/shift_products.h"

#include "tools/marlixc/passes/access_text.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>

namespace marlixc {

namespace {

using namespace access_text;

// A value as a multiple of what a local held: `factor` times `base` as of its `version`.
struct Multiple {
    std::string base;
    unsigned version = 0;
    std::uint32_t factor = 1;
};

// A step the pass reads: `target = a << shift`, `a + b`, `a - b`, `a | 0u` or `a`. An operand is
// a local or the constant 0 (an empty name).
struct Step {
    std::string target;
    char op = 0; // '<', '+', '-', '|' or '=' for a move
    std::string a{}, b{};
    unsigned shift = 0;
};

// A local or `0u`: the name, or empty for zero.
std::optional<std::string> operand(std::string_view text) {
    if (is_local(text)) return std::string(text);
    if (const auto value = literal(text); value && *value == 0) return std::string();
    return std::nullopt;
}

std::optional<Step> step_of(std::string_view target, std::string_view value) {
    Step step{std::string(target)};
    if (const auto a = operand(value); a && !a->empty()) {
        step.op = '=';
        step.a = *a;
        return step;
    }
    for (const std::string_view op : {" << ", " + ", " - ", " | "}) {
        const std::size_t at = value.find(op);
        if (at == std::string_view::npos) continue;
        const auto a = operand(value.substr(0, at));
        const std::string_view right = value.substr(at + op.size());
        if (!a) return std::nullopt;
        step.a = *a;
        step.op = op[1];
        if (step.op == '<') {
            if (a->empty() || right.empty() || right.size() > 2 ||
                right.find_first_not_of("0123456789") != std::string_view::npos)
                return std::nullopt;
            step.shift = unsigned(std::stoul(std::string(right)));
            if (step.shift > 31) return std::nullopt;
            return step;
        }
        const auto b = operand(right);
        if (!b || (step.op == '|' && !a->empty() && !b->empty())) return std::nullopt;
        step.b = *b;
        return step;
    }
    return std::nullopt;
}

std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08Xu", value);
    return text;
}

class Run {
  public:
    // The line, rewritten when it is a step of a chain; then notes what it does.
    std::string next(std::string_view line) {
        const std::string_view t = trimmed(line);
        if (t.empty() || t.starts_with("//")) return std::string(line);
        if (reads_only(t)) return std::string(line);
        const std::size_t equals = t.find(" = ");
        const bool assignment =
            equals != std::string_view::npos && t.ends_with(";") && is_local(t.substr(0, equals)) &&
            t.find_first_of("{}") == std::string_view::npos && t.find(';') == t.size() - 1 &&
            !word_in(t, "ctx") && !word_in(t, "runtime");
        if (!assignment) {
            known_.clear();
            return std::string(line);
        }
        const std::string_view target = t.substr(0, equals);
        const std::optional<Step> step =
            step_of(target, t.substr(equals + 3, t.size() - equals - 4));
        if (!step) {
            wrote(target, std::nullopt);
            return std::string(line);
        }
        const std::optional<Multiple> value = multiple_of(*step);
        std::string out(line);
        if (value && rewritable(*step, *value)) {
            const std::string indent(line.substr(0, std::size_t(t.data() - line.data())));
            out = indent + step->target + " = " + value->base + " * " + hex(value->factor) + ";";
        }
        wrote(target, value);
        return out;
    }

  private:
    // Lines that write no local: a branch's condition, which opens the bare block around the
    // delay slot, and a store.
    static bool reads_only(std::string_view t) {
        if (word_in(t, "ctx") || word_in(t, "runtime")) return false;
        if (t.starts_with("{ const bool taken = "))
            return t.ends_with(";") && t.find_first_of("{}", 1) == std::string_view::npos;
        return (t.starts_with("guest_store") || t.starts_with("guest_walk_store")) &&
               t.ends_with(");") && t.find_first_of("{}") == std::string_view::npos;
    }

    Multiple of(const std::string& local) const {
        if (const auto it = known_.find(local); it != known_.end()) return it->second;
        const auto v = version_.find(local);
        return {local, v == version_.end() ? 0u : v->second, 1};
    }

    bool current(const Multiple& m) const {
        const auto v = version_.find(m.base);
        return (v == version_.end() ? 0u : v->second) == m.version;
    }

    // The step's value as a multiple of one local, when it is one.
    std::optional<Multiple> multiple_of(const Step& step) const {
        const Multiple a = step.a.empty() ? Multiple{} : of(step.a);
        if (step.op == '=') return a;
        if (step.op == '<') return Multiple{a.base, a.version, a.factor << step.shift};
        const Multiple b = step.b.empty() ? Multiple{} : of(step.b);
        if (step.a.empty() && step.b.empty()) return std::nullopt;
        if (step.a.empty() || step.b.empty()) {
            const Multiple& only = step.a.empty() ? b : a;
            const bool negated = step.op == '-' && step.a.empty();
            return Multiple{only.base, only.version, negated ? 0u - only.factor : only.factor};
        }
        if (a.base != b.base || a.version != b.version || step.op == '|') return std::nullopt;
        return Multiple{a.base, a.version,
                        step.op == '+' ? a.factor + b.factor : a.factor - b.factor};
    }

    // A step is rewritten when it continues a chain (an operand is another local's multiple of
    // the base) and the base still holds its value.
    bool rewritable(const Step& step, const Multiple& value) const {
        if (!current(value)) return false;
        for (const std::string& local : {step.a, step.b})
            if (!local.empty() && local != value.base) return true;
        return false;
    }

    void wrote(std::string_view target, const std::optional<Multiple>& value) {
        const std::string local(target);
        ++version_[local];
        if (value && value->base != local && current(*value))
            known_[local] = *value;
        else
            known_.erase(local);
    }

    std::map<std::string, Multiple> known_;
    std::map<std::string, unsigned> version_; // the number of writes of each local so far
};

} // namespace

std::string fold_shift_products(std::string_view loop_text) {
    std::string out;
    Run run;
    for (const std::string& line : split_lines(loop_text)) out += run.next(line) + "\n";
    if (!loop_text.empty() && !loop_text.ends_with('\n')) out.pop_back();
    return out;
}

} // namespace marlixc
