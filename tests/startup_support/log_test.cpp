// The runtime log: header, line format with a fixed clock, and the cases where no file appears.
#include "runtime/log.h"
#include "tests/support/temp_directory.h"

#include <ctime>
#include <gtest/gtest.h>

namespace marlix {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

// 14:05:09.007 local time on 4 March 2026.
system_clock::time_point fixed_time() {
    // `tm_year` counts from 1900 and `tm_mon` from zero, so 2 means March.
    std::tm local{};
    local.tm_year = 2026 - 1900;
    local.tm_mon = 2;
    local.tm_mday = 4;
    local.tm_hour = 14;
    local.tm_min = 5;
    local.tm_sec = 9;
    // A negative value lets `mktime` work out whether daylight saving applies, so the local time
    // reads 14:05:09 in whatever zone the test runs.
    local.tm_isdst = -1;
    // A `time_t` from `mktime` holds whole seconds, so the milliseconds are added afterwards.
    return system_clock::from_time_t(std::mktime(&local)) + std::chrono::milliseconds(7);
}

// The ini file is never created by these tests; its path only has to show up in the log's header.
RuntimeConfig log_settings(const fs::path& base, bool on, const std::string& file) {
    RuntimeConfig c;
    c.base_directory = base;
    c.config_path = base / "OmbrelNative.ini";
    c.diagnostics.log_to_file = on;
    c.diagnostics.log_file = file;
    return c;
}

// The log and its clock are set through free functions and outlive a single test, so each test
// installs the fixed clock before opening a log and undoes both afterwards. `TearDown` runs before
// `dir` is destroyed, so the file is closed before its folder is removed.
class LogTest : public ::testing::Test {
  protected:
    void SetUp() override { set_log_clock(fixed_time); }
    void TearDown() override {
        open_log(RuntimeConfig()); // closes the file
        set_log_clock(nullptr);
    }
    test::TempDirectory dir;
};

TEST_F(LogTest, HeaderThenStampedLines) {
    const RuntimeConfig settings = log_settings(dir.path(), true, "run.log");
    open_log(settings);
    log_line("first");
    log_status("vulkan ge initialize", "no device");
    // A line break inside a message is written as it is, so the second half appears without a
    // stamp of its own.
    log_line("two\nlines");
    EXPECT_EQ(runtime_log().path, dir.path() / "run.log");
    // The file is read while the log is still open, so every line must have reached it by the time
    // `log_line` returns.
    EXPECT_EQ(test::read_file(dir.path() / "run.log"),
              "OmbrelNative runtime log\n"
              "stage=45.9-async-ge-cross-unit-hot-register-cache\n"
              "config=" +
                  (dir.path() / "OmbrelNative.ini").string() +
                  "\n"
                  "started=2026-03-04 14:05:09.007\n"
                  "\n"
                  "[2026-03-04 14:05:09.007] first\n"
                  "[2026-03-04 14:05:09.007] vulkan ge initialize: no device\n"
                  "[2026-03-04 14:05:09.007] two\nlines\n");
}

TEST_F(LogTest, TimestampsPadMilliseconds) {
    EXPECT_EQ(format_log_timestamp(fixed_time()), "2026-03-04 14:05:09.007");
    // 7 ms plus 993 ms makes a full second, which has to carry into the seconds field.
    EXPECT_EQ(format_log_timestamp(fixed_time() + std::chrono::milliseconds(993)),
              "2026-03-04 14:05:10.000");
    // 7 ms plus 120.999 ms is 127.999 ms; the expected 127 shows that the rest is cut off, not
    // rounded.
    EXPECT_EQ(format_log_timestamp(fixed_time() + std::chrono::microseconds(120999)),
              "2026-03-04 14:05:09.127");
}

TEST_F(LogTest, DisabledLogCreatesAndTruncatesNothing) {
    // Existing content reveals an open that truncates, which a check for a missing file would not.
    dir.write("OmbrelNative.log", "kept");
    open_log(log_settings(dir.path(), false, "OmbrelNative.log"));
    log_line("dropped");
    EXPECT_EQ(test::read_file(dir.path() / "OmbrelNative.log"), "kept");
    EXPECT_TRUE(runtime_log().path.empty());
}

TEST_F(LogTest, AbsoluteNameWritesThereAndEmptyNameUsesTheDefault) {
    test::TempDirectory other;
    // The absolute path must win over the base directory, hence the second temporary folder and
    // the check that nothing appears in the first.
    open_log(log_settings(dir.path(), true, (other.path() / "abs.log").string()));
    log_line("x");
    EXPECT_TRUE(fs::exists(other.path() / "abs.log"));
    EXPECT_FALSE(fs::exists(dir.path() / "abs.log"));

    open_log(log_settings(dir.path(), true, ""));
    EXPECT_EQ(runtime_log().path, dir.path() / "OmbrelNative.log");
}

TEST_F(LogTest, UnwritablePlaceSwitchesTheLogOffSilently) {
    // The base folder does not exist and must not be created. The later `log_line` has to pass
    // without an error.
    open_log(log_settings(dir.path() / "missing" / "folder", true, "run.log"));
    log_line("nowhere");
    EXPECT_FALSE(runtime_log().enabled);
    EXPECT_TRUE(runtime_log().path.empty());
    EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

TEST_F(LogTest, ReopeningStartsOver) {
    open_log(log_settings(dir.path(), true, "run.log"));
    log_line("old");
    // Opens the same file again without closing it first; the earlier contents must be gone.
    open_log(log_settings(dir.path(), true, "run.log"));
    EXPECT_EQ(test::read_file(dir.path() / "run.log").find("old"), std::string::npos);
}

} // namespace
} // namespace marlix
