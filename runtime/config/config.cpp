#include "runtime/config/config.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace marlix {

RuntimeConfig& config() {
    static RuntimeConfig record;
    return record;
}

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Decimal digits after an optional sign, no larger than `limit` (all ones of the field's
// width), read as the C library's unsigned conversion of that width reads them: the settings
// were written for a library whose unsigned long is 32 bits, so a 32-bit field overflows
// exactly where that conversion reports a range error, and a '-' negates within the width
// ("-0" is 0; any other negative value wraps to a large one that the bounds then refuse).
bool parse_decimal(std::string_view text, u64 limit, u64& out) {
    std::string_view digits = text;
    const bool negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '+' || negative)) digits.remove_prefix(1);
    if (digits.empty()) return false;
    u64 value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        const u64 d = static_cast<u64>(c - '0');
        if (value > (limit - d) / 10) return false;
        value = value * 10 + d;
    }
    out = negative ? (0 - value) & limit : value;
    return true;
}

} // namespace

std::string trim(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return std::string(text);
}

std::string to_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string strip_comment(std::string_view text) {
    char quote = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == ';' || c == '#') {
            return trim(text.substr(0, i));
        }
    }
    return trim(text);
}

bool parse_bool(std::string_view text, bool& out) {
    const std::string word = to_lower(trim(text));
    if (word == "1" || word == "true" || word == "yes" || word == "on") {
        out = true;
        return true;
    }
    if (word == "0" || word == "false" || word == "no" || word == "off") {
        out = false;
        return true;
    }
    return false;
}

bool parse_u32(std::string_view text, u32 min, u32 max, u32& out) {
    u64 value = 0;
    if (!parse_decimal(trim(text), std::numeric_limits<u32>::max(), value)) return false;
    if (value < min || value > max) return false;
    out = static_cast<u32>(value);
    return true;
}

bool parse_u64(std::string_view text, u64 min, u64 max, u64& out) {
    u64 value = 0;
    if (!parse_decimal(trim(text), std::numeric_limits<u64>::max(), value)) return false;
    if (value < min || value > max) return false;
    out = value;
    return true;
}

bool parse_float(std::string_view text, float min, float max, float& out) {
    const std::string trimmed = trim(text);
    if (trimmed.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const float value = std::strtof(trimmed.c_str(), &end);
    // An embedded NUL ends the conversion early, which this test rejects like any other
    // trailing text.
    if (errno == ERANGE || end != trimmed.c_str() + trimmed.size()) return false;
    if (!std::isfinite(value) || value < min || value > max) return false;
    out = value;
    return true;
}

bool parse_aspect_ratio(std::string_view text, u32& x, u32& y) {
    if (to_lower(trim(text)) == "auto") {
        x = 0;
        y = 0;
        return true;
    }
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    u32 ax = 0;
    u32 ay = 0;
    if (!parse_u32(text.substr(0, colon), 1, 1000, ax)) return false;
    if (!parse_u32(text.substr(colon + 1), 1, 1000, ay)) return false;
    x = ax;
    y = ay;
    return true;
}

void config_warning(RuntimeConfig& config, int line, std::string_view message) {
    config.warnings.push_back("line " + std::to_string(line) + ": " + std::string(message));
}

} // namespace marlix
