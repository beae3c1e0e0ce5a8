/* 64-bit arithmetic on 32-bit registers: Montgomery multiplication modulo a 63-bit odd
   number, built from 32 x 32 -> 64 products, 64-bit additions with carries and shifts. */
#include "programs/diff_harness.h"

#define ROUNDS 1600000

/* The high and low 64 bits of a 64 x 64 product. */
static void multiply(u64 a, u64 b, u64* high, u64* low) {
    const u64 a0 = (u32)a, a1 = a >> 32, b0 = (u32)b, b1 = b >> 32;
    const u64 p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    const u64 middle = (p00 >> 32) + (u32)p01 + (u32)p10;
    *low = (middle << 32) | (u32)p00;
    *high = p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32);
}

/* a * b / 2^64 mod m, for a, b < m < 2^63, with m_inverse = -m^-1 mod 2^64. */
static u64 montgomery(u64 a, u64 b, u64 m, u64 m_inverse) {
    u64 t_high, t_low, u_high, u_low;
    multiply(a, b, &t_high, &t_low);
    const u64 q = t_low * m_inverse;
    multiply(q, m, &u_high, &u_low);
    const u64 carry = t_low + u_low < t_low;
    u64 r = t_high + u_high + carry;
    if (r >= m) r -= m;
    return r;
}

void run_test(u32* out) {
    const u64 m = 0x7FFFFFFFFFFFFFE7ull;
    u64 inverse = 1;
    for (int i = 0; i < 6; ++i) inverse *= 2 - m * inverse;
    const u64 m_inverse = 0 - inverse;
    u64 x = 0x123456789ABCDEFull % m, y = 0x0FEDCBA987654321ull, sum = 0;
    for (u32 i = 0; i < ROUNDS; ++i) {
        x = montgomery(x, y, m, m_inverse);
        y = montgomery(y, y ^ i, m, m_inverse);
        sum += x ^ (y >> 3);
    }
    out[0] = (u32)(x >> 32);
    out[1] = (u32)x;
    out[2] = (u32)(sum >> 32);
    out[3] = (u32)sum;
}
