/* Single-precision arithmetic as compiled C uses it, and the FPU instructions around it:
   add, subtract, multiply, divide, square root, absolute value and negation; conversions to and
   from integers in range; every ordered compare with the branches on the condition bit, likely
   forms included; moves between the register files and FPU loads and stores. Operations that
   produce a NaN are left out: the two CPUs pick different default NaNs. */
#include "diff_harness.h"

static volatile u32 input_bits[] = {
    0x00000000, 0x80000000, 0x3F800000, 0xBF800000, 0x3FC00000, 0xC0200000, 0x42F6E979,
    0x4B7FFFFF, 0x4B800001, 0x7F7FFFFF, 0x00800000, 0x00000003, 0x807FFFFF, 0x3EAAAAAB,
    0x49742400, 0xCE6E6B28, 0x7F800000, 0xFF800000, 0x7FC00000, 0x3DCCCCCD,
};
#define INPUT_COUNT (sizeof input_bits / sizeof input_bits[0])

typedef union {
    u32 u;
    float f;
} word;

static float value(u32 i) {
    word w = {input_bits[i]};
    return w.f;
}

static u32 bits(float f) {
    word w;
    w.f = f;
    return w.u;
}

static int finite(u32 b) { return (b & 0x7F800000) != 0x7F800000; }
static int is_zero(u32 b) { return (b & 0x7FFFFFFF) == 0; }
static int is_inf(u32 b) { return (b & 0x7FFFFFFF) == 0x7F800000; }

static float square_root(float x) {
    float r;
    __asm__("sqrt.s %0, %1" : "=f"(r) : "f"(x));
    return r;
}

#define CONVERT(op)                                                                               \
    static u32 op##_w(float x) {                                                                  \
        float r;                                                                                  \
        __asm__(#op ".w.s %0, %1" : "=f"(r) : "f"(x));                                            \
        return bits(r);                                                                           \
    }
CONVERT(trunc)
CONVERT(floor)
CONVERT(ceil)
CONVERT(round)

/* The outcome of a compare through both branch senses and their likely forms: each branch adds
   1 in its delay slot and 16 when it falls through. */
#define BRANCHES(cond, a, b, out)                                                                 \
    do {                                                                                          \
        u32 t = 0, f = 0, tl = 0, fl = 0;                                                         \
        __asm__(".set noreorder\n\tc." cond ".s %4, %5\n\t"                                       \
                "bc1t 1f\n\taddiu %0, %0, 1\n\taddiu %0, %0, 16\n1:\n\t"                          \
                "bc1f 2f\n\taddiu %1, %1, 1\n\taddiu %1, %1, 16\n2:\n\t"                          \
                "bc1tl 3f\n\taddiu %2, %2, 1\n\taddiu %2, %2, 16\n3:\n\t"                         \
                "bc1fl 4f\n\taddiu %3, %3, 1\n\taddiu %3, %3, 16\n4:\n\t.set reorder"             \
                : "+r"(t), "+r"(f), "+r"(tl), "+r"(fl)                                            \
                : "f"(a), "f"(b));                                                                \
        out = t | f << 8 | tl << 16 | fl << 24;                                                   \
    } while (0)

/* A float copied through the general registers and memory, bit for bit. */
static u32 round_trip(float x) {
    volatile float slot;
    u32 via_gpr;
    __asm__("mfc1 %0, %1" : "=r"(via_gpr) : "f"(x));
    float back;
    __asm__("mtc1 %1, %0" : "=f"(back) : "r"(via_gpr));
    slot = back;
    return bits(slot) * 3 ^ via_gpr;
}

void run_test(u32* out) {
    int n = 0;
    for (u32 i = 0; i < INPUT_COUNT; ++i) {
        const float a = value(i);
        const u32 ab = input_bits[i];
        if (finite(ab) || is_inf(ab)) {
            if (!(ab & 0x80000000) || is_zero(ab)) out[n++] = bits(square_root(a));
            out[n++] = bits(-a);
            out[n++] = bits(a < 0 ? -a : a);
        }
        if (finite(ab) && a > -2.0e9f && a < 2.0e9f) {
            out[n++] = trunc_w(a);
            out[n++] = floor_w(a);
            out[n++] = ceil_w(a);
            out[n++] = round_w(a);
            out[n++] = (u32)(i32)a;
        }
        out[n++] = bits((float)(i32)ab);
        out[n++] = round_trip(a);
        for (u32 j = 0; j < INPUT_COUNT; j += 3) {
            const float b = value(j);
            const u32 bb = input_bits[j];
            u32 h = 0;
            if (finite(ab) && finite(bb)) {
                h ^= bits(a + b) * 3;
                h ^= bits(a - b) * 5;
                h ^= bits(a * b) * 7;
                if (!is_zero(bb)) h ^= bits(a / b) * 11;
            }
            u32 eq, lt, le;
            BRANCHES("eq", a, b, eq);
            BRANCHES("lt", a, b, lt);
            BRANCHES("le", a, b, le);
            h ^= eq + lt * 13 + le * 17;
            h ^= (a == b) | (a < b) << 1 | (a <= b) << 2 | (a > b) << 3 | (a >= b) << 4;
            out[n++] = h;
        }
    }
}
