// marlixc's own pieces without a guest build: the decoder over the opcode table, the trap text
// of each kind of untranslatable word, the per-game table and function list parsers.
#include "runtime/error.h"
#include "runtime/format.h"
#include "tests/recompiler/marlixc/operation_fixture.h"
#include "tools/marlixc/decode/function_list.h"
#include "tools/marlixc/decode/game_table.h"
#include "tools/marlixc/decode/opcode_table.h"
#include "tools/marlixc/flow/analysis.h"
#include "tools/marlixc/output/body_writer.h"
#include "tools/marlixc/output/output_writer.h"
#include "tools/marlixc/translate/emitter.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <set>

namespace marlixc {
namespace {

using test::base;
using test::jal;

// A one-window program holding `words` from the window's first word, then `jr ra; nop`,
// entered at the first word.
Program program_of(std::vector<u32> words) {
    words.push_back(test::jr_ra);
    return test::program_of(words);
}

std::string body_of(const std::vector<u32>& words) {
    const Program program = program_of(words);
    const Plan plan = analyse(program);
    return ir::print(write_body(program, plan, program_functions(program, plan), plan.units.at(0))
                         .functions.at(0)
                         .statements);
}

std::string trap_call(u32 pc, u32 word, const std::string& text) {
    return "unsupported_instruction(runtime, " + literal(pc) + ", " + literal(word) + ", \"" +
           text + "\")";
}

struct TrapCase {
    u32 word;
    const char* text;
};

const TrapCase trap_cases[] = {
    {0x000001CD, "special? not lowered yet"},  // BREAK 7
    {0x00000030, "special? not lowered yet"},  // TGE
    {0x00000036, "special? not lowered yet"},  // TNE
    {0x0000002E, "special? not lowered yet"},  // MSUB
    {0x00000001, "special? not lowered yet"},  // no such function
    {0x0000000C, "syscall not lowered yet"},   // SYSCALL
    {0x04080000, "regimm? not lowered yet"},   // TGEI
    {0x041F0000, "regimm? not lowered yet"},   // no such sub-code
    {0x20420001, "unknown not lowered yet"},   // ADDI
    {0x40026000, "unknown not lowered yet"},   // MFC0
    {0x70000000, "unknown not lowered yet"},   // HALT
    {0x4C000000, "unknown not lowered yet"},   // primary 0x13
    {0x68000000, "unknown not lowered yet"},   // primary 0x1A
    {0x74000000, "unknown not lowered yet"},   // primary 0x1D
    {0xB0000000, "unknown not lowered yet"},   // primary 0x2C
    {0xC0820000, "unknown not lowered yet"},   // LL
    {0xCC000000, "unknown not lowered yet"},   // primary 0x33
    {0xE0820000, "unknown not lowered yet"},   // SC
    {0x7C000001, "special3? not lowered yet"}, // no such SPECIAL3 function
};

TEST(TrapTexts, NameWhereDecodingStopped) {
    for (const TrapCase& c : trap_cases)
        EXPECT_NE(body_of({c.word}).find(trap_call(base, c.word, c.text)), std::string::npos)
            << marlix::hex32(c.word) << " should trap with \"" << c.text << "\"";
}

TEST(TrapTexts, TransferInADelaySlotTrapsAtTheSlot) {
    // j base+0x40 with jr ra in its delay slot: neither transfer is translated.
    const std::string body = body_of({0x08000000 | ((base + 0x40) & 0x0FFFFFFF) >> 2, 0x03E00008});
    EXPECT_NE(body.find(trap_call(base + 4, 0x03E00008, "control flow in delay slot")),
              std::string::npos);
    EXPECT_EQ(body.find("goto"), std::string::npos);
}

TEST(TrapTexts, CacheAndNopProduceNoCode) {
    const std::string body = body_of({0xBC000000, 0x00000000});
    EXPECT_EQ(body.find("unsupported_instruction(runtime, " + literal(base)), std::string::npos);
    EXPECT_EQ(body.find("ctx.gpr[0]"), std::string::npos);
}

// A return of a body that calls itself goes straight to its own return sites; a return
// anywhere else still takes the entry lookup, after the computed-jump budget as before.
TEST(Returns, GoStraightToTheBodysOwnCallSites) {
    const std::string body = body_of({jal(base + 0x10), 0, jal(base + 0x10), 0});
    const std::size_t budget = body.find("if (++jumps >= 256u)");
    const std::size_t first = body.find("if (pending == 0x08804008u) goto L_08804008;");
    const std::size_t second = body.find("if (pending == 0x08804010u) goto L_08804010;");
    const std::size_t lookup = body.find("entry = 0; continue;");
    ASSERT_NE(first, std::string::npos) << body;
    ASSERT_NE(second, std::string::npos) << body;
    EXPECT_LT(budget, first);
    EXPECT_LT(second, lookup);
    EXPECT_NE(body.find("case 2:\n    L_08804008:"), std::string::npos) << body;
}

// Only the returns to sites at or before the `jr` come after the budget: one to a site past it
// goes forward, and a loop through it is closed by a branch or another computed jump. The `jr ra`
// of the function that jumps to the calls is no call's callee in the body: it compares with none
// of the sites, although the body has only two.
TEST(Returns, ToSitesPastTheJumpComeBeforeTheBudget) {
    const u32 to_caller = 0x08000000 | ((base + 0x10) & 0x0FFFFFFF) >> 2;
    const std::string body =
        body_of({to_caller, 0, 0x03E00008, 0, jal(base + 8), 0, jal(base + 8), 0, 0x03E00008, 0});
    const std::size_t leaf = body.find("pending = ctx.gpr[31];");
    const std::size_t last = body.find("pending = ctx.gpr[31];", leaf + 1);
    ASSERT_NE(last, std::string::npos) << body;
    const std::string part = body.substr(leaf, last - leaf);
    const std::size_t budget = part.find("if (++jumps >= 256u)");
    ASSERT_NE(budget, std::string::npos) << body;
    EXPECT_LT(part.find("if (pending == 0x08804018u)"), budget) << body;
    EXPECT_LT(part.find("if (pending == 0x08804020u)"), budget) << body;
    EXPECT_EQ(body.find("pending ==", last), std::string::npos) << body;
}

// A computed jump through another register is no return: it keeps the lookup alone.
TEST(Returns, AJumpThroughAnotherRegisterIsNotPredicted) {
    const std::string body = body_of({jal(base + 0x10), 0, 0x00800008 /* jr a0 */, 0});
    const std::size_t jump = body.find("pending = ctx.gpr[4];");
    ASSERT_NE(jump, std::string::npos) << body;
    const std::size_t lookup = body.find("entry = 0; continue;", jump);
    EXPECT_EQ(body.substr(jump, lookup - jump).find("pending =="), std::string::npos) << body;
}

// In a body with many return sites, a return predicts only those of the calls to its own
// function, and none where that function alone has too many.
TEST(Returns, PredictTheSitesOfTheirOwnFunction) {
    const u32 many = base + 0x58, one = base + 0x60;
    std::vector<u32> words;
    for (int i = 0; i < 9; ++i) words.insert(words.end(), {jal(many), 0});
    words.insert(words.end(), {jal(one), 0, 0x03E00008, 0, 0x03E00008, 0});
    const std::string body = body_of(words);
    const std::size_t at_many = body.find("// 0x08804058: jr ra");
    const std::size_t at_one = body.find("// 0x08804060: jr ra");
    ASSERT_NE(at_many, std::string::npos) << body;
    ASSERT_NE(at_one, std::string::npos) << body;
    const std::string many_part = body.substr(at_many, at_one - at_many);
    const std::string one_part = body.substr(at_one);
    EXPECT_EQ(many_part.find("pending =="), std::string::npos) << body;
    const std::string site = "if (pending == 0x08804050u) goto L_08804050;";
    const std::size_t at = one_part.find(site);
    ASSERT_NE(at, std::string::npos) << body;
    EXPECT_EQ(one_part.find("pending ==", at + site.size()), std::string::npos) << body;
}

// A function that goes on in another by a jump (a tail call) returns where its callers called
// it: the other function's return predicts their sites beside its own callers'.
TEST(Returns, AfterATailCallPredictTheSitesOfTheCallsToTheCaller) {
    const u32 many = base + 0x60, tailer = base + 0x68, leaf = base + 0x70;
    std::vector<u32> words;
    for (int i = 0; i < 9; ++i) words.insert(words.end(), {jal(many), 0});
    words.insert(words.end(), {jal(tailer), 0, jal(leaf), 0, 0x03E00008, 0, 0x03E00008, 0,
                               0x08000000 | (leaf & 0x0FFFFFFF) >> 2, 0});
    const std::string body = body_of(words);
    const std::size_t at_leaf = body.find("// 0x08804070: jr ra");
    ASSERT_NE(at_leaf, std::string::npos) << body;
    const std::string leaf_part = body.substr(at_leaf);
    std::size_t sites = 0;
    for (std::size_t at = leaf_part.find("pending =="); at != std::string::npos;
         at = leaf_part.find("pending ==", at + 1))
        ++sites;
    EXPECT_EQ(sites, 2u) << body;
    EXPECT_NE(leaf_part.find("if (pending == 0x08804050u) goto L_08804050;"), std::string::npos);
    EXPECT_NE(leaf_part.find("if (pending == 0x08804058u) goto L_08804058;"), std::string::npos);
}

// A branch over one computation of an integer rule runs it as a select where it falls through;
// a likely branch, one over more, and a skipped add that traps or r0 write keep their branch.
struct SkipCase {
    const char* what;
    std::vector<u32> words;
    bool select;
};

constexpr u32 srl_v0 = 0x00021042;  // srl v0, v0, 1
constexpr u32 xori_v0 = 0x3842A001; // xori v0, v0, 0xA001
const SkipCase skip_cases[] = {
    {"beq over xori", {0x10A00002, srl_v0, xori_v0}, true},
    {"beql over xori", {0x50A00002, srl_v0, xori_v0}, false},
    {"beq over two", {0x10A00003, srl_v0, xori_v0, xori_v0}, false},
    {"beq over add", {0x10A00002, srl_v0, 0x00851020}, false},
    {"beq over an r0 write", {0x10A00002, srl_v0, 0x38400001}, false},
};

TEST(SkippedComputationText, RunsAsASelectWhereTheBranchFallsThrough) {
    for (const SkipCase& c : skip_cases) {
        const std::string body = body_of(c.words);
        EXPECT_EQ(body.find(" = taken ? ") != std::string::npos, c.select) << c.what;
    }
    const std::string body = body_of(skip_cases[0].words);
    EXPECT_NE(body.find("ctx.gpr[2] = taken ? ctx.gpr[2] : (ctx.gpr[2] ^ 0x0000A001u);\n"
                        "    goto L_0880400C;\n"
                        "    }\n"),
              std::string::npos);
    EXPECT_NE(body.find("case 2:\n    // 0x08804008: xori v0, v0, 0xA001\n"
                        "    ctx.gpr[2] = ctx.gpr[2] ^ 0x0000A001u;\n"),
              std::string::npos)
        << body;
}

TEST(TableRows, ThatMissTheCodeAreReported) {
    Program program = program_of({0x24420001, 0x03E00008, 0x24420002});
    program.game.trap_texts[base] = "reached";
    program.game.trap_texts[base + 8] = "a delay slot counts as reached";
    program.game.insertions.emplace(base + 0x40, Insertion{false, "never();"});
    program.game.entries.insert(base + 4);
    program.game.entries.insert(base + 0x4000); // past the only window
    EXPECT_EQ(unreached_table_addresses(program, analyse(program)),
              (std::set<u32>{base + 0x40, base + 0x4000}));
}

TEST(Output, RewritesOnlyWhatChanged) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("marlixc_output_" + std::to_string(std::random_device{}()));
    std::filesystem::remove_all(dir);
    const auto write = [&](u32 word) {
        const Program program = program_of({word});
        write_output(program, analyse(program), OutputOptions{dir, "", 1});
    };
    const auto stamp = [&](const char* name) {
        return std::filesystem::last_write_time(dir / name);
    };
    const auto read = [&](const char* name) {
        std::ifstream in(dir / name);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    write(0x24420001); // addiu v0, v0, 1
    const auto unit_time = stamp("generated_unit_0000.cpp");
    const std::string shard = read("generated_shard_00.cpp");
    std::filesystem::last_write_time(dir / "generated_unit_0000.cpp",
                                     unit_time - std::chrono::hours(1));
    write(0x24420001);
    EXPECT_EQ(stamp("generated_unit_0000.cpp"), unit_time - std::chrono::hours(1));
    EXPECT_EQ(read("generated_shard_00.cpp"), shard);
    write(0x24420002);
    EXPECT_NE(read("generated_shard_00.cpp"), shard);
    std::filesystem::remove_all(dir);
}

// The guest compiler's shift-and-add spelling of a product, in straight code as in loops.
TEST(Output, ShiftChainsOutsideLoopsBecomeProducts) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("marlixc_products_" + std::to_string(std::random_device{}()));
    std::filesystem::remove_all(dir);
    const Program program = program_of({0x00041100, 0x00441023}); // sll v0, a0, 4; subu v0, v0, a0
    write_output(program, analyse(program), OutputOptions{dir, "", 1});
    std::ifstream in(dir / "generated_unit_0000.cpp");
    const std::string unit(std::istreambuf_iterator<char>(in), {});
    EXPECT_NE(unit.find("gpr4 * 0x0000000Fu;"), std::string::npos) << unit;
    std::filesystem::remove_all(dir);
}

TEST(Decoder, SelectsSpecialInstructionsByTheirFunctionField) {
    // ADD with a non-zero shift-amount field, and SRL against ROTR by the rs field.
    EXPECT_EQ(decode_instruction(base, 0x008510E0).mnemonic(), "add");
    EXPECT_EQ(decode_instruction(base, 0x00041102).mnemonic(), "srl");
    EXPECT_EQ(decode_instruction(base, 0x00241102).mnemonic(), "rotr");
    EXPECT_EQ(decode_instruction(base, 0x00A41046).mnemonic(), "rotv");
    EXPECT_EQ(decode_instruction(base, 0x0000000F).mnemonic(), "sync");
    EXPECT_EQ(decode_instruction(base, 0xFC000000).row, nullptr);
}

TEST(Decoder, DisassemblesOperandsFromTheTable) {
    EXPECT_EQ(disassemble(decode_instruction(base, 0x27BDFFF0)), "addiu sp, sp, -16");
    EXPECT_EQ(disassemble(decode_instruction(base, 0x8FBF0014)), "lw ra, 20(sp)");
    EXPECT_EQ(disassemble(decode_instruction(base, 0x1040FFFF)), "beq v0, zero, 0x8804000");
    EXPECT_EQ(disassemble(decode_instruction(base, 0x7C8217C0)), "ext v0, a0, 31, 3");
}

TEST(GameTable, ParsesEveryRowKind) {
    const GameTable table =
        parse_game_table("# comment\n"
                         "windows 0x08804000 234\n"
                         "entry start\n"
                         "predicted-call 0x088B1554\n"
                         "predicted-indirect-call 0x08860000 0x08863FFC a2 0x088B1780\n"
                         "trap-text 0x08985BCC \"pool \\\"assertion\\\"\"\n"
                         "copy-loop 0x08B64AD8\n"
                         "insert 0x08B6B66C after \"f(ctx.gpr[2]);\"\n"
                         "include <cstdio>\n",
                         [](std::string_view name) -> std::optional<u32> {
                             if (name == "start") return 0x08804010;
                             return std::nullopt;
                         });
    EXPECT_EQ(*table.window_count, 234u);
    EXPECT_TRUE(table.entries.contains(0x08804010));
    EXPECT_TRUE(table.predicted_calls.contains(0x088B1554));
    EXPECT_EQ(table.predicted_indirect(0x08860100, 6), 0x088B1780u);
    EXPECT_EQ(table.predicted_indirect(0x08864000, 6), std::nullopt);
    EXPECT_EQ(table.trap_texts.at(0x08985BCC), "pool \"assertion\"");
    EXPECT_TRUE(table.copy_loops.contains(0x08B64AD8));
    EXPECT_TRUE(table.insertions.find(0x08B6B66C)->second.after);
    EXPECT_EQ(table.includes.at(0), "<cstdio>");
}

TEST(GameTable, TheGamesOwnTableParses) {
    std::ifstream in(MARLIX_GAME_TABLE);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const GameTable table = parse_game_table(text, nullptr);
    EXPECT_EQ(table.window_base, 0x08804000u);
    EXPECT_EQ(table.window_count, 234u);
    EXPECT_EQ(table.predicted_calls, (std::set<u32>{0x088B1554, 0x088B1780}));
    EXPECT_EQ(table.copy_loops, std::set<u32>{0x08B64AD8});
    // The allocation diagnostic and the four widescreen camera sites; the aspect store is found
    // in the image.
    EXPECT_EQ(table.insertions.size(), 5u);
    ASSERT_EQ(table.anchored_insertions.size(), 1u);
    EXPECT_EQ(table.anchored_insertions[0].from, 0x08975DA4u);
    EXPECT_EQ(table.anchored_insertions[0].instruction, "swc1 f0, -16972(gp)");
}

TEST(GameTable, ReportsTheLineOfABadRow) {
    const std::pair<const char*, const char*> bad[] = {
        {"\nfrobnicate 1\n", "game table line 2: unknown row \"frobnicate\""},
        {"predicted-call\n", "game table line 1: predicted-call takes 1 fields"},
        {"entry 0x12G\n", "game table line 1: bad number \"0x12G\""},
        {"entry missing_symbol\n", "game table line 1: unknown symbol \"missing_symbol\""},
        {"trap-text 0x10 \"open\n", "game table line 1: unterminated quoted field"},
        {"insert 0x10 during \"x;\"\n", "game table line 1: insert wants before or after"},
        {"insert-at 0x10 \"nop\" \"x;\"\n", "game table line 1: insert-at takes 4 fields"},
        {"entry \"\"\n", "game table line 1: empty address"},
        {"windows 0x00000000 0x4000\n", "game table line 1: windows must lie inside guest RAM"},
        {"\nwindows 0x04000000 1\n", "game table line 2: windows must lie inside guest RAM"},
        {"windows 0x0BFFC000 2\n", "game table line 1: windows must lie inside guest RAM"},
        {"windows 0x08804000 0\n", "game table line 1: windows must lie inside guest RAM"},
    };
    // The executable's null symbol has the empty name.
    const SymbolResolver symbols = [](std::string_view name) -> std::optional<u32> {
        if (name.empty()) return 0u;
        return std::nullopt;
    };
    for (const auto& [text, message] : bad) {
        try {
            parse_game_table(text, symbols);
            ADD_FAILURE() << "accepted " << text;
        } catch (const marlix::Error& error) {
            EXPECT_EQ(std::string(error.what()), message);
        }
    }
}

TEST(FunctionList, ReadsTheAddressColumnOfAnExport) {
    const std::set<u32> addresses =
        parse_function_list("\"Name\",\"Location\",\"Function Signature\"\n"
                            "\"module_start\",\"08804000\",\"int module_start(int a, void * b)\"\n"
                            "\"FUN_08804100\",\"ram:08804100\",\"undefined FUN_08804100(void)\"\n"
                            "\"other\",\"0x0880411C\",\"void other(void)\"\n");
    EXPECT_EQ(addresses, (std::set<u32>{0x08804000, 0x08804100, 0x0880411C}));
    EXPECT_THROW(parse_function_list("\"Name\",\"Location\"\n\"f\",\"nowhere\"\n"), marlix::Error);
}

} // namespace
} // namespace marlixc
