/*
 * Runs two recompiled guest programs to their end and compares the words they leave in guest
 * memory, one with a reference file and the other with tables written here. Each program hands
 * back the address of its results in v0, from which run_program() copies a block of fixed size.
 */
#include "tests/recompiler/runner/guest_runner.h"

#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

namespace marlix {
namespace fpu_arith {
// Both programs define a function of this name, so each has a namespace of its own and the two can
// be linked into one binary.
void register_generated_code(Runtime&);
}
namespace fpu_edges {
void register_generated_code(Runtime&);
}
} // namespace marlix

namespace marlix::test {
namespace {

// The reference file must hold exactly this many words. The edge tables check only the first 49 of
// them.
constexpr u32 result_words = 512;

std::vector<u32> run_program(const char* elf, Registration registration) {
    GuestRunner runner(elf, registration);
    runner.run();
    EXPECT_EQ(runner.runtime().stop_reason, "All PSP threads completed");
    return runner.words(runner.context().gpr[reg_v0], result_words);
}

// A file that cannot be opened gives an empty vector, which the caller's size check turns into a
// failure before anything is indexed. Bytes after the last whole word are dropped.
std::vector<u32> reference_words(const char* path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    std::vector<u32> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
}

TEST(FpuPrograms, ArithmeticComparesAndBranchesMatchTheReferenceCpu) {
    const std::vector<u32> expected = reference_words(REFERENCE_fpu_arith);
    ASSERT_EQ(expected.size(), result_words);
    const std::vector<u32> actual =
        run_program(GUEST_fpu_arith_ELF, fpu_arith::register_generated_code);
    for (u32 i = 0; i < result_words; ++i) ASSERT_EQ(actual[i], expected[i]) << "result word " << i;
}

// The rows lie end to end in the program's output, so their order and lengths are part of the
// expected layout.
struct EdgeRows {
    const char* what;
    std::vector<u32> words;
};

TEST(FpuPrograms, EdgeResultsFollowTheTables) {
    const u32 max = 0x7FFFFFFF, min = 0x80000000;
    const EdgeRows rows[] = {
        {"0 x inf, inf - inf, 0/0, 1/-0, sqrt(-0), sqrt(-1)",
         {0x7FC00000, 0x7FC00000, 0x7F800000, 0xFFC00000, 0xFFC00000, 0xFF800000, 0x80000000,
          0xFFC00000}},
        {"trunc, floor, ceil of -1.5 and 1.25", {0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFF, 1, 1, 2}},
        {"trunc, floor, ceil of 3e9, -3e9, 2^31, -2^31",
         {max, max, max, min, min, min, max, max, max, min, min, min}},
        {"trunc, floor, ceil of -NaN, NaN, +inf, -inf",
         {max, max, max, max, max, max, max, max, max, min, min, min}},
        {"cvt.s.w of 16777217 and of 0x80000000", {0x4B800000, 0xCF000000}},
        {"fcr31 after compares", {0x01800003, 0x01000003, 0x01000000, 0x01000000, 0x00800000}},
        {"CTC1 of all ones", {0x0181FFFF}},
        {"neg.s, abs.s, a signalling NaN through LWC1 and SWC1",
         {0xFFC00000, 0x7F800000, 0x7F800001}},
    };
    const std::vector<u32> actual =
        run_program(GUEST_fpu_edges_ELF, fpu_edges::register_generated_code);
    // This index runs on across the rows: the second starts at word 8 and the third at word 14. A
    // word added to one row shifts every row after it.
    u32 at = 0;
    for (const EdgeRows& row : rows) {
        for (u32 i = 0; i < row.words.size(); ++i, ++at)
            EXPECT_EQ(actual[at], row.words[i])
                << row.what << ", word " << i << std::hex << ": got 0x" << actual[at];
    }
}

} // namespace
} // namespace marlix::test
