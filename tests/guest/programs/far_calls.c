/* Calls and recursion between functions that lie in different 16 KiB windows, deep enough to
   pass any chain limit, plus a branch into a delay slot and likely branches. */
#include "diff_harness.h"

u32 delay_slot_entry(u32 count);
u32 likely_select(u32 value);
__attribute__((noinline)) u32 ping(u32 n);

__attribute__((noinline)) u32 pong(u32 n) { return n == 0 ? 1 : ping(n - 1) * 3 + n; }

/* Pushes what follows into the next window. */
__asm__(".text\n.space 0x4400\n");

__attribute__((noinline)) u32 ping(u32 n) {
    if (n == 0) return 2;
    return pong(n - 1) + 7 * n;
}

__asm__(".text\n.space 0x4000\n");

__attribute__((noinline)) static u32 sum_tree(u32 depth, u32 seed) {
    if (depth == 0) return seed & 0xFF;
    return sum_tree(depth - 1, seed * 3 + 1) + pong(depth & 3) + (seed >> 7);
}

void run_test(u32* out) {
    int n = 0;
    for (u32 d = 0; d < 12; ++d) out[n++] = ping(d * 17);
    out[n++] = ping(200);
    out[n++] = sum_tree(10, 0x1234);
    for (u32 c = 0; c < 6; ++c) out[n++] = delay_slot_entry(c);
    for (u32 v = 0; v < 4; ++v) out[n++] = likely_select(v * 9);
}
