/*
 * Follows the button prompts from a single string to the game's memory. One text is rewritten to a
 * keyboard or pad form, a table is rebuilt from such texts, a file is written from the tables, and
 * the forms are then exchanged in guest memory when the input changes. The rebuild records each
 * changed MAIN text in the global swap list, which the exchange reads later, so the list must
 * belong to the table that is loaded. The fixtures build on each other in the same order and clear
 * this shared state around each test.
 */
#include "profile/prompt_rewrite.h"
#include "profile/prompt_swap.h"
#include "runtime/memory.h"
#include "tests/profile/text_table_builder.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_directory.h"

#include <gtest/gtest.h>

namespace ombrel {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using marlix::u16;
using marlix::test::build_text_table;
using marlix::test::TableBlock;

struct TextCase {
    const char* key;
    std::u16string text;
    std::u16string keyboard;
    std::u16string pad;
};

TEST(PromptText, TokensEverywhereAndPhrasesInTheControlTexts) {
    const std::u16string press = u"Press ~X~ and the L button";
    // The key decides how much is replaced. Under each key here a ~X~ token changes, but the
    // phrase "L button" changes under C1_X and EMHELP12 and not under ZZ01, C4A, C0 or DBGHELPX.
    // Longer phrases go before shorter ones: "analog stick down" becomes S, not WASD followed by
    // "down". Case counts too, so CROSS is replaced and cross stays.
    const TextCase cases[] = {
        {"C1_X", press, u"Press Space and the Middle mouse", u"Press A and the LB"},
        {"ZZ01", press, u"Press Space and the L button", u"Press A and the L button"},
        {"C4A", press, u"Press Space and the L button", u"Press A and the L button"},
        {"C0", press, u"Press Space and the L button", u"Press A and the L button"},
        {"C3", u"~S~ or ~T~ or ~O~", u"Left Shift or F or Left mouse", u"X or Y or B"},
        {"EMHELP12", press, u"Press Space and the Middle mouse", u"Press A and the LB"},
        {"DBGHELPX", press, u"Press Space and the L button", u"Press A and the L button"},
        {"DBGSEL", u"SELECT button", u"Tab", u"Back"},
        {"C2_LOOK", u"Hold L button + analog stick down", u"Hold Middle mouse + S",
         u"Hold LB + Left stick down"},
        {"C0X", u"analog stick up and analog stick down, analog stick", u"W and S, WASD",
         u"Left stick up and down, Left stick"},
        {"C0X", u"CROSSCROSS, cross", u"SpaceSpace, cross", u"AA, cross"},
    };
    for (const TextCase& c : cases) {
        // The rewrite works in place, so each form starts from its own copy of the original; the
        // pad form cannot be made from the keyboard text.
        std::u16string keyboard = c.text;
        std::u16string pad = c.text;
        EXPECT_TRUE(rewrite_prompt_text(c.key, keyboard, keyboard_form)) << c.key;
        EXPECT_TRUE(rewrite_prompt_text(c.key, pad, pad_form)) << c.key;
        EXPECT_EQ(keyboard, c.keyboard) << c.key;
        EXPECT_EQ(pad, c.pad) << c.key;
    }
    std::u16string plain = u"L button, no symbol";
    EXPECT_FALSE(rewrite_prompt_text("ZZ01", plain, keyboard_form));
    EXPECT_EQ(plain, u"L button, no symbol");
}

const std::u16string press_text = u"Press ~X~ and the L button";

// C1_X and C2A share one text; ZZ01 does not change; C3B's keyboard form is the longer one,
// C1C's the shorter; a text no key points to lies between.
TableBlock main_block() {
    std::u16string text = press_text + u'\0';
    // Key offsets count bytes while the string counts 16-bit units. The first text has 26 units
    // and a NUL, so the next one starts at 27 * 2 = 54.
    const u32 down = static_cast<u32>(text.size() * 2);
    text += u"the down button";
    text += u'\0';
    text += u"unreferenced";
    text += u'\0';
    const u32 hello = static_cast<u32>(text.size() * 2);
    text += u"Hello";
    text += u'\0';
    const u32 stick = static_cast<u32>(text.size() * 2);
    text += u"analog stick";
    return {"MAIN",
            {{0, "C1_X"}, {0, "C2A"}, {down, "C3B"}, {hello, "ZZ01"}, {stick, "C1C"}},
            text,
            false};
}

// Reads from the key's byte offset, halved to units, up to the first NUL; the padding behind a
// shorter form is therefore not seen.
std::u16string slot_text(const TextTable& t, const TextKey& k) {
    return std::u16string(t.text.c_str() + k.offset / 2);
}

class PromptTable : public ::testing::Test {
  protected:
    void SetUp() override { prompt_swap_list().clear(); }
    void TearDown() override { prompt_swap_list().clear(); }
};

TEST_F(PromptTable, EveryKeyGetsItsOwnSlotAndChangedMainKeysASwapItem) {
    TextTable main;
    main.name = "MAIN";
    for (const auto& [offset, key] : main_block().keys) main.keys.push_back({offset, key});
    main.text = main_block().text;
    main.parsed = true;
    std::vector<u8> block{1, 2, 3}; // the block is appended after what the vector holds
    ASSERT_TRUE(rewrite_text_table(main, block));

    std::vector<TextTable> reread;
    // Wraps the block in the smallest file the parser takes: 8 bytes of header, then one 12-byte
    // entry with the name and the offset 20, where the block begins. The three bytes that were in
    // the vector beforehand are skipped.
    const std::vector<u8> as_file = [&] {
        std::vector<u8> f{'T', 'A', 'B', 'L', 12, 0, 0, 0, 'M', 'A', 'I', 'N', 0, 0, 0, 0, 20};
        f.resize(20);
        f.insert(f.end(), block.begin() + 3, block.end());
        return f;
    }();
    ASSERT_TRUE(parse_text_table(as_file, reread));
    const TextTable& t = reread[0];
    ASSERT_TRUE(t.parsed);
    ASSERT_EQ(t.keys.size(), 5u);
    EXPECT_NE(t.keys[0].offset, t.keys[1].offset) << "shared texts get a slot each";
    EXPECT_EQ(slot_text(t, t.keys[0]), u"Press Space and the Middle mouse");
    EXPECT_EQ(slot_text(t, t.keys[1]), u"Press Space and the Middle mouse");
    EXPECT_EQ(slot_text(t, t.keys[2]), u"the Down arrow");
    EXPECT_EQ(slot_text(t, t.keys[3]), u"Hello");
    EXPECT_EQ(slot_text(t, t.keys[4]), u"WASD");
    EXPECT_EQ(t.keys[3].offset - t.keys[2].offset, 2u * 15) << "slot of 14 and 10 units";
    EXPECT_EQ(t.keys[4].offset - t.keys[3].offset, 2u * 6) << "an unchanged text, one NUL";
    EXPECT_EQ(t.text.find(u"unreferenced"), std::u16string::npos);
    EXPECT_EQ(t.text.size() % 2, 0u);

    const std::vector<PromptSwapItem>& items = prompt_swap_list();
    ASSERT_EQ(items.size(), 4u) << "ZZ01 did not change";
    // Item offsets count from the start of the block, not of the text: 16 bytes and 12 for each of
    // the five keys come first, 76 in all. The third key's text offset is (33 + 33) * 2 = 132, so
    // its item says 208.
    const u32 data_start = 16 + 12 * 5;
    const u32 expected_offsets[] = {0, 1, 2, 4};
    // A slot has room for the longer form and a NUL, so either can be written without moving the
    // texts behind it. The first has 32 keyboard and 18 pad units, giving 33; the last has 4 and
    // 10, giving 11.
    const u32 expected_slots[] = {33, 33, 15, 11};
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].offset, data_start + t.keys[expected_offsets[i]].offset);
        EXPECT_EQ(items[i].slot_length, expected_slots[i]);
    }
    EXPECT_EQ(items[2].keyboard_text, u"the Down arrow");
    EXPECT_EQ(items[2].pad_text, u"D-pad down");
    EXPECT_EQ(items[3].pad_text, u"Left stick");
}

