#include "tools/marlixc/output/body_writer.h"

#include "runtime/error.h"
#include "runtime/format.h"
#include "tools/marlixc/flow/control_flow.h"
#include "tools/marlixc/flow/function_graph.h"
#include "tools/marlixc/flow/host_functions.h"
#include "tools/marlixc/translate/translator.h"

#include <algorithm>
#include <optional>

namespace marlixc {

namespace {

constexpr std::size_t max_predicted_returns = 8;
constexpr u32 return_address_register = 31;
// The most guest instructions (delay slots included) a body copies for one jump into another
// window: enough for a loop head or a branch arm that jumps back, far less than a function.
constexpr std::size_t max_copied_instructions = 16;
// The copies of a body hold at most one instruction for this many of its own, and those with a
// way out that does not jump back into the body (a piece of a state machine's code, not a branch
// arm) at most one for `other_copies_share_of_body`. At a half, the branchy window's many short
// arms in other windows are nearly all copied (a tenth: 30 % more time) and its units compile in
// the same time. Other copies grow a body's compile time faster: with a half for them too, the
// state machine's largest unit compiled in 1.5 times its time and ran 3 % more instructions, its
// arms crowded out; with a tenth, 1.25 times. No unit of libc changes.
constexpr std::size_t copied_share_of_body = 2;
constexpr std::size_t other_copies_share_of_body = 10;

std::string body_name(u32 unit) {
    return unit_name(unit) + "_body";
}

class BodyWriter {
  public:
    BodyWriter(const Program& program, const Plan& plan,
               const std::map<u32, UnitFunctions>& functions, const UnitPlan& unit)
        : program_(program), plan_(plan), unit_(unit), end_(unit.base + window_size),
          out_(program.game), graph_(function_graph(program, unit)), functions_(functions),
          own_(functions.at(unit.index)) {
        for (const Function& function : graph_.functions)
            for (const u32 block : function.blocks) functions_of_[block].push_back(function.entry);
        find_origins();
        collect_return_sites();
        // The copies of other windows' code stay in one body; a split unit's functions jump
        // into the other window instead.
        if (!split()) plan_copies();
    }

    BodyText write() {
        BodyText text;
        if (!split()) {
            text.functions.push_back(write_function(unit_.heads, ""));
        } else {
            text.function_of_entry.assign(unit_.entries.size() + 1, 0);
            for (const auto& [address, ordinal] : unit_.ordinal_of)
                text.function_of_entry[ordinal] = static_cast<u16>(own_.function_of.at(address));
            for (group_ = 0; group_ < own_.heads.size(); ++group_)
                text.functions.push_back(write_function(
                    own_.heads[group_], function_name(unit_.index, *own_.heads[group_].begin())));
        }
        text.units_called = std::move(units_called_);
        text.functions_called = std::move(functions_called_);
        return text;
    }

  private:
    bool in_unit(u32 address) const { return address >= unit_.base && address < end_; }
    bool split() const { return own_.split(); }
    bool in_own_function(u32 address) const {
        return !split() || own_.function_of.at(address) == group_;
    }

    // The host function that runs the entry at `address` of unit `unit`: the unit's body, or in
    // a split unit the function that holds it.
    std::string host_function_of(u32 unit, u32 address) const {
        const UnitFunctions& functions = functions_.at(unit);
        if (!functions.split()) return body_name(unit);
        return function_name(unit, *functions.heads[functions.function_of.at(address)].begin());
    }

