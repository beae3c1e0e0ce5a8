/*
 * Matches and rewrites statement text by plain character tests, without parsing it.
 */
#include "tools/marlixc/passes/statement_text.h"

namespace marlixc::statement_text {

bool identifier_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Strips spaces only, not tabs; the result points into the caller's text, which must outlive it.
std::string_view trimmed(std::string_view line) {
    const std::size_t first = line.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    const std::size_t last = line.find_last_not_of(' ');
    return line.substr(first, last - first + 1);
}

bool is_comment(std::string_view line) {
    return trimmed(line).starts_with("//");
}

bool plain_goto(std::string_view statement) {
    // A second space means more text follows, so `goto a; b;` fails.
    return statement.starts_with("goto ") && statement.ends_with(";") &&
           statement.find(' ', 5) == std::string_view::npos;
}

bool word_at(std::string_view line, std::size_t at, std::string_view word) {
    // `at` may equal the line's size but not exceed it, or substr throws.
    if (line.substr(at, word.size()) != word) return false;
    if (at > 0 && identifier_char(line[at - 1])) return false;
    const std::size_t end = at + word.size();
    return end >= line.size() || !identifier_char(line[end]);
}

bool word_in(std::string_view line, std::string_view word) {
    // For `t1` in `t10 t1`, the hit at 0 fails and the one at 4 counts.
    for (std::size_t at = line.find(word); at != std::string_view::npos;
         at = line.find(word, at + 1))
        if (word_at(line, at, word)) return true;
    return false;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    // Resumes past the inserted text, so a `to` containing `from` cannot loop; `from` must not be
    // empty.
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

} // namespace marlixc::statement_text
