// The FPU and vector-unit translators on single words: which encodings stand as traps and with
// which text, and the forms of a few translations that the guest programs cannot tell apart.
#include "runtime/format.h"
#include "tools/marlixc/translate/emitter.h"
#include "tools/marlixc/translate/translator.h"

#include <gtest/gtest.h>

namespace marlixc {
namespace {

constexpr u32 at = 0x08804000;

struct Translation {
    GroupResult result;
    std::string text;
};

Translation translate(u32 word) {
    static const GameTable game;
    Emitter out(game);
    const GroupResult result = translate_instruction(decode_instruction(at, word), out, game);
    return {result, out.text()};
}

struct TrapCase {
    u32 word;
    const char* text;
};

TEST(CoprocessorTranslation, UntranslatedEncodingsTrapWithTheirGroupText) {
    const TrapCase cases[] = {
        {0x44414552, "unsupported CFC1 control register"}, // CFC1 of register 8, stray low bits
        {0x44420000, "unsupported CFC1 control register"}, // CFC1 of register 0
        {0x46200000, "cop1? not lowered yet"},             // ADD.D
        {0x44220000, "cop1? not lowered yet"},             // rs field 1
        {0x45200000, "cop1? not lowered yet"},             // rs field 9
        {0x46800021, "cop1? not lowered yet"},             // CVT.D.W
        {0x44C20000, "cop1? not lowered yet"},             // CTC1 to register 0
        {0x61000000, "vfpu0 not lowered yet"},             // VSBN.S
        {0x6E000000, "vfpu3 not lowered yet"},             // no such set-compare
        {0xD0210000, "vfpu4 not lowered yet"},             // VRNDI.S
        {0xD4000000, "vfpu not lowered yet"},              // LVL.Q
        {0xF4000002, "vfpu not lowered yet"},              // SVR.Q
        {0x48000000, "cop2/vfpu not lowered yet"},         // no such transfer
        {0x486000FF, "cop2/vfpu not lowered yet"},         // MFVC of no control register
    };
    for (const TrapCase& c : cases) {
        const Translation t = translate(c.word);
        EXPECT_EQ(t.result.outcome, GroupOutcome::trapped) << marlix::hex32(c.word);
        EXPECT_NE(t.text.find(std::string("\"") + c.text + "\""), std::string::npos)
            << marlix::hex32(c.word) << ": " << t.text;
    }
}

TEST(CoprocessorTranslation, BranchesOnConditionBitsLeaveTheirConditionToControlFlow) {
    const Translation bc1tl = translate(0x45030004);
    EXPECT_EQ(bc1tl.result.outcome, GroupOutcome::branch);
    EXPECT_TRUE(bc1tl.result.likely);
    EXPECT_EQ(bc1tl.result.condition, "fpu_condition(ctx)");
    const Translation bvf = translate(0x49000004 | (5u << 18));
    EXPECT_EQ(bvf.result.outcome, GroupOutcome::branch);
    EXPECT_FALSE(bvf.result.likely);
    EXPECT_EQ(bvf.result.condition, "!(((ctx.vfpu_ctrl[3] >> 5u) & 1u) != 0u)");
    EXPECT_TRUE(bvf.text.empty());
}

TEST(CoprocessorTranslation, NeutralPrefixesTakeNoCall) {
    // VADD.Q: every call sits behind a test of a prefix word against its neutral value.
    const std::string text = translate(0x60008080 | (1u << 16) | 2u << 8 | 3u).text;
    EXPECT_NE(text.find("if (ctx.vfpu_ctrl[0] != 0xE4u) {"), std::string::npos) << text;
    EXPECT_NE(text.find("float d[4] = {s[0] + t[0], s[1] + t[1], s[2] + t[2], s[3] + t[3]};"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("vfpu_write_vector"), std::string::npos);
    EXPECT_NE(text.find("vfpu_reset_prefixes(ctx);"), std::string::npos);
}

TEST(CoprocessorTranslation, PrefixWordsStoreTheirImmediate) {
    EXPECT_NE(translate(0xDC0C001B).text.find("ctx.vfpu_ctrl[0] = 0x000C001Bu;"),
              std::string::npos);
    EXPECT_NE(translate(0xDD0030E0).text.find("ctx.vfpu_ctrl[1] = 0x000030E0u;"),
              std::string::npos);
    EXPECT_NE(translate(0xDE000000).text.find("ctx.vfpu_ctrl[2] = 0x00000000u;"),
              std::string::npos);
}

} // namespace
} // namespace marlixc
