// The program end to end, in child processes: start-up paths, the banner, the run and the exit
// statuses, with and without generated code.
#include "tests/support/child_process.h"
#include "tests/support/temp_directory.h"

#include <cstring>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>

namespace marlix {
namespace {

using test::ChildResult;
using test::ChildRun;
using test::TempDirectory;

// Builds a temporary game tree, runs a built program against it as a child process, and compares
// the exit status and fragments of both output streams. The Program tests use the binary without
// generated code, which ends with status 3 after its banner; the SampleProgram tests run
// translated code and expect 4 when a stop condition ends the run. Start-up errors give 1. Both
// run helpers take the settings path and working directory from a temporary directory, so a test
// writes its tree and ini file before the run. Each fixture skips its tests when its build-time
// path is empty.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // The stream-buffer iterators copy every byte as it is, with no skipping of white space. A
    // file that cannot be opened gives an empty string, not an error.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A game tree with the sample executable (optionally patched) and the two boot files.
std::filesystem::path make_game_tree(const TempDirectory& dir, std::string executable) {
    // The movie files are written without any content of their own. The "incomplete root" case
    // below leaves these two out and expects a start-up error.
    dir.write("game/PSP_GAME/USRDIR/RUNDATA/PSP/MOVIES/LOGO.PMF");
    dir.write("game/PSP_GAME/USRDIR/RUNDATA/PSP/MOVIES/TITLES.PMF");
    // The path is handed back so that a caller can alter the file afterwards, as the case with a
    // directory in its place does.
    return dir.write("game/PSP_GAME/SYSDIR/EBOOT_DECRYPTED.ELF", executable);
}

// The Vulkan loader's manifest for Mesa's lavapipe driver. Given in VK_ICD_FILENAMES, it keeps the
// loader to that CPU device, so the result does not depend on the machine's graphics card.
constexpr const char* cpu_vulkan_device = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

// Returns a fresh copy on each call, so a test may patch the bytes before it writes them out.
std::string sample_executable() {
    return read_file(MARLIX_SAMPLE_GAME_ELF);
}

// Runs `program` with the executable first and the game root second, as make_game_tree lays them
// out. A caller's `args` replace both paths; they are not added to them.
ChildResult run_program(const char* program, const TempDirectory& dir,
                        std::vector<std::pair<std::string, std::string>> env = {},
                        std::vector<std::string> args = {}) {
    ChildRun run;
    run.arguments = {program};
    // An empty list means the default paths, so a run with no arguments at all cannot be asked for
    // here. The start-up failure test builds its own ChildRun for that.
    if (args.empty())
        args = {(dir.path() / "game/PSP_GAME/SYSDIR/EBOOT_DECRYPTED.ELF").string(),
                (dir.path() / "game").string()};
    run.arguments.insert(run.arguments.end(), args.begin(), args.end());
    run.environment = std::move(env);
    // The settings always come from the test's own directory, whether or not the test has written
    // an ini file there.
    run.environment.push_back({"MARLIX_CONFIG", (dir.path() / "OmbrelNative.ini").string()});
    // Values of these variables in the shell that runs the tests would otherwise reach the child
    // and change its run.
    run.unset = {"MARLIX_MAX_DISPATCHES", "MARLIX_TIME_TICK_DISPATCHES", "MARLIX_WINDOW"};
    // Relative arguments such as "EBOOT.BIN" are resolved against this folder.
    run.working_directory = dir.path();
    return run_child(run);
}

class Program : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so no test tries to read the
        // sample from an empty path.
        if (std::string(MARLIX_SAMPLE_GAME_ELF).empty()) GTEST_SKIP() << "no guest toolchain";
    }
    // GoogleTest constructs the fixture anew for each test, so trees and ini files are not shared
    // between tests.
    TempDirectory dir;
};

TEST_F(Program, WithoutGeneratedCodeEndsWithStatusThree) {
    make_game_tree(dir, sample_executable());
    dir.write("OmbrelNative.ini", "[Display]\nWidth = wide\n");
    const ChildResult r = run_program(MARLIX_PROGRAM_WITHOUT_UNITS, dir);
    EXPECT_EQ(r.exit_code, 3) << r.err;
    EXPECT_NE(r.out.find("OmbrelNative PSP bootstrap\nLaunch mode: explicit command-line paths\n"),
              std::string::npos)
        << r.out;
    // The leading line break ties the text to the start of a line, and the trailing one rules out
    // further digits.
    EXPECT_NE(r.out.find("\nEntry:     0x08804000\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("No generated Ombrel functions are linked yet. Run marlixc after "
                         "exporting functions.csv from Ghidra.\n"),
              std::string::npos);
    // The cap line belongs to a run of generated code; the sample program's tests expect it, and
    // here it must be missing.
    EXPECT_EQ(r.out.find("Dispatch cap: "), std::string::npos);
    EXPECT_NE(r.err.find("OmbrelNative.ini warning: line 2: "), std::string::npos) << r.err;
}

