/*
 * Runs a translated guest program that moves words between memory and VFPU registers, and checks
 * that they arrive bit for bit and that a faulting quad load leaves its target registers
 * unchanged.
 */
#include "runtime/error.h"
#include "tests/vfpu/programs/vfpu_program.h"

namespace marlix::vfpu_transfers {
void register_generated_code(Runtime& runtime);
}

namespace marlix::test {
namespace {

TEST(VfpuTransfersProgram, LoadsStoresAndTransfersMoveRawWordsAndKeepThePrefixes) {
    VfpuProgram program(GUEST_vfpu_transfers_ELF, vfpu_transfers::register_generated_code);
    // Signalling NaNs, a negative zero and a denormal are included because float arithmetic on the
    // way could alter their bits.
    const std::vector<u32> input = {0x7F800001, 0xFFC00123, 0x80000000,
                                    0x00000001, 0x3F800000, 0x7FBFFFFF};
    program.write_words(guest_input, input);
    program.call({guest_input, guest_output, 0});
    const std::vector<u32> output = program.words(guest_output, 11);
    EXPECT_EQ(std::vector<u32>(output.begin(), output.begin() + 6), input);
    // Row 1 of matrix 2 crosses column 1 at its second lane only.
    EXPECT_EQ(std::vector<u32>(output.begin() + 6, output.begin() + 10),
              (std::vector<u32>{0, input[3], 0, 0}));
    EXPECT_EQ(output[10], 0x12345u);
    // The row holds input[2] to input[5]; its second lane, vfpr[32 + 4 + 1], is also column 1's
    // second lane.
    for (u32 lane = 0; lane < 4; ++lane)
        EXPECT_EQ(float_bits(program.context().vfpr[32 + lane * 4 + 1]), input[2 + lane]);
}

TEST(VfpuTransfersProgram, AQuadLoadThatFaultsWritesNoLane) {
    VfpuProgram program(GUEST_vfpu_transfers_ELF, vfpu_transfers::register_generated_code);
    program.write_words(guest_input, std::vector<u32>(6, 0));
    // Only the first two words of the quad lie inside RAM, so a load that wrote lanes as it read
    // them would overwrite some of the 5.0 values.
    copy_in(program.runtime(), ram_end - 8, std::vector<u32>{0x11111111, 0x22222222}.data(), 8);
    for (u32 i = 112; i < 116; ++i) program.context().vfpr[i] = 5.0f;
    EXPECT_THROW(program.start({guest_input, guest_output, 1, ram_end - 8}), Error);
    for (u32 i = 112; i < 116; ++i) EXPECT_EQ(program.context().vfpr[i], 5.0f);
}

} // namespace
} // namespace marlix::test
