/*
 * Checks reading a text table file, writing a single block and reassembling a whole file, all on
 * small files built in memory. Most tests start from a valid file and overwrite a size or offset
 * field by hand, so their arithmetic depends on the layout: an 8-byte header, 12-byte directory
 * entries, then the blocks. Failure has two levels: a bad header or directory refuses the whole
 * file, while a bad block only leaves its own table unparsed. The writing tests compare bytes, and
 * the reassembly test also parses its result again.
 */
#include "profile/text_table.h"
#include "tests/profile/text_table_builder.h"

#include <gtest/gtest.h>

namespace ombrel {
namespace {

using namespace std::string_literals;
using marlix::test::build_text_table;
using marlix::test::put_u32;
using marlix::test::TableBlock;

// The result is checked with EXPECT, because ASSERT cannot be used in a function that returns a
// value. Callers therefore get the tables even after a mismatch and must check the size before
// indexing if it is in doubt.
std::vector<TextTable> parse(const std::vector<u8>& bytes, bool expect = true) {
    std::vector<TextTable> tables;
    EXPECT_EQ(parse_text_table(bytes, tables), expect);
    return tables;
}

// The s suffix keeps the NULs inside the literal, giving 11 units or 22 bytes. Two keys share
// offset 8, so offsets need not be unique.
TableBlock main_block() {
    return {"MAIN", {{0, "C1_X"}, {8, "ZZ01"}, {8, "ZZ02"}}, u"Hi ~X~\0Bye\0"s, false};
}

TEST(TextTable, RefusesWhatIsNoTextTable) {
    std::vector<u8> valid = build_text_table({main_block()});
    std::vector<u8> wrong_magic = valid;
    wrong_magic[3] = 'X';
    std::vector<u8> odd_directory = valid;
    // A directory size must be a multiple of the 12-byte entry, which 20 is not.
    put_u32(odd_directory, 4, 20);
    std::vector<u8> directory_past_end = valid;
    put_u32(directory_past_end, 4, static_cast<u32>(valid.size()));
    // Fifteen bytes keep the magic and the directory size of 12 but end inside the only entry,
    // which spans bytes 8 to 19.
    const std::vector<u8> fifteen(valid.begin(), valid.begin() + 15);
    const std::vector<u8>* refused[] = {&wrong_magic, &odd_directory, &directory_past_end,
                                        &fifteen};
    for (const std::vector<u8>* bytes : refused) {
        std::vector<TextTable> tables;
        EXPECT_FALSE(parse_text_table(*bytes, tables));
        EXPECT_TRUE(tables.empty());
    }
}

TEST(TextTable, AnEmptyDirectoryIsATableWithNoTables) {
    std::vector<u8> bytes{'T', 'A', 'B', 'L', 0, 0, 0, 0};
    // The accepted file is 16 bytes long, although its header and empty directory need only 8.
    bytes.resize(16);
    EXPECT_TRUE(parse(bytes).empty());
}

TEST(TextTable, OnlyMainExactlyHasNoBlockName) {
    const std::vector<TextTable> tables = parse(build_text_table({
        main_block(),
        {"MAINX", {{0, "K"}}, u"x\0"s, true},
        {"main", {{0, "K"}}, u"y\0"s, true},
        {"MAINX", {{0, "K"}}, u"z\0"s, false}, // read as if it had a name: no "TKEY" where expected
    }));
    ASSERT_EQ(tables.size(), 4u);
    EXPECT_FALSE(tables[0].has_block_name);
    ASSERT_TRUE(tables[0].parsed);
    ASSERT_EQ(tables[0].keys.size(), 3u);
    EXPECT_EQ(tables[0].keys[1].key, "ZZ01");
    EXPECT_EQ(tables[0].keys[1].offset, 8u);
    EXPECT_EQ(tables[0].text, u"Hi ~X~\0Bye\0"s);
    for (int i : {1, 2}) {
        EXPECT_TRUE(tables[i].has_block_name) << tables[i].name;
        EXPECT_TRUE(tables[i].parsed) << tables[i].name;
    }
    // The 8 bytes taken for a name here are the TKEY tag and its size, so the key's offset stands
    // where the tag should be.
    EXPECT_FALSE(tables[3].parsed);
}

TEST(TextTable, ABlockRunningPastItsEndIsLeftUnparsed) {
    std::vector<TableBlock> blocks{main_block(), {"SECOND", {{0, "K"}}, u"abc\0"s}};
    std::vector<u8> bytes = build_text_table(blocks);
    const std::vector<TextTable> good = parse(bytes);
    // The first block's data size now reaches 2 bytes into the second block.
    const std::size_t tdat_size = good[0].offset + 8 + 36 + 4;
    // The block has no name, so its data size field follows the 8-byte TKEY header, three 12-byte
    // keys and the TDAT tag. The size goes from 22 to 24, which puts the end of the text 2 bytes
    // past the end of the block.
    put_u32(bytes, tdat_size, static_cast<u32>(good[0].text.size() * 2 + 2));
    const std::vector<TextTable> tables = parse(bytes);
    EXPECT_FALSE(tables[0].parsed);
    EXPECT_TRUE(tables[0].keys.empty());
    EXPECT_TRUE(tables[0].text.empty());
    EXPECT_TRUE(tables[1].parsed) << "the other tables are still read";

    // A directory offset beyond the file leaves that table unparsed, with nothing read.
    put_u32(bytes, 8 + 12 + 8, 0xFFFFFFF0);
    // The helper still expects success here, so a wild offset costs one table and not the file.
    // Adding 16 to 0xFFFFFFF0 in 32 bits would wrap to 0.
    EXPECT_FALSE(parse(bytes)[1].parsed);
}

TEST(TextTable, BlockEndsAreTheNextGreaterOffsetInAnyDirectoryOrder) {
    std::vector<u8> bytes = build_text_table(
        {{"A", {{0, "K"}}, u"a\0"s}, {"B", {{0, "K"}}, u"b\0"s}, {"C", {{0, "K"}}, u"c\0"s}});
    const std::vector<TextTable> built = parse(bytes);
    // Directory order C, A, A' (same offset as A), B.
    put_u32(bytes, 4, 48);
    bytes.insert(bytes.begin() + 44, 12, 0); // a fourth entry, shifting the blocks by 12
    // Takes offsets from before the insertion and adds the 12 bytes by which the blocks moved.
    auto entry = [&](std::size_t i, const char* name, u64 offset) {
        for (std::size_t c = 0; c < 8; ++c) bytes[8 + 12 * i + c] = c < 1 ? name[0] : 0;
        put_u32(bytes, 8 + 12 * i + 8, static_cast<u32>(offset + 12));
    };
    entry(0, "C", built[2].offset);
    entry(1, "A", built[0].offset);
    // The directory calls this entry D while the block itself carries the name A, and it must
    // still parse.
    entry(2, "D", built[0].offset);
    entry(3, "B", built[1].offset);
    const std::vector<TextTable> tables = parse(bytes);
    ASSERT_EQ(tables.size(), 4u);
    // Each block takes 40 bytes, so after the shift they start at 56, 96 and 136 in a file of 176
    // bytes. C has no greater offset after it and ends with the file.
    EXPECT_EQ(tables[0].end, bytes.size());
    EXPECT_EQ(tables[1].end, built[1].offset + 12);
    EXPECT_EQ(tables[2].end, built[1].offset + 12) << "equal offsets share an end";
    EXPECT_EQ(tables[3].end, built[2].offset + 12);
    for (const TextTable& t : tables) EXPECT_TRUE(t.parsed) << t.name;
    EXPECT_EQ(tables[0].text, u"c\0"s);
}

TEST(TextTable, AnEightCharacterNameIsReadAndWrittenWhole) {
    const std::vector<TextTable> tables =
        parse(build_text_table({{"ABCDEFGH", {{0, "KEYKEYKE"}}, u"t\0"s}}));
    ASSERT_TRUE(tables[0].parsed);
    // Eight characters fill the name field and leave no room for a NUL, so the reader must stop at
    // the field's width.
    EXPECT_EQ(tables[0].name, "ABCDEFGH");
    EXPECT_EQ(tables[0].keys[0].key, "KEYKEYKE");
    std::vector<u8> block;
    // The return value is the position of the text within the block, 36 here: name, TKEY header,
    // one key and TDAT header.
    EXPECT_EQ(write_text_block(tables[0], block), 8u + 8 + 12 + 8);
    EXPECT_EQ(std::string(block.begin(), block.begin() + 12), "ABCDEFGHTKEY");
    EXPECT_EQ(std::string(block.begin() + 20, block.begin() + 28), "KEYKEYKE");
}

TEST(TextTable, WrittenTextHoldsAnEvenNumberOfUnits) {
    TextTable t{"MAIN", 0, 0, {{0, "A"}}, u"abc", false, true};
    std::vector<u8> block;
    const std::size_t data = write_text_block(t, block);
    EXPECT_EQ(data, 8u + 12 + 8);
    // Three units are 6 bytes, and the added NUL unit makes 8, so the block is 28 + 8 = 36 bytes
    // long. The size field lies just before the text, at byte 24.
    ASSERT_EQ(block.size(), data + 8);
    EXPECT_EQ(block[data - 4], 8u) << "three units and one NUL unit";
    EXPECT_EQ(block[data + 6], 0u);
    EXPECT_EQ(block[data + 7], 0u);
}

TEST(TextTable, PuttingTheFileBackTogether) {
    std::vector<TableBlock> blocks{main_block(), {"SECOND", {{0, "K"}}, u"abc\0"s, true, 3}};
    blocks[0].padding = 5;
    std::vector<u8> source = build_text_table(blocks, 7);
    // An odd data size leaves a byte outside the text that must still be copied.
    const std::size_t second = parse(source)[1].offset;
    // The size drops from 8 to 7, which holds three whole units and one odd byte.
    put_u32(source, second + 8 + 8 + 12 + 4, 7);
    std::vector<TextTable> tables = parse(source);
    ASSERT_EQ(tables[1].text.size(), 3u);
    const std::vector<u8> same = *assemble_text_table(source, tables, {});
    EXPECT_EQ(same, source) << "gap bytes, padding and the directory kept byte for byte";

    // The first block grows: the second one moves and its directory entry follows it.
    TextTable bigger = tables[0];
    // The text grows from 11 to 20 units, already an even number, so writing it adds no NUL.
    bigger.text += u"more text";
    std::vector<u8> block;
    write_text_block(bigger, block);
    // An empty optional keeps the source's block, while a given block replaces everything up to
    // the next one.
    const std::vector<u8> rebuilt = *assemble_text_table(source, tables, {block, std::nullopt});
    const std::vector<TextTable> reread = parse(rebuilt);
    ASSERT_EQ(reread.size(), 2u);
    EXPECT_EQ(reread[0].offset, tables[0].offset) << "the gap stays in front";
    // The 5 padding bytes of the first block belonged to the replaced range, so they are gone and
    // the second block follows directly.
    EXPECT_EQ(reread[1].offset, tables[0].offset + block.size());
    EXPECT_TRUE(reread[0].parsed && reread[1].parsed);
    EXPECT_EQ(reread[0].text.substr(11, 9), u"more text");
    EXPECT_EQ(reread[1].text, tables[1].text);
    // Comparing to the end of the file also covers the odd byte and the 3 padding bytes of the
    // second block.
    EXPECT_TRUE(std::equal(source.begin() + tables[1].offset, source.end(),
                           rebuilt.begin() + reread[1].offset, rebuilt.end()));
}

} // namespace
} // namespace ombrel
