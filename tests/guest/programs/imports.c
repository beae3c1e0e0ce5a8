/* Calls of imported functions for the import-stub tests: each routine makes one import call
   and leaves marks that show where control went afterwards. */
#include "diff_harness.h"

u32 test_add(u32 a, u32 b);
u32 test_redirect(void (*target)(void));
u32 test_switch(void);
u32 test_stop(void);
u32 test_missing(void);

volatile u32 marks[4];

void redirected(void) { marks[1] = 0x2222; }

void other_thread(void) { marks[2] = 0x3333; }

u32 call_add(u32 a, u32 b) { return test_add(a, b) * 2; }

u32 call_redirect(void) {
    test_redirect(redirected);
    return marks[1] + 1;
}

u32 call_switch(void) {
    test_switch();
    marks[3] = 0x4444;
    return 1;
}

u32 call_stop(void) {
    test_stop();
    marks[3] = 0x5555;
    return 1;
}

u32 call_missing(void) {
    test_missing();
    marks[3] = 0x6666;
    return 1;
}

int module_start(int args, void* argp) { return (int)call_add((u32)args, 1); }
