// The program's first dynamic initializer: the processor check. This file is compiled into the
// program itself rather than taken from the runtime library, so that it is always linked, and
// its priority puts it ahead of every other initializer, so nothing built for the full
// instruction set runs before the check has passed.
#include "runtime/compiler.h"
#include "runtime/process/cpu_check.h"

namespace marlix {

struct CpuCheckInitializer {
    CpuCheckInitializer() { check_cpu_features(); }
};

MARLIX_FIRST_INITIALIZER CpuCheckInitializer cpu_check_initializer;

} // namespace marlix
