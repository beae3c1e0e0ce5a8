// Compiler quirks, in one place. Nothing else in the tree tests for a compiler.
#pragma once

#define MARLIX_LIKELY(x) __builtin_expect(!!(x), 1)
#define MARLIX_UNLIKELY(x) __builtin_expect(!!(x), 0)
#define MARLIX_NOINLINE __attribute__((noinline))
#define MARLIX_COLD __attribute__((cold, noinline))
#define MARLIX_ALWAYS_INLINE inline __attribute__((always_inline))
// A type laid out with no padding and aligned to one byte, so that it may lie at any address.
#define MARLIX_PACKED __attribute__((packed))
// A pointer through which alone its object is reached while it is in scope.
#define MARLIX_RESTRICT __restrict
// Runs a namespace-scope object's constructor ahead of every default-priority initializer of
// the program, whatever the link order.
#define MARLIX_FIRST_INITIALIZER __attribute__((init_priority(101)))
// A function built for the processors with 256-bit integer lanes (AVX2), which the rest of the
// build does not assume; call it only where `marlix_cpu_has_wide_lanes()` is true.
#define MARLIX_TARGET_WIDE_LANES [[gnu::target("avx2")]]
// Whether this processor (and its operating system) runs MARLIX_TARGET_WIDE_LANES code.
#define marlix_cpu_has_wide_lanes() __builtin_cpu_supports("avx2")
// A vector of `bytes` bytes of the element type it follows, with element-wise operators.
#define MARLIX_VECTOR_BYTES(bytes) __attribute__((vector_size(bytes)))
// Makes the compiler forget what it knows of a register-sized value, so that it tests the value
// where the code does rather than duplicating paths to skip repeated tests.
#define MARLIX_OPAQUE(value) asm("" : "+r"(value))