// A request for the Vulkan GE starts it on the CPU device (with the validation layer on and
// silent) and the banner says so; without the request the software GE runs.
TEST_F(Program, GeBackendRequestFromTheSettings) {
    // One tree serves all cases; only the ini file and the environment change between them.
    make_game_tree(dir, sample_executable());
    struct Case {
        const char* settings;
        // Passed to the child as MARLIX_VULKAN_GE_STRICT. The Vulkan GE must come up with it
        // empty, "0" or "1".
        const char* strict;
        int exit_code;
        const char* expected; // in standard output for 3, in standard error for 1
    };
    // "Backend = vulkan" alone is reported as requested but leaves the software GE active. The
    // cases that get the Vulkan GE have "Backend = DirectX12" together with "DX12GEColor = true".
    const Case cases[] = {
        {"", "", 3, "GE backend requested: software\nGE backend active:    software\n"},
        {"Backend = vulkan\n", "", 3,
         "GE backend requested: vulkan\nGE backend active:    software\n"},
        {"Backend = DirectX12\nDX12GEColor = true\n", "0", 3,
         "Vulkan GE target:     active (480x272 offscreen, devices=1, depth=D24)\n"},
        {"Backend = DirectX12\nDX12GEColor = true\nDepthPrecision = 16\n", "", 3,
         "GE backend status:    Native Vulkan/MoltenVK GE active (screen-space path; requires "
         "MARLIX_GE_GPU_HW_TRANSFORM=0)\n"},
        {"Backend = DirectX12\nDX12GEColor = true\n", "1", 3, "GE backend active:    vulkan\n"},
    };
    for (const Case& c : cases) {
        // The same file is written again for each case, so only that case's lines stand under the
        // [Rendering] header.
        dir.write("OmbrelNative.ini", std::string("[Rendering]\n") + c.settings);
        const ChildResult r = run_program(MARLIX_PROGRAM_WITHOUT_UNITS, dir,
                                          {{"MARLIX_VULKAN_GE_STRICT", c.strict},
                                           {"VK_ICD_FILENAMES", cpu_vulkan_device},
                                           {"VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation"},
                                           // The CPU device's driver keeps allocations to exit,
                                           // after the loader has unloaded it, where the leak
                                           // checker cannot tell them from ours; the Vulkan tests
                                           // check for leaks with the driver kept loaded.
                                           {"ASAN_OPTIONS", "detect_leaks=0"}});
        EXPECT_EQ(r.exit_code, c.exit_code) << c.settings << "\n" << r.err;
        const std::string& text = c.exit_code == 3 ? r.out : r.err;
        EXPECT_NE(text.find(c.expected), std::string::npos) << c.settings << "\n" << text;
        // Any Backend line counts as a request, even the one that ends up with the software GE.
        const bool requested = std::string(c.settings).find("Backend") != std::string::npos;
        // Compares two truth values, so the target line must appear for each request and must be
        // missing for the empty settings.
        EXPECT_EQ(r.out.find("Vulkan GE target:     ") != std::string::npos, requested)
            << c.settings << "\n"
            << r.out;
        // The layer's messages carry this word, so finding it means that the layer had something
        // to report.
        EXPECT_EQ(r.out.find("Validation"), std::string::npos) << r.out;
    }
}

// One relative argument without a folder: the game root is the current directory.
TEST_F(Program, ExecutableInTheCurrentDirectory) {
    // Here the temporary directory is itself the game root: the executable lies directly in it,
    // beside PSP_GAME, with no "game" folder between.
    dir.write("EBOOT.BIN", sample_executable());
    dir.write("PSP_GAME/USRDIR/RUNDATA/PSP/MOVIES/LOGO.PMF");
    dir.write("PSP_GAME/USRDIR/RUNDATA/PSP/MOVIES/TITLES.PMF");
    // The empty braces stand for the environment, which has to be given to reach the last
    // parameter.
    const ChildResult r = run_program(MARLIX_PROGRAM_WITHOUT_UNITS, dir, {}, {"EBOOT.BIN"});
    EXPECT_EQ(r.exit_code, 3) << r.err;
    EXPECT_NE(r.out.find("\nEntry:     0x08804000\n"), std::string::npos) << r.out;
}

