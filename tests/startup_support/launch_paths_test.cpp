// Finding the game executable and root, and refusing an incomplete root, on temporary trees.
#include "runtime/error.h"
#include "runtime/process/launch_paths.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_directory.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace marlix {
namespace {

namespace fs = std::filesystem;

// Takes the arguments by value because `argv` points straight into these strings: they must stay
// alive and unmoved until `resolve_launch_paths` returns, and `data()` on a non-const string gives
// the writable `char*` that an argv needs.
LaunchPaths resolve(std::vector<std::string> args, const fs::path& program_directory) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    // The closing null matches what `main` receives and is not counted, so {"prog"} is passed as a
    // count of 1.
    argv.push_back(nullptr);
    return resolve_launch_paths(static_cast<int>(args.size()), argv.data(), program_directory);
}

// Turns a thrown `Error` into its message so that a test can compare the whole text. The marker
// returned when nothing is thrown makes a missing error fail that comparison. Exceptions of other
// types pass through to the test framework.
std::string error_text(const std::function<void()>& action) {
    try {
        action();
    } catch (const Error& e) {
        return e.what();
    }
    return "<no error>";
}

// The test creates none of these trees, so the expected paths follow from the text of the
// arguments alone. The program directory is passed as well but must not influence a result once an
// executable is named.
TEST(LaunchPaths, CommandLineForms) {
    const fs::path program = "/opt/game";
    struct Case {
        std::vector<std::string> args;
        fs::path executable;
        fs::path root;
    };
    // Without a PSP_GAME component the root is the parent of the executable's folder:
    // /g/A/B/EBOOT.BIN gives /g/A, and PSP_GAMES is not taken for PSP_GAME. Where no such parent
    // is left in a relative path, the root is ".". A second argument is used as written, even when
    // it names PSP_GAME itself, but an empty one counts as absent.
    const Case cases[] = {
        // The folder that holds PSP_GAME is the root, whatever the case of its name.
        {{"prog", "X/PSP_GAME/SYSDIR/EBOOT.BIN"}, "X/PSP_GAME/SYSDIR/EBOOT.BIN", "X"},
        {{"prog", "/d/PSP_DATA/PSP_GAME/SYSDIR/EBOOT_DECRYPTED.ELF"},
         "/d/PSP_DATA/PSP_GAME/SYSDIR/EBOOT_DECRYPTED.ELF",
         "/d/PSP_DATA"},
        {{"prog", "X/psp_Game/SYSDIR/EBOOT.BIN"}, "X/psp_Game/SYSDIR/EBOOT.BIN", "X"},
        {{"prog", "PSP_GAME/SYSDIR/EBOOT.BIN"}, "PSP_GAME/SYSDIR/EBOOT.BIN", "."},
        {{"prog", "X/PSP_GAMES/SYSDIR/EBOOT.BIN"}, "X/PSP_GAMES/SYSDIR/EBOOT.BIN", "X/PSP_GAMES"},
        {{"prog", "X/PSP_GAME/SYSDIR/EBOOT.BIN", "X/PSP_GAME"},
         "X/PSP_GAME/SYSDIR/EBOOT.BIN",
         "X/PSP_GAME"},
        {{"prog", "X/PSP_GAME/SYSDIR/EBOOT.BIN", "X"}, "X/PSP_GAME/SYSDIR/EBOOT.BIN", "X"},
        {{"prog", "/g/A/B/EBOOT.BIN", ""}, "/g/A/B/EBOOT.BIN", "/g/A"},
        {{"prog", "EBOOT.BIN"}, "EBOOT.BIN", "."},
        {{"prog", "SYSDIR/EBOOT.BIN"}, "SYSDIR/EBOOT.BIN", "."},
    };
    for (const Case& c : cases) {
        const LaunchPaths paths = resolve(c.args, program);
        EXPECT_EQ(paths.executable, c.executable) << c.args[1];
        EXPECT_EQ(paths.root, c.root) << c.args[1];
        EXPECT_FALSE(paths.beside_executable);
    }
}

// Each row builds a PSP_DATA folder next to the pretended program and states which of several
// possible files must be chosen.
TEST(LaunchPaths, SearchOrderBesideTheProgram) {
    struct Case {
        const char* name;
        std::vector<const char*> files;
        std::vector<const char*> directories;
        const char* expected;
    };
    // The rows fix parts of the order: the decrypted ELF under SYSDIR comes before a flat
    // EBOOT.BIN, and a flat EBOOT_DECRYPTED.BIN before a flat BOOT.BIN. The second row blocks two
    // names with directories, so only a check for a regular file reaches BOOT.BIN.
    const Case cases[] = {
        {"first candidate wins",
         {"EBOOT.BIN", "PSP_GAME/SYSDIR/EBOOT_DECRYPTED.ELF"},
         {},
         "PSP_GAME/SYSDIR/EBOOT_DECRYPTED.ELF"},
        {"a directory named like a candidate is passed over",
         {"PSP_GAME/SYSDIR/BOOT.BIN"},
         {"PSP_GAME/SYSDIR/EBOOT_DECRYPTED.ELF", "EBOOT_DECRYPTED.ELF"},
         "PSP_GAME/SYSDIR/BOOT.BIN"},
        {"flat names", {"EBOOT_DECRYPTED.BIN", "BOOT.BIN"}, {}, "EBOOT_DECRYPTED.BIN"},
        {"last candidate", {"EBOOT.BIN"}, {}, "EBOOT.BIN"},
    };
    for (const Case& c : cases) {
        // A new tree for each row, so that a file left by one row cannot satisfy the search of the
        // next.
        test::TempDirectory dir;
        for (const char* f : c.files) dir.write(fs::path("PSP_DATA") / f, "x");
        for (const char* d : c.directories) fs::create_directories(dir.path() / "PSP_DATA" / d);
        // An empty first argument counts as none.
        const LaunchPaths paths = resolve({"prog", ""}, dir.path());
        EXPECT_EQ(paths.executable, dir.path() / "PSP_DATA" / c.expected) << c.name;
        EXPECT_EQ(paths.root, dir.path() / "PSP_DATA") << c.name;
        EXPECT_TRUE(paths.beside_executable) << c.name;
    }
}

