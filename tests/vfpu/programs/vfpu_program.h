// Running the translated vector-unit programs: the recompiler tests' runner, with neutral
// prefixes as a new guest thread has them, and the programs' arguments in a0 to a3.
#pragma once

#include "runtime/memory.h"
#include "runtime/vfpu.h"
#include "tests/recompiler/runner/guest_runner.h"

#include <gtest/gtest.h>
#include <vector>

namespace marlix::test {

// Where tests put a program's inputs and outputs: well above any program image.
inline constexpr u32 guest_input = 0x09000000;
inline constexpr u32 guest_output = 0x09800000;

class VfpuProgram : public GuestRunner {
  public:
    VfpuProgram(const char* elf, Registration registration) : GuestRunner(elf, registration) {
        vfpu_reset_prefixes(context());
    }

    // Runs the program from its entry with a0..a3 until the run stops.
    void start(std::vector<u32> arguments) {
        for (u32 i = 0; i < arguments.size(); ++i) context().gpr[reg_a0 + i] = arguments[i];
        run();
    }

    // Runs it and expects it to return from its entry.
    void call(std::vector<u32> arguments) {
        start(arguments);
        ASSERT_EQ(runtime().stop_reason, "All PSP threads completed");
    }

    void write_words(u32 address, const std::vector<u32>& values) {
        copy_in(runtime(), address, values.data(), values.size() * 4);
    }
};

} // namespace marlix::test
