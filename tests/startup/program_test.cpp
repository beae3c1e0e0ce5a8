// The program end to end, in child processes: start-up paths, the banner, the run and the exit
// statuses, with and without generated code.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "tests/support/child_process.h"
#include "tests/support/temp_directory.h"

namespace marlix {
namespace {

using test::ChildResult;
using test::ChildRun;
using test::TempDirectory;

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A game tree with the sample executable (optionally patched) and the two boot files.
std::filesystem::path make_game_tree(const TempDirectory& dir, std::string executable) {
    dir.write("game/PSP_GAME/USRDIR/RUNDATA/PSP/MOVIES/LOGO.PMF");
    dir.write("game/PSP_GAME/USRDIR/RUNDATA/PSP/MOVIES/TITLES.PMF");
    return dir.write("game/PSP_GAME/SYSDIR/EBOOT_DECRYPTED.ELF", executable);
}

std::string sample_executable() { return read_file(MARLIX_SAMPLE_GAME_ELF); }

ChildResult run_program(const char* program, const TempDirectory& dir,
                        std::vector<std::pair<std::string, std::string>> env = {},
                        std::vector<std::string> args = {}) {
    ChildRun run;
    run.arguments = {program};
    if (args.empty()) args = {(dir.path() / "game/PSP_GAME/SYSDIR/EBOOT_DECRYPTED.ELF").string(),
                              (dir.path() / "game").string()};
    run.arguments.insert(run.arguments.end(), args.begin(), args.end());
    run.environment = std::move(env);
    run.environment.push_back({"MARLIX_CONFIG", (dir.path() / "OmbrelNative.ini").string()});
    run.unset = {"MARLIX_MAX_DISPATCHES", "MARLIX_TIME_TICK_DISPATCHES", "MARLIX_WINDOW"};
    run.working_directory = dir.path();
    return run_child(run);
}

class Program : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::string(MARLIX_SAMPLE_GAME_ELF).empty()) GTEST_SKIP() << "no guest toolchain";
    }
    TempDirectory dir;
};

TEST_F(Program, WithoutGeneratedCodeEndsWithStatusThree) {
    make_game_tree(dir, sample_executable());
    dir.write("OmbrelNative.ini", "[Display]\nWidth = wide\n");
    const ChildResult r = run_program(MARLIX_PROGRAM_WITHOUT_UNITS, dir);
    EXPECT_EQ(r.exit_code, 3) << r.err;
    EXPECT_NE(r.out.find("OmbrelNative PSP bootstrap\nLaunch mode: explicit command-line paths\n"),
              std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nEntry:     0x08804000\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("No generated Ombrel functions are linked yet. Run marlixc after "
                         "exporting functions.csv from Ghidra.\n"),
              std::string::npos);
    EXPECT_EQ(r.out.find("Dispatch cap: "), std::string::npos);
    EXPECT_NE(r.err.find("OmbrelNative.ini warning: line 2: "), std::string::npos) << r.err;
}

TEST_F(Program, StartUpFailuresEndWithOneErrorLine) {
    struct Case {
        const char* name;
        std::function<void(const TempDirectory&)> tree;
        bool with_arguments;
        const char* error;
    };
    const std::string image = sample_executable();
    std::string mirrored = image;
    // The loadable segment moved to the kernel mirror: it loads, but its end lies past guest RAM.
    const std::size_t phoff = static_cast<unsigned char>(mirrored[28]) |
                              static_cast<unsigned char>(mirrored[29]) << 8;
    mirrored[phoff + 8 + 3] = static_cast<char>(mirrored[phoff + 8 + 3] | 0x80);
    const Case cases[] = {
        {"no arguments, no PSP_DATA", [](const TempDirectory&) {}, false,
         "OmbrelNative error: PSP_DATA was not found"},
        {"incomplete root",
         [&](const TempDirectory& d) { d.write("game/PSP_GAME/SYSDIR/EBOOT_DECRYPTED.ELF", image); },
         true, "OmbrelNative error: "},
        {"encrypted executable", [](const TempDirectory& d) { make_game_tree(d, "~PSP and more"); },
         true, "OmbrelNative error: Encrypted/compressed ~PSP executable detected."},
        {"image past guest RAM", [&](const TempDirectory& d) { make_game_tree(d, mirrored); }, true,
         "OmbrelNative error: Invalid PSP ELF load image extent\n"},
    };
    for (const Case& c : cases) {
        TempDirectory local;
        c.tree(local);
        ChildRun bare;
        bare.arguments = {MARLIX_PROGRAM_WITHOUT_UNITS};
        bare.working_directory = local.path();
        const ChildResult r = c.with_arguments ? run_program(MARLIX_PROGRAM_WITHOUT_UNITS, local)
                                               : test::run_child(bare);
        EXPECT_EQ(r.exit_code, 1) << c.name << "\n" << r.err;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << c.name << "\n" << r.err;
        EXPECT_EQ(r.out.find("Runtime stopped: "), std::string::npos) << c.name;
    }
}

} // namespace
} // namespace marlix