// Each case prepares a tree that start-up must refuse, then expects status 1, the error text and
// no sign that the runtime was entered.
TEST_F(Program, StartUpFailuresEndWithOneErrorLine) {
    struct Case {
        const char* name;
        // A std::function because some of the lambdas capture the images built below, which a
        // plain function pointer could not hold.
        std::function<void(const TempDirectory&)> tree;
        // False runs the program with no arguments, so that it has to look for PSP_DATA by itself.
        bool with_arguments;
        const char* error;
    };
    const std::string image = sample_executable();
    // Patched as a copy, since the "incomplete root" case still needs the unchanged image.
    std::string mirrored = image;
    // The loadable segment moved to the kernel mirror: it loads, but its end lies past guest RAM.
    const std::size_t phoff =
        static_cast<unsigned char>(mirrored[28]) | static_cast<unsigned char>(mirrored[29]) << 8;
    // In a 32-bit ELF file, bytes 28 and 29 are the low half of the program header offset, and the
    // load address lies 8 bytes into a program header. Its fourth byte is the highest in
    // little-endian order, so setting 0x80 there sets bit 31: 0x08804000 would become 0x88804000.
    mirrored[phoff + 8 + 3] = static_cast<char>(mirrored[phoff + 8 + 3] | 0x80);
    const Case cases[] = {
        {"no arguments, no PSP_DATA", [](const TempDirectory&) {}, false,
         "OmbrelNative error: PSP_DATA was not found"},
        {"incomplete root",
         [&](const TempDirectory& d) {
             // Only the executable is written, without the two movie files, so the root fails
             // although the executable itself is good.
             d.write("game/PSP_GAME/SYSDIR/EBOOT_DECRYPTED.ELF", image);
         },
         true, "OmbrelNative error: "},
        {"encrypted executable", [](const TempDirectory& d) { make_game_tree(d, "~PSP and more"); },
         true, "OmbrelNative error: Encrypted/compressed ~PSP executable detected."},
        {"image past guest RAM", [&](const TempDirectory& d) { make_game_tree(d, mirrored); }, true,
         "OmbrelNative error: Invalid PSP ELF load image extent\n"},
        {"a directory named as the executable",
         [](const TempDirectory& d) {
             // The file is written first so that its parent folders exist, then a directory takes
             // its name. The path is present, but it cannot be read as an executable.
             const auto executable = make_game_tree(d, "");
             std::filesystem::remove(executable);
             std::filesystem::create_directory(executable);
         },
         true, "OmbrelNative error: Cannot open PSP executable: "},
    };
    for (const Case& c : cases) {
        // A directory for each case in place of the fixture's own, so that files of an earlier
        // case cannot complete a later tree.
        TempDirectory local;
        c.tree(local);
        ChildRun bare;
        // Built by hand because run_program would fill in the two default paths.
        bare.arguments = {MARLIX_PROGRAM_WITHOUT_UNITS};
        bare.working_directory = local.path();
        const ChildResult r = c.with_arguments ? run_program(MARLIX_PROGRAM_WITHOUT_UNITS, local)
                                               : test::run_child(bare);
        EXPECT_EQ(r.exit_code, 1) << c.name << "\n" << r.err;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << c.name << "\n" << r.err;
        // This line marks the end of a run, so its absence shows that start-up failed before the
        // runtime was entered.
        EXPECT_EQ(r.out.find("Runtime stopped: "), std::string::npos) << c.name;
    }
}

class SampleProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        // The sample program has a build-time path of its own, separate from the sample executable
        // that the Program tests check for.
        if (std::string(MARLIX_SAMPLE_PROGRAM).empty()) GTEST_SKIP() << "no guest toolchain";
    }
    // The sample program finds its game in PSP_DATA beside itself.
    // The sample plays until Start; a few frames are enough here, or as many as `stop_vblank`.
    ChildResult run_sample(std::vector<std::pair<std::string, std::string>> env,
                           const char* stop_vblank = "3") {
        ChildRun run;
        // No paths are given, which makes the program take the launch mode that looks for PSP_DATA
        // beside the executable.
        run.arguments = {MARLIX_SAMPLE_PROGRAM};
        run.environment = std::move(env);
        // No test in this fixture writes none.ini, so the run does not pick up settings from
        // elsewhere.
        run.environment.push_back({"MARLIX_CONFIG", (dir.path() / "none.ini").string()});
        run.environment.push_back({"MARLIX_STOP_VBLANK", stop_vblank});
        run.environment.push_back({"MARLIX_WINDOW", "0"});
        run.working_directory = dir.path();
        return test::run_child(run);
    }
    TempDirectory dir;
};

