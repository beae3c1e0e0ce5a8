/*
 * Runs a translated guest program that compares vectors and branches on the condition code, then
 * checks the words it stores. Its input record is one condition code, four words of vs and four of
 * vt. The third entry argument is 0 for this path and 1 for the one that reaches an unsupported
 * instruction.
 */
#include "tests/vfpu/programs/vfpu_program.h"

namespace marlix::vfpu_branches {
void register_generated_code(Runtime& runtime);
}

namespace marlix::test {
namespace {

// A likely branch that falls through skips its delay slot, so it leaves a different word from an
// ordinary branch.
constexpr u32 taken = 1, not_taken = 17, likely_not_taken = 16;

struct CompareCase {
    const char* name;
    u32 cc;
    std::vector<float> vs, vt;
    std::vector<u32> expected; // see vfpu_branches.S
};

TEST(VfpuBranchesProgram, ComparesSetTheConditionCodeAndBranchesTestIt) {
    const float nan = bits_float(0x7FC00000);
    // Both compares start from the record's `cc`. For 0xEC, NE replaces bits 0-2, 4 and 5: 0xC8 |
    // 0x02 | 0x10 = 0xDA. EQ replaces bits 0, 1, 4 and 5: 0xCC | 0x01 | 0x10 = 0xDD.
    const CompareCase cases[] = {
        // NE on a triple with one NaN lane: that lane's bit and bit 4; bits 3 and above stay.
        // EQ on a pair with one lane true: bit 4 set, bit 5 cleared, bits 2 and 3 kept.
        {"nan lane",
         0xEC,
         {1, nan, 3, 9},
         {1, 2, 3, 9},
         {0xDA, not_taken, not_taken, taken, taken, taken, 0xDD}},
        {"all equal",
         0x00,
         {1, 2, 3, 4},
         {1, 2, 3, 4},
         {0x00, not_taken, taken, likely_not_taken, taken, not_taken, 0x33}},
        {"all different",
         0x3F,
         {1, 2, 3, 4},
         {5, 6, 7, 8},
         {0x3F, taken, not_taken, taken, likely_not_taken, taken, 0x0C}},
    };
    for (const CompareCase& c : cases) {
        VfpuProgram program(GUEST_vfpu_branches_ELF, vfpu_branches::register_generated_code);
        std::vector<u32> record = {c.cc};
        for (float v : c.vs) record.push_back(float_bits(v));
        for (float v : c.vt) record.push_back(float_bits(v));
        program.write_words(guest_input, record);
        program.call({guest_input, guest_output, 0});
        EXPECT_EQ(program.words(guest_output, 7), c.expected) << c.name;
    }
}

TEST(VfpuBranchesProgram, AnUntranslatedVectorWordStopsTheRunWhereItStands) {
    VfpuProgram program(GUEST_vfpu_branches_ELF, vfpu_branches::register_generated_code);
    program.write_words(guest_input, std::vector<u32>(9, 0));
    program.start({guest_input, guest_output, 1});
    ASSERT_TRUE(program.runtime().stopped);
    EXPECT_TRUE(program.runtime().stop_reason.starts_with(
        "Unsupported Allegrex instruction 0xD4000000 at 0x088040"))
        << program.runtime().stop_reason;
    EXPECT_TRUE(program.runtime().stop_reason.ends_with(": vfpu not lowered yet"))
        << program.runtime().stop_reason;
}

} // namespace
} // namespace marlix::test