TEST_F(PromptTable, TablesThatCannotOrNeedNotChangeAreLeftAlone) {
    TextTable other{"OTHER", 0, 0, {{0, "C1_X"}}, press_text, true, true};
    std::vector<u8> block;
    EXPECT_TRUE(rewrite_text_table(other, block));
    EXPECT_EQ(std::string(block.begin(), block.begin() + 5), "OTHER");
    EXPECT_TRUE(prompt_swap_list().empty()) << "only the MAIN table is swapped";

    // The second key points to byte 200 of a text of 26 units, or 52 bytes. One such key makes the
    // rebuild refuse the whole table, although the first could be rewritten.
    TextTable beyond{"MAIN", 0, 0, {{0, "C1_X"}, {200, "C1"}}, press_text, false, true};
    TextTable unchanged{"MAIN", 0, 0, {{0, "C1_X"}}, u"Hello", false, true};
    // 900 keys on one text of 40000 units would rebuild to 72 MB, more than the game's memory.
    TextTable multiplied{"MAIN", 0, 0, {}, u"~X~" + std::u16string(40000, u'a'), false, true};
    // The text holds a token that changes under this key, so it is the size that makes the rebuild
    // refuse, not a lack of prompts.
    multiplied.keys.assign(900, TextKey{0, "ZZ01"});
    for (const TextTable* t : {&beyond, &unchanged, &multiplied}) {
        std::vector<u8> out;
        EXPECT_FALSE(rewrite_text_table(*t, out));
        EXPECT_TRUE(out.empty());
        EXPECT_TRUE(prompt_swap_list().empty());
    }
}

