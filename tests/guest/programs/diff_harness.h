/* The interface of a differential test program: `run_test` fills the result buffer. The same
   source is linked twice: as a guest executable (psp_main.c) for the runtime, and as a Linux
   program (linux_start.c) whose output under qemu-mipsel is the reference. */
#ifndef MARLIX_DIFF_HARNESS_H
#define MARLIX_DIFF_HARNESS_H

#define RESULT_WORDS 512

typedef unsigned int u32;
typedef int i32;
typedef unsigned long long u64;
typedef long long i64;

void run_test(u32* out);

#endif
