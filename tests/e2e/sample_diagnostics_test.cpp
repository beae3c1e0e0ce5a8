// The diagnostics on the sample game: the frame dump, the RAM dump, the speed report and the
// shutdown census all switched on in one headless run, each checked against what the run
// itself shows (the dumped frame against the video memory, the loaded texture in the RAM image).
#include "runtime/types.h"
#include "tests/e2e/sample_frames.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <regex>

namespace marlix::test {
namespace {

namespace fs = std::filesystem;

#define REQUIRE_SAMPLE(install)                                                                    \
    if (!(install).ready()) GTEST_SKIP() << "the sample program is not built"

constexpr u64 ram_bytes = 64ull << 20, edram_bytes = 2ull << 20;
constexpr unsigned speed_interval = 60;

// The frame dump's hash: FNV-1a steps from its own starting value.
u64 frame_hash(const std::vector<std::uint8_t>& rgb) {
    u64 h = 0x14650FB0739D0383ull;
    for (std::uint8_t b : rgb) h = (h ^ b) * 0x100000001B3ull;
    return h;
}

std::vector<std::string> lines_with(const std::string& text, const std::string& tag) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while ((at = text.find(tag, at)) != std::string::npos) {
        if (at == 0 || text[at - 1] == '\n')
            out.push_back(text.substr(at, text.find('\n', at) - at));
        at += tag.size();
    }
    return out;
}

std::string six_digits(unsigned n) {
    std::string s = std::to_string(n);
    return std::string(s.size() < 6 ? 6 - s.size() : 0, '0') + s;
}

void expect_frame_dump(const SampleResult& r, const fs::path& frames, u32& framebuffer) {
    SCOPED_TRACE("frame dump");
    const auto lines = lines_with(r.child.err, "[frame] dump=");
    ASSERT_EQ(lines.size(), 1u) << "one file: the dump starts at the stop and is limited to one";
    ASSERT_TRUE(r.frame);
    const fs::path file = frames / ("frame_" + six_digits(golden_vblank) + ".ppm");
    std::ostringstream hash;
    hash << std::hex << frame_hash(r.frame->rgb);
    const std::regex line(
        "\\[frame\\] dump=" + std::regex_replace(file.string(), std::regex("[.]"), "[.]") +
        " address=0x(0[0-9A-F]{7}) size=480x272 stride=512 format=3 hash=0x" + hash.str());
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, line)) << lines[0];
    framebuffer = static_cast<u32>(std::stoul(m[1].str(), nullptr, 16));
    EXPECT_TRUE(matches_golden("first_run", r.frame));
}

// Two dumps, at the start and at the end of the range; each holds the whole of RAM and video
// memory. The second is taken on the vblank of the frame dump, so the shown framebuffer in its
// video memory is the dumped frame.
void expect_ram_dump(const SampleResult& r, const fs::path& dir, const Frame& frame,
                     u32 framebuffer, const std::string& texture) {
    SCOPED_TRACE("RAM dump");
    const auto lines = lines_with(r.child.err, "[ram-dump]");
    ASSERT_EQ(lines.size(), 2u) << r.child.err;
    const unsigned vblanks[2] = {100, golden_vblank};
    for (int i = 0; i < 2; ++i) {
        const fs::path base = dir / ("ram_vblank_" + six_digits(vblanks[i]));
        const fs::path ram = base.string() + ".bin";
        EXPECT_EQ(lines[i], "[ram-dump] vblank=" + std::to_string(vblanks[i]) +
                                " path=" + ram.string() + " bytes=67108864");
        ASSERT_TRUE(fs::exists(ram));
        EXPECT_EQ(fs::file_size(ram), ram_bytes);
        EXPECT_EQ(fs::file_size(base.string() + ".vram.bin"), edram_bytes);
    }
    const fs::path last = dir / ("ram_vblank_" + six_digits(golden_vblank));
    const std::string image = read_file(last.string() + ".bin");
    const auto found =
        std::search(image.begin(), image.end(),
                    std::boyer_moore_horspool_searcher(texture.begin(), texture.end()));
    EXPECT_NE(found, image.end()) << "the game's loaded texture is in the RAM image";
    const std::string vram = read_file(last.string() + ".vram.bin");
    ASSERT_GE(framebuffer, 0x04000000u);
    const u64 offset = framebuffer - 0x04000000u;
    ASSERT_LE(offset + 4ull * 512 * frame.height, vram.size());
    Frame shown{frame.width, frame.height, {}};
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            const char* p = vram.data() + offset + 4 * (512 * y + x);
            shown.rgb.insert(shown.rgb.end(), p, p + 3);
        }
    EXPECT_EQ(frame_difference(frame, shown), "") << "the shown framebuffer in video memory";
}