// Rewrites files with the temporary folder pointed at a folder of the test's own.
class PromptFile : public PromptTable {
  protected:
    marlix::test::TempDirectory game;
    marlix::test::TempDirectory temp;
    // The rewriter finds its output folder through TMPDIR. The variable is set from temp's path,
    // so the order of these members matters.
    marlix::test::ScopedEnv env{"TMPDIR", temp.path().c_str()};
    fs::path folder = temp.path() / "OmbrelNative_prompts";

    fs::path write_game_file(const std::vector<u8>& bytes) {
        return game.write("ENGLISH.QLX", std::string(bytes.begin(), bytes.end()));
    }
};

TEST_F(PromptFile, WritesTheRewrittenFileToTheTemporaryFolder) {
    const std::vector<u8> source =
        build_text_table({{"INTRO", {{0, "ZZ01"}}, u"Welcome\0"s}, main_block()}, 4);
    prompt_swap_list().push_back({}); // a previous run's items go
    const std::optional<fs::path> written = rewrite_prompt_table(write_game_file(source));
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, folder / "ENGLISH.QLX");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1)
        << "no temporary file left behind";

    const std::string text = marlix::test::read_file(*written);
    const std::vector<u8> bytes(text.begin(), text.end());
    std::vector<TextTable> tables;
    ASSERT_TRUE(parse_text_table(bytes, tables));
    ASSERT_EQ(tables.size(), 2u);
    std::vector<TextTable> original;
    parse_text_table(source, original);
    EXPECT_EQ(tables[0].text, original[0].text) << "INTRO copied unchanged";
    // The comparison starts behind the 8-byte header and two 12-byte entries and ends where MAIN
    // begins. INTRO keeps its length, so MAIN stays at the same offset although its own content
    // grows.
    EXPECT_TRUE(std::equal(source.begin() + 8 + 24, source.begin() + original[1].offset,
                           bytes.begin() + 8 + 24))
        << "gap bytes and the unchanged block kept in place";
    ASSERT_TRUE(tables[1].parsed);
    // Each swap item names where its keyboard form lies in the file's MAIN block.
    ASSERT_EQ(prompt_swap_list().size(), 4u);
    for (const PromptSwapItem& item : prompt_swap_list()) {
        const std::size_t at = tables[1].offset + item.offset;
        // The whole slot has to lie within the file, not just the keyboard text, because a later
        // swap writes up to the slot's end.
        ASSERT_LE(at + 2 * item.slot_length, bytes.size());
        std::u16string found;
        for (u32 i = 0; i < item.keyboard_text.size(); ++i)
            found += static_cast<char16_t>(bytes[at + 2 * i] | bytes[at + 2 * i + 1] << 8);
        EXPECT_EQ(found, item.keyboard_text);
    }
}

TEST_F(PromptFile, NoRewriteMeansNoFile) {
    // The empty item stands for an earlier table's list. It has to go even when nothing is
    // rewritten, or the swap would look for texts that are not loaded.
    prompt_swap_list().push_back({});
    const fs::path unchanged =
        write_game_file(build_text_table({{"MAIN", {{0, "C1"}}, u"Hello\0"s, false}}));
    EXPECT_FALSE(rewrite_prompt_table(unchanged));
    EXPECT_TRUE(prompt_swap_list().empty());
    EXPECT_FALSE(fs::exists(folder / "ENGLISH.QLX"));

    EXPECT_FALSE(rewrite_prompt_table(game.path() / "missing.qlx"));
    EXPECT_FALSE(rewrite_prompt_table(game.write("bad.qlx", "TABX and more bytes here")));
    EXPECT_FALSE(fs::exists(folder / "ENGLISH.QLX"));
}

TEST_F(PromptFile, AnUnwritableFolderServesTheGamesFile) {
    temp.write("OmbrelNative_prompts", "a file where the folder should be");
    // This block gives four swap items when its file can be written, so the empty list below shows
    // that they are dropped again after the failure.
    const fs::path source = write_game_file(build_text_table({main_block()}));
    EXPECT_FALSE(rewrite_prompt_table(source));
    EXPECT_TRUE(prompt_swap_list().empty()) << "no search for texts the game never gets";
}

