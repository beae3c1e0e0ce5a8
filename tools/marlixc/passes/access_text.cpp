/*
 * Reads lines of printed C++ as plain text, without a parser, to find the guest memory calls in
 * them and the locals they change. Nothing here keeps state; most readers take a view and hand
 * back views into the same text, so that text must outlive the results. A line goes through
 * guest_access_calls, which finds each call, checks its width and splits its arguments. From there
 * access_calls keeps the calls of one exact shape and has access_at turn the address into base and
 * offset. Separately, writes and word_in answer questions about one name by matching it as a whole
 * word.
 */
#include "tools/marlixc/passes/access_text.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace marlixc::access_text {

bool identifier_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Strips spaces only, so a tab stays. A line that is empty or all spaces gives an empty view.
std::string_view trimmed(std::string_view line) {
    const std::size_t first = line.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    const std::size_t last = line.find_last_not_of(' ');
    return line.substr(first, last - first + 1);
}

bool is_comment(std::string_view line) {
    return trimmed(line).starts_with("//");
}

// Expects text already trimmed. The search for a second space starts after `goto `, so `goto a;
// return;` is refused.
bool plain_goto(std::string_view statement) {
    return statement.starts_with("goto ") && statement.ends_with(";") &&
           statement.find(' ', 5) == std::string_view::npos;
}

std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // A final line end adds no empty line: `a\n\nb\n` gives `a`, an empty line and `b`, and empty
    // text gives no lines.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// `gprN`, a guest register held in a local.
bool is_local(std::string_view text) {
    // The length test demands at least one digit after `gpr`; the number itself is not checked
    // against a range.
    if (text.size() < 4 || !text.starts_with("gpr")) return false;
    for (const char c : text.substr(3))
        if (c < '0' || c > '9') return false;
    return true;
}

// A constant as the translation spells it: `0u`, `0x0000FFFFu`, `42u`.
std::optional<std::uint32_t> literal(std::string_view text) {
    if (text.size() < 2 || text.back() != 'u') return std::nullopt;
    const std::string digits(text.substr(0, text.size() - 1));
    char* end = nullptr;
    // Base 0 lets strtoul take both `42` and `0x2A`. It also accepts a minus sign and wraps the
    // value, and stops quietly at a bad character, hence the tests for both below.
    const unsigned long value = std::strtoul(digits.c_str(), &end, 0);
    if (end != digits.c_str() + digits.size() || digits.starts_with("-") || value > 0xFFFFFFFFul)
        return std::nullopt;
    return std::uint32_t(value);
}

// The arguments of a call whose text between its parentheses is `inside`.
std::vector<std::string_view> arguments(std::string_view inside) {
    std::vector<std::string_view> out;
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < inside.size(); ++i) {
        depth += inside[i] == '(' ? 1 : inside[i] == ')' ? -1 : 0;
        // Only a comma outside nested parentheses separates, so `&fast_view, (gpr4 + 0x00000004u),
        // f(a, b), sync` gives four arguments.
        if (depth == 0 && inside[i] == ',') {
            out.push_back(trimmed(inside.substr(start, i - start)));
            start = i + 1;
        }
    }
    // The last piece is added even when it is empty, so the result has at least one element and
    // callers may use front() and back().
    out.push_back(trimmed(inside.substr(start)));
    return out;
}

std::optional<Access> base_and_offset(std::string_view address, unsigned width) {
    Access access{std::string(address), 0, width};
    if (address.starts_with("(") && address.ends_with(")")) {
        const std::size_t plus = address.find(" + ");
        if (plus == std::string_view::npos) return std::nullopt;
        // Skips the three characters of ` + ` and drops the closing parenthesis. With a nested sum
        // such as `((a + b) + 0x00000004u)` the first plus is found, the rest is no literal, and
        // the answer is nullopt.
        const auto offset = literal(address.substr(plus + 3, address.size() - plus - 4));
        if (!offset) return std::nullopt;
        access.base = std::string(address.substr(1, plus - 1));
        // The unsigned text becomes signed here: `0xFFFFFFFCu` reads as -4, while `0x00008000u` is
        // 32768 and falls outside the 16-bit range.
        access.offset = std::int32_t(*offset);
        if (access.offset < -0x8000 || access.offset > 0x7FFF) return std::nullopt;
    }
    return access;
}

std::string address_text(const std::string& base, std::int64_t offset) {
    if (offset == 0) return base;
    char text[16];
    // An offset of -4 prints as `0xFFFFFFFCu`; these eleven characters and the terminator fit the
    // buffer.
    std::snprintf(text, sizeof text, "0x%08Xu", std::uint32_t(offset));
    return "(" + base + " + " + text + ")";
}

