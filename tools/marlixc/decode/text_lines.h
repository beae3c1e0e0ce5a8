// Reading a text file line by line with line numbers, for the tool's small input formats.
#pragma once

#include <string_view>

namespace marlixc {

// Calls visit(line, number) for each line, numbered from 1, without its "\n" or "\r\n".
template <typename Visit> void for_each_line(std::string_view text, Visit visit) {
    int number = 0;
    while (!text.empty()) {
        ++number;
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        visit(line, number);
    }
}

} // namespace marlixc
