// Why a forwarded load reads what RAM would give it:
// - A guest store either faults, and then no later line runs, or writes its bytes at its address:
//   the inline path into RAM, the runtime's path into RAM or EDRAM (a write watch only reports
//   the write). Guest memory has no device registers whose reads differ from what was written.
// - Between the store and the load nothing else writes guest memory: every other store of the
//   loop ends the forwarding of the stores it may overlap (any store through another base, or one
//   whose bytes meet), and an operation that reaches the runtime or a memory call ends all of it.
//   Such a loop has no call, so no other guest thread runs in between; a host thread writing guest
//   memory meanwhile races with the guest anyway, and the load taking place right after the
//   store is one of the orders it may see.
// - The load's address is the store's: the same base register, not written in between (a slow
//   path reads the locals back from the context it has just written, so they keep their
//   values), and the same offset. Two accesses through one base with byte ranges apart never meet:
//   their addresses differ by less than the smallest mirror distance of guest memory (EDRAM's
//   size).
// - The stored value is a register not written in between, or r0, so the load reads the very
//   value the store wrote; a load of the same width gets back exactly those bytes, to
//   which it applies its own zero or sign extension.
// - A load that would not fault has no effect but its value; the forwarded one cannot fault, as
//   the same bytes were just written.
// A repeated multiply or divide is dropped on the same grounds: its operands are locals not
// written since the first one (or constants), hi and lo have not been written since (only read
// into locals, or read back by a slow path from the context it has just written), and neither
// can fault, so hi and lo already hold what it would write.
#include "tools/marlixc/passes/store_forwarding.h"

#include "tools/marlixc/decode/opcode_table.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace marlixc {

namespace {

using ir::Operation;
using ir::OperationKind;

// Where an access goes: through a base register, at a signed offset, so many bytes.
struct Place {
    u32 base;
    std::int64_t offset;
    unsigned bytes;
};

bool overlap(const Place& a, const Place& b) {
    return a.offset < b.offset + b.bytes && b.offset < a.offset + a.bytes;
}

// The place of a byte, halfword or word access through a general register, when it has one.
std::optional<Place> place_of(const Operation& op) {
    if (!op.access || op.access->width > 32 || op.access->base == 0) return std::nullopt;
    return Place{op.access->base, static_cast<std::int32_t>(op.access->offset),
                 op.access->width / 8u};
}

// A store the pass follows, and the register it stored (r0 for the constant 0).
struct Store {
    Place at;
    std::optional<u32> value; // none: a value the pass cannot follow
};

std::optional<Store> store_of(const Operation& op) {
    if (op.kind != OperationKind::store) return std::nullopt;
    const std::optional<Place> at = place_of(op);
    if (!at) return std::nullopt;
    if (!op.access->gpr_value) return Store{*at, std::nullopt};
    return Store{*at, op.access->value};
}

// The load's extension around the bytes it takes.
struct LoadForm {
    std::string_view before, after;
};

LoadForm form_of(const ir::MemoryAccess& access) {
    if (access.width == 32) return {"", ""};
    if (!access.sign) return {"u32(", ")"};
    return access.width == 8 ? LoadForm{"u32(i32(i8(", ")))"} : LoadForm{"u32(i32(i16(", ")))"};
}

bool is_product(const Operation& op) {
    return op.rule == "mult" || op.rule == "multu" || op.rule == "div" || op.rule == "divu";
}

// The registers a product reads.
std::vector<u32> product_inputs(const Operation& op) {
    const Instruction insn = decode_instruction(op.address, op.word);
    std::vector<u32> inputs;
    for (const u32 reg : {insn.rs(), insn.rt()})
        if (reg != 0) inputs.push_back(reg);
    return inputs;
}

bool same_product(const Operation& a, const Operation& b) {
    const Instruction x = decode_instruction(a.address, a.word);
    const Instruction y = decode_instruction(b.address, b.word);
    return a.rule == b.rule && x.rs() == y.rs() && x.rt() == y.rt();
}

// What the run knows at the current operation: the stores that have happened, and the product hi
// and lo hold; and the blocks open around it.
class Run {
  public:
    // Rewrites the operation to take a stored value, or drops a repeated product, when the run
    // knows enough; true when it did.
    bool forward(Operation& op) const {
        if (is_product(op)) {
            for (const Entry& entry : entries_) {
                if (!entry.product || !same_product(*entry.product, op)) continue;
                op.kind = OperationKind::statement;
                op.pattern = "// hi and lo hold this result already";
                op.reads = op.writes = {};
                op.rule = {};
                return true;
            }
            return false;
        }
        const std::optional<Place> at = place_of(op);
        if (op.kind != OperationKind::load || !at || op.target_gpr() == 0) return false;
        for (const Entry& entry : entries_) {
            if (!entry.store || !entry.store->value) continue;
            const Place& stored = entry.store->at;
            if (stored.base != at->base || stored.offset != at->offset || stored.bytes != at->bytes)
                continue;
            const u32 value = *entry.store->value;
            const std::string bytes =
                at->bytes == 4 ? ir::hole(value)
                               : "u" + std::to_string(at->bytes * 8) + "(" + ir::hole(value) + ")";
            const LoadForm form = form_of(*op.access);
            const u32 target = op.target_gpr();
            op.kind = OperationKind::compute;
            op.pattern = ir::hole(target) + " = " + std::string(form.before) + bytes +
                         std::string(form.after) + ";";
            op.reads = {};
            op.reads.add_gpr(value);
            op.rule = at->bytes == 4 && value != 0 ? "move" : "";
            op.access.reset();
            return true;
        }
        return false;
    }

