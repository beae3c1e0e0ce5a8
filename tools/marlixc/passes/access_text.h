// Reading the text of a loop that holds its registers in locals: its RAM accesses, their
// addresses, and which locals a line changes. The passes that still rework a loop's printed
// lines (walk_spans.h, copy_locals.h) share these; every reader answers "don't know" (nullopt,
// zero, or true for "may change") for text it does not recognise.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marlixc::access_text {

bool identifier_char(char c);
std::string_view trimmed(std::string_view line);
bool is_comment(std::string_view line);
// `goto X;` and nothing else.
bool plain_goto(std::string_view statement);
// The lines of a text, without their line ends.
std::vector<std::string> split_lines(std::string_view text);

// `gprN`, a guest register held in a local.
bool is_local(std::string_view text);

// A constant as the translation spells it: `0u`, `0x0000FFFFu`, `42u`.
std::optional<std::uint32_t> literal(std::string_view text);

// The arguments of a call whose text between its parentheses is `inside`.
std::vector<std::string_view> arguments(std::string_view inside);

// The position of the parenthesis that closes the one at `open`, or npos.
std::size_t closing_paren(std::string_view text, std::size_t open);

// Where an access goes: a base (a local or `0u`) and a small signed offset, in bytes.
struct Access {
    std::string base;
    std::int64_t offset = 0;
    unsigned width = 0; // in bits
};

// An address's text split into its base and a sign-extended 16-bit offset: `X` is X plus 0 and
// `(X + 0x00000004u)` is X plus 4, whatever X is; nullopt for other shapes.
std::optional<Access> base_and_offset(std::string_view address, unsigned width);

// The address `base` plus `offset` as the translation spells it: `base` itself for 0, else
// `(base + 0x00000004u)` and the like, the offset taken modulo 2^32; `base_and_offset` reads it.
std::string address_text(const std::string& base, std::int64_t offset);

// `gprN`, `(gprN + 0x00000004u)` and the like; offsets are sign-extended 16-bit immediates.
std::optional<Access> access_at(std::string_view address, unsigned width);

// The width of `guest_load8`/`guest_store16`/... at the start of `call`, whose name without the
// width is `name` and which ends in `suffix` (`guest_load8_in` for "_in"); 0 when `call` is no
// such call.
unsigned width_after(std::string_view call, std::string_view name, std::string_view suffix = {});

// A call of `guest_load8`/`guest_store32`/... (with `suffix`, `guest_load8_in`/...) in a line,
// whatever its arguments: where it starts, its name without the width, the width, its length up
// to its closing parenthesis and its arguments' texts.
struct GuestAccessCall {
    std::size_t at;
    std::string_view name; // "guest_load" or "guest_store"
    unsigned width;
    std::size_t length;
    std::vector<std::string_view> args;
};

std::vector<GuestAccessCall> guest_access_calls(std::string_view line,
                                                std::string_view suffix = {});

// A call of `guest_load8`/`guest_store32`/... on the loop's view, given its sync, in a line: where
// the call starts, its name without the width, its address's text and where that goes.
struct AccessCall {
    std::size_t at;
    std::string_view name;      // "guest_load" or "guest_store"
    std::size_t length;         // up to its closing parenthesis
    std::string address, value; // the value stored; empty for a load
    Access access;
};

// The calls of that form in `line` whose address is a local plus an offset.
std::vector<AccessCall> access_calls(std::string_view line);

// True when `line` may change the local `name`: an assignment to it, or an increment.
bool writes(std::string_view line, std::string_view name);

// True when `word` stands in `line` as a name of its own, not part of a longer one.
bool word_in(std::string_view line, std::string_view word);

} // namespace marlixc::access_text
