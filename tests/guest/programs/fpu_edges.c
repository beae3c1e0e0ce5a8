/* The FPU results the two CPUs do not share, each written to the result buffer in a fixed
   order for the test to compare with its table: multiplies of zero by infinity, invalid
   additions and square roots, saturating conversions, compares against NaN and the condition
   bit inside fcr31, CTC1's mask, bit-only negation and absolute value, and a signalling NaN
   copied through LWC1 and SWC1. */
#include "diff_harness.h"

/* Operands are given as bit patterns, turned into floats by from, run through one chosen FPU
   instruction and turned back by bits. No C arithmetic is involved, so the compiler cannot replace
   the instruction with its own result. run_test appends 49 words, and a word's position is the
   only thing that identifies its case, so inserting a case shifts all later ones. */
typedef union {
    u32 u;
    float f;
} word;

static float from(u32 b) {
    word w = {b};
    return w.f;
}

static u32 bits(float f) {
    word w;
    w.f = f;
    return w.u;
}

#define BINARY(op, a, b)                                                                          \
    ({                                                                                            \
        float r_;                                                                                 \
        __asm__(op " %0, %1, %2" : "=f"(r_) : "f"(from(a)), "f"(from(b)));                        \
        bits(r_);                                                                                 \
    })
/* The result register may hold an integer, as after trunc.w.s; bits returns its raw word either
   way. For cvt.s.w the operand pattern is itself an integer. */
#define UNARY(op, a)                                                                              \
    ({                                                                                            \
        float r_;                                                                                 \
        __asm__(op " %0, %1" : "=f"(r_) : "f"(from(a)));                                          \
        bits(r_);                                                                                 \
    })

static void set_control(u32 value) { __asm__ volatile("ctc1 %0, $31" : : "r"(value)); }

static u32 control(void) {
    u32 value;
    __asm__ volatile("cfc1 %0, $31" : "=r"(value));
    return value;
}

/* fcr31 after a compare that started from `before`. */
#define COMPARE(cond, a, b, before)                                                               \
    ({                                                                                            \
        set_control(before);                                                                      \
        __asm__ volatile("c." cond ".s %0, %1" : : "f"(from(a)), "f"(from(b)));                   \
        control();                                                                                \
    })

/* Element 0 is the source and element 1 receives the copy, so the array cannot be const. */
static volatile u32 signalling[2] = {0x7F800001, 0};

/* Covers -1.5 and 1.25, where the rounding directions differ (-1.5 gives -1, -2, -1), then 3e9 and
   -3e9 out of range, 2^31 just out of range, -2^31 just in range, two NaNs and both infinities. */
static const u32 conversion_inputs[] = {0xBFC00000, 0x3FA00000, 0x4F32D05E, 0xCF32D05E,
                                        0x4F000000, 0xCF000000, 0xFFC00000, 0x7FC00000,
                                        0x7F800000, 0xFF800000};

void run_test(u32* out) {
    int n = 0;
    out[n++] = BINARY("mul.s", 0x7F800000, 0x80000000);
    out[n++] = BINARY("mul.s", 0x00000000, 0xFF800000);
    /* A valid product between the special cases: infinity times 2 stays 0x7F800000. */
    out[n++] = BINARY("mul.s", 0x7F800000, 0x40000000);
    out[n++] = BINARY("add.s", 0x7F800000, 0xFF800000);
    out[n++] = BINARY("div.s", 0x00000000, 0x00000000);
    out[n++] = BINARY("div.s", 0x3F800000, 0x80000000);
    out[n++] = UNARY("sqrt.s", 0x80000000);
    out[n++] = UNARY("sqrt.s", 0xBF800000);
    for (u32 i = 0; i < sizeof conversion_inputs / sizeof conversion_inputs[0]; ++i) {
        out[n++] = UNARY("trunc.w.s", conversion_inputs[i]);
        out[n++] = UNARY("floor.w.s", conversion_inputs[i]);
        out[n++] = UNARY("ceil.w.s", conversion_inputs[i]);
    }
    /* 2^24 + 1 does not fit a float's 24-bit significand, so this conversion has to round; the
       next, -2^31, is exact. */
    out[n++] = UNARY("cvt.s.w", 16777217);
    out[n++] = UNARY("cvt.s.w", 0x80000000);
    /* The condition is bit 23, 0x00800000. Compares that should hold start with it clear and those
       that should fail start with it set, so a compare that left it alone would show. */
    out[n++] = COMPARE("eq", 0x00000000, 0x80000000, 0x01000003);
    out[n++] = COMPARE("eq", 0x7FC00000, 0x7FC00000, 0x01800003);
    out[n++] = COMPARE("lt", 0x3F800000, 0x7FC00000, 0x01800000);
    out[n++] = COMPARE("le", 0xFFC00000, 0x3F800000, 0x01800000);
    out[n++] = COMPARE("lt", 0xBF800000, 0x3F800000, 0x00000000);
    set_control(0xFFFFFFFF);
    out[n++] = control();
    /* Clears what the all-ones write left behind before the remaining operations run. */
    set_control(0);
    out[n++] = UNARY("neg.s", 0x7FC00000);
    out[n++] = UNARY("abs.s", 0xFF800000);
    /* The asm does the copy through $f2 directly, so no C float handling touches the pattern. The
       memory clobber tells the compiler that element 1 has changed. */
    __asm__ volatile("lwc1 $f2, 0(%0)\n\tswc1 $f2, 4(%0)" : : "r"(signalling) : "$f2", "memory");
    out[n++] = signalling[1];
}
