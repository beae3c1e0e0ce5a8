#include "profile/prompt_swap.h"
#include "runtime/memory.h"

#include <gtest/gtest.h>

namespace ombrel {
namespace {

using namespace marlix;

constexpr u32 table = 0x09100000;

// Four items whose keyboard forms are long enough to search for.
std::vector<PromptSwapItem> items() {
    return {
        {0x20, u"Press Space to jump", u"Press A to jump", 20},
        {0x60, u"Hold Shift to run now", u"Hold X to run", 22},
        {0xA0, u"Press Escape to pause", u"Press Start", 22},
        {0xE0, u"Middle mouse to look", u"LB to look", 21},
    };
}

void write_text(Runtime& rt, u32 address, const std::u16string& text, u32 slot) {
    for (u32 i = 0; i < slot; ++i) store16(rt, address + 2 * i, i < text.size() ? text[i] : 0);
}

class PromptSwap : public ::testing::Test {
  protected:
    void SetUp() override {
        prompt_swap_list() = items();
        prompt_swap_state() = {};
        for (const PromptSwapItem& i : prompt_swap_list())
            write_text(*rt, table + i.offset, i.keyboard_text, i.slot_length);
    }
    void TearDown() override {
        prompt_swap_list().clear();
        prompt_swap_state() = {};
    }
    bool holds(const PromptSwapItem& i, const std::u16string& text) {
        return guest_wstring_equals(*rt, table + i.offset, text);
    }
    std::unique_ptr<Runtime> rt = std::make_unique<Runtime>();
};

TEST_F(PromptSwap, LocatesTheTableAndFollowsThePad) {
    swap_prompt_texts(*rt, 1, false);
    EXPECT_EQ(prompt_swap_state().base, table);
    EXPECT_EQ(prompt_swap_state().mode, 0u);

    swap_prompt_texts(*rt, 2, true);
    for (const PromptSwapItem& i : prompt_swap_list()) EXPECT_TRUE(holds(i, i.pad_text));
    // The slot is cleared behind the shorter pad form.
    EXPECT_EQ(load16(*rt, table + 0x20 + 2 * 19), 0u);
    EXPECT_EQ(prompt_swap_state().mode, 1u);

    swap_prompt_texts(*rt, 3, false);
    for (const PromptSwapItem& i : prompt_swap_list()) EXPECT_TRUE(holds(i, i.keyboard_text));
}

TEST_F(PromptSwap, AnOverwrittenTableIsSearchedAgainAfter120Vblanks) {
    swap_prompt_texts(*rt, 10, false);
    ASSERT_EQ(prompt_swap_state().base, table);
    // The game replaces its texts: the check of the middle item fails.
    write_text(*rt, table + 0xA0, u"Something else entirely", 22);
    swap_prompt_texts(*rt, 11, true);
    EXPECT_EQ(prompt_swap_state().base, 0u);
    EXPECT_TRUE(holds(prompt_swap_list()[0], u"Press Space to jump")) << "nothing written";
    write_text(*rt, table + 0xA0, u"Press Escape to pause", 22);
    swap_prompt_texts(*rt, 129, true);
    EXPECT_EQ(prompt_swap_state().base, 0u) << "the last search was at vblank 10";
    swap_prompt_texts(*rt, 130, true);
    EXPECT_EQ(prompt_swap_state().base, table);
    EXPECT_TRUE(holds(prompt_swap_list()[0], u"Press A to jump")) << "pad forms in the same vblank";
}

TEST_F(PromptSwap, OffsetsThatLeaveGuestMemoryAreRefusedQuietly) {
    // Near the start of the searched range an offset larger than the find would wrap the base;
    // a huge offset sends the confirmation past the end of RAM. Neither may fault.
    std::vector<PromptSwapItem>& list = prompt_swap_list();
    for (PromptSwapItem& i : list) i.offset += 0xF0000000;
    EXPECT_NO_THROW(swap_prompt_texts(*rt, 1, true));
    EXPECT_EQ(prompt_swap_state().base, 0u);

    prompt_swap_state() = {};
    list = items();
    list[2].offset = 0x07F00000; // confirmation address past the end of RAM
    EXPECT_NO_THROW(swap_prompt_texts(*rt, 1, true));
    EXPECT_EQ(prompt_swap_state().base, 0u);
}

TEST(GuestWstring, NeedsTheTerminatorAndGuestMemory) {
    auto rt = std::make_unique<Runtime>();
    write_text(*rt, 0x08800000, u"ab", 3);
    EXPECT_TRUE(guest_wstring_equals(*rt, 0x08800000, u"ab"));
    EXPECT_FALSE(guest_wstring_equals(*rt, 0x08800000, u"a"));
    EXPECT_FALSE(guest_wstring_equals(*rt, 0x0BFFFFFE, u"a")) << "crosses the end of RAM";
    EXPECT_FALSE(guest_wstring_equals(*rt, 0x00000010, u""));
}

} // namespace
} // namespace ombrel
