// The same C programs compiled for the guest run recompiled in the runtime and natively under
// qemu-mipsel; their result buffers must be equal, whatever the chain limit and whether the
// unit table is used.
#include "tests/recompiler/runner/guest_runner.h"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

namespace marlix {
namespace arith {
// Every guest program's generated code defines a function of this name, so each has its own
// namespace to let them all link into one test binary.
void register_generated_code(Runtime&);
}
namespace memory {
void register_generated_code(Runtime&);
}
namespace far_calls {
void register_generated_code(Runtime&);
}
namespace far_jumps {
void register_generated_code(Runtime&);
}
namespace window_branches {
void register_generated_code(Runtime&);
}
namespace window_calls {
void register_generated_code(Runtime&);
}
namespace window_hashes {
void register_generated_code(Runtime&);
}
namespace window_kernels {
void register_generated_code(Runtime&);
}
} // namespace marlix

namespace marlix::test {
namespace {

// The size of each program's result buffer in 32-bit words; a reference file must hold exactly
// this many, 2048 bytes.
constexpr u32 result_words = 512;

struct DiffProgram {
    const char* name;
    const char* elf;
    const char* reference;
    Registration registration;
};

const DiffProgram programs[] = {
    {"arith", GUEST_arith_ELF, REFERENCE_arith, arith::register_generated_code},
    {"memory", GUEST_memory_ELF, REFERENCE_memory, memory::register_generated_code},
    {"far_calls", GUEST_far_calls_ELF, REFERENCE_far_calls, far_calls::register_generated_code},
    {"far_jumps", GUEST_far_jumps_ELF, REFERENCE_far_jumps, far_jumps::register_generated_code},
    {"window_branches", GUEST_window_branches_ELF, REFERENCE_window_branches,
     window_branches::register_generated_code},
    {"window_calls", GUEST_window_calls_ELF, REFERENCE_window_calls,
     window_calls::register_generated_code},
    {"window_hashes", GUEST_window_hashes_ELF, REFERENCE_window_hashes,
     window_hashes::register_generated_code},
    {"window_kernels", GUEST_window_kernels_ELF, REFERENCE_window_kernels,
     window_kernels::register_generated_code},
};

// Assembles the words byte by byte as little-endian, so the host's byte order does not matter. Up
// to 3 trailing bytes are dropped, and a file that cannot be opened gives no words, which the size
// check in the test catches.
std::vector<u32> reference_words(const char* path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    std::vector<u32> words(bytes.size() / 4);
    for (std::size_t i = 0; i < words.size(); ++i)
        words[i] = u32(u8(bytes[4 * i])) | u32(u8(bytes[4 * i + 1])) << 8 |
                   u32(u8(bytes[4 * i + 2])) << 16 | u32(u8(bytes[4 * i + 3])) << 24;
    return words;
}

// Points into the static programs array, so the pointer stays valid for as long as the test
// framework holds the parameters.
struct DiffCase {
    const DiffProgram* program;
    u32 chain_limit;
    bool units_enabled;
};

class Differential : public ::testing::TestWithParam<DiffCase> {};

TEST_P(Differential, ResultsEqualTheReference) {
    const DiffCase& c = GetParam();
    const std::vector<u32> expected = reference_words(c.program->reference);
    // This has to end the test on a mismatch, because the comparison below indexes expected up to
    // result_words.
    ASSERT_EQ(expected.size(), result_words) << "reference output of " << c.program->name;
    GuestRunner runner(c.program->elf, c.program->registration, {c.chain_limit, c.units_enabled});
    runner.run();
    EXPECT_EQ(runner.runtime().stop_reason, "All PSP threads completed");
    // The guest program leaves the address of its result buffer in v0, which is read only after
    // the run has ended.
    const std::vector<u32> actual = runner.words(runner.context().gpr[reg_v0], result_words);
    for (u32 i = 0; i < result_words; ++i)
        ASSERT_EQ(actual[i], expected[i]) << c.program->name << " result word " << i;
    // Every nested chained call must have been unwound by the end, also when the limit allowed 48
    // of them.
    EXPECT_EQ(runner.runtime().chain_depth, 0u);
}

// Eight programs with three chain limits, each with and without the unit table, make 48 cases. A
// limit of 0 is included as the lowest edge.
std::vector<DiffCase> all_cases() {
    std::vector<DiffCase> cases;
    for (const DiffProgram& program : programs)
        for (const u32 limit : {0u, 1u, 48u})
            for (const bool units : {true, false}) cases.push_back({&program, limit, units});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Programs, Differential, ::testing::ValuesIn(all_cases()),
                         [](const ::testing::TestParamInfo<DiffCase>& info) {
                             // Test names must be unique and may hold only letters, digits and
                             // underscores, so every field of the case goes into the name, as in
                             // arith_chain0_units.
                             return std::string(info.param.program->name) + "_chain" +
                                    std::to_string(info.param.chain_limit) +
                                    (info.param.units_enabled ? "_units" : "_registry");
                         });

} // namespace
} // namespace marlix::test
