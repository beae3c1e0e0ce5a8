// The little the passes still read in one statement's text (its words, and whether it is a
// note or a plain jump) and how they rewrite it. Everything else they take from the operation's
// fields (ir/operation.h).
#pragma once

#include <string>
#include <string_view>

namespace marlixc::statement_text {

bool identifier_char(char c);
std::string_view trimmed(std::string_view line);
bool is_comment(std::string_view line);
// `goto X;` and nothing else.
bool plain_goto(std::string_view statement);

// True when `word` stands in `line` at `at` (or anywhere) as a name of its own, not part of a
// longer one.
bool word_at(std::string_view line, std::size_t at, std::string_view word);
bool word_in(std::string_view line, std::string_view word);

// `text` with every `from` made `to`: how a pass rewrites a statement its fields located.
std::string replace_all(std::string text, std::string_view from, std::string_view to);

} // namespace marlixc::statement_text
