// The text helpers and value parsers both configuration files share.
#include "runtime/config/config.h"

#include <cmath>
#include <gtest/gtest.h>

namespace marlix {
namespace {

// Checks the text helpers and value parsers directly, without a settings file around them. The
// parsers return whether the text was accepted and write their result through a reference, and the
// shared rule is that a refused text leaves that output untouched. The tables therefore seed the
// output with a recognisable value before each call and compare it afterwards on both success and
// failure.
TEST(ConfigText, TrimAndLowerTouchOnlyBlanksAndAsciiLetters) {
    EXPECT_EQ(trim(" \t\v\f\r\n value x \r\n"), "value x");
    EXPECT_EQ(trim(" \t "), "");
    // The last two bytes are a capital letter outside ASCII in UTF-8. They must come through
    // unchanged, because altering single bytes would damage the character.
    EXPECT_EQ(to_lower("MiXeD 480X272 \xC3\x84"), "mixed 480x272 \xC3\x84");
}

TEST(ConfigText, StripCommentCutsOutsideQuotesOnly) {
    struct Case {
        const char* in;
        const char* out;
    };
    // A comment sign needs no blank before it, and the blanks left in front of it are trimmed
    // away. A quote that is never closed protects the rest of the line, so its ';' stays.
    const Case cases[] = {
        {"1280 ; wide", "1280"},
        {"1280# wide", "1280"},
        {"\"a;b\" ; c", "\"a;b\""},
        {"'a#b' # c", "'a#b'"},
        {"\"it's;here\";x", "\"it's;here\""}, // the other quote inside a run is plain text
        {"'unclosed ; still quoted", "'unclosed ; still quoted"},
        {"  ; only comment", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(strip_comment(c.in), c.out) << c.in;
}

TEST(ConfigValues, BoolWordsAfterLowerCasing) {
    struct Case {
        const char* text;
        bool ok;
        bool value;
    };
    const Case cases[] = {
        {"YES", true, true},  {"On", true, true},  {"1", true, true},   {" true ", true, true},
        {"off", true, false}, {"No", true, false}, {"0", true, false},  {"FALSE", true, false},
        {"y", false, false},  {"", false, false},  {"2", false, false}, {"truee", false, false},
    };
    for (const Case& c : cases) {
        // Starts from the opposite of the expected value, so a parser that reports success without
        // writing is caught. Refused rows start from true and must still hold true.
        bool out = !c.value;
        const bool before = out;
        EXPECT_EQ(parse_bool(c.text, out), c.ok) << c.text;
        EXPECT_EQ(out, c.ok ? c.value : before) << c.text;
    }
}

TEST(ConfigValues, WholeNumbersAreDecimalWithin32Or64Bits) {
    struct Case {
        const char* text;
        bool ok;
        u32 value;
    };
    // Bounds 0..400 except where the text overflows 32 bits.
    const Case cases[] = {
        {"0", true, 0},           {"+400", true, 400},      {" 17 ", true, 17},  {"401", false, 0},
        {"-1", false, 0},         {"-0", true, 0},          {"12abc", false, 0}, {"1.5", false, 0},
        {"0x10", false, 0},       {"+", false, 0},          {"", false, 0},      {"1 2", false, 0},
        {"4294967296", false, 0}, {"4294967297", false, 0},
    };
    for (const Case& c : cases) {
        // 999 lies outside the bounds of 0 to 400, so it cannot be mistaken for a parsed value.
        u32 out = 999;
        EXPECT_EQ(parse_u32(c.text, 0, 400, out), c.ok) << c.text;
        EXPECT_EQ(out, c.ok ? c.value : 999u) << c.text;
    }
    u32 big = 0;
    EXPECT_TRUE(parse_u32("4294967295", 0, 0xFFFFFFFFu, big));
    EXPECT_EQ(big, 0xFFFFFFFFu);
    // The explicit length of 2 keeps the NUL in the string. Built from the bare literal, the
    // string would end at the NUL and read as a valid "5".
    EXPECT_FALSE(parse_u32(std::string("5\0", 2), 0, 400, big)) << "embedded NUL is trailing text";
    // -1 becomes 4294967295 and passes only because the upper bound is that large. With the
    // table's bound of 400 the same text is refused.
    EXPECT_TRUE(parse_u32("-1", 0, 0xFFFFFFFFu, big)) << "a minus wraps within 32 bits";
    EXPECT_EQ(big, 0xFFFFFFFFu);
    // The digits alone already exceed 32 bits, so the text is refused and not wrapped round to 0.
    EXPECT_FALSE(parse_u32("-4294967296", 0, 0xFFFFFFFFu, big));

    u64 wide = 0;
    EXPECT_TRUE(parse_u64("18446744073709551615", 0, ~u64{0}, wide));
    EXPECT_EQ(wide, ~u64{0});
    EXPECT_FALSE(parse_u64("18446744073709551616", 0, ~u64{0}, wide));
    EXPECT_TRUE(parse_u64("-2", 0, ~u64{0}, wide));
    EXPECT_EQ(wide, ~u64{0} - 1);
    // This is the first value that needs more than 32 bits, so it would come back as 0 if the
    // result were narrowed on the way.
    EXPECT_TRUE(parse_u64("4294967296", 0, ~u64{0}, wide));
    EXPECT_EQ(wide, 4294967296u);
}

TEST(ConfigValues, FloatsMustBeFiniteWholeTextsInRange) {
    struct Case {
        const char* text;
        bool ok;
        float value;
    };
    // 1e-60 and 1e60 are too small and too large for a float and are refused, although 1e-60 lies
    // between the bounds as a number. "1.0f" and "0,5" fail because text remains after the number.
    const Case cases[] = {
        {"2", true, 2.0f},  {"0.5", true, 0.5f}, {"+1e0", true, 1.0f}, {" 0 ", true, 0.0f},
        {"2.5", false, 0},  {"nan", false, 0},   {"inf", false, 0},    {"-0.1", false, 0},
        {"1.0f", false, 0}, {"", false, 0},      {"1e-60", false, 0},  {"1e60", false, 0},
        {"0,5", false, 0},
    };
    for (const Case& c : cases) {
        float out = 9.0f;
        EXPECT_EQ(parse_float(c.text, 0.0f, 2.0f, out), c.ok) << c.text;
        EXPECT_EQ(out, c.ok ? c.value : 9.0f) << c.text;
    }
}

TEST(ConfigValues, AspectRatioWritesBothOrNeither) {
    struct Case {
        const char* text;
        bool ok;
        u32 x;
        u32 y;
    };
    const Case cases[] = {
        {"21:9", true, 21, 9},     {" 21 : 9 ", true, 21, 9}, {"AUTO", true, 0, 0},
        {"1000:1", true, 1000, 1}, {"21:0", false, 5, 4},     {"21", false, 5, 4},
        {"1001:9", false, 5, 4},   {":9", false, 5, 4},       {"", false, 5, 4},
        {"21:9:1", false, 5, 4},
    };
    for (const Case& c : cases) {
        // 5 and 4 appear in no accepted row. For "21:0" the first number is valid by itself, yet x
        // must still be 5 afterwards.
        u32 x = 5;
        u32 y = 4;
        EXPECT_EQ(parse_aspect_ratio(c.text, x, y), c.ok) << c.text;
        EXPECT_EQ(x, c.x) << c.text;
        EXPECT_EQ(y, c.y) << c.text;
    }
}

} // namespace
} // namespace marlix
