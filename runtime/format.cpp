/*
 * Builds the hexadecimal numbers and shortened quotations used in messages, with no dependence on
 * locale or stream state.
 */
#include "runtime/format.h"

namespace marlix {

std::string hex32(u32 value) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text = "0x00000000";
    // Fills from the last digit backwards, so unused places keep their zeros: 0x2A gives
    // "0x0000002A".
    for (int i = 9; i >= 2; --i) {
        text[i] = digits[value & 0xF];
        value >>= 4;
    }
    return text;
}

std::string hex_lower(u64 value) {
    static constexpr char digits[] = "0123456789abcdef";
    char buffer[16];
    int n = 0;
    do {
        buffer[n++] = digits[value & 0xF];
        value >>= 4;
    } while (value != 0);
    std::string text;
    while (n > 0) text.push_back(buffer[--n]);
    return text;
}

std::string quoted_text(std::string_view text) {
    if (text.size() <= quoted_text_limit) return std::string(text);
    // The text is longer than the limit here, so text[cut] exists. A UTF-8 character has at most
    // three continuation bytes, which bounds the steps back.
    std::size_t cut = quoted_text_limit;
    // A UTF-8 continuation byte at the cut belongs to the character before it.
    for (int back = 0; back < 3 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++back)
        --cut;
    return std::string(text.substr(0, cut)) + "... (" + std::to_string(text.size()) + " bytes)";
}

} // namespace marlix