// `gprN`, `(gprN + 0x00000004u)` and the like; offsets are sign-extended 16-bit immediates.
std::optional<Access> access_at(std::string_view address, unsigned width) {
    std::optional<Access> access = base_and_offset(address, width);
    if (access && !is_local(access->base) && access->base != "0u") return std::nullopt;
    return access;
}

// The width of `guest_load8`/`guest_store16`/... at the start of `call`, after `name`.
unsigned width_after(std::string_view call, std::string_view name, std::string_view suffix) {
    if (!call.starts_with(name)) return 0;
    // The opening parenthesis is part of the match, so with an empty suffix `guest_load8_in(`
    // gives 0 rather than 8.
    for (const unsigned width : {8u, 16u, 32u})
        if (call.substr(name.size()).starts_with(std::to_string(width) + std::string(suffix) + "("))
            return width;
    return 0;
}

// `open` must be the index of a `(`: at any other character the depth is still zero after one step
// and `open` itself comes back.
std::size_t closing_paren(std::string_view text, std::size_t open) {
    int depth = 0;
    for (std::size_t i = open; i < text.size(); ++i) {
        depth += text[i] == '(' ? 1 : text[i] == ')' ? -1 : 0;
        if (depth == 0) return i;
    }
    return std::string_view::npos;
}

std::vector<GuestAccessCall> guest_access_calls(std::string_view line, std::string_view suffix) {
    std::vector<GuestAccessCall> out;
    // All loads come before all stores in the result, whatever their order in the line. A load
    // inside a store's value is reported as a call of its own, and its text lies within the
    // store's.
    for (const std::string_view name : {"guest_load", "guest_store"}) {
        for (std::size_t at = line.find(name); at != std::string_view::npos;
             at = line.find(name, at + 1)) {
            if (at > 0 && identifier_char(line[at - 1])) continue;
            const std::string_view call = line.substr(at);
            const unsigned width = width_after(call, name, suffix);
            if (width == 0) continue;
            const std::size_t open = call.find('(');
            const std::size_t close = closing_paren(call, open);
            if (close == std::string_view::npos) continue;
            out.push_back(
                {at, name, width, close + 1, arguments(call.substr(open + 1, close - open - 1))});
        }
    }
    return out;
}

std::vector<AccessCall> access_calls(std::string_view line) {
    std::vector<AccessCall> out;
    for (const GuestAccessCall& call : guest_access_calls(line)) {
        const bool load = call.name == "guest_load";
        const auto& args = call.args;
        // A load has view, address and sync; a store has the value before the sync, which is why
        // args[2] is read only for stores.
        if (args.size() != (load ? 3u : 4u) || args.front() != "&fast_view" ||
            args.back() != "sync")
            continue;
        const auto access = access_at(args[1], call.width);
        // access_at also accepts the base `0u`, a constant address; this test leaves those out.
        if (access && is_local(access->base))
            out.push_back({call.at, call.name, call.length, std::string(args[1]),
                           load ? std::string() : std::string(args[2]), *access});
    }
    return out;
}

// True when `line` may change the local `name`: an assignment to it, or an increment.
bool writes(std::string_view line, std::string_view name) {
    for (std::size_t at = line.find(name); at != std::string_view::npos;
         at = line.find(name, at + 1)) {
        const std::size_t end = at + name.size();
        if ((at > 0 && identifier_char(line[at - 1])) ||
            (end < line.size() && identifier_char(line[end])))
            continue;
        if (at >= 2 && (line.substr(at - 2, 2) == "++" || line.substr(at - 2, 2) == "--"))
            return true;
        std::string_view rest = line.substr(end);
        rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
        // Must come before the test for a single `=`, or a comparison would count as an
        // assignment. `<=` and `>=` match nothing below, so they do not count either.
        if (rest.starts_with("==")) continue;
        if (rest.starts_with("=") || rest.starts_with("++") || rest.starts_with("--")) return true;
        for (std::string_view op : {"+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "<<=", ">>="})
            if (rest.starts_with(op)) return true;
    }
    return false;
}

bool word_in(std::string_view line, std::string_view word) {
    for (std::size_t at = line.find(word); at != std::string_view::npos;
         at = line.find(word, at + 1)) {
        const std::size_t end = at + word.size();
        // Both neighbours must be outside the name's characters, so `gpr1` is not found in
        // `gpr12`; the search then goes on to later occurrences.
        if ((at == 0 || !identifier_char(line[at - 1])) &&
            (end >= line.size() || !identifier_char(line[end])))
            return true;
    }
    return false;
}

} // namespace marlixc::access_text