TEST_F(SampleProgram, RunsTranslatedCodeUntilTheVblankStop) {
    const ChildResult r = run_sample({});
    // Status 4 stands for a run ended by a limit, either the vblank stop or the dispatch cap; the
    // "Runtime stopped" line tells which.
    EXPECT_EQ(r.exit_code, 4) << r.err;
    EXPECT_NE(r.out.find("Launch mode: PSP_DATA beside executable\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nDispatch cap: 4000000000\n"), std::string::npos) << r.out;
    // The sample is translated without the game's table, so no game hook replaces its code.
    EXPECT_NE(r.out.find("\nGame profile:         off (the executable is not the game's own "
                         "release)\n"),
              std::string::npos)
        << r.out;
    // The 3 is the default of `stop_vblank` in run_sample.
    EXPECT_NE(r.out.find("\nRuntime stopped: VBlank diagnostic stop at 3\n"), std::string::npos)
        << r.out;
    // The default clock: 256 dispatches advance the time by 64 microseconds, four dispatches to
    // the microsecond.
    EXPECT_NE(r.err.find("[scheduler-clock] dispatch_interval=256 tick_us=64 frozen_guard=0\n"),
              std::string::npos)
        << r.err;
}

TEST_F(SampleProgram, DispatchCapFromTheEnvironment) {
    struct Case {
        const char* value;
        int exit_code;
        const char* expected; // in standard output for 4, in standard error for 1
    };
    // Leading white space, a plus sign and a 0x prefix are accepted, and "-1" wraps round to 2^64
    // - 1. Text without digits, trailing characters, zero and a number too large for 64 bits are
    // errors. An empty value gives the default cap.
    const Case cases[] = {
        {"", 4, "Dispatch cap: 4000000000\n"},
        {"0x1", 4, "Dispatch cap: 1\nRuntime stopped: Dispatch limit reached at 0x"},
        {" 5", 4, "Dispatch cap: 5\n"},
        {"+5", 4, "Dispatch cap: 5\n"},
        {"-1", 4, "Dispatch cap: 18446744073709551615\n"},
        {"0x", 1, "OmbrelNative error: Invalid MARLIX_MAX_DISPATCHES value: 0x\n"},
        {"0", 1, "OmbrelNative error: Invalid MARLIX_MAX_DISPATCHES value: 0\n"},
        {"12abc", 1, "OmbrelNative error: Invalid MARLIX_MAX_DISPATCHES value: 12abc\n"},
        {"abc", 1, "OmbrelNative error: Invalid MARLIX_MAX_DISPATCHES value: abc\n"},
        {"99999999999999999999", 1, "Invalid MARLIX_MAX_DISPATCHES value: 99999999999999999999\n"},
    };
    for (const Case& c : cases) {
        const ChildResult r = run_sample({{"MARLIX_MAX_DISPATCHES", c.value}});
        EXPECT_EQ(r.exit_code, c.exit_code) << c.value << "\n" << r.err;
        const std::string& text = c.exit_code == 4 ? r.out : r.err;
        // For "0x1" the expected text spans two lines, so it also shows that the cap of 1 ended
        // the run, not the vblank stop.
        EXPECT_NE(text.find(c.expected), std::string::npos) << c.value << "\n" << text;
        if (c.exit_code == 1) {
            // A bad value must be refused before the run, not replaced by the default.
            EXPECT_EQ(r.out.find("Runtime stopped: "), std::string::npos);
        }
    }
}