// The rewritten MAIN block as the game holds it in memory, followed by the input changes.
class PromptInMemory : public PromptFile {
  protected:
    static constexpr u32 base = 0x09200000;
    std::unique_ptr<marlix::Runtime> rt = std::make_unique<marlix::Runtime>();

    void SetUp() override {
        PromptFile::SetUp();
        prompt_swap_state() = {};
        const std::optional<fs::path> written =
            rewrite_prompt_table(write_game_file(build_text_table({main_block()})));
        ASSERT_TRUE(written);
        const std::string file = marlix::test::read_file(*written);
        // The file has one table, so its block starts behind 8 bytes of header and one 12-byte
        // entry. Copying from there puts the block's first byte at base, and an item's offset can
        // be added to base directly.
        const std::size_t main_offset = 8 + 12;
        marlix::copy_in(*rt, base, file.data() + main_offset, file.size() - main_offset);
    }
    void TearDown() override {
        prompt_swap_state() = {};
        PromptFile::TearDown();
    }
    bool holds(const PromptSwapItem& item, bool pad) {
        return guest_wstring_equals(*rt, base + item.offset,
                                    pad ? item.pad_text : item.keyboard_text);
    }
    u16 unit(const PromptSwapItem& item, u32 j) {
        return marlix::load16(*rt, base + item.offset + 2 * j);
    }
};

TEST_F(PromptInMemory, SwitchingInputRewritesEverySlotOncePerSwitch) {
    const std::vector<PromptSwapItem>& items = prompt_swap_list();
    ASSERT_EQ(items.size(), 4u);
    // The state was cleared in SetUp, so this first call has to find the block in guest memory by
    // itself. No change of input is needed for that.
    swap_prompt_texts(*rt, 1, false);
    ASSERT_EQ(prompt_swap_state().base, base);

    // A mark in the last unit of the first slot shows whether a swap wrote the slot.
    const PromptSwapItem& first = items[0];
    // In the first slot of 33 units the mark falls on the keyboard text's NUL, at index 32, and
    // well behind the 18 units of the pad text. A swap in either direction must put a zero there.
    auto mark = [&] {
        marlix::store16(*rt, base + first.offset + 2 * (first.slot_length - 1), 0x7777);
    };
    mark();
    for (u64 vblank = 2; vblank < 5; ++vblank) swap_prompt_texts(*rt, vblank, false);
    EXPECT_EQ(unit(first, first.slot_length - 1), 0x7777u) << "keyboard already shown";

    swap_prompt_texts(*rt, 5, true);
    for (const PromptSwapItem& i : items) EXPECT_TRUE(holds(i, true));
    EXPECT_EQ(unit(first, first.slot_length - 1), 0u);
    mark();
    swap_prompt_texts(*rt, 6, true);
    EXPECT_EQ(unit(first, first.slot_length - 1), 0x7777u) << "pad already shown";

    swap_prompt_texts(*rt, 7, false);
    for (const PromptSwapItem& i : items) EXPECT_TRUE(holds(i, false));
    EXPECT_EQ(unit(first, first.slot_length - 1), 0u);
}

TEST_F(PromptInMemory, TheWholeSlotIsWrittenAndNothingBeyond) {
    const std::vector<PromptSwapItem>& items = prompt_swap_list();
    const PromptSwapItem& down = items[2]; // 14 keyboard units, 10 pad units, slot 15
    ASSERT_EQ(down.slot_length, 15u);
    // Index 15 is one past the slot, the H of Hello. It is read before the swaps and compared
    // after them to catch a write that runs over.
    const u16 after_slot = unit(down, 15); // the first unit of the next key's slot
    swap_prompt_texts(*rt, 1, false);
    swap_prompt_texts(*rt, 2, true);
    // The pad form fills units 0 to 9. The other five must be cleared, or the end of the longer
    // keyboard text would stay in the slot.
    for (u32 j = 10; j < 15; ++j) EXPECT_EQ(unit(down, j), 0u) << j;
    // Behind the pad form's NUL the slot's last unit is free to hold anything; the keyboard
    // form's terminator goes there.
    marlix::store16(*rt, base + down.offset + 2 * 14, 0x7777);
    swap_prompt_texts(*rt, 3, false);
    EXPECT_TRUE(holds(down, false));
    EXPECT_EQ(unit(down, 15), after_slot);
}

} // namespace
} // namespace ombrel
