/* A CPU-bound workload for the recompiler benchmark, built for the guest, for Linux under
   qemu-mipsel and for the host: sorting, a table-driven CRC-32 and a multiplicative hash. */
#include "diff_harness.h"

/* Fills an array from a fixed seed, sorts it, then runs a CRC and a hash over a second generated
   array. The generator state x carries on from the first array into the second. Six words
   summarise the work and the rest of the result buffer is cleared, so every run gives the same
   output. */
#define VALUE_COUNT 150000
#define BYTE_COUNT (1 << 19)

static u32 values[VALUE_COUNT];
static unsigned char bytes[BYTE_COUNT];
static u32 crc_table[256];

/* Both bounds are inclusive. Recursing into the smaller part and looping on the larger keeps the
   stack depth logarithmic; ranges of at most 17 elements go to the insertion sort. */
static void sort(u32* a, int lo, int hi) {
    while (hi - lo > 16) {
        const u32 pivot = a[lo + (hi - lo) / 2];
        int i = lo, j = hi;
        while (i <= j) {
            while (a[i] < pivot) ++i;
            while (a[j] > pivot) --j;
            if (i <= j) {
                const u32 t = a[i];
                a[i++] = a[j];
                a[j--] = t;
            }
        }
        if (j - lo < hi - i) {
            sort(a, lo, j);
            lo = i;
        } else {
            sort(a, i, hi);
            hi = j;
        }
    }
    for (int i = lo + 1; i <= hi; ++i) {
        const u32 v = a[i];
        int k = i - 1;
        while (k >= lo && a[k] > v) {
            a[k + 1] = a[k];
            --k;
        }
        a[k + 1] = v;
    }
}

void run_test(u32* out) {
    u32 x = 12345;
    for (int i = 0; i < VALUE_COUNT; ++i) {
        x = x * 1664525u + 1013904223u;
        values[i] = x;
    }
    sort(values, 0, VALUE_COUNT - 1);
    u32 ordered = 0, sum = 0;
    for (int i = 0; i < VALUE_COUNT; ++i) {
        /* The i > 0 test keeps values[-1] from being read. A fully sorted array counts 149999. */
        ordered += i > 0 && values[i - 1] <= values[i];
        sum = sum * 31 + values[i];
    }
    for (u32 n = 0; n < 256; ++n) {
        u32 c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        crc_table[n] = c;
    }
    for (int i = 0; i < BYTE_COUNT; ++i) {
        x = x * 1103515245u + 12345u;
        bytes[i] = (unsigned char)(x >> 16);
    }
    u32 crc = 0xFFFFFFFFu, hash = 0x811C9DC5u;
    /* crc and hash carry over between rounds, so each step depends on the one before. */
    for (int round = 0; round < 16; ++round)
        for (int i = 0; i < BYTE_COUNT; ++i) {
            crc = crc_table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
            hash = (hash ^ bytes[i]) * 0x01000193u;
        }
    out[0] = ordered;
    out[1] = sum;
    out[2] = ~crc;
    out[3] = hash;
    out[4] = values[0];
    out[5] = values[VALUE_COUNT - 1];
    for (int i = 6; i < RESULT_WORDS; ++i) out[i] = 0;
}