// Every window of the interval gives one line whose figures follow from its measured times and
// whose diagnosis follows from its figures.
void expect_speed_reports(const SampleResult& r) {
    SCOPED_TRACE("speed report");
    const auto lines = lines_with(r.child.err, "[realtime-speed]");
    // The window starts on the first vblank, so the reports come at 61, 121, ...
    ASSERT_EQ(lines.size(), (golden_vblank - 1) / speed_interval) << r.child.err;
    const std::regex form("\\[realtime-speed\\] vblank=(\\d+) window_vblanks=(\\d+) "
                          "host_us=(\\d+) guest_us=(\\d+) host_us_per_vblank=(\\d+\\.\\d{3}) "
                          "guest_us_per_vblank=(\\d+\\.\\d{3}) simulated_vblank_hz=(\\d+\\.\\d{3}) "
                          "emulation_speed_percent=(\\d+\\.\\d{3}) diagnosis=([a-z-]+)");
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, form)) << lines[i];
        EXPECT_EQ(std::stoul(m[1].str()), 1 + speed_interval * (i + 1)) << lines[i];
        EXPECT_EQ(std::stoul(m[2].str()), speed_interval) << lines[i];
        const double host = std::stod(m[3].str()), guest = std::stod(m[4].str());
        const double figures[4] = {host / speed_interval, guest / speed_interval,
                                   speed_interval * 1e6 / host, guest * 100 / host};
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(std::stod(m[5 + k].str()), figures[k], 0.0006) << lines[i];
        // The guest clock paces vblanks at 16,683 us whatever the host does; a window is read
        // at the vblank calls, which may each lie anywhere within their vblank.
        EXPECT_NEAR(guest, 16683.0 * speed_interval, 16683) << lines[i];
        const double percent = figures[3];
        const char* diagnosis = percent < 90    ? "host-cannot-keep-up-slow-motion"
                                : percent > 110 ? "running-faster-than-realtime"
                                                : "normal";
        EXPECT_EQ(m[9].str(), diagnosis) << lines[i];
    }
}

// The census: software presents only, the GE worker's lists all done, printed between the stop
// and the display's shutdown.
void expect_census(const SampleResult& r) {
    SCOPED_TRACE("census");
    const std::regex form("\\[present-census\\] swapchain=0 software=(\\d+) software_after_gpu=0 "
                          "display_fb_sampled_draws=0\n"
                          "\\[ge-async-summary\\] submitted=(\\d+) completed=(\\d+) "
                          "wait_calls=\\d+ wait_us=\\d+\n");
    const std::size_t at = r.child.err.find("\n[present-census]");
    ASSERT_NE(at, std::string::npos) << r.child.err;
    const std::size_t second = r.child.err.find('\n', at + 1);
    const std::string lines = r.child.err.substr(at + 1, r.child.err.find('\n', second + 1) - at);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines, m, form)) << lines;
    EXPECT_GE(std::stoul(m[2].str()), golden_vblank - movie_vblanks) << "a list a game frame";
    EXPECT_EQ(m[2].str(), m[3].str());
    EXPECT_LT(r.child.err.find("[shutdown] runtime-run-returned"), at);
    EXPECT_GT(r.child.err.find("[shutdown] before-display-shutdown"), at);
}

TEST(SampleDiagnostics, EachDumpAndReportWritesWhatItShouldOnOneRun) {
    SampleInstall install;
    REQUIRE_SAMPLE(install);
    const fs::path ram = install.path() / "ram";
    SampleOptions o;
    o.stop_vblank = golden_vblank;
    o.environment = {
        {"MARLIX_SHUTDOWN_DIAG", "1"},
        {"MARLIX_RAM_DUMP_DIR", ram.string()},
        {"MARLIX_RAM_DUMP_START_VBLANK", "100"},
        {"MARLIX_RAM_DUMP_END_VBLANK", std::to_string(golden_vblank)},
        {"MARLIX_RAM_DUMP_INTERVAL", std::to_string(golden_vblank - 100)},
        {"MARLIX_RAM_DUMP_VRAM", "1"},
        {"MARLIX_REALTIME_SPEED_DIAG", "1"},
        {"MARLIX_REALTIME_SPEED_INTERVAL", std::to_string(speed_interval)},
    };
    o.unset = {"MARLIX_GE_ASYNC"};
    const SampleResult r = install.run(o);
    ASSERT_TRUE(
        stopped_cleanly(r.child, "VBlank diagnostic stop at " + std::to_string(golden_vblank)));
    u32 framebuffer = 0;
    expect_frame_dump(r, install.path() / "frames", framebuffer);
    if (r.frame && framebuffer != 0)
        expect_ram_dump(
            r, ram, *r.frame, framebuffer,
            read_file(install.path() / "PSP_DATA" / "PSP_GAME" / "USRDIR" / "TEXTURE.BIN"));
    expect_speed_reports(r);
    expect_census(r);
}

} // namespace
} // namespace marlix::test
