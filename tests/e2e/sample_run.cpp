/*
 * Installs the sample program into a temporary folder, runs it as a child process, and turns the
 * frame it dumps into a pass or fail against a stored picture. The constructor must succeed before
 * a run makes sense, which callers learn from ready(). A run then passes its settings through
 * environment variables and reads back one PPM, which goes to the golden comparison. PPM reading
 * and writing share one narrow format, so golden files and dumps compare byte for byte in memory.
 */
#include "tests/e2e/sample_run.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace marlix::test {

namespace fs = std::filesystem;

// A file that is missing, has another header form or ends before its last pixel gives nullopt;
// bytes after the last pixel are ignored.
std::optional<Frame> read_ppm(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    Frame f;
    int max = 0;
    if (!(in >> magic >> f.width >> f.height >> max) || magic != "P6" || max != 255 ||
        f.width <= 0 || f.height <= 0)
        return std::nullopt;
    in.get(); // the one whitespace byte after the header
    // The cast comes first so that the whole product is computed in size_t, not int.
    f.rgb.resize(static_cast<std::size_t>(f.width) * f.height * 3);
    if (!in.read(reinterpret_cast<char*>(f.rgb.data()), static_cast<std::streamsize>(f.rgb.size())))
        return std::nullopt;
    return f;
}

void write_ppm(const fs::path& path, const Frame& frame) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "P6\n" << frame.width << " " << frame.height << "\n255\n";
    out.write(reinterpret_cast<const char*>(frame.rgb.data()),
              static_cast<std::streamsize>(frame.rgb.size()));
}

std::string frame_difference(const Frame& expected, const Frame& actual) {
    if (expected.width != actual.width || expected.height != actual.height) {
        std::ostringstream s;
        s << "size " << actual.width << "x" << actual.height << ", expected " << expected.width
          << "x" << expected.height;
        return s.str();
    }
    // The box starts inside out, so the first differing pixel sets all four edges. A single one at
    // (5, 7) reports x 5..5, y 7..7.
    int count = 0, x0 = expected.width, y0 = expected.height, x1 = -1, y1 = -1;
    for (int y = 0; y < expected.height; ++y) {
        for (int x = 0; x < expected.width; ++x) {
            if (std::equal(expected.at(x, y), expected.at(x, y) + 3, actual.at(x, y))) continue;
            ++count;
            x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
        }
    }
    if (count == 0) return {};
    std::ostringstream s;
    s << count << " pixels differ within x " << x0 << ".." << x1 << ", y " << y0 << ".." << y1;
    return s.str();
}

// Walks the size of a, so b must have the same size. A difference equal to the tolerance passes:
// with 8, a channel off by 8 is accepted and one off by 9 counts.
int pixels_differing(const Frame& a, const Frame& b, int tolerance) {
    int differing = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            for (int k = 0; k < 3; ++k)
                if (std::abs(a.at(x, y)[k] - b.at(x, y)[k]) > tolerance) {
                    ++differing;
                    // One channel is enough; going on would count the same pixel up to three
                    // times.
                    break;
                }
    return differing;
}

// Each early return leaves ready_ false, so a missing program or a failed copy shows up as not
// ready, not as an exception from these copies.
SampleInstall::SampleInstall() {
    const fs::path program = MARLIX_SAMPLE_PROGRAM;
    if (program.empty() || !fs::exists(program)) return;
    std::error_code ec;
    // A hard link when the folders share a file system; a copy otherwise.
    fs::create_hard_link(program, path() / "OmbrelNative", ec);
    // The copy resets ec when it succeeds, so the next check fails only if both link and copy did.
    if (ec) fs::copy_file(program, path() / "OmbrelNative", ec);
    if (ec) return;
    fs::copy(program.parent_path() / "PSP_DATA", path() / "PSP_DATA", fs::copy_options::recursive,
             ec);
    if (ec) return;
    dir_.write("OmbrelNative.ini", "[Display]\nShowFPS = false\n");
    ready_ = true;
}

fs::path SampleInstall::save_file() const {
    return path() / "SAVEDATA" / "OMBR00001DEMO0" / "DATA.BIN";
}

SampleResult SampleInstall::run(const SampleOptions& o) const {
    const fs::path frames = path() / "frames";
    // Without this, a dump left by an earlier run with the same stop vblank could pass for this
    // run's frame. Other files in the folder stay for the next run.
    fs::remove_all(frames);
    const std::string stop = std::to_string(o.stop_vblank);
    ChildRun run;
    const std::string program = (path() / "OmbrelNative").string();
    if (o.shell_prefix.empty()) {
        run.arguments = {program};
    } else {
        // The shell takes "sample" as $0 and the program as $1, so the prefix has to start it
        // itself, for example by ending in exec "$@".
        run.arguments = {"/bin/sh", "-c", o.shell_prefix, "sample", program};
    }
    run.working_directory = path();
    run.environment = {
        {"MARLIX_CONFIG", (path() / "OmbrelNative.ini").string()},
        {"MARLIX_WINDOW", o.window ? "1" : "0"},
        {"MARLIX_FRAME_LIMIT", o.frame_limit ? "1" : "0"},
        {"MARLIX_RASTER_THREADS", std::to_string(o.raster_threads)},
        {"MARLIX_STOP_VBLANK", stop},
        {"MARLIX_FRAME_DUMP_DIR", frames.string()},
        {"MARLIX_FRAME_DUMP_START", stop},
        {"MARLIX_FRAME_DUMP_LIMIT", "1"},
        {"MARLIX_WINDOW_HOLD", "0"}, // a stopped window would otherwise wait to be closed
    };
    run.environment.insert(run.environment.end(), o.environment.begin(), o.environment.end());
    run.unset = {"MARLIX_TRACE", "MARLIX_FRAME_DUMP_DUPLICATES"};
    run.unset.insert(run.unset.end(), o.unset.begin(), o.unset.end());
    SampleResult result;
    result.child = run_child(run);
    std::string index = stop;
    // Pads to six digits: 240 becomes frame_000240.ppm, while a longer number is kept whole.
    if (index.size() < 6) index.insert(0, 6 - index.size(), '0');
    result.frame = read_ppm(frames / ("frame_" + index + ".ppm"));
    return result;
}

::testing::AssertionResult matches_golden(const std::string& name,
                                          const std::optional<Frame>& frame) {
    if (!frame) return ::testing::AssertionFailure() << "no frame was dumped";
    const fs::path golden = fs::path(MARLIX_E2E_GOLDEN_DIR) / (name + ".ppm");
    // Only the variable's presence counts, so even a value of 0 rewrites the golden. The frame
    // check above keeps a run without a dump from replacing it.
    if (std::getenv("MARLIX_E2E_REGENERATE") != nullptr) {
        write_ppm(golden, *frame);
        return ::testing::AssertionSuccess() << "wrote " << golden.string();
    }
    const std::optional<Frame> expected = read_ppm(golden);
    if (!expected) return ::testing::AssertionFailure() << "no golden frame " << golden.string();
    const std::string difference = frame_difference(*expected, *frame);
    if (difference.empty()) return ::testing::AssertionSuccess();
    const fs::path actual = fs::temp_directory_path() / ("marlix-e2e-" + name + ".ppm");
    write_ppm(actual, *frame);
    return ::testing::AssertionFailure()
           << name << ": " << difference << " (this run's frame: " << actual.string() << ")";
}

} // namespace marlix::test
