// Runs the bundled sample game as a user would install it: the program and its PSP_DATA tree
// copied into a fresh folder, so its saves and frame dumps stay in that folder. The presented
// frame at the stop vblank comes back through the frame dump.
#pragma once

#include "tests/support/child_process.h"
#include "tests/support/temp_directory.h"

#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace marlix::test {

struct Frame {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb; // rows top to bottom

    const std::uint8_t* at(int x, int y) const { return rgb.data() + 3 * (y * width + x); }
};

std::optional<Frame> read_ppm(const std::filesystem::path& path);
void write_ppm(const std::filesystem::path& path, const Frame& frame);

// Empty when the frames are equal; otherwise how many pixels differ and their bounding box.
std::string frame_difference(const Frame& expected, const Frame& actual);

// The pixels of two frames of one size where a channel differs by more than `tolerance`.
int pixels_differing(const Frame& a, const Frame& b, int tolerance);

// The GPU renderer's picture against the software golden one: rasterisation rules differ at
// triangle edges, so at most 2% of the pixels may differ by more than 8 in a channel.
inline constexpr int gpu_channel_tolerance = 8;
inline bool within_gpu_tolerance(int differing, const Frame& frame) {
    return differing <= frame.width * frame.height / 50;
}

struct SampleOptions {
    unsigned stop_vblank = 240;
    bool window = false;
    bool frame_limit = false;
    unsigned raster_threads = 1;
    std::vector<std::pair<std::string, std::string>> environment; // added last
    std::vector<std::string> unset; // removed after everything else is set
    std::string shell_prefix;       // when set, the run goes through /bin/sh -c with this before it
};

struct SampleResult {
    ChildResult child;
    std::optional<Frame> frame; // the frame shown at the stop vblank
};

class SampleInstall {
  public:
    SampleInstall();
    bool ready() const { return ready_; }
    const std::filesystem::path& path() const { return dir_.path(); }
    std::filesystem::path save_file() const;
    SampleResult run(const SampleOptions& options) const;

  private:
    TempDirectory dir_;
    bool ready_ = false;
};

// Compares with the golden frame of that name in tests/e2e/golden, or, with
// MARLIX_E2E_REGENERATE set, writes the frame there as the new golden and returns true.
::testing::AssertionResult matches_golden(const std::string& name,
                                          const std::optional<Frame>& frame);

} // namespace marlix::test
