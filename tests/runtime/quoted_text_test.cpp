// How messages quote text from outside: whole when short, else a bounded prefix and the length.
#include "runtime/format.h"

#include <gtest/gtest.h>
#include <string>

namespace marlix {
namespace {

// The limit is 256 bytes, as one byte over gives 257. The reported length is that of the full
// text, in bytes and not characters.
TEST(QuotedText, ShortTextsWholeLongOnesCutAtACharacterWithTheirLength) {
    const std::string limit(quoted_text_limit, 'a');
    const std::string e_acute = "\xC3\xA9";
    const std::string euro = "\xE2\x82\xAC";
    const struct {
        const char* name;
        std::string text;
        std::string quoted;
    } cases[] = {
        {"empty", "", ""},
        {"short", "Display", "Display"},
        {"at the limit", limit, limit},
        {"one byte over", limit + "b", limit + "... (257 bytes)"},
        {"fifteen mebibytes", std::string(15 << 20, 'k'),
         std::string(quoted_text_limit, 'k') + "... (15728640 bytes)"},
        {"two-byte character across the limit", std::string(quoted_text_limit - 1, 'a') + e_acute,
         std::string(quoted_text_limit - 1, 'a') + "... (257 bytes)"},
        {"three-byte character across the limit",
         std::string(quoted_text_limit - 2, 'a') + euro + "z",
         std::string(quoted_text_limit - 2, 'a') + "... (258 bytes)"},
        {"character ending at the limit", std::string(quoted_text_limit - 2, 'a') + e_acute + "z",
         std::string(quoted_text_limit - 2, 'a') + e_acute + "... (257 bytes)"},
    };
    // A cut never splits a UTF-8 character. With 255 letters before a two-byte character, the
    // prefix stops at 255. With 254 letters, that character ends exactly at 256 and is kept, and
    // just the "z" goes. The three-byte character after 254 letters would end at 257, so it is
    // dropped whole.
    for (const auto& c : cases) EXPECT_EQ(quoted_text(c.text), c.quoted) << c.name;
}

} // namespace
} // namespace marlix
