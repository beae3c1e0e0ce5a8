#include "profile/hooks/lookup2.h"

namespace ombrel {

using marlix::u32;

namespace {

void mix(u32& a, u32& b, u32& c) {
    a -= b;
    a -= c;
    a ^= c >> 13;
    b -= c;
    b -= a;
    b ^= a << 8;
    c -= a;
    c -= b;
    c ^= b >> 13;
    a -= b;
    a -= c;
    a ^= c >> 12;
    b -= c;
    b -= a;
    b ^= a << 16;
    c -= a;
    c -= b;
    c ^= b >> 5;
    a -= b;
    a -= c;
    a ^= c >> 3;
    b -= c;
    b -= a;
    b ^= a << 10;
    c -= a;
    c -= b;
    c ^= b >> 15;
}

// Up to four bytes from `at`, little-endian; missing bytes count as zero.
u32 word(const unsigned char* at, std::size_t count) {
    u32 value = 0;
    for (std::size_t i = 0; i < count && i < 4; ++i) value |= u32{at[i]} << (8 * i);
    return value;
}

} // namespace

u32 lookup2_hash(std::string_view bytes, u32 initval) {
    const auto* k = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t left = bytes.size();
    u32 a = 0x9E3779B9;
    u32 b = 0x9E3779B9;
    u32 c = initval;
    while (left >= 12) {
        a += word(k, 4);
        b += word(k + 4, 4);
        c += word(k + 8, 4);
        mix(a, b, c);
        k += 12;
        left -= 12;
    }
    // The low byte of c is the length's: the last block's bytes 8 to 10 go above it.
    c += static_cast<u32>(bytes.size());
    a += word(k, left);
    if (left > 4) b += word(k + 4, left - 4);
    if (left > 8) c += word(k + 8, left - 8) << 8;
    mix(a, b, c);
    return c;
}

} // namespace ombrel
