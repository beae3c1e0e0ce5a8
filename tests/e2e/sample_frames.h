// Where the sample's picture puts things, for the checks that look at single pixels. The HUD
// positions come from the table the build writes (tools/sample_data).
#pragma once

#include "tests/e2e/sample_run.h"

#include <array>

namespace marlix::test {

// The boot movie's 48 pictures come first, one a vblank; the game's own frames follow.
inline constexpr unsigned movie_vblanks = 48;
inline constexpr unsigned golden_vblank = movie_vblanks + 240;

// The status square's centre: blue after a first run's save, green when a save was verified,
// red when the save did not match.
inline constexpr int status_x = 460, status_y = 15;
inline constexpr int status_x0 = 452, status_x1 = 467, status_y0 = 7, status_y1 = 22;

// Centre of the bottom marker that follows the object: at rest, and at the right-hand stop.
inline constexpr int marker_rest_x = 240, marker_right_x = 435, marker_y = 259;
inline constexpr int hud_top_rows = 30;

enum class Shade { blue, green, red, other };

inline Shade shade_at(const Frame& f, int x, int y) {
    const std::uint8_t* p = f.at(x, y);
    if (p[2] > 200 && p[0] < 40) return Shade::blue;
    if (p[1] > 200 && p[0] < 60 && p[2] < 60) return Shade::green;
    if (p[0] > 200 && p[1] < 60 && p[2] < 60) return Shade::red;
    return Shade::other;
}

inline bool same_pixel(const Frame& a, const Frame& b, int x, int y) {
    return std::equal(a.at(x, y), a.at(x, y) + 3, b.at(x, y));
}

// The run stopped where it was told to, and shut down in order, with no sanitizer report.
inline ::testing::AssertionResult stopped_cleanly(const ChildResult& r, const std::string& reason) {
    if (r.exit_code != 4)
        return ::testing::AssertionFailure() << "exit " << r.exit_code << "\n" << r.err;
    if (r.out.find("\nRuntime stopped: " + reason + "\n") == std::string::npos)
        return ::testing::AssertionFailure() << "no stop reason \"" << reason << "\"\n" << r.out;
    for (const char* report : {"Sanitizer", "runtime error:"})
        if (r.err.find(report) != std::string::npos)
            return ::testing::AssertionFailure() << "sanitizer report\n" << r.err;
    const std::array<const char*, 4> lines = {
        "[shutdown] runtime-run-returned\n", "[shutdown] before-display-shutdown\n",
        "[shutdown] after-display-shutdown\n", "[shutdown] after-gpu-shutdown\n"};
    std::size_t at = 0;
    for (const char* line : lines) {
        at = r.err.find(line, at);
        if (at == std::string::npos)
            return ::testing::AssertionFailure() << "missing or out of order: " << line << r.err;
    }
    return ::testing::AssertionSuccess();
}

} // namespace marlix::test