    // The host function of `heads`: each head's statements in address order, each preceded by
    // its case (an entry) and its label (a jump's target). In a unit of several functions, where
    // the code of a function runs on into an address the next head of its own does not hold, it
    // goes there by a jump.
    FunctionText write_function(const std::set<u32>& heads, std::string name) {
        labels_.clear();
        units_jumped_.clear();
        std::map<u32, std::vector<ir::Operation>> chunks;
        for (const u32 head : heads) {
            out_ = Emitter(program_.game);
            write_head(head);
            if (split()) run_on(head, heads);
            chunks[head] = out_.operations();
            labels_.insert(out_.labels_used().begin(), out_.labels_used().end());
        }
        // The copies come after the switch; the labels they jump to are known once they are
        // written.
        Emitter after(program_.game);
        copies(after);
        // The switch's default (a computed jump to another function) goes through this unit's
        // own place.
        std::set<std::string> jumps;
        if (split()) {
            units_jumped_[unit_.index];
            jumps.insert(unit_jump_label(unit_.index));
        }
        for (const auto& [address, operations] : chunks)
            for (const ir::Operation& op : operations)
                jumps.insert(op.jumps.begin(), op.jumps.end());
        for (const ir::Operation& op : after.operations())
            jumps.insert(op.jumps.begin(), op.jumps.end());
        unit_jumps(after, jumps);
        // Callers enter a function at its own head: it gets a label, which the entry's test
        // before the switch goes to.
        FunctionText text;
        text.name = std::move(name);
        if (const auto own = unit_.ordinal_of.find(*heads.begin());
            split() && own != unit_.ordinal_of.end()) {
            labels_.insert(own->first);
            text.head_entry = own->second;
            text.head_label = label_name(own->first);
        }
        Emitter statements(program_.game);
        for (auto& [address, operations] : chunks) {
            if (const auto it = unit_.ordinal_of.find(address); it != unit_.ordinal_of.end()) {
                // Cases fall into each other where straight code runs on.
                if (!statements.empty()) statements.control("[[fallthrough]];");
                statements.case_label(it->second);
            }
            if (labels_.contains(address)) statements.label(label_name(address));
            statements.append(std::move(operations));
        }
        text.statements = statements.operations();
        text.unit_jumps = after.operations();
        return text;
    }

    // After the head at `head`, where the unit's next head is another function's: the jump to
    // it, for code that runs on into it. Only an entry can be reached that way (the functions
    // that share a block are one); after a head that does not run on, the jump is never taken.
    void run_on(u32 head, const std::set<u32>& heads) {
        const auto next = unit_.heads.upper_bound(head);
        if (next == unit_.heads.end()) return;
        const auto own = heads.upper_bound(head);
        if (own != heads.end() && *own == *next) return;
        if (unit_.ordinal_of.contains(*next)) go_to(*next);
    }

    // A jump to the instruction at `address` of this window: within the host function, or to
    // another one's entry.
    void go_to(u32 address) {
        if (in_own_function(address)) {
            out_.jump_to(address);
            return;
        }
        const auto ordinal = unit_.ordinal_of.find(address);
        if (ordinal == unit_.ordinal_of.end())
            throw marlix::Error("internal: a jump between the functions of a unit to " +
                                marlix::hex32(address) + ", which is no entry");
        // The other function goes on as a tail call, which leaves no host frame, as the jump
        // within one body did.
        const std::string tail = tail_label(host_function_of(unit_.index, address));
        out_.leave("entry = " + std::to_string(ordinal->second) + "; goto " + tail + ";");
        out_.last().jumps = {tail};
    }

    static std::string unit_jump_label(u32 unit) { return "to_" + unit_name(unit); }

    // The places the body's jumps into other units go through: one for each unit they reach,
    // holding the checks and the tail call once, so that each jump is a store of the guest pc,
    // the entry ordinal and a host jump. `entry` carries the ordinal: the body is left there.
    // Off the common path the runtime hands the ordinal back, so that no register of the body
    // has to keep it across the call. A split unit's functions have a place each for their common
    // path, which then goes on to the unit's for the runtime's.
    // `jumps` are the labels the rest of the body jumps to: a unit whose functions it jumps to
    // may have no jump to its own place.
    void unit_jumps(Emitter& out, const std::set<std::string>& jumps) const {
        for (const auto& [unit, callees] : units_jumped_) {
            const std::string body = body_name(unit), index = std::to_string(unit);
            const std::string by_runtime = unit_jump_label(unit) + "_by_runtime";
            for (const std::string& callee : callees) {
                const std::string tail = tail_label(callee);
                out.label("to_" + callee);
                out.runtime_line("if (jump_to_unit_at_once(runtime, " + index + ")) goto " + tail +
                                 ";");
                out.last().jumps = {tail};
                out.control("goto " + by_runtime + ";", {by_runtime});
            }
            if (jumps.contains(unit_jump_label(unit))) out.label(unit_jump_label(unit));
            if (split()) {
                // Through the tail call after the function's fault handler: a call inside it
                // would leave a host frame.
                const std::string tail = tail_label(body);
                out.runtime_line("if (jump_to_unit_at_once(runtime, " + index + ")) goto " + tail +
                                 ";");
                out.last().jumps = {tail};
                if (!callees.empty()) out.label(by_runtime);
                out.runtime_line("if (const u16 at = jump_to_unit(runtime, ctx, " + index +
                                 ", entry, nullptr)) { entry = at; goto " + tail + "; } return;");
                out.last().jumps = {tail};
                continue;
            }
            out.runtime_line("if (jump_to_unit_at_once(runtime, " + index + ")) return " + body +
                             "(runtime, ctx, entry, nullptr);");
            if (!callees.empty()) out.label(by_runtime);
            // One line: the register cache makes the context current around it as a whole.
            out.runtime_line("if (const u16 at = jump_to_unit(runtime, ctx, " + index +
                             ", entry, nullptr)) { return " + body +
                             "(runtime, ctx, at, nullptr); } return;");
        }
    }

