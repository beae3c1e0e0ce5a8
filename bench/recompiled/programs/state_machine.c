/* A large state machine: 512 states, each a few lines of its own arithmetic and a data-driven
   choice of the next state, compiled to a jump table over some 50 KiB of code, so the run
   jumps between several 16 KiB windows all the time. */
#include "programs/diff_harness.h"
#include "programs/state_ladder.h"

#define STEPS 1500000

static u32 counters[64];

#define STATE(n)                                                                                 \
    case (n):                                                                                    \
        v = v * (2u * (n) + 1u) + (v >> ((n) % 13 + 1));                                         \
        if (v & (1u << ((n) % 32))) {                                                            \
            w += v ^ (u32)(n);                                                                   \
            s = (s + (n) * 7u + 3u) & 511u;                                                      \
        } else {                                                                                 \
            w -= v + (u32)(n);                                                                   \
            s = (v ^ (w >> 3) ^ (u32)(n)) & 511u;                                                \
        }                                                                                        \
        counters[(n) & 63] += w;                                                                 \
        break;

static u32 run_machine(u32 steps, u32 seed) {
    u32 s = seed & 511u, v = seed, w = 0;
    for (u32 i = 0; i < steps; ++i) {
        switch (s) {
            STATES256(0)
            STATES256(256)
        }
    }
    return v ^ w ^ s;
}

void run_test(u32* out) {
    for (int i = 0; i < 64; ++i) counters[i] = 0;
    out[0] = run_machine(STEPS, 12345);
    out[1] = run_machine(STEPS / 3, 0xDEADBEEFu);
    u32 sum = 0;
    for (int i = 0; i < 64; ++i) sum = sum * 31 + counters[i];
    out[2] = sum;
}
