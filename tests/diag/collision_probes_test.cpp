/*
 * Tests the collision probes at two levels. The formatters are called directly on a Runtime whose
 * memory the test fills. The dispatch hook is steered by environment variables, so the
 * CollisionChild tests make the calls in a child process, while the CollisionProbes tests start
 * that child with chosen variables and compare what it wrote to stderr.
 */
#include "diag/collision_probes.h"
#include "host/display.h"
#include "runtime/memory.h"
#include "tests/diag/child.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>

namespace marlix {
namespace {

class GuestFormatters : public ::testing::Test {
  protected:
    std::unique_ptr<Runtime> rt = std::make_unique<Runtime>();
};

TEST_F(GuestFormatters, BlockWordsAtTheirOffsets) {
    constexpr u32 at = 0x08400000;
    // Each word carries its own offset in the low byte, so the word at 0x48 reads 0xA0000048 and a
    // wrong offset shows in the text. The 32 words fill 0x80 bytes, of which the block prints
    // sixteen words; those from 0x10 to 0x2C, for example, are left out.
    for (u32 i = 0; i < 32; ++i) store32(*rt, at + 4 * i, 0xA0000000 | i * 4);
    EXPECT_EQ(format_guest_block(*rt, at),
              "0:0xA0000000,4:0xA0000004,8:0xA0000008,c:0xA000000C,30:0xA0000030,"
              "34:0xA0000034,38:0xA0000038,3c:0xA000003C,48:0xA0000048,50:0xA0000050,"
              "54:0xA0000054,58:0xA0000058,70:0xA0000070,74:0xA0000074,78:0xA0000078,"
              "7c:0xA000007C");
    EXPECT_EQ(format_guest_quad(*rt, at), "0xA0000000,0xA0000004,0xA0000008,0xA000000C");
}

TEST_F(GuestFormatters, WhatIsNotGuestMemorySaysSo) {
    // One past the last RAM byte. A block reaches up to offset 0x7C and so needs 128 bytes, a quad
    // needs 16. At ram_top - 64 the quad still fits and reads zeros but the block does not; at
    // ram_top - 8 neither fits.
    constexpr u32 ram_top = 0x0C000000;
    constexpr u32 holder = 0x08400000;
    struct Case {
        const char* name;
        u32 address;
        const char* block;
        const char* quad;
    } cases[] = {
        {"null", 0, "invalid", "invalid"},
        {"block past the end of RAM", ram_top - 64, "invalid",
         "0x00000000,0x00000000,0x00000000,"
         "0x00000000"},
        {"quad past the end", ram_top - 8, "invalid", "invalid"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(format_guest_block(*rt, c.address), c.block) << c.name;
        EXPECT_EQ(format_guest_quad(*rt, c.address), c.quad) << c.name;
    }
    // The word at a0 + 0x70 is taken as a second address. A null a0 ends the work before that
    // load, while a zero word found there is still printed as the pointer, followed by "invalid"
    // in place of its contents.
    EXPECT_EQ(format_guest_ptr70(*rt, 0), "invalid-a0");
    EXPECT_EQ(format_guest_ptr70(*rt, holder), "ptr=0x00000000;invalid");

    // 96 bytes below the top: eleven words fit, the one at 0x60 does not.
    store32(*rt, holder + 0x70, ram_top - 96);
    // 0x0BFFFFA0 + 0x5C is 0x0BFFFFFC, the last word of RAM. Here the range is checked word by
    // word and the words before the bad one are kept, unlike the block format, which refuses the
    // whole range.
    store32(*rt, ram_top - 96 + 0x5C, 0x12345678);
    EXPECT_EQ(format_guest_ptr70(*rt, holder),
              "ptr=0x0BFFFFA0;0:0x00000000,10:0x00000000,20:0x00000000,30:0x00000000,"
              "40:0x00000000,48:0x00000000,4c:0x00000000,50:0x00000000,54:0x00000000,"
              "58:0x00000000,5c:0x12345678,60:invalid");
}

TEST_F(GuestFormatters, VideoMemoryThroughAnyMirrorIsReadable) {
    // Written at the base address and read back 0x40000000 higher: both addresses must reach the
    // same bytes.
    store32(*rt, 0x04000000, 0xCAFEF00D);
    EXPECT_EQ(format_guest_quad(*rt, 0x44000000), "0xCAFEF00D,0x00000000,0x00000000,0x00000000");
    EXPECT_NE(format_guest_block(*rt, 0x44000000), "invalid");
}

// Dispatches of one child run: (vblank, pc, a0) each.
TEST(CollisionChild, Dispatches) {
    DIAG_CHILD_ONLY();
    auto rt = std::make_unique<Runtime>();
    // The expected lines in the parent test follow the order of this table, so a call added or
    // moved here changes the cases there. The vblank steps back from 101 to 100 near the end,
    // which shows that the window is compared afresh at each call and does not close for good once
    // passed.
    const struct {
        u64 vblank;
        u32 pc;
        u32 a0;
    } calls[] = {
        {0, 0x0899F9EC, 0},    {0, 0x0899F9EC, 12},   {0, 0x08A00000, 12},
        {100, 0x08A00000, 12}, {100, 0x08A00000, 0},  {100, 0x08A00004, 12},
        {101, 0x08A00000, 12}, {100, 0x08A00000, 12}, {100, 0x08A00000, 12},
    };
    AllegrexContext ctx{};
    ctx.fpr[12] = 1.5f;
    ctx.fpr[13] = -0.25f;
    ctx.fpr[14] = 1.0f / 3.0f;
    for (const auto& c : calls) {
        // The hook takes no vblank argument, so the global has to be set before the call.
        vblank_count = c.vblank;
        ctx.gpr[reg_a0] = c.a0;
        collision_pre_dispatch_hook(*rt, ctx, c.pc, 2);
    }
}

std::vector<std::string> lines_of(const std::string& err) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < err.size();) {
        // For a last line without a newline, end is npos and end - at is a huge count, which
        // substr cuts down to the rest of the text. The part from " a0=" on is dropped, so the
        // cases compare the tag, vblank, uid and pc alone.
        const std::size_t end = err.find('\n', at);
        const std::string line = err.substr(at, end - at);
        if (line.rfind("[collision", 0) == 0) lines.push_back(line.substr(0, line.find(" a0=")));
        at = end == std::string::npos ? err.size() : end + 1;
    }
    return lines;
}

// With both probes on, the first dispatch prints the root line and then the chain line, and the
// second prints just the chain line, since a MAX of 1 is used up. The last case shows that neither
// MAX nor the a0 filter touches the chain trace: six dispatches fall in its range, the one with a0
// 0 among them, and all six are printed.
TEST(CollisionProbes, RootProbeWindowRangeFilterAndBudget) {
    using V = std::vector<std::pair<std::string, const char*>>;
    const char* root = "[collision-root-outer-enter] vblank=";
    const char* chain = "[collision-outer-enter] vblank=";
    // In the second case the window starts at 100 with no end given, which leaves vblank 100
    // alone, and a PC without an end is that one address. Of the nine dispatches the 4th, 8th and
    // 9th then match with a0 12, and the limit of 2 drops the 9th.
    const struct {
        const char* name;
        V variables;
        std::vector<std::string> lines;
    } cases[] = {
        {"defaults: window 0..0 at the collision root",
         {{"MARLIX_COLLISION_ROOT_PROBE", "0"}},
         {std::string(root) + "0 uid=2 pc=0x0899F9EC",
          std::string(root) + "0 uid=2 pc=0x0899F9EC"}},
        {"vblank 100 only, one entry, a0 decimal 12, two lines",
         {{"MARLIX_COLLISION_ROOT_PROBE", ""},
          {"MARLIX_COLLISION_ROOT_PROBE_START_VBLANK", "100"},
          {"MARLIX_COLLISION_ROOT_PROBE_PC", "0x08A00000"},
          {"MARLIX_COLLISION_PROBE_A0", "12"},
          {"MARLIX_COLLISION_ROOT_PROBE_MAX", "2"}},
         {std::string(root) + "100 uid=2 pc=0x08A00000",
          std::string(root) + "100 uid=2 pc=0x08A00000"}},
        {"an end below the start matches nothing",
         {{"MARLIX_COLLISION_ROOT_PROBE", "1"},
          {"MARLIX_COLLISION_ROOT_PROBE_PC", "0x08A00004"},
          {"MARLIX_COLLISION_ROOT_PROBE_PC_END", "0x08A00000"}},
         {}},
        {"both probes: the root line first",
         {{"MARLIX_COLLISION_ROOT_PROBE", "1"},
          {"MARLIX_COLLISION_CHAIN_TRACE", "1"},
          {"MARLIX_COLLISION_ROOT_PROBE_MAX", "1"}},
         {std::string(root) + "0 uid=2 pc=0x0899F9EC", std::string(chain) + "0 uid=2 pc=0x0899F9EC",
          std::string(chain) + "0 uid=2 pc=0x0899F9EC"}},
        {"the chain trace over a range, without budget or filter",
         {{"MARLIX_COLLISION_CHAIN_TRACE", "1"},
          {"MARLIX_COLLISION_CHAIN_TRACE_START_VBLANK", "100"},
          {"MARLIX_COLLISION_CHAIN_TRACE_END_VBLANK", "101"},
          {"MARLIX_COLLISION_CHAIN_TRACE_ROOT_START", "0x08A00000"},
          {"MARLIX_COLLISION_CHAIN_TRACE_ROOT_END", "0x08A00004"},
          {"MARLIX_COLLISION_PROBE_A0", "12"},
          {"MARLIX_COLLISION_ROOT_PROBE_MAX", "1"}},
         {std::string(chain) + "100 uid=2 pc=0x08A00000",
          std::string(chain) + "100 uid=2 pc=0x08A00000",
          std::string(chain) + "100 uid=2 pc=0x08A00004",
          std::string(chain) + "101 uid=2 pc=0x08A00000",
          std::string(chain) + "100 uid=2 pc=0x08A00000",
          std::string(chain) + "100 uid=2 pc=0x08A00000"}},
    };
    const char* all[] = {"MARLIX_COLLISION_ROOT_PROBE",
                         "MARLIX_COLLISION_ROOT_PROBE_START_VBLANK",
                         "MARLIX_COLLISION_ROOT_PROBE_END_VBLANK",
                         "MARLIX_COLLISION_ROOT_PROBE_PC",
                         "MARLIX_COLLISION_ROOT_PROBE_PC_END",
                         "MARLIX_COLLISION_ROOT_PROBE_MAX",
                         "MARLIX_COLLISION_PROBE_A0",
                         "MARLIX_COLLISION_CHAIN_TRACE",
                         "MARLIX_COLLISION_CHAIN_TRACE_START_VBLANK",
                         "MARLIX_COLLISION_CHAIN_TRACE_END_VBLANK",
                         "MARLIX_COLLISION_CHAIN_TRACE_ROOT_START",
                         "MARLIX_COLLISION_CHAIN_TRACE_ROOT_END"};
    for (const auto& c : cases) {
        V variables;
        // Names that a case does not mention go in as null and are unset in the child, so the case
        // sees the defaults whatever the surrounding environment holds. A new switch of these
        // probes belongs in this list.
        for (const char* name : all) {
            const auto set = std::find_if(c.variables.begin(), c.variables.end(),
                                          [&](const auto& v) { return v.first == name; });
            variables.emplace_back(name, set != c.variables.end() ? set->second : nullptr);
        }
        const test::ChildResult child =
            test::run_diag_child("CollisionChild.Dispatches", variables);
        ASSERT_EQ(child.exit_code, 0) << child.err;
        EXPECT_EQ(lines_of(child.err), c.lines) << c.name << "\n" << child.err;
    }
}

TEST(CollisionChild, OneRootLine) {
    DIAG_CHILD_ONLY();
    auto rt = std::make_unique<Runtime>();
    AllegrexContext ctx{};
    // a0 stays zero from the empty context, so one line shows both the refused forms for a0 and
    // readable zero words for a1.
    ctx.gpr[reg_a1] = 0x08400000;
    ctx.gpr[reg_sp] = 0x09FFFF00;
    ctx.gpr[reg_ra] = 0x08804444;
    ctx.fpr[12] = 1.5f;
    ctx.fpr[13] = -0.25f;
    ctx.fpr[14] = 1.0f / 3.0f;
    vblank_count = 0;
    collision_pre_dispatch_hook(*rt, ctx, 0x0899F9EC, -1);
}

TEST(CollisionProbes, RootLineFields) {
    const test::ChildResult child =
        test::run_diag_child("CollisionChild.OneRootLine", {{"MARLIX_COLLISION_ROOT_PROBE", "1"}});
    ASSERT_EQ(child.exit_code, 0) << child.err;
    // The expected text pins the number formats: uid is signed, and 1/3 is printed with six
    // digits. It ends with the newline, so a field added after a1_words would fail the test.
    EXPECT_NE(child.err.find("[collision-root-outer-enter] vblank=0 uid=-1 pc=0x0899F9EC "
                             "a0=0x00000000 a1=0x08400000 a2=0x00000000 a3=0x00000000 "
                             "sp=0x09FFFF00 ra=0x08804444 f12=1.5 f13=-0.25 f14=0.333333 "
                             "a0_words=invalid a0_ptr70=invalid-a0 a1_words=0x00000000,"
                             "0x00000000,0x00000000,0x00000000\n"),
              std::string::npos)
        << child.err;
}

} // namespace
} // namespace marlix
