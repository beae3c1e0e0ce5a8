/* Integer arithmetic as compiled C uses it: add/sub/logic, comparisons, shifts and rotates,
   64-bit carry idioms, multiply, guarded division, bit fields, function pointers and switch
   tables. */
#include "diff_harness.h"

/* Every input is paired with every input, itself included, and the results for each first operand
   are folded into one hash. run_test adds three more words per operand and ends with 40 classify
   results, 88 words in all. The inputs are volatile, so their values must be loaded at run time
   and cannot be folded into constants. */
static volatile u32 inputs[] = {0,          1,          2,          7,          0x7FFFFFFF, 0x80000000,
                                0xFFFFFFFF, 0x12345678, 0xDEADBEEF, 0xFFFFFFF9, 31,         33};
#define INPUT_COUNT (sizeof inputs / sizeof inputs[0])

struct fields {
    u32 a : 3;
    u32 b : 7;
    u32 c : 13;
    u32 d : 9;
};

static u32 op_add(u32 a, u32 b) { return a + b; }
static u32 op_xor(u32 a, u32 b) { return a ^ b; }
static u32 op_nor(u32 a, u32 b) { return ~(a | b); }
static u32 op_shift(u32 a, u32 b) { return (a << (b & 31)) | (a >> ((b + 3) & 31)); }
static u32 (*const operations[])(u32, u32) = {op_add, op_xor, op_nor, op_shift};

/* Remainders 11 and 12 share the default case. For example 0xFFFFFFFF leaves 8, so it returns
   0xFFFFFFE0. */
__attribute__((noinline)) static u32 classify(u32 x) {
    switch (x % 13) {
    case 0: return x + 11;
    case 1: return x ^ 0x55;
    case 2: return x * 3;
    case 3: return x >> 2;
    case 4: return ~x;
    case 5: return x - 99;
    case 6: return x | 0x8000;
    case 7: return x & 0xFF00;
    case 8: return x << 5;
    case 9: return (u32)((i32)x >> 3);
    case 10: return x + x;
    default: return 0x1234;
    }
}

static u32 mix(u32 h, u32 v) { return (h ^ v) * 0x01000193u; }

void run_test(u32* out) {
    int n = 0;
    for (u32 i = 0; i < INPUT_COUNT; ++i) {
        const u32 a = inputs[i];
        u32 h = 0x811C9DC5u;
        for (u32 j = 0; j < INPUT_COUNT; ++j) {
            const u32 b = inputs[j];
            h = mix(h, a + b);
            h = mix(h, a - b);
            h = mix(h, (a & b) | (a ^ ~b));
            h = mix(h, (i32)a < (i32)b);
            h = mix(h, a < b);
            h = mix(h, a << (b & 31));
            h = mix(h, a >> (b & 31));
            h = mix(h, (u32)((i32)a >> (b & 31)));
            /* Rotate right. The outer mask turns a left shift of 32, undefined in C, into 0 when b
               & 31 is 0. */
            h = mix(h, (a >> (b & 31)) | (a << ((32 - (b & 31)) & 31)));
            const u64 pu = (u64)a * b;
            const i64 ps = (i64)(i32)a * (i32)b;
            h = mix(h, (u32)(pu >> 32));
            h = mix(h, (u32)pu);
            h = mix(h, (u32)((u64)ps >> 32));
            /* Both halves add a and b, so they differ only by the carry: 0xFFFFFFFF and 1 give low
               0 and high 1, and the XOR exposes it. */
            const u64 wide = ((u64)a << 32 | b) + ((u64)b << 32 | a);
            h = mix(h, (u32)(wide >> 32) ^ (u32)wide);
            const u64 diff = ((u64)a << 32 | b) - ((u64)b << 32 | a);
            h = mix(h, (u32)(diff >> 32) + (u32)diff);
            h = mix(h, (u32)(((u64)a << 32 | b) >> (b & 63)));
            h = mix(h, (u32)((i64)((u64)a << 32 | b) >> (b & 31)));
            if (b != 0) {
                h = mix(h, a / b);
                h = mix(h, a % b);
                /* 0x80000000 / -1 overflows a signed word, so only the unsigned division sees that
                   pair. */
                if (!(a == 0x80000000u && b == 0xFFFFFFFFu)) {
                    h = mix(h, (u32)((i32)a / (i32)b));
                    h = mix(h, (u32)((i32)a % (i32)b));
                }
            }
            h = mix(h, operations[(a ^ b) & 3](a, b));
        }
        out[n++] = h;
        out[n++] = classify(a) ^ classify(a + 5) ^ classify(a * 7);
        struct fields f;
        f.a = a;
        f.b = a >> 3;
        f.c = a >> 7;
        f.d = ~a;
        /* The sum wraps at 7 bits: for 0xFFFFFFFF at index 6, 127 + 6 becomes 5. */
        f.b += i;
        out[n++] = f.a + f.b * 3 + f.c * 5 + f.d * 7;
        out[n++] = ((u32)(i32)(signed char)a) ^ ((u32)(i32)(short)a);
    }
    for (u32 k = 0; k < 40; ++k) out[n++] = classify(k * 0x9E3779B9u);
}
