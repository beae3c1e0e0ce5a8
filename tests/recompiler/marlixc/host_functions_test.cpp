// Which host functions a window is written as: one per guest function a direct call enters in a
// large window whose functions are small, those sharing code joined, and one body otherwise.
#include "tests/recompiler/marlixc/operation_fixture.h"
#include "tools/marlixc/flow/host_functions.h"

#include <gtest/gtest.h>

namespace marlixc {
namespace {

using test::base;
using test::jal;

constexpr u32 nop = 0;
constexpr u32 addiu_v1 = 0x24630001; // addiu v1, v1, 1

u32 j(u32 target) {
    return 0x08000000 | (target & 0x0FFFFFFF) >> 2;
}

// Appends `count` straight instructions.
void straight(std::vector<u32>& words, std::size_t count) {
    words.insert(words.end(), count, addiu_v1);
}

u32 here(const std::vector<u32>& words) {
    return base + 4 * static_cast<u32>(words.size());
}

struct Case {
    const char* name;
    std::vector<u32> words;
    std::vector<std::vector<u32>> functions; // the entries each host function holds, ascending
};

// At base, a caller of three functions of `size` instructions each; `shared`: the second ends by
// jumping into the first one's return.
Case callers(const char* name, std::size_t size, bool shared) {
    std::vector<u32> words{0, nop, 0, nop, 0, nop, test::jr_ra, nop};
    std::vector<u32> entries[3];
    for (std::size_t i = 0; i < 3; ++i) {
        entries[i].push_back(here(words));
        words[2 * i] = jal(here(words));
        straight(words, size);
        if (shared && i == 1) {
            words.insert(words.end(), {j(entries[0][1]), nop});
            continue;
        }
        if (!shared || i == 0) entries[i].push_back(here(words));
        words.insert(words.end(), {test::jr_ra, nop});
    }
    const std::vector<u32> caller{base, base + 8, base + 16, base + 24};
    if (!shared) return {name, words, {caller, {entries[0][0]}, {entries[1][0]}, {entries[2][0]}}};
    return {name, words, {caller, {entries[0][0], entries[0][1], entries[1][0]}, {entries[2][0]}}};
}

TEST(HostFunctions, AWindowIsSplitWhereItsFunctionsAreSmall) {
    std::vector<u32> large{jal(base + 16), nop, test::jr_ra, nop};
    straight(large, 1100);
    large.insert(large.end(), {test::jr_ra, nop});
    const Case cases[] = {
        callers("three called functions", 400, false),
        callers("a shared tail", 400, true),
        callers("a small window", 100, false),
        {"one large function", large, {{base, base + 8, base + 16}}},
    };
    for (const Case& c : cases) {
        std::vector<u32> words = c.words;
        words.pop_back(); // program_of ends the words with `jr ra`
        const Program program = test::program_of(words);
        const Plan plan = analyse(program);
        const UnitPlan& unit = plan.units.at(0);
        const UnitFunctions functions = unit_functions(plan, unit, function_graph(program, unit));
        std::vector<std::vector<u32>> entries(functions.heads.size());
        for (std::size_t i = 0; i < functions.heads.size(); ++i)
            for (const u32 head : functions.heads[i])
                if (unit.ordinal_of.contains(head)) entries[i].push_back(head);
        if (std::string(c.name) == "a small window") {
            EXPECT_EQ(functions.heads.size(), 1u) << c.name;
            continue;
        }
        EXPECT_EQ(entries, c.functions) << c.name;
    }
}

} // namespace
} // namespace marlixc
