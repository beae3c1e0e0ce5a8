/* Byte and halfword traffic: histograms of bytes and halfwords, a run-length pass, byte
   swapping of halfwords and a sliding byte copy, over a 256 KiB buffer. */
#include "programs/diff_harness.h"

/* A generated buffer is counted, halfword-swapped and scanned for value changes on each pass, then
   replaced by a rotated, XORed copy of itself, so a pass works on what the one before left. The
   counts and a running check end up in out. */
#define BYTES (1 << 18)
#define PASSES 30

static unsigned char buffer[BYTES], copy[BYTES];
static unsigned short halves[BYTES / 2];
static u32 byte_counts[256];
static unsigned short half_counts[4096];

void run_test(u32* out) {
    for (int i = 0; i < 256; ++i) byte_counts[i] = 0;
    for (int i = 0; i < 4096; ++i) half_counts[i] = 0;
    u32 x = 5;
    for (u32 i = 0; i < BYTES; ++i) {
        x = x * 1103515245u + 12345u;
        /* Stretches of 1024 bytes alternate between full-range values and values below 16, where
           equal neighbours are far likelier. */
        buffer[i] = (unsigned char)((x >> 16) & ((i & 1024) ? 0x0F : 0xFF));
    }
    u32 runs = 0, check = 0;
    for (int pass = 0; pass < PASSES; ++pass) {
        for (u32 i = 0; i < BYTES; ++i) ++byte_counts[buffer[i]];
        for (u32 i = 0; i < BYTES / 2; ++i) {
            const unsigned short h = (unsigned short)(buffer[2 * i] | buffer[2 * i + 1] << 8);
            halves[i] = (unsigned short)((h >> 8) | (h << 8));
            /* Bytes 0x34, 0x12 give h = 0x1234, a stored 0x3412 and bin 0x234. */
            ++half_counts[h & 4095];
        }
        unsigned char last = buffer[0];
        for (u32 i = 1; i < BYTES; ++i) {
            runs += buffer[i] != last;
            last = buffer[i];
        }
        const u32 shift = (u32)pass * 7 + 1;
        /* The mask wraps the index because BYTES is a power of two; rotating in place would read
           overwritten bytes at the end. */
        for (u32 i = 0; i < BYTES; ++i) copy[i] = buffer[(i + shift) & (BYTES - 1)] ^ (unsigned char)i;
        for (u32 i = 0; i < BYTES; ++i) buffer[i] = copy[i];
        check = check * 31 + halves[pass * 977] + half_counts[pass * 13];
    }
    u32 sum = 0;
    for (int i = 0; i < 256; ++i) sum = sum * 17 + byte_counts[i];
    out[0] = sum;
    out[1] = runs;
    out[2] = check;
    out[3] = buffer[12345] | copy[54321] << 8;
}
