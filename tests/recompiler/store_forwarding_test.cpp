// Which loads of a loop in the locals form take the value an earlier store put at their address,
// and which repeated products are dropped; everything else must stay as it was.
#include "tools/marlixc/passes/store_forwarding.h"

#include <gtest/gtest.h>
#include <string>

namespace marlixc {
namespace {

// Writes the word at gpr29 + 4, bytes 4 to 7 from the base; the cases below place their other
// accesses relative to that range.
constexpr const char* spill =
    "    guest_store32(&fast_view, (gpr29 + 0x00000004u), gpr13, sync);\n";
// Reads the same word into gpr8, a register spill does not use, so a forwarded reload becomes a
// plain move from gpr13.
constexpr const char* reload =
    "    gpr8 = guest_load32(&fast_view, (gpr29 + 0x00000004u), sync);\n";

struct Case {
    const char* name;
    std::string text;
    std::string forwarded; // the last line, a load, afterwards; empty: the text stays as it is
};

// Forwarding needs the same address text and width, an unchanged base and value register, and a
// store that has run on every path to the load. A narrow value keeps both the store's truncation
// and the load's extension: with gpr6 = 0x1FF, the sign-extended byte is 0xFFFFFFFF, not 0x1FF.
TEST(StoreForwarding, ALoadTakesTheStoredValueOnlyWhenNothingBetweenMayChangeIt) {
    // Stores through one base can be compared by offset: a word at gpr29 + 0 covers bytes 0 to 3
    // and misses the spill, while a byte at offset 7 hits its last byte. Another base such as gpr4
    // may hold the same address, so that store ends forwarding. A label may be reached by a jump
    // that bypassed the store, and a guarded store may not have run, but a load nested deeper than
    // the store still has it behind it.
    const Case cases[] = {
        {"word", std::string(spill) + "    gpr24 = u32(gpr12 < gpr8);\n" + reload,
         "    gpr8 = gpr13;"},
        {"byte, zero extended",
         "    guest_store8(&fast_view, gpr4, u8(gpr6), sync);\n"
         "    gpr7 = u32(guest_load8(&fast_view, gpr4, sync));\n",
         "    gpr7 = u32(u8(gpr6));"},
        {"byte, sign extended",
         "    guest_store8(&fast_view, (gpr4 + 0xFFFFFFFFu), u8(gpr6), sync);\n"
         "    gpr7 = u32(i32(i8(guest_load8(&fast_view, (gpr4 + 0xFFFFFFFFu), sync))));\n",
         "    gpr7 = u32(i32(i8(u8(gpr6))));"},
        {"halfword, sign extended",
         "    guest_store16(&fast_view, gpr4, u16(gpr6), sync);\n"
         "    gpr7 = u32(i32(i16(guest_load16(&fast_view, gpr4, sync))));\n",
         "    gpr7 = u32(i32(i16(u16(gpr6))));"},
        {"halfword, zero extended, a constant",
         "    guest_store16(&fast_view, gpr4, u16(0u), sync);\n"
         "    gpr7 = u32(guest_load16(&fast_view, gpr4, sync));\n",
         "    gpr7 = u32(u16(0u));"},
        {"a store through the same base to other bytes",
         std::string(spill) + "    guest_store32(&fast_view, gpr29, gpr12, sync);\n" + reload,
         "    gpr8 = gpr13;"},
        {"a load between, and a branch out of a bare block",
         std::string(spill) + "    gpr5 = guest_load32(&fast_view, gpr6, sync);\n" +
             "    { const bool taken = gpr5 != 0u;\n    if (taken) {\n"
             "    { ctx.gpr[5] = gpr5; goto L_08804100; }\n    } }\n" +
             reload,
         "    gpr8 = gpr13;"},
        {"a load into a deeper block", std::string(spill) + "    if (gpr5 != 0u) {\n" + reload,
         "    gpr8 = gpr13;"},
        {"the base written between",
         std::string(spill) + "    gpr29 = gpr29 + 0x00000008u;\n" + reload, ""},
        {"the value written between", std::string(spill) + "    gpr13 += 1u;\n" + reload, ""},
        {"a store through another base between",
         std::string(spill) + "    guest_store32(&fast_view, gpr4, gpr6, sync);\n" + reload, ""},
        {"an overlapping store between",
         std::string(spill) +
             "    guest_store8(&fast_view, (gpr29 + 0x00000007u), u8(gpr6), sync);\n" + reload,
         ""},
        {"a store of a value the pass cannot follow between",
         std::string(spill) +
             "    guest_store32(&fast_view, (gpr29 + 0x00000004u), float_bits(ctx.fpr[2]), "
             "sync);\n" +
             reload,
         ""},
        {"a label between", std::string(spill) + "    L_08804020:\n" + reload, ""},
        {"a store in a guarded block",
         "    if (gpr5 != 0u) {\n" + std::string(spill) + "    }\n" + reload, ""},
        {"a call of the runtime between",
         std::string(spill) + "    store_word_left(runtime, gpr4, gpr6);\n" + reload, ""},
        {"another width",
         std::string(spill) +
             "    gpr8 = u32(guest_load16(&fast_view, (gpr29 + 0x00000004u), sync));\n",
         ""},
        {"another offset",
         std::string(spill) + "    gpr8 = guest_load32(&fast_view, (gpr29 + 0x00000002u), sync);\n",
         ""},
        {"a load before the store", std::string(reload) + spill, ""},
    };
    // An empty expectation demands the text back unchanged, byte for byte. Otherwise three checks
    // together show that the load was replaced and the store kept.
    for (const Case& c : cases) {
        const std::string out = forward_stores(c.text);
        if (c.forwarded.empty()) {
            EXPECT_EQ(out, c.text) << c.name;
            continue;
        }
        EXPECT_NE(out.find(c.forwarded + "\n"), std::string::npos) << c.name << "\n" << out;
        // The load, the last line, is gone.
        const std::string load = c.text.substr(c.text.rfind('\n', c.text.size() - 2) + 1);
        EXPECT_EQ(out.find(load), std::string::npos) << c.name << "\n" << out;
        // The store stays.
        EXPECT_EQ(out.substr(0, c.text.find('\n')), c.text.substr(0, c.text.find('\n'))) << c.name;
    }
}

// A second guest_mult is redundant while both operands and both result registers are untouched
// since the first.
TEST(StoreForwarding, ARepeatedProductIsDroppedWhileHiAndLoHoldIt) {
    const std::string mult = "    guest_mult(gpr_hi, gpr_lo, gpr18, gpr24);\n";
    // Reading hi and lo, writing registers that are not operands, and storing to memory all leave
    // the product valid.
    const std::string reads = "    gpr12 = gpr_lo;\n    gpr13 = gpr_hi;\n" + std::string(spill);
    const std::string dropped = forward_stores(mult + reads + mult);
    // The repeated line gives way to a comment, and the first product and the lines between stay
    // exactly as written.
    EXPECT_EQ(dropped, mult + reads + "    // hi and lo hold this result already\n");
    // In order: an operand is rewritten, lo is overwritten, an accumulate changes hi and lo, a
    // label lets another path in, the operands differ, and the first product is unsigned.
    // Signedness matters for hi: 0xFFFFFFFF times 2 gives hi 0xFFFFFFFF when signed but 1 when
    // unsigned, though lo is 0xFFFFFFFE both times.
    const std::string kept[] = {
        mult + "    gpr24 = u32(gpr12 < gpr8);\n" + mult,
        mult + "    gpr_lo = gpr12;\n" + mult,
        mult + "    guest_madd(gpr_hi, gpr_lo, gpr18, gpr18);\n" + mult,
        mult + "    L_08804020:\n" + mult,
        "    guest_mult(gpr_hi, gpr_lo, gpr18, gpr18);\n" + mult,
        "    guest_multu(gpr_hi, gpr_lo, gpr18, gpr24);\n" + mult,
    };
    for (const std::string& text : kept) EXPECT_EQ(forward_stores(text), text) << text;
}

} // namespace
} // namespace marlixc