    void comment(u32 address) {
        out_.instruction(address, disassemble(program_.instruction_at(address)));
    }

    void insertions(u32 address, bool after) {
        const auto [first, last] = program_.game.insertions.equal_range(address);
        for (auto it = first; it != last; ++it)
            if (it->second.after == after) out_.runtime_line(it->second.code);
    }

    // One instruction that is not a transfer, with its hand-written insertions.
    void instruction(u32 address) {
        comment(address);
        insertions(address, false);
        translate_instruction(program_.instruction_at(address), out_, program_.game);
        insertions(address, true);
    }

    void continue_at(u32 address) {
        if (in_unit(address))
            go_to(address);
        else
            out_.leave("return;");
    }

    // A transfer to a known address, after its delay slot has run. For a call, `ret` is the
    // return address, where the body goes on when the callee comes back normally.
    void transfer(u32 target, std::optional<u32> ret, bool into_copies = true) {
        if (copying_ && !ret) {
            leave_copy(target);
            return;
        }
        // A predicted call goes to the runtime even from the target's own window.
        if (ret && predicted(target)) {
            out_.runtime_line("if (!transfer_predicted(runtime, ctx, " + literal(target) +
                              ") || ctx.pc != " + literal(*ret) + ") return;");
            continue_at(*ret);
            return;
        }
        // A stub is tested before the window: code that shares a window with the stub block must
        // still reach the HLE bridge through the dispatch loop, not the stub's placeholder words.
        if (program_.stub_at.contains(target)) {
            out_.leave("ctx.pc = " + literal(target) + "; return;");
            return;
        }
        if (in_unit(target)) {
            if (ret && !in_own_function(target))
                call_function(target, *ret);
            else
                go_to(target);
            return;
        }
        if (!ret && into_copies && copy_roots_.contains(target)) {
            out_.control("goto " + copy_label(target) + ";", {copy_label(target)});
            return;
        }
        const std::string back = ret ? " || ctx.pc != " + literal(*ret) + ") return;" : ") return;";
        std::string call;
        if (const u16 ordinal = plan_.ordinal(program_, target); ordinal != 0) {
            const u32 unit = program_.unit_of(target);
            units_called_.insert(unit);
            // A jump goes on in the other body as a tail call, from the one place of this body
            // that jumps to that unit; a call comes back here. In a unit of several functions
            // they go to the function that holds the target.
            const std::string callee = host_function_of(unit, target);
            if (callee != body_name(unit)) functions_called_.insert(callee);
            if (!ret) {
                units_jumped_[unit];
                std::string to = unit_jump_label(unit);
                if (callee != body_name(unit)) {
                    units_jumped_[unit].insert(callee);
                    to = "to_" + callee;
                }
                out_.control("ctx.pc = " + literal(target) +
                                 "; entry = " + std::to_string(ordinal) + "; goto " + to + ";",
                             {to});
                return;
            }
            // A split unit's functions are small: they keep the call's accounting inline, as
            // for a call between their own functions.
            call = std::string(split() ? "transfer_to_function" : "transfer_to_unit") +
                   "(runtime, ctx, " + std::to_string(unit) + ", " + callee + ", " +
                   std::to_string(ordinal) + ", " + literal(target) + ", nullptr)";
        } else {
            call = "transfer_by_chain(runtime, ctx, " + literal(target) + ", nullptr)";
        }
        if (!ret) {
            out_.runtime_line("(void)" + call + "; return;");
            return;
        }
        out_.runtime_line("if (!" + call + back);
        continue_at(*ret);
    }

