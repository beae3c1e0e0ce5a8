/*
 * Tests which vblanks the RAM dump picks, the files it writes and how it fails. Settings go in as
 * environment variables and are read into a RamDumpConfig, which is then handed to dump_ram_at
 * with the vblank. The config is read anew on each request, so these tests run in this process and
 * need no child.
 */
#include "diag/ram_dump.h"
#include "runtime/memory.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_directory.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <set>

namespace marlix {
namespace {

using test::ScopedEnv;
using test::TempDirectory;

struct Settings {
    const char* start;
    const char* end;
    const char* interval;
    const char* vram;
};

RamDumpConfig config_of(const TempDirectory& dir, const Settings& s) {
    ScopedEnv env;
    env.set("MARLIX_RAM_DUMP_DIR", dir.path().c_str())
        .set("MARLIX_RAM_DUMP_START_VBLANK", s.start)
        .set("MARLIX_RAM_DUMP_END_VBLANK", s.end)
        .set("MARLIX_RAM_DUMP_INTERVAL", s.interval)
        .set("MARLIX_RAM_DUMP_VRAM", s.vram);
    // The result is built before env is destroyed, so the switches are still set while they are
    // read.
    return ram_dump_config();
}

std::set<std::string> names_in(const std::filesystem::path& dir) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

TEST(RamDump, ChosenVblanksOfTheWindow) {
    struct Case {
        Settings settings;
        u64 last_vblank;
        std::set<std::string> expected;
    };
    // Both ends of the window count: 100 to 200 in steps of 50 gives 100, 150 and 200. An interval
    // of 0 acts as 1, and so does "7x", since a step of 7 would have left out vblank 6.
    // Hexadecimal is accepted, so 0x10 is vblank 16, and without an end the window is that one
    // vblank. The video memory file appears for "1" but not for "true".
    const Case cases[] = {
        {{nullptr, nullptr, nullptr, nullptr}, 3, {}}, // the window 0..0 is never seen
        {{"100", "200", "50", nullptr},
         250,
         {"ram_vblank_000100.bin", "ram_vblank_000150.bin", "ram_vblank_000200.bin"}},
        {{"5", "7", "0", nullptr},
         9,
         {"ram_vblank_000005.bin", "ram_vblank_000006.bin", "ram_vblank_000007.bin"}},
        {{"5", "6", "7x", nullptr}, 9, {"ram_vblank_000005.bin", "ram_vblank_000006.bin"}},
        {{"20", "10", nullptr, nullptr}, 30, {}},
        {{"0x10", nullptr, nullptr, "1"},
         20,
         {"ram_vblank_000016.bin", "ram_vblank_000016.vram.bin"}},
        {{"3", nullptr, nullptr, "true"}, 5, {"ram_vblank_000003.bin"}},
    };
    auto rt = std::make_unique<Runtime>();
    for (const Case& c : cases) {
        TempDirectory dir;
        const RamDumpConfig config = config_of(dir, c.settings);
        ::testing::internal::CaptureStderr();
        for (u64 vblank = 1; vblank <= c.last_vblank; ++vblank) dump_ram_at(*rt, config, vblank);
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(names_in(dir.path()), c.expected)
            << (c.settings.start ? c.settings.start : "-") << " "
            << (c.settings.interval ? c.settings.interval : "-");
    }
}

TEST(RamDump, FilesAreRawMemoryAndOneLineIsPrinted) {
    auto rt = std::make_unique<Runtime>();
    // The first and last bytes of RAM and the last byte of video memory are marked, so a shifted
    // or short copy shows. The sizes checked below follow from the ranges: 0x0C000000 - 0x08000000
    // is 67108864, and 0x04200000 - 0x04000000 is 2097152.
    store8(*rt, 0x08000000, 0x5A);
    store8(*rt, 0x0BFFFFFF, 0xA5);
    store8(*rt, 0x041FFFFF, 0x77);
    TempDirectory dir;
    // Neither of these two folders exists yet, so the dump has to create both.
    const std::filesystem::path nested = dir.path() / "a" / "b";
    ScopedEnv env;
    env.set("MARLIX_RAM_DUMP_DIR", nested.c_str())
        .set("MARLIX_RAM_DUMP_START_VBLANK", "1234567")
        .set("MARLIX_RAM_DUMP_VRAM", "1");
    const RamDumpConfig config = ram_dump_config();
    ::testing::internal::CaptureStderr();
    dump_ram_at(*rt, config, 1234567);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Seven digits are kept whole: the padding to six is a minimum width.
    const std::filesystem::path ram = nested / "ram_vblank_1234567.bin";
    // The one line names the RAM file and its size; the video memory file is written without a
    // line of its own.
    EXPECT_EQ(err, "[ram-dump] vblank=1234567 path=" + ram.string() + " bytes=67108864\n");
    const std::string bytes = test::read_file(ram);
    ASSERT_EQ(bytes.size(), 67108864u);
    EXPECT_EQ(static_cast<u8>(bytes.front()), 0x5A);
    EXPECT_EQ(static_cast<u8>(bytes.back()), 0xA5);
    const std::string vram = test::read_file(nested / "ram_vblank_1234567.vram.bin");
    ASSERT_EQ(vram.size(), 2097152u);
    EXPECT_EQ(static_cast<u8>(vram.back()), 0x77);
}

// The dump is not caught here: the frame path's caller sees the error and the run ends.
TEST(RamDump, AFolderThatCannotBeMadeRaisesTheFileSystemError) {
    auto rt = std::make_unique<Runtime>();
    TempDirectory dir;
    // A plain file stands where a folder is needed, so nothing can be created below it. The window
    // is left at 0..0, which is why vblank 0 is the one that sets off the dump.
    const std::filesystem::path blocker = dir.write("plain-file", "x");
    ScopedEnv env("MARLIX_RAM_DUMP_DIR", (blocker / "dumps").c_str());
    const RamDumpConfig config = ram_dump_config();
    EXPECT_THROW(dump_ram_at(*rt, config, 0), std::filesystem::filesystem_error);
    // A filesystem_error is also a runtime_error, so this check would accept either type.
    EXPECT_THROW(write_ram_dump(blocker / "x.bin", rt->ram.get(), 4), std::runtime_error);
}

TEST(RamDump, OffWithoutAFolder) {
    ScopedEnv env("MARLIX_RAM_DUMP_DIR", "");
    EXPECT_FALSE(ram_dump_config().enabled);
}

} // namespace
} // namespace marlix
