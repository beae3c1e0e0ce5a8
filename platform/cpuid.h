// The processor's identification instructions.
#pragma once

#include <cstdint>

namespace marlix::platform {

struct CpuidResult {
    std::uint32_t eax;
    std::uint32_t ebx;
    std::uint32_t ecx;
    std::uint32_t edx;
};

CpuidResult cpuid(std::uint32_t leaf, std::uint32_t subleaf);

// The extended control register `index`. Only valid once CPUID leaf 1 reports OSXSAVE; on a
// processor without it the instruction faults.
std::uint64_t xgetbv(std::uint32_t index);

} // namespace marlix::platform
