// The few library routines the game needs, written for it: there is no C library on the
// console side of this build. GCC may call memset and memcpy for large copies and zeroing.
#include "sample_game.h"

void* memset(void* d, int c, unsigned n) {
    u8* p = d;
    while (n--) *p++ = (u8)c;
    return d;
}

void* memcpy(void* d, const void* s, unsigned n) {
    u8* p = d;
    const u8* q = s;
    while (n--) *p++ = *q++;
    return d;
}

static u32 crc_table[256];

u32 crc32(const void* bytes, u32 length) {
    if (crc_table[1] == 0) {
        for (u32 n = 0; n < 256; ++n) {
            u32 c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            crc_table[n] = c;
        }
    }
    const u8* p = bytes;
    u32 c = 0xFFFFFFFFu;
    for (u32 i = 0; i < length; ++i) c = crc_table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

static const float pi = 3.14159265f;

// Odd polynomial on [-pi/2, pi/2] after folding; good to about 1e-4, plenty for a spin.
float sine(float x) {
    const float two_pi = 2.0f * pi;
    int turns = (int)(x / two_pi);
    x -= (float)turns * two_pi;
    if (x > pi) x -= two_pi;
    if (x < -pi) x += two_pi;
    if (x > pi / 2) x = pi - x;
    if (x < -pi / 2) x = -pi - x;
    const float x2 = x * x;
    return x * (1.0f - x2 / 6.0f * (1.0f - x2 / 20.0f * (1.0f - x2 / 42.0f)));
}

float cosine(float x) {
    return sine(x + pi / 2);
}

int text_equal(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

void copy_text(char* to, const char* from, u32 size) {
    u32 i = 0;
    for (; i + 1 < size && from[i]; ++i) to[i] = from[i];
    for (; i < size; ++i) to[i] = 0;
}
