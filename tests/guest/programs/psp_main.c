/* Guest side of a differential test: runs the test and returns the result buffer's address,
   which the runtime test reads from v0 when the run has ended. */
#include "diff_harness.h"

u32 results[RESULT_WORDS];

int module_start(int args, void* argp) {
    run_test(results);
    return (int)results;
}
