// Runs a guest program that marlixc translated into the test: loads its image into a fresh
// runtime, registers its units, and calls its entry with up to four arguments.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "runtime/dispatch.h"
#include "runtime/elf_loader.h"
#include "runtime/memory.h"
#include "runtime/runtime.h"
#include "runtime/vfpu.h"

namespace marlix::test {

class GuestProgram {
  public:
    using Registration = void (*)(Runtime&);

    GuestProgram(const char* elf_path, Registration register_units)
        : image_(load_executable(elf_path)) {
        image_.load_segments(rt);
        register_units(rt);
        // A guest thread starts with neutral prefixes.
        vfpu_reset_prefixes(rt.context);
    }

    // Calls the entry with a0..a3; the program may stop the run or return anywhere.
    void start(u32 a0, u32 a1 = 0, u32 a2 = 0, u32 a3 = 0) {
        AllegrexContext& ctx = rt.context;
        ctx.gpr[4] = a0;
        ctx.gpr[5] = a1;
        ctx.gpr[6] = a2;
        ctx.gpr[7] = a3;
        ctx.gpr[29] = ram_end - 256;
        ctx.gpr[31] = 0;
        ASSERT_TRUE(call_guest_function(rt, image_.entry_address(), ctx));
    }

    // Calls the entry and expects it to return to address 0 without stopping the run.
    void call(u32 a0, u32 a1 = 0, u32 a2 = 0, u32 a3 = 0) {
        start(a0, a1, a2, a3);
        ASSERT_FALSE(rt.stopped) << rt.stop_reason;
        ASSERT_EQ(rt.context.pc, 0u);
    }

    void write_words(u32 address, const std::vector<u32>& words) {
        copy_in(rt, address, words.data(), words.size() * 4);
    }

    std::vector<u32> read_words(u32 address, size_t count) {
        std::vector<u32> words(count);
        copy_out(rt, address, words.data(), count * 4);
        return words;
    }

    Runtime rt;

  private:
    ElfImage image_;
};

// Where tests put a program's inputs and outputs: well above any program image.
inline constexpr u32 guest_input = 0x09000000;
inline constexpr u32 guest_output = 0x09800000;

} // namespace marlix::test