    // A call of another host function of this unit: a host call, counted as a call between
    // windows is, which comes back here when the callee returns to `ret`.
    void call_function(u32 target, u32 ret) {
        const std::string call =
            "transfer_to_function(runtime, ctx, " + std::to_string(unit_.index) + ", " +
            host_function_of(unit_.index, target) + ", " +
            std::to_string(unit_.ordinal_of.at(target)) + ", " + literal(target) + ", nullptr)";
        out_.runtime_line("if (!" + call + " || ctx.pc != " + literal(ret) + ") return;");
        continue_at(ret);
    }

    // The computation of the instruction that a branch at `address` skips, when that is all the
    // branch skips and all the instruction does: a pure integer rule whose result, entry and
    // target are all this host function's own. The guest compiler writes `if (c) x ^= k;` so,
    // and that instruction is an entry (it follows the delay slot), whose case makes it a block
    // of its own that the host compiler cannot turn into a conditional move: in a CRC's bit
    // loop, a mispredicted branch for every other bit.
    std::optional<ir::Operation> skipped_computation(u32 address, const Flow& flow) const {
        const u32 skipped = address + 8;
        if (copying_ || flow.kind != FlowKind::branch || flow.likely ||
            flow.target != skipped + 4 || flow.target >= end_ || !unit_.heads.contains(skipped) ||
            !in_own_function(skipped) || !in_own_function(flow.target) ||
            flow_at(program_, skipped).kind != FlowKind::straight ||
            program_.game.insertions.count(skipped) != 0)
            return std::nullopt;
        Emitter alone(program_.game);
        translate_instruction(program_.instruction_at(skipped), alone, program_.game);
        if (alone.operations().size() != 1) return std::nullopt;
        const ir::Operation& op = alone.operations().front();
        if (op.kind != ir::OperationKind::compute || op.rule.empty() || op.target_gpr() == 0 ||
            ir::names_context(op.pattern))
            return std::nullopt;
        return op;
    }

    // The block of the branch at `address`, which first takes its condition. The statement
    // carries the branch's mnemonic and word, so that the loop passes read its registers.
    void open_branch(u32 address, const Flow& flow) {
        const Instruction insn = program_.instruction_at(address);
        out_.control("{ const bool taken = " + flow.condition + ";");
        out_.last().rule = insn.mnemonic();
        out_.last().word = insn.word;
    }

    // The branch at `address` over one computation: where it is not taken, the computation
    // runs as a select in the branch's own block, which then goes to the target either way. The
    // skipped instruction keeps its own statements for its entry.
    void branch_over(u32 address, const Flow& flow, const ir::Operation& skipped) {
        open_branch(address, flow);
        instruction(address + 4);
        comment(address + 8);
        out_.select_gpr(skipped.target_gpr(), "taken", Emitter::assigned_value(skipped));
        transfer(flow.target, std::nullopt);
        out_.control("}");
    }

    // Where a conditional branch goes when it is not taken: the address after its delay slot.
    void not_taken(u32 address) {
        const u32 next = address + 8;
        if (copying_) {
            if (!branch_always_taken(program_.instruction_at(address))) leave_copy(next);
            return;
        }
        if (next >= end_)
            out_.leave("ctx.pc = " + literal(next) + "; return;");
        else if (unit_.heads.contains(address + 4))
            go_to(next);
    }

    // The return addresses of the calls the body makes to itself: where a `jr ra` of the body
    // most likely goes. Each is an entry, so a jump straight to it is what the entry lookup
    // and the switch would do, without the indirect jump.
    void collect_return_sites() {
        for (const u32 head : unit_.heads) {
            const Flow flow = flow_at(program_, head);
            if (flow.kind != FlowKind::call && flow.kind != FlowKind::branch_link) continue;
            if (!in_unit(flow.target) || predicted(flow.target) ||
                program_.stub_at.contains(flow.target))
                continue;
            if (unit_.ordinal_of.contains(head + 8) && unit_.heads.contains(head + 8)) {
                return_sites_.insert(head + 8);
                sites_by_callee_[flow.target].insert(head + 8);
            }
        }
    }

    // The return sites a `jr ra` at `address` most likely goes to: those of the calls to the
    // functions whose code it ends (one, unless functions share their tail). Where the window's
    // functions do not place it (a copy of another window's code), all of the body's, when it
    // has few. A wrong guess costs only its compares, the lookup following them, but its jump
    // back also makes the code between look like a loop to the passes that keep out of loops.
    std::optional<std::set<u32>> likely_returns(u32 address) const {
        const bool few = return_sites_.size() <= max_predicted_returns;
        const Block* block = copying_ ? nullptr : graph_.block_of(address);
        if (block == nullptr) return few ? std::optional(return_sites_) : std::nullopt;
        std::set<u32> sites;
        for (const u32 entry : functions_of_.at(block->first))
            for (const u32 origin : origins_.at(entry))
                if (const auto it = sites_by_callee_.find(origin); it != sites_by_callee_.end())
                    sites.insert(it->second.begin(), it->second.end());
        if (sites.empty() || sites.size() > max_predicted_returns) return std::nullopt;
        return sites;
    }

