/*
 * Collects function addresses from CSV text. Each non-empty line is split into fields, and the
 * first line may move the address column away from its default before it is judged to be a header
 * or data. Every later non-empty line must hold a valid address in that column, or parsing stops
 * with an error.
 */
#include "tools/marlixc/decode/function_list.h"

#include "runtime/error.h"
#include "runtime/format.h"
#include "tools/marlixc/decode/text_lines.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string>
#include <vector>

namespace marlixc {

namespace {

// Commas inside quotes do not split, and a doubled quote there yields one: "a ""b"", c",10 gives
// the two fields a "b", c and 10.
std::vector<std::string> csv_fields(std::string_view line) {
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
            fields.back() += '"';
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

std::string lower(std::string text) {
    // Taking unsigned char matters, because tolower is undefined for negative values other than
    // EOF.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool parse_address(std::string_view text, u32& out) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    // Cuts through the last colon, so "ram:1000" is read as 1000 hexadecimal.
    if (const std::size_t colon = text.rfind(':'); colon != std::string_view::npos)
        text.remove_prefix(colon + 1);
    if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, 16);
    // Trailing characters, a bare "0x" and values over 32 bits are all refused.
    return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

} // namespace

std::set<u32> parse_function_list(std::string_view text) {
    std::set<u32> addresses;
    std::size_t column = 1;
    for_each_line(text, [&](std::string_view line, int line_number) {
        if (line.empty()) return;
        const auto fields = csv_fields(line);
        if (line_number == 1) {
            for (std::size_t i = 0; i < fields.size(); ++i) {
                const std::string name = lower(fields[i]);
                // When several headings match, the last one wins.
                if (name == "location" || name == "address" || name == "entry point") column = i;
            }
            // A first line whose chosen column parses is data and falls through to be stored.
            u32 ignored;
            if (column >= fields.size() || !parse_address(fields[column], ignored))
                return; // a header
        }
        u32 address = 0;
        if (column >= fields.size() || !parse_address(fields[column], address))
            throw marlix::Error("function list line " + std::to_string(line_number) +
                                ": no address in \"" + marlix::quoted_text(line) + "\"");
        addresses.insert(address);
    });
    return addresses;
}

} // namespace marlixc
