/* Bit manipulation: population counts, bit reversal, leading-zero counts, parity and
   bit-field extraction and insertion, all with shifts and masks. */
#include "programs/diff_harness.h"

/* Feeds a fixed-seed xorshift sequence through the bit helpers and folds each result into a
   running total, so the five words written to out depend on every iteration. */
#define COUNT 2400000

static u32 popcount(u32 v) {
    v = v - ((v >> 1) & 0x55555555u);
    v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
    /* The multiplication sums the four byte counts into the top byte; the largest sum, 32, fits. */
    return (((v + (v >> 4)) & 0x0F0F0F0Fu) * 0x01010101u) >> 24;
}

static u32 reverse(u32 v) {
    v = ((v >> 1) & 0x55555555u) | ((v & 0x55555555u) << 1);
    v = ((v >> 2) & 0x33333333u) | ((v & 0x33333333u) << 2);
    v = ((v >> 4) & 0x0F0F0F0Fu) | ((v & 0x0F0F0F0Fu) << 4);
    v = ((v >> 8) & 0x00FF00FFu) | ((v & 0x00FF00FFu) << 8);
    return (v >> 16) | (v << 16);
}

static u32 leading_zeros(u32 v) {
    u32 n = 0;
    /* Without this exit, zero would pass every test below and give 16 + 8 + 4 + 2 + 1 = 31. */
    if (v == 0) return 32;
    if ((v & 0xFFFF0000u) == 0) { n += 16; v <<= 16; }
    if ((v & 0xFF000000u) == 0) { n += 8; v <<= 8; }
    if ((v & 0xF0000000u) == 0) { n += 4; v <<= 4; }
    if ((v & 0xC0000000u) == 0) { n += 2; v <<= 2; }
    if ((v & 0x80000000u) == 0) n += 1;
    return n;
}

void run_test(u32* out) {
    u32 x = 0x9E3779B9u, pop = 0, rev = 0, lz = 0, parity = 0, fields = 0;
    for (u32 i = 0; i < COUNT; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        pop += popcount(x);
        rev ^= reverse(x) + i;
        lz += leading_zeros(x >> (i & 31));
        u32 p = x ^ (x >> 16);
        p ^= p >> 8;
        p ^= p >> 4;
        /* The folds keep parity in four bits, which index a 16-bit table: p = 7 reads bit 7, a 1,
           for odd. */
        parity += (0x6996u >> (p & 15)) & 1;
        const u32 field = (x >> (i % 20)) & 0x7FF;
        fields = (fields & ~(0x7FFu << 9)) | (field << 9);
        /* Rotating moves the field to bits 12 to 22, so its top three bits survive the next
           insertion. */
        fields = (fields << 3) | (fields >> 29);
    }
    out[0] = pop;
    out[1] = rev;
    out[2] = lz;
    out[3] = parity;
    out[4] = fields;
}
