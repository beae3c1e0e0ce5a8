/* Byte, halfword and word loads and stores with their extensions, and the unaligned word
   accesses of packed structures (LWL, LWR, SWL, SWR). */
#include "diff_harness.h"

/* Writes known patterns into a byte array and five packed records, then reads them back at several
   widths and offsets. A record takes 14 bytes, so its word and second fields start at odd
   addresses relative to the array. The records are dumped as raw words after their update, and the
   byte array after its narrow stores. */
struct __attribute__((packed)) packed_record {
    unsigned char tag;
    u32 word;
    unsigned short half;
    u32 second;
    unsigned char tail[3];
};

static unsigned char bytes[96];
static struct packed_record records[5];
static volatile u32 seeds[] = {0x80FF7F01, 0x12345678, 0xFEDCBA98, 0x00008000};

void run_test(u32* out) {
    int n = 0;
    for (u32 i = 0; i < sizeof bytes; ++i) bytes[i] = (unsigned char)(i * 37 + 0x80);
    for (u32 i = 0; i + 4 <= sizeof bytes; i += 3) {
        const signed char sb = (signed char)bytes[i];
        const short sh = *(volatile short*)&bytes[i & ~1u];
        const unsigned short uh = *(volatile unsigned short*)&bytes[(i + 2) & ~1u];
        const u32 w = *(volatile u32*)&bytes[i & ~3u];
        /* At i = 0 the bytes are 0x80 and 0xA5, giving 0xFFFFFF80 ^ 0xA5 = 0xFFFFFF25. */
        out[n++] = (u32)(i32)sb ^ bytes[i + 1];
        out[n++] = (u32)(i32)sh + uh;
        out[n++] = w;
    }
    for (u32 r = 0; r < 5; ++r) {
        records[r].tag = (unsigned char)r;
        records[r].word = seeds[r & 3] ^ (r * 0x01010101u);
        records[r].half = (unsigned short)(seeds[(r + 1) & 3] >> r);
        records[r].second = seeds[(r + 2) & 3] + r;
        records[r].tail[r % 3] = 0xA5;
    }
    for (u32 r = 0; r < 5; ++r) {
        out[n++] = records[r].word;
        out[n++] = records[r].half;
        /* For r = 4 the neighbour is record 0, whose word was already increased below. */
        out[n++] = records[r].second ^ records[(r + 1) % 5].word;
        records[r].word += records[r].second;
    }
    const unsigned char* raw = (const unsigned char*)records;
    const u32* view = (const u32*)(const void*)raw;
    for (u32 i = 0; i < sizeof records / 4; ++i) out[n++] = view[i];
    for (u32 i = 0; i < 8; ++i) {
        /* A step of 5 puts the byte stores in every position within a word. */
        volatile unsigned char* p = &bytes[i * 5];
        *p = (unsigned char)seeds[i & 3];
        *(volatile unsigned short*)&bytes[40 + 2 * i] = (unsigned short)(seeds[i & 3] >> 8);
    }
    for (u32 i = 0; i < sizeof bytes / 4; ++i) out[n++] = ((u32*)(void*)bytes)[i];
}
