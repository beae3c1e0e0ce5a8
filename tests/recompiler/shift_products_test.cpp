// Which steps of a loop's shift-and-add chains become products of their base by a constant, and
// which lines must stay as they are.
#include "tools/marlixc/passes/shift_products.h"

#include <gtest/gtest.h>
#include <string>

namespace marlixc {
namespace {

struct Case {
    const char* name;
    std::string text;
    std::string last; // the last line afterwards; empty: the text stays as it is
};

// The last line of a text whose lines all end with a line end, without it.
std::string last_line(const std::string& text) {
    const std::size_t start = text.rfind('\n', text.size() - 2) + 1;
    return text.substr(start, text.size() - start - 1);
}

// x * 41, spelled (x << 2 + x) << 3 + x.
constexpr const char* times_five = "    gpr2 = gpr5 << 2;\n    gpr2 = gpr2 + gpr5;\n";
constexpr const char* times_forty = "    gpr2 = gpr2 << 3;\n";
constexpr const char* plus_x = "    gpr3 = gpr2 + gpr5;\n";

TEST(ShiftProducts, AChainStepBecomesAProductOnlyWhileItsBaseHoldsItsValue) {
    const std::string chain = std::string(times_five) + times_forty;
    const Case cases[] = {
        {"a chain", chain + plus_x, "    gpr3 = gpr5 * 0x00000029u;"},
        {"a subtraction and a negation", chain + "    gpr3 = gpr2 - gpr5;\n    gpr3 = 0u - gpr3;\n",
         "    gpr3 = gpr5 * 0xFFFFFFD9u;"},
        {"a move of a step", chain + "    gpr3 = gpr2 | 0u;\n", "    gpr3 = gpr5 * 0x00000028u;"},
        {"the base written by the last step", chain + "    gpr5 = gpr2 - gpr5;\n",
         "    gpr5 = gpr5 * 0x00000027u;"},
        {"other lines between",
         std::string(times_five) + "    gpr7 = gpr8 ^ gpr9;\n" +
             "    gpr7 = guest_load32(&fast_view, gpr7, sync);\n" +
             "    guest_store8(&fast_view, gpr7, u8(gpr2), sync);\n" + times_forty + plus_x,
         "    gpr3 = gpr5 * 0x00000029u;"},
        {"a branch's bare block between",
         chain + "    { const bool taken = gpr2 != gpr6;\n    // 0x08804000: addu v1, v0, a1\n" +
             plus_x,
         "    gpr3 = gpr5 * 0x00000029u;"},
        {"the base written between", chain + "    gpr5 = gpr5 ^ gpr6;\n" + plus_x, ""},
        {"the base written by a step between",
         chain + "    gpr5 = gpr2 + gpr2;\n    gpr3 = gpr2 + gpr2;\n", ""},
        {"a step of another value", chain + "    gpr3 = gpr2 + gpr6;\n", ""},
        {"a constant added", chain + "    gpr3 = gpr2 + 0x00000001u;\n", ""},
        {"a label between", chain + "    L_08804000:\n" + plus_x, ""},
        {"a guarded block between", chain + "    if (taken) {\n" + plus_x, ""},
        {"a block closing between", chain + "    } }\n" + plus_x, ""},
        {"a runtime call between", chain + "    call_runtime(runtime, ctx);\n" + plus_x, ""},
        {"a line with two statements",
         chain + "    gpr4 = gpr4 + 0x00000001u; gpr5 = gpr6 | 0u;\n" + plus_x, ""},
        {"an or of two locals", chain + "    gpr3 = gpr2 | gpr5;\n", ""},
        {"a shift by a local", chain + "    gpr3 = gpr2 << (gpr5 & 31u);\n", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(last_line(fold_shift_products(c.text)),
                  c.last.empty() ? last_line(c.text) : c.last)
            << c.name;
}

// The whole text of a chain: each step past the first reads the base, the first stays a shift,
// and lines that are no steps are left alone.
TEST(ShiftProducts, EveryStepOfAChainReadsTheBase) {
    const std::string text = std::string("    // 0x08804000: sll v0, a1, 2\n") + times_five +
                             "    gpr7 = u32(gpr2 < gpr5);\n" + times_forty + plus_x;
    EXPECT_EQ(fold_shift_products(text), "    // 0x08804000: sll v0, a1, 2\n"
                                         "    gpr2 = gpr5 << 2;\n"
                                         "    gpr2 = gpr5 * 0x00000005u;\n"
                                         "    gpr7 = u32(gpr2 < gpr5);\n"
                                         "    gpr2 = gpr5 * 0x00000028u;\n"
                                         "    gpr3 = gpr5 * 0x00000029u;\n");
}

} // namespace
} // namespace marlixc
