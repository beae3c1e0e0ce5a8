/* Integer matrix multiply: 32-bit products summed in 32 bits (MULT/MFLO) and in 64 bits
   (MADD), row by column over 96 x 96 matrices. */
#include "programs/diff_harness.h"

/* Two generated matrices are multiplied once per round, with each element summed in both widths.
   Samples of both results feed check, and part of c's diagonal is XORed back into a, so the next
   round multiplies different input. */
#define N 96
#define ROUNDS 24

static i32 a[N][N], b[N][N], c[N][N];
static i64 wide[N][N];

void run_test(u32* out) {
    u32 x = 7;
    for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j) {
            x = x * 1664525u + 1013904223u;
            /* A 20-bit value less 0x40000 gives -262144 to 786431, so both signs occur. */
            a[i][j] = (i32)(x >> 12) - 0x40000;
            x = x * 1664525u + 1013904223u;
            b[i][j] = (i32)(x >> 14) - 0x10000;
        }
    u32 check = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        for (int i = 0; i < N; ++i)
            for (int j = 0; j < N; ++j) {
                i32 sum = 0;
                i64 total = 0;
                for (int k = 0; k < N; ++k) {
                    sum += a[i][k] * b[k][j];
                    /* Casting one factor first makes the multiplication itself 64 bits wide. */
                    total += (i64)a[i][k] * b[k][j];
                }
                c[i][j] = sum;
                wide[i][j] = total;
            }
        for (int i = 0; i < N; ++i) {
            check = check * 31 + (u32)c[i][(i + round) % N];
            check ^= (u32)(wide[i][i] >> 17);
            /* With ROUNDS below N, each round alters a new column. */
            a[i][round % N] ^= c[i][i] >> 8;
        }
    }
    out[0] = check;
    out[1] = (u32)c[N - 1][N - 1];
    out[2] = (u32)(wide[3][5] >> 32);
    out[3] = (u32)wide[3][5];
}