    // A few compares ahead of the entry lookup; many would cost more than they save.
    // Those past `address` when `forward`, the others otherwise; in a copy of another window's
    // code, where the body's order says nothing, every site counts as one before it.
    void predict_return(u32 address, bool forward) {
        const std::optional<std::set<u32>> sites = likely_returns(address);
        if (!sites) return;
        for (const u32 site : *sites)
            if ((!copying_ && site > address) == forward && in_own_function(site))
                out_.jump_if("pending == " + literal(site), site);
    }

    // For each function, the functions whose callers its returns may reach: itself, and those
    // that go on in it without a call (a tail call), however many times removed.
    void find_origins() {
        std::map<u32, std::vector<u32>> entered_from;
        for (const Function& function : graph_.functions)
            for (const u32 next : function.goes_on_in) entered_from[next].push_back(function.entry);
        for (const Function& function : graph_.functions) {
            std::set<u32>& origins = origins_[function.entry];
            std::vector<u32> work{function.entry};
            while (!work.empty()) {
                const u32 at = work.back();
                work.pop_back();
                if (!origins.insert(at).second) continue;
                if (const auto it = entered_from.find(at); it != entered_from.end())
                    work.insert(work.end(), it->second.begin(), it->second.end());
            }
        }
    }

    bool predicted(u32 target) const { return program_.game.predicted_calls.contains(target); }

    void write_head(u32 address) {
        const Flow flow = flow_at(program_, address);
        const Instruction insn = program_.instruction_at(address);
        const u32 ret = address + 8;
        switch (flow.kind) {
        case FlowKind::straight:
            instruction(address);
            if (copying_)
                leave_copy(address + 4);
            else if (address + 4 == end_)
                out_.leave("ctx.pc = " + literal(end_) + "; return;");
            return;
        case FlowKind::trap:
            if (is_transfer(insn) && is_transfer(program_.instruction_at(address + 4))) {
                comment(address);
                out_.trap(address + 4, program_.word_at(address + 4), "control flow in delay slot");
            } else {
                instruction(address);
            }
            return;
        case FlowKind::copy_loop: write_copy_loop(address, flow); return;
        default: break;
        }
        if (program_.game.insertions.count(address) != 0) {
            for (auto [it, last] = program_.game.insertions.equal_range(address); it != last; ++it)
                if (it->second.after)
                    throw marlix::Error("insert after the transfer at " + marlix::hex32(address) +
                                        " has no place; insert before it instead");
        }
        comment(address);
        insertions(address, false);
        switch (flow.kind) {
        case FlowKind::branch:
        case FlowKind::branch_link: {
            const bool link = flow.kind == FlowKind::branch_link;
            if (const auto skipped = skipped_computation(address, flow)) {
                branch_over(address, flow, *skipped);
                return;
            }
            open_branch(address, flow);
            if (link) out_.set_gpr(31, literal(ret));
            if (!flow.likely) instruction(address + 4);
            out_.control("if (taken) {");
            if (flow.likely) instruction(address + 4);
            if (link && predicted(flow.target)) out_.line("ctx.pc = " + literal(flow.target) + ";");
            transfer(flow.target, link ? std::optional<u32>(ret) : std::nullopt);
            out_.control("} }");
            not_taken(address);
            return;
        }
        case FlowKind::call:
            out_.set_gpr(31, literal(ret));
            if (predicted(flow.target)) out_.line("ctx.pc = " + literal(flow.target) + ";");
            instruction(address + 4);
            transfer(flow.target, ret);
            return;
        case FlowKind::jump:
            instruction(address + 4);
            transfer(flow.target, std::nullopt);
            return;
        case FlowKind::jump_register:
            out_.line("pending = " + Emitter::gpr(insn.rs()) + ";");
            instruction(address + 4);
            if (insn.rs() != return_address_register) {
                out_.leave("if (++jumps >= 256u) { ctx.pc = pending; return; }");
                out_.dispatch("entry = 0; continue;");
                return;
            }
            // A return to a call site past the `jr` goes forward: a loop through it is closed
            // by some other jump back, a branch (a loop like any other of the body's) or a
            // jump that counts. So only the returns to sites at or before it, and the lookup,
            // count towards the body's computed jumps.
            predict_return(address, true);
            out_.leave("if (++jumps >= 256u) { ctx.pc = pending; return; }");
            predict_return(address, false);
            // A return out of the window goes back to the runtime or to the body that called
            // across windows and waits for it, never on into another body. In a unit of several
            // functions, so does every return but to the function's own call sites: the host
            // function that called this one waits for it, or else the runtime takes it.
            if (split()) {
                out_.leave("ctx.pc = pending; return;");
                return;
            }
            out_.line("entry = unit_entry_ordinal(unit_" + four_digits(unit_.index) +
                      "_table, pending);");
            out_.leave("if (entry == 0) { ctx.pc = pending; return; }");
            out_.dispatch("continue;");
            return;
        case FlowKind::call_register: write_call_register(address, insn); return;
        default: return;
        }
    }