TEST_F(SampleProgram, SchedulerClockFromTheEnvironment) {
    // The tick is a quarter of the interval, rounded down but at least 1: 1024 gives 256, 16 gives
    // 4, 7 gives 1, and 1 also gives 1. Zero turns the clock off and brings in the frozen guard.
    // Unlike the dispatch cap, a malformed value such as "12abc" falls back to the default of 256.
    const std::pair<const char*, const char*> cases[] = {
        {"0", "dispatch_interval=0 tick_us=0 frozen_guard=5000000\n[scheduler-clock] warning: "
              "execution-driven PSP time is disabled"},
        {"1", "dispatch_interval=1 tick_us=1 frozen_guard=0\n"},
        {"1024", "dispatch_interval=1024 tick_us=256 frozen_guard=0\n"},
        {"12abc", "dispatch_interval=256 tick_us=64 frozen_guard=0\n"},
        {" 7", "dispatch_interval=7 tick_us=1 frozen_guard=0\n"},
        {"+0x10", "dispatch_interval=16 tick_us=4 frozen_guard=0\n"},
    };
    for (const auto& [value, expected] : cases) {
        // The guard variable is set as well, so that a value from the surrounding shell cannot
        // change the frozen_guard figure.
        const ChildResult r = run_sample(
            {{"MARLIX_TIME_TICK_DISPATCHES", value}, {"MARLIX_FROZEN_CLOCK_GUARD_DISPATCHES", ""}});
        // No value here is fatal, not even the one that disables the clock.
        EXPECT_EQ(r.exit_code, 4) << value;
        EXPECT_NE(r.err.find(std::string("[scheduler-clock] ") + expected), std::string::npos)
            << value << "\n"
            << r.err;
    }
}

// Past the boot movie's 48 vblanks, so that the game's own frames reach the GE worker.
TEST_F(SampleProgram, EndOfRunReportsAndShutdownTrace) {
    // The stop at 51 lies three vblanks past the 48 of the boot movie, which fits the three
    // submissions expected in the GE summary.
    const ChildResult r = run_sample({{"MARLIX_SHUTDOWN_DIAG", "0"},
                                      {"MARLIX_COUNT_PC", "0x08804000,0x08804150"},
                                      {"MARLIX_HLE_HISTOGRAM", ""}},
                                     "51");
    EXPECT_EQ(r.exit_code, 4) << r.err;
    // One string over several lines proves both their order and that nothing is printed between
    // them. The entry address runs once; the second address is never reached but is still listed,
    // with zero hits.
    const char* const counted = "[shutdown] runtime-run-returned\n"
                                "[count-pc] pc=0x08804000 hits=1\n"
                                "[count-pc] pc=0x08804150 hits=0\n"
                                "[shutdown] counted-pcs-reported\n"
                                "[hle-histogram] unique=";
    // The count equals the stop value given above, 51.
    const char* const vblank_waits =
        "[hle-histogram] sceDisplay:0x984C27E7 count=51 name=unknown\n";
    // The worker's wait calls and time vary from run to run.
    const char* const census =
        "[shutdown] hle-histogram-reported\n"
        "[present-census] swapchain=0 software=51 software_after_gpu=0 display_fb_sampled_draws=0\n"
        "[ge-async-summary] submitted=3 completed=3 wait_calls=";
    // Starts with the line break that ends the summary line, so its position can be compared with
    // that line's end.
    const char* const closing = "\n[shutdown] disc-stats-reported\n"
                                "[shutdown] gpu-report-copied\n"
                                "[shutdown] before-display-shutdown\n"
                                "[shutdown] after-display-shutdown\n"
                                "[shutdown] after-gpu-shutdown\n";
    // Later searches start from this position, which checks that the reports come after the
    // counted addresses.
    const std::size_t at = r.err.find(counted);
    EXPECT_NE(at, std::string::npos) << r.err;
    EXPECT_NE(r.err.find(vblank_waits, at), std::string::npos) << "one vblank wait a frame\n"
                                                               << r.err;
    const std::size_t summary = r.err.find(census, at);
    // Stops the test here, because substr below would throw if the summary had not been found.
    ASSERT_NE(summary, std::string::npos) << r.err;
    // The search starts just behind "wait_calls=", inside the summary line, and so finds the end
    // of that line whatever the number is.
    const std::size_t line_end = r.err.find('\n', summary + std::strlen(census));
    EXPECT_NE(r.err.substr(summary, line_end - summary).find(" wait_us="), std::string::npos);
    // Equality, not mere presence: the closing lines must follow the summary directly.
    EXPECT_EQ(r.err.find(closing, summary), line_end) << r.err;
    EXPECT_EQ(r.err.find("[disc-read-summary]"), std::string::npos);
    EXPECT_EQ(r.out.find("GE Vulkan"), std::string::npos);
}

} // namespace
} // namespace marlix
