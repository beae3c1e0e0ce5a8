// Writes starting inputs for the text table target: small tables with and without a MAIN
// table, prompts to rewrite, shared texts, a gap in front and a directory out of file order.
#include "tests/profile/text_table_builder.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

using namespace marlix::test;
using marlix::u8;
using namespace std::string_literals;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: text_table_seeds <directory>\n");
        return 2;
    }
    const TableBlock main{"MAIN",
                          {{0, "C1_X"}, {0, "EMHELP1"}, {94, "ZZ01"}},
                          u"Press ~X~ and the L button + analog stick down\0Hello\0"s,
                          false};
    const TableBlock other{"DIALOG", {{0, "DBGHELP"}, {6, "C0"}}, u"~O~\0SELECT button\0"s};
    std::vector<u8> reordered = build_text_table({other, main});
    std::swap_ranges(reordered.begin() + 8, reordered.begin() + 20, reordered.begin() + 20);
    const std::vector<std::pair<const char*, std::vector<u8>>> seeds{
        {"main_only", build_text_table({main})},
        {"two_tables", build_text_table({main, other}, 6)},
        {"reordered", reordered},
        {"empty", build_text_table({})},
    };
    for (const auto& [name, bytes] : seeds)
        std::ofstream(std::string(argv[1]) + "/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    return 0;
}