TEST(LaunchPaths, NothingFoundTellsTheUserWhatToDo) {
    test::TempDirectory dir;
    // PSP_DATA exists here, but its only entry is a directory with a candidate's name, so the
    // search must end with nothing.
    fs::create_directories(dir.path() / "PSP_DATA" / "EBOOT.BIN");
    const std::string search = (dir.path() / "PSP_DATA").string();
    EXPECT_EQ(error_text([&] { resolve({"prog"}, dir.path()); }),
              "PSP_DATA was not found or contains no decrypted EBOOT.\n"
              "For direct launch, place the extracted game at:\n  " +
                  search + "\nRecommended EBOOT path:\n  " + search +
                  "/PSP_GAME/SYSDIR/EBOOT_DECRYPTED.ELF\n"
                  "Command-line launch remains available:\n"
                  "  OmbrelNative <decrypted EBOOT> [game_root]");
    // The recommended path is relative to the data folder and has to agree with the one spelled
    // out in the message above.
    EXPECT_EQ(recommended_eboot_path(), fs::path("PSP_GAME/SYSDIR/EBOOT_DECRYPTED.ELF"));
}

TEST(LaunchPaths, IncompleteRootNamesEveryMissingBootFile) {
    // Null removes the variable for this test, since a value set in the developer's shell would
    // switch the check off and no error would come.
    test::ScopedEnv env("MARLIX_ALLOW_INCOMPLETE_ROOT", nullptr);
    // The advice points to the README's setup section, not to a tool the project lacks.
    const std::string tail =
        "\nPlace the complete game tree at the root as the README's section \"Running your own "
        "game\" describes, or name the folder that holds PSP_GAME as the second argument. Set "
        "MARLIX_ALLOW_INCOMPLETE_ROOT=1 only for low-level diagnostics.";
    const std::string head = "Incomplete Halcyra Ombrel game root: missing required boot file(s):";
    const std::string logo = "\n  - PSP_GAME/USRDIR/RUNDATA/PSP/MOVIES/LOGO.PMF";
    const std::string titles = "\n  - PSP_GAME/USRDIR/RUNDATA/PSP/MOVIES/TITLES.PMF";

    test::TempDirectory dir;
    // With an empty tree both files are reported in a single error, the logo before the titles.
    EXPECT_EQ(error_text([&] { check_game_root_complete(dir.path()); }),
              head + logo + titles + tail);

    // A directory in a file's place does not count.
    fs::create_directories(dir.path() / "PSP_GAME/USRDIR/RUNDATA/PSP/MOVIES/TITLES.PMF");
    // Now the logo is a real file while the titles path is a directory, so only the titles may
    // still be listed.
    dir.write("PSP_GAME/USRDIR/RUNDATA/PSP/MOVIES/LOGO.PMF", "m");
    EXPECT_EQ(error_text([&] { check_game_root_complete(dir.path()); }), head + titles + tail);

    // The empty directory has to go first, because a file cannot be opened for writing at a path
    // that a directory occupies.
    fs::remove(dir.path() / "PSP_GAME/USRDIR/RUNDATA/PSP/MOVIES/TITLES.PMF");
    dir.write("PSP_GAME/USRDIR/RUNDATA/PSP/MOVIES/TITLES.PMF", "m");
    EXPECT_NO_THROW(check_game_root_complete(dir.path()));
}

// The presence of the variable counts, not its content: an empty value and "0" allow an incomplete
// root just as "1" does. The root does not exist, so the call can only succeed if the check is
// skipped.
TEST(LaunchPaths, IncompleteRootAllowedByTheVariableWhateverItsValue) {
    for (const char* value : {"", "0", "1"}) {
        test::ScopedEnv env("MARLIX_ALLOW_INCOMPLETE_ROOT", value);
        EXPECT_NO_THROW(check_game_root_complete("/nonexistent/root")) << value;
    }
}

TEST(LaunchPaths, ExecutableDirectoryHoldsThisProgram) {
    const fs::path directory = executable_directory();
    EXPECT_TRUE(directory.is_absolute());
    // Ties the test to the file name of its own binary: if the build target is renamed, this name
    // must change with it.
    EXPECT_TRUE(fs::is_regular_file(directory / "startup_support_tests"));
}

} // namespace
} // namespace marlix
