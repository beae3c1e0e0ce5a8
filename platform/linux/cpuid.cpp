/*
 * Runs the x86 CPUID and XGETBV instructions through inline assembly and returns their registers.
 */
#include "platform/cpuid.h"

#include <cpuid.h>

namespace marlix::platform {

CpuidResult cpuid(std::uint32_t leaf, std::uint32_t subleaf) {
    CpuidResult r{};
    __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
    return r;
}

std::uint64_t xgetbv(std::uint32_t index) {
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(index));
    // EDX holds the upper half: high 1 and low 2 give 0x100000002.
    return (static_cast<std::uint64_t>(high) << 32) | low;
}

} // namespace marlix::platform
