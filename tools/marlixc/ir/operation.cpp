/*
 * Builds the two-byte holes that stand for registers in statement patterns, and reads them back.
 * `holes_in` collects the registers a pattern names, while `print` replaces each hole with the
 * text a `Spelling` gives. Both read the code byte as the hole functions write it, so a new kind
 * of hole needs changes on each side.
 */
#include "tools/marlixc/ir/operation.h"

namespace marlixc::ir {

namespace {

// A hole is the marker byte and one byte naming what it stands for: '@' + n for general
// register n, 'h' for hi, 'l' for lo, 'v' for the view, 'p' for the helpers' hi and lo, 's' for
// an accessor's sync. The
// marker occurs in no C++ the translators write.
constexpr char marker = '\x01';
constexpr char hi_code = 'h';
constexpr char lo_code = 'l';
constexpr char view_code = 'v';
constexpr char hilo_code = 'p';
constexpr char sync_code = 's';

// Registers 1 to 31 take the codes 'A' to '_', which end below the lowercase letters of the other
// holes, so the two ranges cannot collide.
bool is_gpr_code(char code) {
    return code > '@' && code <= '@' + 31;
}

} // namespace

// The index must not exceed 31: 40 would give 'h', the code for hi.
std::string hole(u32 index) {
    if (index == 0) return "0u";
    return {marker, static_cast<char>('@' + index)};
}

std::string hi_hole() {
    return {marker, hi_code};
}

std::string lo_hole() {
    return {marker, lo_code};
}

std::string view_hole() {
    return {marker, view_code};
}

std::string hilo_hole() {
    return {marker, hilo_code};
}

std::string sync_hole() {
    return {marker, sync_code};
}

Registers holes_in(std::string_view pattern) {
    Registers found;
    // Steps over marker and code together, and stops at a marker with no code behind it. View,
    // hilo and sync holes add nothing to the set.
    for (std::size_t at = pattern.find(marker);
         at != std::string_view::npos && at + 1 < pattern.size();
         at = pattern.find(marker, at + 2)) {
        const char code = pattern[at + 1];
        if (is_gpr_code(code)) found.add_gpr(static_cast<u32>(code - '@'));
        found.hi = found.hi || code == hi_code;
        found.lo = found.lo || code == lo_code;
    }
    return found;
}

std::string Spelling::gpr(u32 index) const {
    return "ctx.gpr[" + std::to_string(index) + "]";
}

std::string Spelling::hi() const {
    return "ctx.hi";
}

std::string Spelling::lo() const {
    return "ctx.lo";
}

std::string Spelling::view() const {
    return "view";
}

std::string Spelling::hilo() const {
    return "ctx";
}

std::string Spelling::sync() const {
    return {};
}

std::string print(std::string_view pattern, const Spelling& spelling) {
    std::string text;
    text.reserve(pattern.size() + 16);
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // A marker in the last place has no code to read, so it is copied as it is.
        if (pattern[i] != marker || i + 1 == pattern.size()) {
            text += pattern[i];
            continue;
        }
        const char code = pattern[++i];
        if (is_gpr_code(code))
            text += spelling.gpr(static_cast<u32>(code - '@'));
        else if (code == hi_code)
            text += spelling.hi();
        else if (code == lo_code)
            text += spelling.lo();
        else if (code == view_code)
            text += spelling.view();
        else if (code == sync_code)
            text += spelling.sync();
        else
            text += spelling.hilo();
    }
    return text;
}

bool names_context(std::string_view pattern) {
    // A shorter remainder, such as a closing `ctx`, also differs from `ctx.pc` and gives true.
    // Holes are not seen here, even those later printed as `ctx`.
    for (std::size_t at = pattern.find("ctx"); at != std::string_view::npos;
         at = pattern.find("ctx", at + 1))
        if (pattern.substr(at, 6) != "ctx.pc") return true;
    return false;
}

std::string print(const std::vector<Operation>& operations, const Spelling& spelling) {
    std::string text;
    for (const Operation& op : operations) {
        text += "    ";
        text += print(op.pattern, spelling);
        text += '\n';
    }
    return text;
}

} // namespace marlixc::ir
