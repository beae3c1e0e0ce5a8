/* Reference side of a differential test: a static Linux program that runs the test and writes
   the result buffer to standard output through raw system calls. */
#include "diff_harness.h"

u32 results[RESULT_WORDS];

static long linux_syscall3(long number, long a, long b, long c) {
    register long v0 __asm__("$2") = number;
    register long a0 __asm__("$4") = a;
    register long a1 __asm__("$5") = b;
    register long a2 __asm__("$6") = c;
    __asm__ volatile("syscall"
                     : "+r"(v0), "+r"(a0), "+r"(a1), "+r"(a2)
                     :
                     : "$3", "$7", "$8", "$9", "$10", "$11", "$12", "$13", "$14", "$15", "$24", "$25",
                       "hi", "lo", "memory");
    return v0;
}

void __start(void) {
    run_test(results);
    linux_syscall3(4004, 1, (long)results, sizeof results); /* write */
    linux_syscall3(4001, 0, 0, 0);                          /* exit */
    for (;;) {
    }
}
