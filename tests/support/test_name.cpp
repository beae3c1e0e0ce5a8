/*
 * Replaces each character that `isalnum` rejects with an underscore.
 */
#include "tests/support/test_name.h"

#include <cctype>

namespace marlix::test {

std::string test_name_from(const char* name) {
    std::string out;
    // The cast avoids passing a negative `char`, which `isalnum` does not allow.
    for (const char* c = name; *c != '\0'; ++c)
        out += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return out;
}

} // namespace marlix::test
