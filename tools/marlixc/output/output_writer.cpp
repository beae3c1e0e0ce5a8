#include "tools/marlixc/output/output_writer.h"

#include "runtime/error.h"
#include "runtime/format.h"
#include "tools/marlixc/output/body_writer.h"
#include "tools/marlixc/passes/constant_addresses.h"
#include "tools/marlixc/passes/register_cache.h"
#include "tools/marlixc/passes/run_spans.h"
#include "tools/marlixc/passes/shift_products.h"
#include "tools/marlixc/passes/stack_span.h"
#include "tools/marlixc/translate/emitter.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

namespace marlixc {

namespace {

struct Namespace {
    std::string open, close;
};

Namespace namespace_of(const OutputOptions& options) {
    const std::string name =
        options.name_space.empty() ? "marlix" : "marlix::" + options.name_space;
    return {"namespace " + name + " {\n", "} // namespace " + name + "\n"};
}

void write_if_changed(const std::filesystem::path& path, const std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (in) {
        std::ostringstream old;
        old << in.rdbuf();
        if (old.str() == text) return;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw marlix::Error("cannot write " + marlix::quoted_text(path.string()));
}

// A constant array, several values a line.
template <typename Value, typename Format>
std::string array_text(const std::string& declaration, const std::vector<Value>& values,
                       Format format) {
    std::string text = declaration + " = {";
    for (std::size_t i = 0; i < values.size(); ++i) {
        text += i % 12 == 0 ? "\n    " : " ";
        text += format(values[i]) + ",";
    }
    return text + "\n};\n";
}

constexpr std::size_t min_loop_share = 5;
// Where registers stay in the context, a run's copies cost the host compiler more (the
// context's loads in both of them) for less: only runs of four accesses or more through one
// base, such as saves and restores of a frame, take them. Two or three made the largest units
// compile a third to half longer.
constexpr std::size_t min_context_run_accesses = 4;

// The entry slots of the whole program: one per word from its first window to its last entry,
// each the entry's ordinal in its own unit or 0. A unit's own table is the stretch from its first
// entry to its last; a computed jump that leaves its window finds the unit (the slot's window) and
// the ordinal there with one lookup, so that the body it goes on in starts at its switch.
struct ProgramSlots {
    u32 count = 0;
    std::string name = "program_entry_slots";

    ProgramSlots(const Program& program, const Plan& plan) {
        if (!plan.units.empty())
            count = (plan.units.rbegin()->second.entries.back() - program.window_base) / 4 + 1;
    }
    std::string declaration() const {
        return "extern const u16 " + name + "[" + std::to_string(count) + "];\n";
    }
};

// The tail calls the jumps of `operations` to other host functions go through, at the end of the
// function, outside its fault handler: the function at `entry`.
std::string tail_calls(const std::vector<ir::Operation>& operations) {
    std::set<std::string> functions;
    for (const ir::Operation& op : operations)
        for (const std::string& target : op.jumps)
            if (std::string function = tail_target(target); !function.empty())
                functions.insert(std::move(function));
    std::string text;
    for (const std::string& function : functions)
        text += tail_label(function) + ":\n    return " + function +
                "(runtime, ctx, entry, nullptr);\n";
    return text;
}

// The C++ of one host function of a unit: the entry loop around the switch over its entries,
// its registers held in locals where it is small enough. In a unit of several functions, an entry
// of another one (a computed jump there) goes on in it through the unit's body.
std::string host_function(const Program& program, const ProgramSlots& program_slots,
                          const UnitPlan& unit, const FunctionText& body, bool split) {
    const std::string name = unit_name(unit.index);
    const std::string prefix = "unit_" + four_digits(unit.index);
    std::string text = "void " + (body.name.empty() ? name + "_body" : body.name) +
                       "(Runtime& runtime, AllegrexContext& ctx, u16 entry, MemoryView* view) {\n";
    text += "    u32 pending = ctx.pc;\n    u32 jumps = 0;\n";
    Emitter loop(program.game);
    // Most entries of a split unit's function are its callers' at its head: a test, which
    // predicts well, takes them past the switch's indirect jump.
    if (body.head_entry != 0)
        loop.control("if (MARLIX_LIKELY(entry == " + std::to_string(body.head_entry) + ")) goto " +
                         body.head_label + ";",
                     {body.head_label});
    loop.line("if (entry == 0) entry = unit_entry_ordinal(" + prefix + "_table, pending);");
    loop.control("if (entry == 0 || entry > " + prefix + "_table.count) {");
    loop.runtime_line("    if (jumps == 0) { unsupported_instruction(runtime, ctx.pc, 0, \"invalid "
                      "internal function entry\"); return; }");
    // A computed jump out of the window goes on in the body of the unit it reaches: at the entry
    // the program's slots give, on the common path, else as the runtime decides.
    loop.line("    ctx.pc = pending;");
    loop.runtime_line("    if (const UnitEntry to = program_entry(" + program_slots.name + ", " +
                      literal(program.window_base) + ", " + std::to_string(program_slots.count) +
                      "u, pending); to.ordinal != 0 && jump_to_unit_at_once(runtime, to.unit)) "
                      "return runtime.unit_body[to.unit](runtime, ctx, to.ordinal, nullptr);");
    loop.runtime_line("    if (const UnitBody next = next_unit_body(runtime, ctx)) return "
                      "next(runtime, ctx, 0, nullptr);");
    loop.leave("    return;");
    loop.control("}");
    loop.control("switch (entry) {");
    std::vector<ir::Operation> statements = body.statements;
    fold_constant_addresses(statements);
    // Straight code holds such chains too: the state chart's small functions start with one.
    fold_shift_products(statements, 0, statements.size());
    loop.append(std::move(statements));
    if (split) {
        loop.control("default:");
        loop.line("ctx.pc = pending;");
        const std::string to_unit = "to_" + name;
        loop.control("goto " + to_unit + ";", {to_unit});
    }
    loop.control("}");
    loop.leave("return;");
    std::vector<ir::Operation> unit_jumps = body.unit_jumps;
    fold_constant_addresses(unit_jumps);
    loop.append(std::move(unit_jumps));
    // Registers are held in locals only in bodies small enough for every one of them to be
    // worth its load at entry and store at exit: a large body is entered and left often for
    // little work each time (a branchy state machine over several windows was slower), and
    // compiles much longer.
    // A body small enough holds all its registers in locals, unless its loops hold a good part
    // of it (a fifth of its instructions or more): then each loop holds its own registers, whose
    // few values fit in host registers, where a whole body's are all live at every exit and are
    // spilled. Where the loops are a small part, most of the time goes to the straight code.
    // A split unit's functions that call others keep their registers in the context but in
    // their loops: the locals' loads and stores around each call cost more than the context's
    // uses they save (the state chart a sixth slower, the kernel mix a twentieth). Those that
    // call none hold them for the whole function, which only its entry and ways out pay for.
    const std::size_t instructions = static_cast<std::size_t>(
        std::count_if(body.statements.begin(), body.statements.end(), [](const ir::Operation& op) {
            return op.kind == ir::OperationKind::instruction;
        }));
    const std::string loop_text = loop.text();
    const RegionBody regions = cache_regions(loop.operations());
    const bool per_loop = regions.instructions * min_loop_share >= instructions;
    const bool leaf =
        std::none_of(body.statements.begin(), body.statements.end(),
                     [](const ir::Operation& op) { return op.kind == ir::OperationKind::runtime; });
    const CachedBody cached =
        (!split || leaf) && !per_loop && instructions <= max_single_body_instructions
            ? cache_registers(loop.operations())
            : CachedBody{"", loop_text, "", {}};
    const std::string tails = tail_calls(loop.operations());
    if (cached.declarations.empty()) {
        std::vector<ir::Operation> operations = loop.operations();
        const std::string stack = use_stack_span(operations);
        const LocalView plain = use_local_view(
            stack.empty() ? regions.operations : cache_regions(operations).operations);
        return text + plain.declaration + stack + "    for (;;) {\n" +
               use_run_spans(plain.operations, RunBases::context, min_context_run_accesses) +
               "    }\n" + tails + "}\n\n";
    }
    // A fault leaves the body as an exception: the locals go back into the context first,
    // unless it came out of a call, before which the context was brought up to date.
    return text + cached.declarations + "    try {\n    for (;;) {\n" +
           use_run_spans(cached.operations, RunBases::locals) +
           "    }\n    } catch (...) {\n        if (!synced) { " + cached.write_back +
           "}\n        throw;\n    }\n" + tails + "}\n\n";
}

// The body of a unit of several functions: each entry goes on in its function.
std::string dispatching_body(const UnitPlan& unit, const BodyText& body) {
    const std::string name = unit_name(unit.index);
    const std::string prefix = "unit_" + four_digits(unit.index);
    std::vector<std::string> names;
    for (const FunctionText& function : body.functions) names.push_back(function.name);
    std::string text = array_text("constexpr UnitBody " + prefix + "_function_bodies[]", names,
                                  [](const std::string& v) { return v; });
    text += "\nvoid " + name +
            "_body(Runtime& runtime, AllegrexContext& ctx, u16 entry, MemoryView* view) {\n";
    text += "    if (entry == 0) entry = unit_entry_ordinal(" + prefix + "_table, ctx.pc);\n";
    text += "    const u32 function = entry <= " + prefix + "_table.count ? " +
            function_table_name(unit.index) + "[entry] : 0u;\n";
    text +=
        "    return " + prefix + "_function_bodies[function](runtime, ctx, entry, view);\n}\n\n";
    return text;
}

std::string unit_file(const Program& program, const Plan& plan,
                      const std::map<u32, UnitFunctions>& functions, const UnitPlan& unit,
                      const Namespace& ns) {
    const BodyText body = write_body(program, plan, functions, unit);
    const std::string name = unit_name(unit.index);
    const u32 first = unit.entries.front();
    const u32 last = unit.entries.back();
    const ProgramSlots program_slots(program, plan);
    const bool split = !body.function_of_entry.empty();

    std::string text = "// Generated by marlixc from the guest window at " +
                       marlix::hex32(unit.base) +
                       ". Do not edit.\n#include \"generated/generated_abi.h\"\n";
    for (const std::string& header : program.game.includes) text += "#include " + header + "\n";
    text += "\n" + ns.open + "\n";
    for (const u32 other : body.units_called)
        if (other != unit.index)
            text += "void recomp_unit_" + four_digits(other) +
                    "_body(Runtime&, AllegrexContext&, u16, MemoryView*);\n";
    std::set<std::string> declared(body.functions_called);
    if (split) {
        declared.insert(name + "_body");
        for (const FunctionText& function : body.functions) declared.insert(function.name);
    }
    for (const std::string& function : declared)
        text += "void " + function + "(Runtime&, AllegrexContext&, u16, MemoryView*);\n";
    text += program_slots.declaration();
    text += "\nnamespace {\n\n";
    // Names carry the unit number: several unit files may be compiled as one translation unit.
    const std::string prefix = "unit_" + four_digits(unit.index);
    text += array_text("constexpr u32 " + prefix + "_entries[]", unit.entries,
                       [](u32 v) { return literal(v); });
    text += "constexpr UnitEntryTable " + prefix + "_table{" + program_slots.name + " + " +
            std::to_string((first - program.window_base) / 4) + ", " + literal(first) + ", " +
            literal(last - first + 4) + ", " + std::to_string(unit.entries.size()) + "};\n";
    if (split)
        text += array_text("constexpr u16 " + function_table_name(unit.index) + "[]",
                           body.function_of_entry, [](u16 v) { return std::to_string(v); });
    text += "\n} // namespace\n\n";

    for (const FunctionText& function : body.functions)
        text += host_function(program, program_slots, unit, function, split);
    if (split) text += dispatching_body(unit, body);

    text += "void " + name + "_entry(Runtime& runtime, AllegrexContext& ctx) {\n";
    text += "    const ChainDepthScope links(runtime, 0);\n";
    text += "    " + name + "_body(runtime, ctx, 0, nullptr);\n}\n\n";
    text += "void register_" + name + "(Runtime& runtime) {\n";
    text += "    register_unit(runtime, " + std::to_string(unit.index) + ", " + literal(unit.base) +
            ", " + literal(window_size) + ", " + name + "_entry, " + name + "_body);\n";
    text += "    for (const u32 address : " + prefix +
            "_entries) register_function(runtime, address, " + name + "_entry, \"" + name +
            "\");\n}\n\n";
    return text + ns.close;
}

// Groups the unit files into a fixed number of translation units, so that a build system knows
// the names of the files to compile before the translation has run. Each shard carries a hash
// of the units it includes: a build tool that looked at the unit files before marlixc rewrote
// them still sees the shard change and compiles it again.
std::vector<std::string> shard_files(const std::vector<std::filesystem::path>& units,
                                     const std::vector<std::string>& texts, u32 shards) {
    std::vector<std::string> includes(shards);
    std::vector<u64> hashes(shards, 0xCBF29CE484222325ull);
    for (std::size_t i = 0; i < units.size(); ++i) {
        includes[i % shards] += "#include \"" + units[i].filename().string() + "\"\n";
        for (const char c : texts[i])
            hashes[i % shards] = (hashes[i % shards] ^ static_cast<u8>(c)) * 0x100000001B3ull;
    }
    std::vector<std::string> files;
    for (u32 i = 0; i < shards; ++i) {
        char hash[40];
        std::snprintf(hash, sizeof hash, "// units %016llX\n",
                      static_cast<unsigned long long>(hashes[i]));
        files.push_back(
            "// Generated by marlixc: a group of units compiled together. Do not edit.\n" +
            std::string(hash) + includes[i]);
    }
    return files;
}

std::string stub_name(u32 index) {
    char text[24];
    std::snprintf(text, sizeof text, "import_stub_%04u", index);
    return text;
}

std::string stubs_file(const Program& program, const Namespace& ns) {
    std::string text =
        "// Generated by marlixc: one host function per imported guest function. Do not edit.\n"
        "#include \"generated/generated_abi.h\"\n\n" +
        ns.open + "\nnamespace {\n\n";
    for (const ImportStub& stub : program.stubs)
        text += "void " + stub_name(stub.index) +
                "(Runtime& runtime, AllegrexContext& ctx) {\n    run_import_stub(runtime, ctx, " +
                std::to_string(stub.index) + ", " + cpp_string(stub.module) + ", " +
                literal(stub.nid) + ");\n}\n\n";
    text += "} // namespace\n\nvoid register_import_stubs(Runtime& runtime) {\n";
    for (const ImportStub& stub : program.stubs) {
        std::string nid = marlix::hex32(stub.nid);
        text += "    register_function(runtime, " + literal(stub.address) + ", " +
                stub_name(stub.index) + ", " + cpp_string(stub.module + "::" + nid) + ");\n";
    }
    text += "}\n\n";
    return text + ns.close;
}

std::string registration_file(const Program& program, const Plan& plan, const Namespace& ns) {
    std::string text =
        "// Generated by marlixc: the master registration of the generated code. Do not edit.\n"
        "#include \"generated/generated_abi.h\"\n\n" +
        ns.open + "\n";
    const ProgramSlots program_slots(program, plan);
    if (program_slots.count != 0) {
        std::vector<u16> slots(program_slots.count, 0);
        for (const auto& [index, unit] : plan.units)
            for (const auto& [address, ordinal] : unit.ordinal_of)
                slots[(address - program.window_base) / 4] = ordinal;
        text += program_slots.declaration();
        text += array_text("constexpr u16 " + program_slots.name + "[" +
                               std::to_string(program_slots.count) + "]",
                           slots, [](u16 v) { return std::to_string(v); }) +
                "\n";
    }
    for (const auto& [index, unit] : plan.units)
        text += "void register_" + unit_name(index) + "(Runtime&);\n";
    text += "void register_import_stubs(Runtime&);\n\nvoid register_generated_code(Runtime& "
            "runtime) {\n";
    for (const auto& [index, unit] : plan.units)
        text += "    register_" + unit_name(index) + "(runtime);\n";
    text += "    register_import_stubs(runtime);\n}\n\n";
    return text + ns.close;
}

void remove_stale_units(const std::filesystem::path& directory,
                        const std::vector<std::filesystem::path>& keep) {
    for (const auto& file : std::filesystem::directory_iterator(directory)) {
        const std::string name = file.path().filename().string();
        if (!name.starts_with("generated_unit_")) continue;
        bool kept = false;
        for (const auto& path : keep) kept = kept || path.filename() == file.path().filename();
        if (!kept) std::filesystem::remove(file.path());
    }
}

} // namespace

OutputSummary write_output(const Program& program, const Plan& plan, const OutputOptions& options) {
    std::filesystem::create_directories(options.directory);
    const Namespace ns = namespace_of(options);
    OutputSummary summary;
    std::vector<std::string> texts;
    const std::map<u32, UnitFunctions> functions = program_functions(program, plan);
    for (const auto& [index, unit] : plan.units) {
        const auto path = options.directory / ("generated_unit_" + four_digits(index) + ".cpp");
        texts.push_back(unit_file(program, plan, functions, unit, ns));
        write_if_changed(path, texts.back());
        summary.files.push_back(path);
        ++summary.units;
        summary.entries += unit.entries.size();
        summary.instructions += unit.heads.size();
    }
    remove_stale_units(options.directory, summary.files);
    const std::vector<std::string> shards =
        shard_files(summary.files, texts, std::max<u32>(options.shards, 1));
    for (std::size_t i = 0; i < shards.size(); ++i) {
        char name[48];
        std::snprintf(name, sizeof name, "generated_shard_%02zu.cpp", i);
        write_if_changed(options.directory / name, shards[i]);
    }
    const auto stubs = options.directory / "generated_import_stubs.cpp";
    write_if_changed(stubs, stubs_file(program, ns));
    const auto registration = options.directory / "generated_registration.cpp";
    write_if_changed(registration, registration_file(program, plan, ns));
    summary.files.push_back(stubs);
    summary.files.push_back(registration);
    return summary;
}

} // namespace marlixc
