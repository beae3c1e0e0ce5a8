/*
 * Shows small frames to the frame dump and checks which files appear, what they contain and what
 * is logged. The tests fill guest video memory, set the MARLIX_FRAME_DUMP variables and call
 * dump_frame(), which keeps a call count and the notion of an unchanged frame between calls. That
 * state outlives a test, so reset_frame_dump() has to separate the tests and also the cases within
 * one.
 */
#include "diag/frame_dump.h"
#include "runtime/memory.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_directory.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace marlix {
namespace {

using test::ScopedEnv;
using test::TempDirectory;

constexpr u32 edram = 0x04000000;

class FrameDump : public ::testing::Test {
  protected:
    void SetUp() override { reset_frame_dump(); }
    void TearDown() override { reset_frame_dump(); }

    // A 4 x 2 frame of 8-8-8-8 pixels in rows of 8, every pixel `colour` (A B G R).
    void show(u32 colour) {
        // Only the 4 visible columns of each 8-pixel row are written; columns 4 to 7 keep whatever
        // a test put there.
        for (u32 y = 0; y < frame.height; ++y)
            for (u32 x = 0; x < frame.width; ++x)
                store32(*rt, frame.address + 4 * (frame.stride * y + x), colour);
        dump_frame(*rt, frame);
    }
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            names.push_back(e.path().filename().string());
        // Directory iteration has no fixed order. The zero-padded names sort in the order of their
        // numbers.
        std::sort(names.begin(), names.end());
        return names;
    }

    std::unique_ptr<Runtime> rt = std::make_unique<Runtime>();
    TempDirectory dir;
    // Address, width, height, stride in pixels and pixel format, as the log line in the last test
    // spells them out.
    DisplayFrame frame{edram, 4, 2, 8, 3};
};

// Pads to six digits, so 12 becomes frame_000012.ppm. The min keeps the unsigned subtraction from
// wrapping when a number has more than six digits.
std::vector<std::string> named(std::initializer_list<int> indices) {
    std::vector<std::string> names;
    for (int i : indices) {
        std::string digits = std::to_string(i);
        names.push_back("frame_" + std::string(6 - std::min<std::size_t>(6, digits.size()), '0') +
                        digits + ".ppm");
    }
    return names;
}

// Skipped frames still use up a number: a, a, b, b, a leaves files 1, 3 and 5. Setting the
// duplicates variable to "0" still turns duplicates on. Start "3" with four calls leaves 3 and 4.
// The limit takes C prefixes, so "0x2" is 2 and "010" is 8; "12x" stops at 8 files rather than 12,
// and "0" lifts the limit.
TEST_F(FrameDump, WritesChangedFramesNumberedByCallWithinStartAndLimit) {
    struct Case {
        const char* start;
        const char* limit;
        const char* duplicates; // null: unset
        std::vector<u32> colours;
        std::vector<std::string> expected;
    };
    const u32 a = 0xFF0000FF, b = 0xFF00FF00, c = 0xFFFF0000;
    const Case cases[] = {
        {nullptr, nullptr, nullptr, {a, a, b, b, a}, named({1, 3, 5})},
        {nullptr, nullptr, "0", {a, a, a}, named({1, 2, 3})},
        {"3", nullptr, nullptr, {a, b, c, a}, named({3, 4})},
        {nullptr, "0x2", nullptr, {a, b, c, a}, named({1, 2})},
        {nullptr, "010", nullptr, {a, b, a, b, a, b, a, b, a, b}, named({1, 2, 3, 4, 5, 6, 7, 8})},
        {nullptr, "12x", nullptr, {a, b, a, b, a, b, a, b, a, b}, named({1, 2, 3, 4, 5, 6, 7, 8})},
        {nullptr, "0", "", {a, a, a, a, a, a, a, a, a, a}, named({1, 2, 3, 4, 5, 6, 7, 8, 9, 10})},
    };
    for (const Case& k : cases) {
        // The cases reuse the same file names, so each needs an empty folder.
        TempDirectory out;
        ScopedEnv env;
        env.set("MARLIX_FRAME_DUMP_DIR", out.path().c_str())
            .set("MARLIX_FRAME_DUMP_START", k.start)
            .set("MARLIX_FRAME_DUMP_LIMIT", k.limit)
            .set("MARLIX_FRAME_DUMP_DUPLICATES", k.duplicates);
        // Starts the numbering again at 1 for this case; without it the calls would count on from
        // the case before.
        reset_frame_dump();
        for (u32 colour : k.colours) show(colour);
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(out.path()))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, k.expected)
            << "start " << (k.start ? k.start : "-") << " limit " << (k.limit ? k.limit : "-");
    }
}

TEST_F(FrameDump, FileIsABinaryPpmOfTheVisibleColumns) {
    ScopedEnv env("MARLIX_FRAME_DUMP_DIR", dir.path().c_str());
    store32(*rt, edram + 4 * 4, 0xFFFFFFFF); // past the width in the first row: not shown
    // Red is the lowest byte, so 0x80332211 comes out as 11 22 33 and the alpha 0x80 is dropped.
    show(0x80332211);
    std::string pixels;
    for (int i = 0; i < 8; ++i) pixels += "\x11\x22\x33";
    EXPECT_EQ(test::read_file(dir.path() / "frame_000001.ppm"), "P6\n4 2\n255\n" + pixels);
}

TEST_F(FrameDump, OffWithoutAFolderAndSilentWithoutAFramebuffer) {
    {
        ScopedEnv env("MARLIX_FRAME_DUMP_DIR", "");
        ::testing::internal::CaptureStderr();
        show(0xFF0000FF);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    }
    // The second half begins afresh with a valid folder, so only the zero address can explain the
    // absence of files.
    reset_frame_dump();
    ScopedEnv env("MARLIX_FRAME_DUMP_DIR", dir.path().c_str());
    frame.address = 0;
    ::testing::internal::CaptureStderr();
    dump_frame(*rt, frame);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(files().empty());
}

// A framebuffer that runs past video memory is reported and skipped; the run goes on and the
// next good frame is written under its own call number.
TEST_F(FrameDump, BadFramebufferIsReportedAndTheNextFrameStillWritten) {
    ScopedEnv env("MARLIX_FRAME_DUMP_DIR", dir.path().c_str());
    // Rows are 32 bytes apart, so the second one would start at 0x04800010. The first row's 16
    // visible bytes end exactly at 0x04800000.
    const DisplayFrame past_the_end{0x047FFFF0, 4, 2, 8, 3};
    ::testing::internal::CaptureStderr();
    dump_frame(*rt, past_the_end);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[frame] capture failed: PSP framebuffer lies outside EDRAM/RAM at "
                   "0x047FFFF0\n");
    ::testing::internal::CaptureStderr();
    show(0xFF0000FF);
    const std::string line = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(files(), named({2}));
    // Searching backwards from position 0 makes this a test for a prefix, which leaves the hash
    // value open.
    EXPECT_EQ(line.rfind("[frame] dump=" + (dir.path() / "frame_000002.ppm").string() +
                             " address=0x04000000 size=4x2 stride=8 format=3 hash=0x",
                         0),
              0u)
        << line;
}

} // namespace
} // namespace marlix
