// The processor check.
//
// The program is built for x86-64 with AVX2 and eight further extensions, so it must refuse to
// start on a processor without them instead of dying on its first such instruction. The check
// runs before every other initializer of the program (cpu_check_initializer.cpp), names what is
// missing and ends the process with exit code 1. The evaluation is a pure function of the CPUID
// and XGETBV values, so it can be tried on any table of processors.
#pragma once

#include "runtime/types.h"

#include <string>
#include <string_view>

namespace marlix {

// The identification values the check looks at.
struct CpuFeatureRegisters {
    u32 max_leaf = 0; // leaf 0 EAX
    u32 leaf1_ecx = 0;
    u32 leaf7_ebx = 0;         // leaf 7, sub-leaf 0
    u32 max_extended_leaf = 0; // leaf 0x80000000 EAX
    u32 extended1_ecx = 0;     // leaf 0x80000001 ECX
    u64 xcr0 = 0;              // read only when the system has enabled XSAVE
};

CpuFeatureRegisters read_cpu_feature_registers();

// The names of the missing features in check order, joined by ", "; empty when none is missing.
std::string missing_cpu_features(const CpuFeatureRegisters& registers);

// The text shown to the user for a processor lacking `missing`.
std::string unsupported_cpu_message(std::string_view missing);

// MARLIX_SKIP_CPU_CHECK of at most seven characters beginning with "1" skips the check.
bool cpu_check_skipped();

// Returns when the processor has every feature or the check is skipped; otherwise shows the
// message and ends the process with exit code 1.
void check_cpu_features();

} // namespace marlix