    void write_call_register(u32 address, const Instruction& insn) {
        const u32 ret = address + 8;
        const std::optional<u32> guess = program_.game.predicted_indirect(address, insn.rs());
        out_.control("{ const u32 target = " + Emitter::gpr(insn.rs()) + ";");
        out_.set_gpr(insn.rd(), literal(ret));
        if (guess) out_.line("ctx.pc = target;");
        instruction(address + 4);
        if (guess)
            out_.runtime_line("if (!transfer_predicted(runtime, ctx, " + literal(*guess) +
                              ") || ctx.pc != " + literal(ret) + ") return; }");
        else
            out_.runtime_line(
                "if (!transfer_by_chain(runtime, ctx, target, nullptr) || ctx.pc != " +
                literal(ret) + ") return; }");
        continue_at(ret);
    }

    // The LZ copy loop becomes one forward copy; its bound test keeps its guest form.
    void write_copy_loop(u32 address, const Flow& flow) {
        const std::string d = Emitter::gpr(flow.destination), s = Emitter::gpr(flow.source),
                          e = Emitter::gpr(flow.end);
        comment(address);
        out_.line("// the byte-copy loop that follows is done by one copy_lz_match");
        out_.set_gpr(flow.flag, "u32(" + Emitter::gpr(flow.bound) + " < " + s + ")");
        out_.control("if (" + Emitter::gpr(flow.flag) + " == 0u) {");
        out_.set_gpr(flow.destination, d + " + 1u");
        transfer(flow.error_target, std::nullopt);
        out_.control("}");
        out_.line("{ const u32 destination = " + d + ";");
        out_.line("  const u32 length = " + e + " - destination;");
        out_.memory_line("  copy_lz_match(runtime, destination, " + s + " - 1u, length);",
                         ir::OperationKind::memory_call, std::nullopt);
        out_.set_gpr(flow.destination, e);
        out_.set_gpr(flow.source, s + " + length");
        out_.line("}");
        transfer(flow.exit_target, std::nullopt);
    }

    // Copies of other windows' code. A direct jump into another window whose target starts a short
    // piece of code (a loop head, a branch arm that jumps back) runs a copy of that code in this
    // body instead of crossing into the other body: the same statements, written here. The copy
    // is entered through a guard that counts the tick the jump would have counted and takes the
    // jump between windows when the other unit may not be tail-entered (units off, an override
    // there) or the tick is due, so that overrides, ticks and thread switches happen where they
    // did. Its jumps within the copies are gotos, and they never close a loop (each goes to code
    // copied before it, by the same copy or an earlier one); a jump back into this window counts as
    // the jump between windows it stands for, and as one of the body's jumps, so that a loop
    // through a copy leaves the body as a loop of computed jumps does; every other way out is the
    // jump it was. A copy whose every way out is a jump back (a branch arm) counts all of that at
    // its guard, both ticks, the body's jump and this unit's own test, so that it has one way to
    // the jump between windows instead of one per way out. Each copy stores the guest pc as the
    // jump between windows does, so that a fault in it reports what the uncopied code reports.
    struct CopyPlan {
        std::set<u32> nodes;
        std::set<std::pair<u32, u32>> inside; // jumps that stay in the copy
        std::size_t instructions = 0;
        bool only_back = true; // every way out jumps back into this window
    };

