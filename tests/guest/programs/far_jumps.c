/* Jumps between 16 KiB windows: a state machine of 256 states whose code spreads over two
   windows, entered through a jump table and left by a branch back to its loop, so that most
   steps jump from one window into the other and back. */
#include "diff_harness.h"
#include "state_ladder.h"

static u32 counts[16];

#define STATE(n)                                                                                 \
    case (n):                                                                                    \
        v = (v ^ (n)) * (2u * (n) + 1u) + (v >> ((n) % 7 + 1));                                  \
        if (v & (1u << ((n) % 32)))                                                              \
            s = (s + (n) * 5u + 1u) & 255u;                                                      \
        else                                                                                     \
            s = (v ^ (w >> 2) ^ (n)) & 255u;                                                     \
        w += v >> ((n) % 5);                                                                     \
        counts[(n) & 15] += w;                                                                   \
        break;

static u32 machine(u32 steps, u32 seed) {
    u32 s = seed & 255u, v = seed, w = 0;
    for (u32 i = 0; i < steps; ++i) {
        switch (s) {
            STATES128(0)
            STATES128(128)
        }
    }
    return v ^ w ^ s;
}

void run_test(u32* out) {
    out[0] = machine(4000, 7);
    out[1] = machine(2500, 0xC0FFEEu);
    for (int i = 0; i < 16; ++i) out[2 + i] = counts[i];
}
