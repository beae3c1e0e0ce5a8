// Why a forwarded load reads what RAM would give it:
// - A guest store either faults, and then no later line runs, or writes its bytes at its address:
//   the inline path into RAM, the runtime's path into RAM or EDRAM (a write watch only reports
//   the write). Guest memory has no device registers whose reads differ from what was written.
// - Between the store and the load nothing else writes guest memory: every other store of the
//   loop ends the forwarding of the stores it may overlap (any store through another base, or one
//   whose bytes meet), and a line that reaches the runtime or a memory call ends all of it. Such a
//   loop has no call, so no other guest thread runs in between; a host thread writing guest
//   memory meanwhile races with the guest anyway, and the load taking place right after the
//   store is one of the orders it may see.
// - The load's address is the store's: the same base local, not written in between (a slow path
//   reads the locals back from the context it has just written, so they keep their values), and
//   the same offset. Two accesses through one base with byte ranges apart never meet: their
//   addresses differ by less than the smallest mirror distance of guest memory (EDRAM's size).
// - The stored value is a local not written in between, or a constant, so the load's line reads
//   the very value the store wrote; a load of the same width gets back exactly those bytes, to
//   which it applies its own zero or sign extension.
// - A load that would not fault has no effect but its value; the forwarded one cannot fault, as
//   the same bytes were just written.
// A repeated multiply or divide is dropped on the same grounds: its operands are locals not
// written since the first one (or constants), hi and lo have not been written since (only read
// into locals, or read back by a slow path from the context it has just written), and neither
// can fault, so hi and lo already hold what it would write.
#include "tools/marlixc/passes/store_forwarding.h"

#include "tools/marlixc/passes/access_text.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

namespace marlixc {

namespace {

using namespace access_text;

// A store line of the loop: `guest_storeW(&fast_view, ADDRESS, VALUE, sync);`. `value` is the
// local or constant stored, empty when the value is any other expression.
struct Store {
    Access at;
    std::string value;
};

std::optional<Store> store_of(std::string_view line) {
    constexpr std::string_view name = "guest_store";
    const unsigned width = width_after(line, name);
    if (width == 0 || !line.ends_with(");")) return std::nullopt;
    const std::size_t open = line.find('(');
    const auto args = arguments(line.substr(open + 1, line.size() - open - 3));
    if (args.size() != 4 || args[0] != "&fast_view" || args[3] != "sync") return std::nullopt;
    const auto at = access_at(args[1], width);
    if (!at) return std::nullopt;
    std::string_view value = args[2];
    const std::string narrow = "u" + std::to_string(width) + "(";
    if (width != 32) {
        if (!value.starts_with(narrow) || !value.ends_with(")")) return Store{*at, ""};
        value = value.substr(narrow.size(), value.size() - narrow.size() - 1);
    }
    if (!is_local(value) && !literal(value)) return Store{*at, ""};
    return Store{*at, std::string(value)};
}

// The loads the translation writes, by the text around the access: the word, and zero or sign
// extension of a byte or halfword.
struct LoadForm {
    unsigned width;
    std::string_view before, after;
};
constexpr LoadForm load_forms[] = {
    {32, "", ""},
    {8, "u32(", ")"},
    {8, "u32(i32(i8(", ")))"},
    {16, "u32(", ")"},
    {16, "u32(i32(i16(", ")))"},
};

// A load line of the loop: `gprN = <form around guest_loadW(&fast_view, ADDRESS, sync)>;`.
struct Load {
    std::string target;
    Access at;
    const LoadForm* form;
};

std::optional<Load> load_of(std::string_view line) {
    const std::size_t equals = line.find(" = ");
    if (equals == std::string_view::npos || !line.ends_with(";")) return std::nullopt;
    const std::string_view target = line.substr(0, equals);
    const std::string_view value = line.substr(equals + 3, line.size() - equals - 4);
    constexpr std::string_view name = "guest_load";
    const std::size_t call = value.find(name);
    if (!is_local(target) || call == std::string_view::npos) return std::nullopt;
    const unsigned width = width_after(value.substr(call), name);
    const std::size_t open = value.find('(', call);
    const std::size_t close = closing_paren(value, open);
    if (width == 0 || close == std::string_view::npos) return std::nullopt;
    const auto args = arguments(value.substr(open + 1, close - open - 1));
    if (args.size() != 3 || args[0] != "&fast_view" || args[2] != "sync") return std::nullopt;
    const auto at = access_at(args[1], width);
    if (!at) return std::nullopt;
    for (const LoadForm& form : load_forms)
        if (form.width == width && value.substr(0, call) == form.before &&
            value.substr(close + 1) == form.after)
            return Load{std::string(target), *at, &form};
    return std::nullopt;
}

// A multiply or divide whose result depends on its operands alone; the locals it reads. A second
// one with the same operands, while hi and lo still hold the first one's result, changes nothing.
std::optional<std::vector<std::string>> product_of(std::string_view line) {
    constexpr std::string_view helpers[] = {"guest_mult(", "guest_multu(", "guest_div(",
                                            "guest_divu("};
    for (std::string_view helper : helpers) {
        if (!line.starts_with(helper) || !line.ends_with(");")) continue;
        const auto args = arguments(line.substr(helper.size(), line.size() - helper.size() - 2));
        if (args.size() != 4 || args[0] != "gpr_hi" || args[1] != "gpr_lo") return std::nullopt;
        std::vector<std::string> inputs;
        for (const std::string_view operand : {args[2], args[3]}) {
            if (is_local(operand))
                inputs.emplace_back(operand);
            else if (!literal(operand))
                return std::nullopt;
        }
        return inputs;
    }
    return std::nullopt;
}

// A line that only reads hi or lo into a local (mfhi, mflo).
bool reads_hilo(std::string_view line) {
    const std::size_t equals = line.find(" = ");
    return equals != std::string_view::npos && is_local(line.substr(0, equals)) &&
           (line.substr(equals) == " = gpr_hi;" || line.substr(equals) == " = gpr_lo;");
}

// What the run knows at the current line: the stores that have happened, and the product hi and
// lo hold; and the blocks open around the line.
class Run {
  public:
    // The line with its load taking a stored value, or a repeated product dropped, when the run
    // knows enough.
    std::string forwarded(std::string_view line) const {
        const std::string_view t = trimmed(line);
        const std::string indent(line.substr(0, std::size_t(t.data() - line.data())));
        if (product_of(t)) {
            for (const Entry& entry : entries_)
                if (entry.product == t) return indent + "// hi and lo hold this result already";
            return std::string(line);
        }
        const std::optional<Load> load = load_of(t);
        if (!load) return std::string(line);
        for (const Entry& entry : entries_) {
            if (!entry.store) continue;
            const Access& at = entry.store->at;
            if (at.base != load->at.base || at.offset != load->at.offset ||
                at.width != load->at.width)
                continue;
            const std::string& value = entry.store->value;
            const std::string bytes =
                at.width == 32 ? value : "u" + std::to_string(at.width) + "(" + value + ")";
            return indent + load->target + " = " + std::string(load->form->before) + bytes +
                   std::string(load->form->after) + ";";
        }
        return std::string(line);
    }