    // What the operation does to what the run knows.
    void after(const Operation& op) {
        if (op.kind == OperationKind::instruction || op.pattern.starts_with("//")) return;
        if (!op.label.empty() || op.case_number != 0 || op.pattern.find('"') != std::string::npos) {
            entries_.clear(); // a label: what follows it is reached from elsewhere too
            return;
        }
        blocks(op.pattern);
        const std::optional<Store> store = store_of(op);
        if (store) {
            std::erase_if(entries_, [&](const Entry& e) {
                return e.store &&
                       (e.store->at.base != store->at.base || overlap(e.store->at, store->at));
            });
        } else if (writes_memory(op)) {
            std::erase_if(entries_, [](const Entry& e) { return e.store.has_value(); });
        }
        const ir::Registers& reads = op.reads;
        const bool hilo = reads.hi || reads.lo || op.writes.hi || op.writes.lo;
        if (hilo && op.rule != "mfhi" && op.rule != "mflo")
            std::erase_if(entries_, [](const Entry& e) { return e.product.has_value(); });
        std::erase_if(entries_, [&](const Entry& e) {
            return std::any_of(e.inputs.begin(), e.inputs.end(),
                               [&](u32 reg) { return op.writes.has_gpr(reg); });
        });
        if (store && store->value) {
            std::vector<u32> inputs{store->at.base};
            if (*store->value != 0) inputs.push_back(*store->value);
            entries_.push_back({*store, std::nullopt, inputs, open_.size()});
        }
        if (is_product(op))
            entries_.push_back({std::nullopt, op, product_inputs(op), open_.size()});
    }

  private:
    struct Entry {
        std::optional<Store> store;       // the bytes a store put in memory
        std::optional<Operation> product; // or the multiply or divide hi and lo hold
        std::vector<u32> inputs;          // the registers whose change ends what it knows
        std::size_t depth;                // the number of blocks open around it
    };

    // Any other store, or what reaches memory or the context through the runtime.
    static bool writes_memory(const Operation& op) {
        return op.kind == OperationKind::store || op.kind == OperationKind::memory_call ||
               op.kind == OperationKind::runtime;
    }

    // Follows the braces of the statement: a store inside a block that a condition guards is
    // not known to have happened once the block is left.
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

bool forward_stores(std::vector<ir::Operation>& operations, std::size_t first, std::size_t last) {
    Run run;
    bool changed = false;
    for (std::size_t i = first; i < last && i < operations.size(); ++i) {
        changed = run.forward(operations[i]) || changed;
        run.after(operations[i]);
    }
    return changed;
}

} // namespace marlixc