    // The targets with more jumps to them first, since each of those jumps gains by the copy;
    // the copies of a body grow its host function, whose compile time grows faster than its size,
    // so they stop at a share of the body's own instructions.
    void plan_copies() {
        std::map<u32, std::size_t> sites;
        for (const u32 head : unit_.heads) {
            const Flow flow = flow_at(program_, head);
            if (flow.kind == FlowKind::jump || flow.kind == FlowKind::branch) ++sites[flow.target];
        }
        std::vector<std::pair<std::size_t, u32>> order;
        for (const auto& [target, count] : sites)
            if (!in_unit(target) && copyable_root(target)) order.push_back({count, target});
        std::stable_sort(order.begin(), order.end(),
                         [](const auto& a, const auto& b) { return a.first > b.first; });
        const auto share = [&](std::size_t part) {
            return std::max(max_copied_instructions * 4, unit_.heads.size() / part);
        };
        std::size_t budget = share(copied_share_of_body);
        std::size_t other_budget = share(other_copies_share_of_body);
        for (const auto& [count, target] : order) {
            if (copied_.contains(target)) continue;
            CopyPlan copy;
            std::set<u32> path;
            if (!plan_copy(target, program_.unit_of(target), path, copy)) continue;
            if (copy.instructions > budget) break;
            if (!copy.only_back) {
                if (copy.instructions > other_budget) continue;
                other_budget -= copy.instructions;
            }
            budget -= copy.instructions;
            copied_.insert(copy.nodes.begin(), copy.nodes.end());
            inside_.insert(copy.inside.begin(), copy.inside.end());
            if (copy.only_back) only_back_.insert(copy.nodes.begin(), copy.nodes.end());
            copy_roots_.insert(target);
        }
    }

    bool copyable_root(u32 target) const {
        return program_.in_windows(target) && !program_.stub_at.contains(target) &&
               plan_.ordinal(program_, target) != 0;
    }

    const UnitPlan* unit_plan(u32 unit) const {
        const auto it = plan_.units.find(unit);
        return it == plan_.units.end() ? nullptr : &it->second;
    }

    // Adds the code from `address` on, in window `home`, to `copy`; false when it cannot be
    // copied or is too long. `path` holds the instructions the walk came through: a jump to one
    // of them leaves the copy, so that the copy holds no loop. Code another copy holds is left
    // to it, so that each copied instruction belongs to one copy.
    bool plan_copy(u32 address, u32 home, std::set<u32>& path, CopyPlan& copy) {
        const UnitPlan* plan = unit_plan(home);
        if (plan == nullptr || !plan->heads.contains(address) || copied_.contains(address))
            return false;
        if (program_.game.insertions.count(address) != 0 ||
            program_.game.insertions.count(address + 4) != 0 || program_.stub_at.contains(address))
            return false;
        const Flow flow = flow_at(program_, address);
        std::vector<u32> next;
        switch (flow.kind) {
        case FlowKind::straight: next = {address + 4}; break;
        case FlowKind::branch:
            next = {flow.target};
            if (!branch_always_taken(program_.instruction_at(address))) next.push_back(address + 8);
            break;
        case FlowKind::jump: next = {flow.target}; break;
        case FlowKind::jump_register: copy.only_back = false; break;
        default: return false;
        }
        copy.instructions += flow.kind == FlowKind::straight ? 1 : 2;
        if (copy.instructions > max_copied_instructions) return false;
        copy.nodes.insert(address);
        path.insert(address);
        for (const u32 to : next) {
            const bool home_code = program_.in_windows(to) && program_.unit_of(to) == home &&
                                   plan->heads.contains(to) && !path.contains(to) &&
                                   !copied_.contains(to);
            if (home_code) {
                if (!copy.nodes.contains(to) && !plan_copy(to, home, path, copy)) return false;
                copy.inside.insert({address, to});
            } else if (!in_unit(to)) {
                copy.only_back = false;
            } else if (!unit_.ordinal_of.contains(to)) {
                return false; // the way back must be an entry, where the body may be left
            }
        }
        path.erase(address);
        return true;
    }

    static std::string copy_label(u32 address) { return label_name(address) + "_copy"; }