    // What the line does to what the run knows.
    void after(std::string_view line) {
        const std::string_view t = trimmed(line);
        if (t.empty() || t.starts_with("//")) return;
        if (t.ends_with(":") || t.find('"') != std::string_view::npos) {
            entries_.clear(); // a label: the line after it is reached from elsewhere too
            return;
        }
        blocks(t);
        const std::optional<Store> store = store_of(t);
        if (store) {
            std::erase_if(entries_, [&](const Entry& e) {
                return e.store &&
                       (e.store->at.base != store->at.base || overlap(e.store->at, store->at));
            });
        } else if (t.find("store") != std::string_view::npos || word_in(t, "runtime") ||
                   word_in(t, "view")) {
            std::erase_if(entries_, [](const Entry& e) { return e.store.has_value(); });
        }
        if (!reads_hilo(t) && (word_in(t, "gpr_hi") || word_in(t, "gpr_lo")))
            std::erase_if(entries_, [](const Entry& e) { return !e.product.empty(); });
        std::erase_if(entries_, [&](const Entry& e) {
            return std::any_of(e.inputs.begin(), e.inputs.end(),
                               [&](const std::string& local) { return writes(t, local); });
        });
        if (store && !store->value.empty() && !writes(t, store->at.base)) {
            std::vector<std::string> inputs{store->at.base};
            if (is_local(store->value)) inputs.push_back(store->value);
            entries_.push_back({*store, "", inputs, open_.size()});
        }
        if (const auto inputs = product_of(t))
            entries_.push_back({std::nullopt, std::string(t), *inputs, open_.size()});
    }

  private:
    struct Entry {
        std::optional<Store> store;      // the bytes a store put in memory
        std::string product;             // or the line of the multiply or divide hi and lo hold
        std::vector<std::string> inputs; // the locals whose change ends what the entry knows
        std::size_t depth;               // the number of blocks open around its line
    };

    // Follows the braces of the line: a store inside a block that a condition guards is not
    // known to have happened once the block is left.
    void blocks(std::string_view t) {
        for (std::size_t i = 0; i < t.size(); ++i) {
            if (t[i] == '{') {
                const std::size_t before = t.find_last_not_of(' ', i == 0 ? 0 : i - 1);
                const bool bare = i == 0 || before == std::string_view::npos ||
                                  std::string_view(";{}").find(t[before]) != std::string_view::npos;
                open_.push_back(!bare);
            } else if (t[i] == '}') {
                if (open_.empty()) {
                    entries_.clear();
                    continue;
                }
                const bool guarded = open_.back();
                open_.pop_back();
                std::erase_if(entries_, [&](Entry& e) {
                    if (e.depth <= open_.size()) return false;
                    e.depth = open_.size();
                    return guarded;
                });
            }
        }
    }

    std::vector<Entry> entries_;
    std::vector<bool> open_; // for each open block, whether a condition guards it
};

} // namespace

std::string forward_stores(std::string_view loop_text) {
    std::string out;
    Run run;
    std::size_t start = 0;
    while (start < loop_text.size()) {
        std::size_t end = loop_text.find('\n', start);
        if (end == std::string_view::npos) end = loop_text.size();
        const std::string line = run.forwarded(loop_text.substr(start, end - start));
        run.after(line);
        out += line;
        if (end < loop_text.size()) out += "\n";
        start = end + 1;
    }
    return out;
}

} // namespace marlixc
