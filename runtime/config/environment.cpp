/*
 * Turns environment text into presence flags, strings or numbers. Two number readers differ in
 * strictness: env_u64 uses the hand-written one, which takes digits alone, while the strtoull one
 * reports how the parse went and leaves acceptance to its caller.
 */
#include "runtime/config/environment.h"

#include <cerrno>
#include <cstdlib>

namespace marlix {

bool env_present(const char* name) {
    return std::getenv(name) != nullptr;
}

std::optional<std::string> env_value(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

namespace {

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // Larger than either letter or digit value, so the caller's one base test rejects this too.
    return 99;
}

} // namespace

std::optional<u64> parse_unsigned_auto(std::string_view text) {
    unsigned base = 10;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    } else if (text.size() >= 2 && text[0] == '0') {
        base = 8;
        text.remove_prefix(1);
    }
    // A bare "0x" ends here; a lone "0" kept base 10 and parses as zero.
    if (text.empty()) return std::nullopt;
    u64 value = 0;
    for (char c : text) {
        const int d = digit_value(c);
        if (d >= static_cast<int>(base)) return std::nullopt;
        // Tested before multiplying, since u64 wraps silently: in base 10, 1844674407370955161 may
        // take a final 5 but not a 6.
        if (value > (~u64{0} - static_cast<u64>(d)) / base) return std::nullopt;
        value = value * base + static_cast<u64>(d);
    }
    return value;
}

CNumber parse_c_unsigned(const std::string& text) {
    CNumber number;
    char* end = nullptr;
    // strtoull leaves errno alone on success, so a stale ERANGE would look like overflow.
    errno = 0;
    number.value = std::strtoull(text.c_str(), &end, 0);
    number.out_of_range = errno == ERANGE;
    number.consumed = end != text.c_str();
    number.whole = number.consumed && *end == '\0';
    return number;
}

u64 env_u64(const char* name, u64 fallback) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return fallback;
    return parse_unsigned_auto(value).value_or(fallback);
}

} // namespace marlix
