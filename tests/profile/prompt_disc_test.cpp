/*
 * Checks that registering a disc file passes through the prompt rewriter. With keyboard prompts
 * on, the game is given the rewritten copy and its size, and the swap list is filled; with them
 * off it gets its own file and no folder is made. The hook, the setting and the list are global,
 * so the fixture puts them back after each test.
 */
#include "profile/prompt_rewrite.h"
#include "profile/prompt_swap.h"
#include "runtime/config/config.h"
#include "tests/io/io_fixture.h"
#include "tests/profile/text_table_builder.h"
#include "tests/support/scoped_env.h"

namespace marlix::test {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// The disc with the game profile's rewrite behind it, writing into a temporary folder of the
// test's own.
class PromptDisc : public IoFixture {
  protected:
    void SetUp() override {
        IoFixture::SetUp();
        prompt_table_rewriter = ombrel::rewrite_prompt_table;
    }
    void TearDown() override {
        prompt_table_rewriter = nullptr;
        config().controls.keyboard_prompts = saved_setting;
        ombrel::prompt_swap_list().clear();
    }
    fs::path game_table() {
        // The s suffix keeps the NUL inside the literal as part of the text; a plain literal would
        // end before it.
        const std::vector<u8> bytes =
            build_text_table({{"MAIN", {{0, "C1_X"}}, u"Press ~X~ to jump\0"s, false}});
        return tree.write("PSP_GAME/USRDIR/ENGLISH.QLX", std::string(bytes.begin(), bytes.end()));
    }

    TempDirectory temp;
    // Built from temp's path, so temp has to be declared first; it is also destroyed after this.
    ScopedEnv env{"TMPDIR", temp.path().c_str()};
    bool saved_setting = config().controls.keyboard_prompts;
};

TEST_F(PromptDisc, ServesTheKeyboardFormOfTheGamesTextTable) {
    config().controls.keyboard_prompts = true;
    const std::optional<DiscFile> file = register_disc_file(*rt, game_table());
    ASSERT_TRUE(file);
    const fs::path copy = temp.path() / "OmbrelNative_prompts" / "ENGLISH.QLX";
    EXPECT_EQ(file->host_path, copy);
    EXPECT_EQ(file->size, fs::file_size(copy));
    ASSERT_EQ(ombrel::prompt_swap_list().size(), 1u);
    EXPECT_EQ(ombrel::prompt_swap_list()[0].keyboard_text, u"Press Space to jump");
}

TEST_F(PromptDisc, WithThePromptsOffTheGameReadsItsOwnFile) {
    config().controls.keyboard_prompts = false;
    const fs::path own = game_table();
    const std::optional<DiscFile> file = register_disc_file(*rt, own);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->host_path, own);
    EXPECT_FALSE(fs::exists(temp.path() / "OmbrelNative_prompts"));
}

} // namespace
} // namespace marlix::test
