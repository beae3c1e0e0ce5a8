// Feeds arbitrary files to the text table reader and rewrites what it parses. Whatever the
// bytes, the reader must stay inside them and inside each block, a file it accepts must come
// back byte for byte when nothing is rewritten and its blocks lie in order behind the directory,
// and a rewritten block must read back with all its keys and slots inside it.
#include "profile/prompt_rewrite.h"
#include "profile/prompt_swap.h"
#include "profile/text_table.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <vector>

namespace {

using namespace ombrel;

// Names the broken rule in the fuzzer's report.
void require(bool condition, const char* rule) {
    if (condition) return;
    std::fprintf(stderr, "text_table_fuzz: broken: %s\n", rule);
    std::abort();
}
#define REQUIRE(condition) require(condition, #condition)

// Same offsets, blocks inside the directory or past the end of the file make a rebuilt file
// differ from its source, and with no table at all only the directory is kept; anything else
// must come back unchanged.
bool rebuilds_exactly(const std::vector<TextTable>& tables, std::size_t size) {
    if (tables.empty()) return false;
    std::set<u64> offsets;
    for (const TextTable& t : tables) {
        if (t.offset < 8 + 12 * tables.size() || t.offset > size) return false;
        if (!offsets.insert(t.offset).second) return false;
    }
    return true;
}

void check_rewritten_block(const TextTable& table, const std::vector<u8>& block,
                           std::size_t first_item) {
    std::vector<u8> file{'T', 'A', 'B', 'L', 12, 0, 0, 0};
    for (std::size_t i = 0; i < 8; ++i) file.push_back(i < table.name.size() ? table.name[i] : 0);
    file.insert(file.end(), {20, 0, 0, 0});
    file.insert(file.end(), block.begin(), block.end());
    std::vector<TextTable> reread;
    REQUIRE(parse_text_table(file, reread));
    REQUIRE(reread.size() == 1 && reread[0].parsed);
    REQUIRE(reread[0].keys.size() == table.keys.size());
    REQUIRE(reread[0].text.size() % 2 == 0);
    for (const TextKey& k : reread[0].keys) REQUIRE(k.offset / 2 < reread[0].text.size());
    const std::vector<PromptSwapItem>& items = prompt_swap_list();
    for (std::size_t i = first_item; i < items.size(); ++i)
        REQUIRE(u64{items[i].offset} + 2 * u64{items[i].slot_length} <= block.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<u8> bytes(data, data + size);
    std::vector<TextTable> tables;
    if (!parse_text_table(bytes, tables)) {
        REQUIRE(tables.empty());
        return 0;
    }
    for (const TextTable& t : tables) {
        REQUIRE(t.name.size() <= 8);
        if (!t.parsed) REQUIRE(t.keys.empty() && t.text.empty());
        REQUIRE(t.text.size() * 2 <= size);
    }
    const std::optional<std::vector<u8>> same = assemble_text_table(bytes, tables, {});
    REQUIRE(same.has_value());
    if (rebuilds_exactly(tables, size)) REQUIRE(*same == bytes);

    prompt_swap_list().clear();
    std::vector<std::optional<std::vector<u8>>> blocks(tables.size());
    for (std::size_t i = 0; i < tables.size(); ++i) {
        const std::size_t first_item = prompt_swap_list().size();
        std::vector<u8> block;
        if (!rewrite_text_table(tables[i], block)) {
            REQUIRE(block.empty() && prompt_swap_list().size() == first_item);
            continue;
        }
        check_rewritten_block(tables[i], block, first_item);
        blocks[i] = std::move(block);
    }
    const std::optional<std::vector<u8>> rebuilt = assemble_text_table(bytes, tables, blocks);
    REQUIRE(rebuilt.has_value());
    // With no table only the directory's 8 bytes are left, and such a file is never written.
    std::vector<TextTable> reread;
    if (!tables.empty())
        REQUIRE(parse_text_table(*rebuilt, reread) && reread.size() == tables.size());
    return 0;
}