    // The jump into the copy at `root` and its way to the jump between windows.
    void copy_guard(Emitter& out, u32 root) {
        const u32 unit = program_.unit_of(root);
        units_called_.insert(unit);
        units_jumped_[unit];
        labels_.insert(root);
        const std::string into = std::to_string(unit), back = std::to_string(unit_.index);
        const std::string test =
            only_back_.contains(root)
                ? "++jumps >= 256u || !enter_copy_at_once(runtime, " + into + ", " + back + ", 2)"
                : "!enter_copy_at_once(runtime, " + into + ", " + into + ", 1)";
        out.label(copy_label(root));
        out.line("ctx.pc = " + literal(root) + ";");
        out.runtime_line("if (" + test +
                         ") { entry = " + std::to_string(plan_.ordinal(program_, root)) +
                         "; goto " + unit_jump_label(unit) + "; }");
        out.last().jumps = {unit_jump_label(unit)};
        out.control("goto " + label_name(root) + ";", {label_name(root)});
    }

    void copies(Emitter& out) {
        for (const u32 root : copy_roots_) copy_guard(out, root);
        std::map<u32, std::vector<ir::Operation>> chunks;
        for (const u32 node : copied_) {
            out_ = Emitter(program_.game);
            copying_ = node;
            write_head(node);
            copying_.reset();
            chunks[node] = out_.operations();
            labels_.insert(out_.labels_used().begin(), out_.labels_used().end());
        }
        for (auto& [address, operations] : chunks) {
            if (labels_.contains(address)) out.label(label_name(address));
            out.append(std::move(operations));
        }
    }

    // Where the copied instruction being written goes on at `to`.
    void leave_copy(u32 to) {
        const u32 from = *copying_;
        if (inside_.contains({from, to})) {
            // The copies are written in address order: the next one needs no jump.
            if (const auto next = copied_.upper_bound(from); next == copied_.end() || *next != to)
                out_.jump_to(to);
            return;
        }
        copying_.reset();
        if (in_unit(to)) {
            out_.line("ctx.pc = " + literal(to) + ";");
            if (!only_back_.contains(from)) {
                const std::string unit = std::to_string(unit_.index);
                units_jumped_[unit_.index];
                out_.leave("if (++jumps >= 256u) return;");
                out_.runtime_line("if (!enter_copy_at_once(runtime, " + unit + ", " + unit +
                                  ", 1)) { entry = " + std::to_string(unit_.ordinal_of.at(to)) +
                                  "; goto " + unit_jump_label(unit_.index) + "; }");
                out_.last().jumps = {unit_jump_label(unit_.index)};
            }
            out_.jump_to(to);
        } else {
            transfer(to, std::nullopt, false);
        }
        copying_ = from;
    }

    const Program& program_;
    const Plan& plan_;
    const UnitPlan& unit_;
    const u32 end_;
    Emitter out_;
    std::optional<u32> copying_; // the copied instruction being written
    std::set<u32> copied_;
    std::set<std::pair<u32, u32>> inside_;
    std::set<u32> only_back_; // copied instructions of copies whose every way out jumps back
    std::set<u32> copy_roots_;
    std::set<u32> labels_;
    std::set<u32> units_called_;
    // The units the body jumps into, and the split ones' functions it jumps to.
    std::map<u32, std::set<std::string>> units_jumped_;
    std::set<u32> return_sites_;
    std::map<u32, std::set<u32>> sites_by_callee_; // the return sites of each in-body callee
    FunctionGraph graph_;
    std::map<u32, std::vector<u32>> functions_of_;  // each block's functions, by their entries
    std::map<u32, std::set<u32>> origins_;          // see find_origins
    const std::map<u32, UnitFunctions>& functions_; // every unit's host functions
    const UnitFunctions& own_;                      // this unit's
    u32 group_ = 0;                                 // the host function being written
    std::set<std::string> functions_called_;
};

} // namespace

std::string function_name(u32 unit, u32 entry) {
    return unit_name(unit) + "_function_" + label_name(entry).substr(2);
}

constexpr std::string_view tail_prefix = "tail_";

std::string tail_label(std::string_view function) {
    return std::string(tail_prefix) + std::string(function);
}

std::string tail_target(std::string_view label) {
    return label.starts_with(tail_prefix) ? std::string(label.substr(tail_prefix.size())) : "";
}

std::string function_table_name(u32 unit) {
    return "unit_" + four_digits(unit) + "_function_of";
}

BodyText write_body(const Program& program, const Plan& plan,
                    const std::map<u32, UnitFunctions>& functions, const UnitPlan& unit) {
    return BodyWriter(program, plan, functions, unit).write();
}

} // namespace marlixc
