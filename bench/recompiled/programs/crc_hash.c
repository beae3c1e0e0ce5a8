/* Table CRC-32 and two multiplicative hashes (FNV-1a and a word-wise mix) over 1 MiB. */
#include "programs/diff_harness.h"

/* Three checksums run over the same generated data, the CRC and FNV-1a by byte and the mix by
   word. Their states carry over from pass to pass, and a CRC byte is XORed into the data after
   each, so the input changes too. */
#define BYTES (1 << 20)
#define PASSES 12

static u32 data_words[BYTES / 4];
/* Word storage keeps the word loop aligned, while bytes go through this view. */
static unsigned char* const data = (unsigned char*)data_words;
static u32 table[256];

void run_test(u32* out) {
    for (u32 n = 0; n < 256; ++n) {
        u32 c = n;
        /* n = 128 shifts down to 1 in seven steps, and the eighth yields 0xEDB88320. */
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    u32 x = 99;
    for (u32 i = 0; i < BYTES; ++i) {
        x = x * 1664525u + 1013904223u;
        data[i] = (unsigned char)(x >> 24);
    }
    u32 crc = 0xFFFFFFFFu, fnv = 2166136261u, mix = 0;
    for (int pass = 0; pass < PASSES; ++pass) {
        for (u32 i = 0; i < BYTES; ++i) {
            crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
            fnv = (fnv ^ data[i]) * 16777619u;
        }
        const u32* words = data_words;
        for (u32 i = 0; i < BYTES / 4; ++i) {
            u32 k = words[i] * 0xCC9E2D51u;
            k = (k << 15) | (k >> 17);
            mix ^= k * 0x1B873593u;
            mix = ((mix << 13) | (mix >> 19)) * 5u + 0xE6546B64u;
        }
        data[pass] ^= (unsigned char)crc;
    }
    out[0] = ~crc;
    out[1] = fnv;
    out[2] = mix;
}
