/*
 * Feeds raw command words to the GE register file and reads back registers, matrices, upload
 * indices and generation counters. The state is global, so the fixture resets it before each test;
 * within a test the words build on each other. Counters are compared as differences, because a
 * reset steps them instead of clearing them.
 */
#include "ge/ge_state.h"
#include "tests/ge_core/ge_fixture.h"

#include <gtest/gtest.h>

namespace marlix::test {
namespace {

class RegisterFile : public ::testing::Test {
  protected:
    void SetUp() override { reset_ge_state(); }
    void send(u32 word) { record_ge_command(ge_state(), ge_state_generations(), word); }
    GeTransformState& t() { return ge_state().transform; }
};

TEST_F(RegisterFile, ResetGivesIdentityMatricesAndZeroRegisters) {
    ge_state().regs[0x9C] = 0x12345678;
    ge_state().offset = 0x100;
    // This must be a copy: the accessor refers to the live counters, which the reset below
    // changes.
    const GeStateGenerations before = ge_state_generations();
    reset_ge_state();
    for (u32 c = 0; c < 256; ++c) ASSERT_EQ(ge_state().regs[c], 0u);
    EXPECT_EQ(ge_state().offset, 0u);
    // Eight bone matrices of 12 words each: words 0, 4 and 8 are the diagonal, and 9 to 11 are the
    // translation.
    for (u32 k = 0; k < 8; ++k)
        for (u32 w = 0; w < 12; ++w)
            EXPECT_EQ(t().bone[12 * k + w], (w == 0 || w == 4 || w == 8) ? ge_one_float : 0u);
    for (u32 w = 0; w < 16; ++w) EXPECT_EQ(t().projection[w], w % 5 == 0 ? ge_one_float : 0u);
    EXPECT_EQ(t().world[4], ge_one_float);
    EXPECT_EQ(t().world[9], 0u);
    EXPECT_EQ(t().morph_weights[0], ge_one_float);
    for (u32 w = 1; w < 8; ++w) EXPECT_EQ(t().morph_weights[w], 0u);
    const GeStateGenerations& after = ge_state_generations();
    EXPECT_EQ(after.draw_state, before.draw_state + 1);
    EXPECT_EQ(after.lighting, before.lighting + 1);
    EXPECT_EQ(after.camera, before.camera + 1);
}

TEST_F(RegisterFile, MatrixUploadIndicesWrapAndDropOutOfRangeWords) {
    // Bone: the index keeps 7 bits; words at 96-127 are dropped but advance the index.
    send(cmd(0x2A, 0x85));
    // 0x85 without its top bit is 5.
    EXPECT_EQ(t().bone_index, 5u);
    send(cmd(0x2A, 95));
    send(cmd(0x2B, 0x123456));
    // The 24 operand bits become the upper bits of the float, so 0x123456 is stored as 0x12345600.
    // Word 95 is the last one, 8 x 12 - 1.
    EXPECT_EQ(t().bone[95], 0x12345600u);
    send(cmd(0x2B, 0x777777));
    // The stored word moved the index from 95 to 96, and the dropped one moved it on to 97.
    EXPECT_EQ(t().bone_index, 97u);
    send(cmd(0x2A, 127));
    send(cmd(0x2B, 0x654321));
    EXPECT_EQ(t().bone_index, 0u);
    EXPECT_EQ(t().bone[0], ge_one_float);

    // World: indices 12-15 drop the word and the index wraps from 15 to 0.
    send(cmd(0x3A, 0x1C)); // 4 bits kept: 12
    EXPECT_EQ(t().world_index, 12u);
    for (int i = 0; i < 4; ++i) send(cmd(0x3B, 0x400000));
    EXPECT_EQ(t().world_index, 0u);
    EXPECT_EQ(t().world[0], ge_one_float);
    send(cmd(0x3B, 0x400000));
    EXPECT_EQ(t().world[0], 0x40000000u);

    // Projection: every index stores, so the 17th word lands on word 0.
    send(cmd(0x3E, 0));
    for (u32 i = 0; i < 16; ++i) send(cmd(0x3F, 0x3F0000 + i));
    send(cmd(0x3F, 0x420000));
    // The index wrapped from 15 to 0 after sixteen words, so 0x420000 replaced the first of them.
    EXPECT_EQ(t().projection[0], 0x42000000u);
    EXPECT_EQ(t().projection[15], 0x3F000F00u);

    // The low bits of the command pick the weight: 0x2E - 0x2C = 2.
    send(cmd(0x2E, 0x3F8000));
    EXPECT_EQ(t().morph_weights[2], 0x3F800000u);
    send(cmd(0x36, 0xABCDEF));
    // The register keeps the whole word, command byte included.
    EXPECT_EQ(ge_state().regs[0x36], cmd(0x36, 0xABCDEF));
}

// Cases with two equal words tell registers that step a counter on every write, such as the view
// index, from those that step it only on a new value, such as the vertex type.
struct GenerationCase {
    const char* what;
    u32 first;
    u32 second;
    int draw;
    int lighting;
    int camera;
};

// Generation steps caused by the second word after the first was recorded.
const GenerationCase generation_cases[] = {
    {"same vertex type", cmd(0x12, 0x11), cmd(0x12, 0x11), 0, 0, 0},
    {"new vertex type", cmd(0x12, 0x11), cmd(0x12, 0x12), 1, 0, 0},
    {"new depth-buffer pointer", cmd(0x9E, 1), cmd(0x9E, 2), 0, 0, 0},
    {"new blend mode", cmd(0xDF, 1), cmd(0xDF, 2), 1, 0, 0},
    {"same light colour", cmd(0x8F, 5), cmd(0x8F, 5), 0, 0, 0},
    {"new light colour", cmd(0x8F, 5), cmd(0x8F, 6), 0, 1, 0},
    {"register 0x5E", cmd(0x5E, 5), cmd(0x5E, 6), 0, 0, 0},
    {"same view index", cmd(0x3C, 0), cmd(0x3C, 0), 0, 0, 1},
    {"same projection word", cmd(0x3F, 7), cmd(0x3F, 7), 0, 0, 1},
    {"same viewport scale", cmd(0x42, 7), cmd(0x42, 7), 0, 0, 0},
    {"new screen offset", cmd(0x4C, 7), cmd(0x4C, 8), 0, 0, 1},
    {"world upload", cmd(0x3B, 7), cmd(0x3B, 8), 0, 0, 0},
    {"bone upload", cmd(0x2B, 7), cmd(0x2B, 8), 0, 0, 0},
    {"morph weight", cmd(0x2C, 7), cmd(0x2C, 8), 0, 0, 0},
};

TEST_F(RegisterFile, GenerationsMoveOnlyForTheirRegisters) {
    for (const GenerationCase& c : generation_cases) {
        SCOPED_TRACE(c.what);
        send(c.first);
        // Taken after the first word, so steps caused by that word or by values left from an
        // earlier case do not count.
        const GeStateGenerations before = ge_state_generations();
        send(c.second);
        const GeStateGenerations& after = ge_state_generations();
        EXPECT_EQ(after.draw_state - before.draw_state, u64(c.draw));
        EXPECT_EQ(after.lighting - before.lighting, u64(c.lighting));
        EXPECT_EQ(after.camera - before.camera, u64(c.camera));
    }
}

TEST_F(RegisterFile, AddressesCombineBaseOperandAndOffset) {
    send(cmd(0x10, 0x090000));
    ge_state().offset = 0x100;
    // Base 0x090000 supplies 0x09000000; adding operand 0x1000 and offset 0x100 gives 0x09001100.
    EXPECT_EQ(ge_address(ge_state(), 0x001000), 0x09001100u);
    send(cmd(0x10, 0xFF0000));
    ge_state().offset = 0;
    // The upper four bits of the base operand do not reach the result, which stays within 28 bits.
    EXPECT_EQ(ge_address(ge_state(), 0xFFFFFF), 0x0FFFFFFFu);
}

} // namespace
} // namespace marlix::test
