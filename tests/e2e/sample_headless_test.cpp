// The sample game without a window: its frames, its save, its pad and its end.
#include "profile/texture_pack/png_files.h"
#include "profile/texture_pack/texture_keys.h"
#include "tests/e2e/sample_frames.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <span>
#include <sstream>

namespace marlix::test {
namespace {

// The reason text that stopped_cleanly looks for after "Runtime stopped: ". Runs that stop at
// another vblank must build their own.
const std::string vblank_stop = "VBlank diagnostic stop at " + std::to_string(golden_vblank);

// The base options that the other runs adjust. The stop vblank also decides which frame is dumped,
// so a test that changes it gets a different picture. stopped_cleanly wants the [shutdown] lines
// in order, hence the shutdown diagnostics.
SampleOptions headless(unsigned threads = 1) {
    SampleOptions o;
    o.stop_vblank = golden_vblank;
    o.raster_threads = threads;
    o.environment = {{"MARLIX_SHUTDOWN_DIAG", "1"}};
    return o;
}

// Holds the given pad buttons from the first vblank to the stop.
SampleOptions holding(unsigned buttons) {
    SampleOptions o = headless();
    // The mask is written in decimal here, so 0x20 goes out as "32".
    o.environment.push_back({"MARLIX_CTRL_PULSE_BUTTONS", std::to_string(buttons)});
    o.environment.push_back({"MARLIX_CTRL_PULSE_START_VBLANK", "0"});
    o.environment.push_back({"MARLIX_CTRL_PULSE_END_VBLANK", std::to_string(golden_vblank)});
    return o;
}

// GTEST_SKIP returns from the function it stands in, so this has to be a macro used directly in
// the test body; inside a helper it would leave the helper and the test would go on.
#define REQUIRE_SAMPLE(install)                                                                    \
    if (!(install).ready()) GTEST_SKIP() << "the sample program is not built"

// The picture depends on the virtual clock only: every raster thread count gives the same
// frame, byte for byte.
TEST(SampleHeadless, FirstRunFrameIsTheGoldenOneAtEveryRasterThreadCount) {
    for (unsigned threads : {1u, 4u}) {
        // Each thread count needs a new install. The first run writes a save, and a second run in
        // the same place would verify it and show a green status square where the golden frame has
        // a blue one.
        SampleInstall install;
        REQUIRE_SAMPLE(install);
        const SampleResult r = install.run(headless(threads));
        EXPECT_TRUE(stopped_cleanly(r.child, vblank_stop)) << threads << " threads";
        EXPECT_TRUE(matches_golden("first_run", r.frame)) << threads << " threads";
    }
}

// The GPU renderer on the CPU device, with the validation layer on, and the Rendering and
// Textures settings given: the frame it draws for the golden vblank is delivered one vblank
// later, so the run stops there.
struct GpuRun {
    SampleResult result;
    // False when the program did not report the Vulkan back end as active; the tests then skip
    // their picture checks.
    bool vulkan = false;
};

GpuRun run_on_the_gpu(const SampleInstall& install, const std::string& settings,
                      std::vector<std::pair<std::string, std::string>> environment) {
    // Appending keeps whatever the install already wrote to the file. The caller's settings come
    // straight after the [Rendering] keys, so they belong to that section until they open another.
    // The temporary stream closes at the end of the statement, which puts the text on disk before
    // the program starts.
    std::ofstream(install.path() / "OmbrelNative.ini", std::ios::app)
        << "[Rendering]\nBackend = DirectX12\nDX12GEColor = true\n"
        << settings;
    SampleOptions o = headless();
    o.stop_vblank = golden_vblank + 1;
    // This points the Vulkan loader at Mesa's software driver, so the result does not depend on
    // the machine's graphics card.
    o.environment.push_back({"VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json"});
    o.environment.push_back({"VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation"});
    // Turns off the leak check for this child process; AddressSanitizer's other checks stay on.
    o.environment.push_back({"ASAN_OPTIONS", "detect_leaks=0"});
    o.environment.push_back({"MARLIX_GE_GPU_DUMP_VBLANK", std::to_string(golden_vblank + 1)});
    // The caller's variables are added after the common ones, so a test can name its own dump
    // file.
    o.environment.insert(o.environment.end(), environment.begin(), environment.end());
    GpuRun run;
    run.result = install.run(o);
    // The renderer in use is read from what the program prints, not from the setting written
    // above. The match includes the run of spaces, so a change to that output line would turn
    // these tests into skips.
    run.vulkan = run.result.child.out.find("GE backend active:    vulkan") != std::string::npos;
    return run;
}

::testing::AssertionResult validation_silent(const ChildResult& r) {
    // A message from the layer may reach either stream, so both are searched, and the one that
    // holds it becomes the failure text.
    if (r.out.find("Validation") != std::string::npos)
        return ::testing::AssertionFailure() << r.out;
    if (r.err.find("Validation") != std::string::npos)
        return ::testing::AssertionFailure() << r.err;
    return ::testing::AssertionSuccess();
}

// The GPU's picture against the software golden, within the GPU tolerance of sample_run.h.
::testing::AssertionResult near_the_golden(const std::optional<Frame>& gpu) {
    const std::optional<Frame> golden =
        read_ppm(std::filesystem::path(MARLIX_E2E_GOLDEN_DIR) / "first_run.ppm");
    // A missing file on either side is a failure, not a skip, and the check comes before the first
    // dereference.
    if (!gpu || !golden) return ::testing::AssertionFailure() << "no frame";
    // Sizes are compared before pixels, because counting differences pixel by pixel makes sense
    // for equal sizes alone.
    if (gpu->width != golden->width || gpu->height != golden->height)
        return ::testing::AssertionFailure() << frame_difference(*golden, *gpu);
    const int differing = pixels_differing(*gpu, *golden, gpu_channel_tolerance);
    ::testing::Test::RecordProperty("differing_pixels", differing);
    // The count goes into the message either way, and into the test's recorded properties, so
    // drift can be seen while the test still passes.
    if (within_gpu_tolerance(differing, *gpu))
        return ::testing::AssertionSuccess() << differing << " pixels differ";
    return ::testing::AssertionFailure()
           << differing << " pixels differ by more than " << gpu_channel_tolerance;
}

// Each output pixel is the rounded mean of its 2x2 block.
Frame halved(const Frame& f) {
    Frame out;
    // Integer division drops a last odd column or row, so the 2x2 reads below stay inside the
    // source.
    out.width = f.width / 2;
    out.height = f.height / 2;
    out.rgb.resize(static_cast<std::size_t>(out.width) * out.height * 3);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            for (int k = 0; k < 3; ++k) {
                const int sum = f.at(2 * x, 2 * y)[k] + f.at(2 * x + 1, 2 * y)[k] +
                                f.at(2 * x, 2 * y + 1)[k] + f.at(2 * x + 1, 2 * y + 1)[k];
                // Adding 2 before dividing by 4 rounds to nearest: 10, 10, 10 and 12 sum to 42,
                // and 44 / 4 gives 11. Four values of 255 give 1022 / 4 = 255, so the cast to a
                // byte cannot overflow.
                out.rgb[3 * (static_cast<std::size_t>(y) * out.width + x) + k] =
                    static_cast<std::uint8_t>((sum + 2) / 4);
            }
    return out;
}

TEST(SampleHeadless, TheGpuRendererDrawsTheGoldenPicture) {
    SampleInstall install;
    REQUIRE_SAMPLE(install);
    const std::filesystem::path dump = install.path() / "gpu_frame.ppm";
    const GpuRun gpu = run_on_the_gpu(install, "", {{"MARLIX_GE_GPU_DUMP_PATH", dump.string()}});
    const ChildResult& r = gpu.result.child;
    // The clean stop is asserted before the skip below, so a crashed run fails instead of passing
    // for a machine without Vulkan.
    ASSERT_TRUE(
        stopped_cleanly(r, "VBlank diagnostic stop at " + std::to_string(golden_vblank + 1)))
        << r.err;
    if (!gpu.vulkan) GTEST_SKIP() << "no Vulkan device: " << r.out;
    EXPECT_TRUE(validation_silent(r));
    // The dump is read after the child has ended; a file that was not written gives no frame, and
    // near_the_golden then fails.
    EXPECT_TRUE(near_the_golden(read_ppm(dump)));
}

// The GPU-frame dump's line: the frame's vblank and size, the render statistics in this order,
// and the file.
const char* const gpu_frame_keys[] = {"changed_pixels",
                                      "checksum",
                                      "depth_attachment",
                                      "depth_variants",
                                      "depth_tested_draws",
                                      "depth_writing_draws",
                                      "alpha_shader",
                                      "alpha_tested_draws",
                                      "blend_active",
                                      "observed_blends_active",
                                      "blend_variants",
                                      "standard_blended_draws",
                                      "fixed_replace_blended_draws",
                                      "additive_blended_draws",
                                      "unsupported_blend_draws",
                                      "texture_function_active",
                                      "complete_texture_functions",
                                      "modulate_texture_draws",
                                      "decal_texture_draws",
                                      "blend_texture_draws",
                                      "replace_texture_draws",
                                      "add_texture_draws",
                                      "double_color_texture_draws",
                                      "unsupported_texture_function_draws",
                                      "color_mask_active",
                                      "color_mask_variants",
                                      "masked_color_draws",
                                      "unsupported_partial_color_masks",
                                      "base_texture_formats",
                                      "decoded_direct16",
                                      "decoded_direct32",
                                      "decoded_indexed16",
                                      "decoded_indexed32",
                                      "compressed_texture_formats",
                                      "decoded_dxt1",
                                      "decoded_dxt3",
                                      "decoded_dxt5",
                                      "mipmap_state",
                                      "mipmapped_draws",
                                      "mip_linear_draws",
                                      "fixed_lod_draws",
                                      "selected_nonzero_mip_draws",
                                      "fog_shader",
                                      "fogged_draws"};

// Returns the line's values by key and hands out the path separately. An empty map means that the
// line is absent or that its keys are not exactly the expected ones; path is then left as it was.
std::map<std::string, std::string> gpu_frame_line(const std::string& err, std::string& path) {
    std::map<std::string, std::string> values;
    const std::size_t at = err.find("[gpu-internal-frame] ");
    if (at == std::string::npos) return values;
    // 21 is the length of the tag with its trailing space. If no newline follows, find gives npos,
    // the length becomes huge and substr cuts it at the end of the text.
    std::istringstream line(err.substr(at + 21, err.find('\n', at) - at - 21));
    std::vector<std::string> keys;
    // Pairs are split at white space, so a path with a space in it would yield an extra key and
    // fail the comparison below.
    for (std::string pair; line >> pair;) {
        const std::size_t eq = pair.find('=');
        keys.push_back(pair.substr(0, eq));
        values[keys.back()] = eq == std::string::npos ? "" : pair.substr(eq + 1);
    }
    // The map sorts its keys and merges repeated ones, so the order is checked on the separate
    // vector. A missing, extra, repeated or moved key makes the two vectors differ.
    std::vector<std::string> expected = {"vblank", "resolution"};
    expected.insert(expected.end(), std::begin(gpu_frame_keys), std::end(gpu_frame_keys));
    expected.push_back("path");
    if (keys != expected) return {};
    path = values["path"];
    return values;
}

// At twice the PSP's resolution the GPU renderer's frame is 960x544 and, halved, the golden
// picture; its dump is named for its size and vblank. The texture pack dumps the cube's texture,
// decoded, once, beside a file that tells how the draw used it: depth-written (16).
TEST(SampleHeadless, AtTwiceTheResolutionTheGpuFrameIsTheSamePictureAndItsTextureIsDumped) {
    SampleInstall install;
    REQUIRE_SAMPLE(install);
    // The first two settings continue the [Rendering] section, then [Textures] opens. No dump path
    // is given, so the program chooses the file name itself and the test learns it from the log
    // line.
    const GpuRun gpu = run_on_the_gpu(install,
                                      "InternalResolutionMode = Scale\nInternalScale = 2\n"
                                      "[Textures]\nDumpOriginals = true\n",
                                      {});
    const ChildResult& r = gpu.result.child;
    ASSERT_TRUE(
        stopped_cleanly(r, "VBlank diagnostic stop at " + std::to_string(golden_vblank + 1)))
        << r.err;
    if (!gpu.vulkan) GTEST_SKIP() << "no Vulkan device: " << r.out;
    EXPECT_TRUE(validation_silent(r));

    std::string name;
    const auto stats = gpu_frame_line(r.err, name);
    ASSERT_FALSE(stats.empty()) << "one [gpu-internal-frame] line with every key in order\n"
                                << r.err;
    EXPECT_EQ(stats.at("resolution"), "960x544");
    std::string vblank = stats.at("vblank");
    // Pads with zeros to six digits, so "289" becomes "000289". The size test keeps the unsigned
    // subtraction from wrapping for longer numbers.
    vblank.insert(0, vblank.size() < 6 ? 6 - vblank.size() : 0, '0');
    EXPECT_EQ(name, "OmbrelNative_internal_960x544_vblank_" + vblank + ".ppm");
    // The back end's features are all made at its start, and the cube is depth-tested and
    // depth-written.
    for (const char* key :
         {"depth_attachment", "alpha_shader", "blend_active", "observed_blends_active",
          "complete_texture_functions", "color_mask_active", "base_texture_formats", "fog_shader"})
        EXPECT_EQ(stats.at(key), "1") << key;
    for (const char* key : {"depth_tested_draws", "depth_writing_draws"})
        EXPECT_NE(stats.at(key), "0") << key;
    const std::optional<Frame> frame = read_ppm(install.path() / name);
    ASSERT_TRUE(frame) << name;
    ASSERT_EQ(frame->width, 960);
    ASSERT_EQ(frame->height, 544);
    // Halving brings 960x544 back to 480x272, the golden picture's size, which near_the_golden
    // requires.
    EXPECT_TRUE(near_the_golden(halved(*frame)));

    const std::string texels =
        read_file(install.path() / "PSP_DATA" / "PSP_GAME" / "USRDIR" / "TEXTURE.BIN");
    // The span only views the string's storage, so texels must stay alive and unchanged while
    // bytes is in use.
    const std::span<const u8> bytes(reinterpret_cast<const u8*>(texels.data()), texels.size());
    const std::filesystem::path originals = install.path() / "Textures" / "originals";
    // The expected name is computed from the game's texture file and its 64x64 size, so the check
    // also proves that the run derived the same key from the texels it saw.
    const std::filesystem::path png =
        originals / ombrel::texture_file_name(ombrel::texture_file_key(bytes, 64, 64));
    ASSERT_TRUE(std::filesystem::exists(png)) << png;
    EXPECT_EQ(read_file(png.string() + ".usage"), "16\n");
    const std::string file = read_file(png);
    ombrel::UpscaledImage image;
    ASSERT_TRUE(ombrel::decode_replacement(
        std::span<const u8>(reinterpret_cast<const u8*>(file.data()), file.size()), 64, 64, image));
    EXPECT_EQ(image.scale, 0);
    // With both ends given, std::equal compares the lengths too. The decoded image must equal the
    // raw file, 64 * 64 * 4 = 16384 bytes of RGBA.
    EXPECT_TRUE(std::equal(image.rgba.begin(), image.rgba.end(), bytes.begin(), bytes.end()));
    int pngs = 0;
    // The comparison adds 1 for each .png. A usage file's last extension is .usage, so it is not
    // counted.
    for (const auto& entry : std::filesystem::directory_iterator(originals))
        pngs += entry.path().extension() == ".png";
    EXPECT_EQ(pngs, 1) << "the sample has one texture, dumped once";
}

// Pixels that are magenta, the colour of the test's replacement, at any light.
int magenta_pixels(const Frame& f) {
    int count = 0;
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) {
            const std::uint8_t* p = f.at(x, y);
            // Lighting darkens red and blue together, so the test looks at their ratio to green:
            // (100, 0, 100) counts, while (100, 25, 100) does not, as 25 is not below 100 / 4. The
            // bytes are promoted to int, so the difference may be negative without wrapping.
            count += p[0] > 64 && p[2] > 64 && std::abs(p[0] - p[2]) < 24 && p[1] < p[0] / 4;
        }
    return count;
}

// A replacement PNG in the texture folder, twice the texture's size, is what the GPU frame shows
// on the cube; the rest of the picture stays the golden one's.
TEST(SampleHeadless, AReplacementTextureShowsInTheGpuFrame) {
    SampleInstall install;
    REQUIRE_SAMPLE(install);
    const std::string texels =
        read_file(install.path() / "PSP_DATA" / "PSP_GAME" / "USRDIR" / "TEXTURE.BIN");
    const std::span<const u8> bytes(reinterpret_cast<const u8*>(texels.data()), texels.size());
    std::vector<u8> magenta(128 * 128 * 4);
    for (std::size_t i = 0; i < magenta.size(); i += 4) {
        // Red, blue and alpha are set; green keeps the zero the vector started with, which gives
        // opaque magenta.
        magenta[i] = magenta[i + 2] = magenta[i + 3] = 0xFF;
    }
    const std::vector<u8> png = ombrel::encode_png(magenta.data(), 128, 128);
    std::filesystem::create_directories(install.path() / "Textures");
    // The name comes from the original texels and the original 64x64 size, not from the 128x128
    // image, because the name is what ties a replacement to its texture. It goes into Textures
    // itself, not into the originals folder that dumps are written to. The stream closes at the
    // end of the statement, so the PNG is complete before the run.
    std::ofstream(install.path() / "Textures" /
                      ombrel::texture_file_name(ombrel::texture_file_key(bytes, 64, 64)),
                  std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));

    const std::filesystem::path dump = install.path() / "gpu_frame.ppm";
    const GpuRun gpu = run_on_the_gpu(install, "", {{"MARLIX_GE_GPU_DUMP_PATH", dump.string()}});
    const ChildResult& r = gpu.result.child;
    ASSERT_TRUE(
        stopped_cleanly(r, "VBlank diagnostic stop at " + std::to_string(golden_vblank + 1)))
        << r.err;
    if (!gpu.vulkan) GTEST_SKIP() << "no Vulkan device: " << r.out;
    EXPECT_TRUE(validation_silent(r));
    const std::optional<Frame> frame = read_ppm(dump);
    const std::optional<Frame> golden =
        read_ppm(std::filesystem::path(MARLIX_E2E_GOLDEN_DIR) / "first_run.ppm");
    ASSERT_TRUE(frame && golden);
    const int shown = magenta_pixels(*frame);
    RecordProperty("magenta_pixels", shown);
    // The golden picture has no such pixels, so those counted in the GPU frame come from the
    // replacement.
    EXPECT_EQ(magenta_pixels(*golden), 0);
    // The frame has 480 * 272 = 130560 pixels, so the bound asks for somewhat under 4% of them.
    EXPECT_GT(shown, 5000) << "the cube shows the replacement";
}

TEST(SampleHeadless, SaveOfTheFirstRunIsVerifiedByTheNextAndAWrongOneIsRefused) {
    // All three runs share this install on purpose, since the save has to pass from one to the
    // next.
    SampleInstall install;
    REQUIRE_SAMPLE(install);
    const SampleResult first = install.run(headless());
    EXPECT_TRUE(stopped_cleanly(first.child, vblank_stop));
    ASSERT_TRUE(first.frame);
    EXPECT_TRUE(std::filesystem::is_regular_file(install.save_file()));
    EXPECT_EQ(std::filesystem::file_size(install.save_file()), 20u);
    EXPECT_EQ(shade_at(*first.frame, status_x, status_y), Shade::blue);
    // Kept in memory now, as the later runs work on the same file.
    const std::string saved = read_file(install.save_file());

    const SampleResult second = install.run(headless());
    ASSERT_TRUE(second.frame);
    EXPECT_TRUE(stopped_cleanly(second.child, vblank_stop));
    EXPECT_EQ(shade_at(*second.frame, status_x, status_y), Shade::green);
    EXPECT_EQ(read_file(install.save_file()), saved) << "a verified save is left as it was";
    for (int y = 0; y < first.frame->height; ++y)
        for (int x = 0; x < first.frame->width; ++x)
            if (x < status_x0 || x > status_x1 || y < status_y0 || y > status_y1) {
                // The bounds are inclusive, which leaves out a 16x16 square. ASSERT ends the test
                // at the first stray pixel instead of printing a failure for thousands of them.
                ASSERT_TRUE(same_pixel(*first.frame, *second.frame, x, y))
                    << "only the status square may change; " << x << "," << y;
            }

    std::string tampered = saved;
    // One flipped bit keeps the file at 20 bytes, so the refusal must come from the contents and
    // not from the length.
    tampered[8] ^= 0x01; // inside the texture checksum
    // The stream writes by length, so zero bytes in the save survive, and it closes before the
    // third run starts.
    std::ofstream(install.save_file(), std::ios::binary | std::ios::trunc) << tampered;
    const SampleResult third = install.run(headless());
    EXPECT_TRUE(stopped_cleanly(third.child, vblank_stop));
    ASSERT_TRUE(third.frame);
    EXPECT_EQ(shade_at(*third.frame, status_x, status_y), Shade::red);
}

TEST(SampleHeadless, PadMovesTheObject) {
    SampleInstall install;
    REQUIRE_SAMPLE(install);
    const SampleResult moved = install.run(holding(0x20)); // right on the d-pad
    EXPECT_TRUE(stopped_cleanly(moved.child, vblank_stop));
    EXPECT_TRUE(matches_golden("moved_right", moved.frame));

    // The resting run gets its own install. In the first one it would find the save and turn the
    // status square green, and that square lies within the top rows compared below.
    SampleInstall still;
    const SampleResult rest = still.run(headless());
    EXPECT_TRUE(stopped_cleanly(rest.child, vblank_stop));
    ASSERT_TRUE(moved.frame && rest.frame);
    // frame_difference gives an empty text for equal frames, so this makes sure that the button
    // had some effect.
    EXPECT_FALSE(frame_difference(*rest.frame, *moved.frame).empty());
    for (int y = 0; y < hud_top_rows; ++y)
        for (int x = 0; x < rest.frame->width; ++x)
            ASSERT_TRUE(same_pixel(*rest.frame, *moved.frame, x, y)) << x << "," << y;
    // Both places must differ: the marker has left its rest position at x 240 and has reached the
    // right-hand stop at x 435.
    EXPECT_FALSE(same_pixel(*rest.frame, *moved.frame, marker_rest_x, marker_y));
    EXPECT_FALSE(same_pixel(*rest.frame, *moved.frame, marker_right_x, marker_y));
}

// The boot movie plays before the game: the frame from its middle is the movie's picture,
// which the decoder gives byte for byte the same for the same movie file.
TEST(SampleHeadless, TheBootMoviePlaysFirst) {
    SampleInstall install;
    REQUIRE_SAMPLE(install);
    SampleOptions o = headless();
    // 48 / 2 = 24, halfway through the movie. The frame is taken at the stop, so moving the stop
    // picks the picture, and the reason text has to be built from the same number.
    o.stop_vblank = movie_vblanks / 2;
    const SampleResult r = install.run(o);
    EXPECT_TRUE(
        stopped_cleanly(r.child, "VBlank diagnostic stop at " + std::to_string(movie_vblanks / 2)));
    EXPECT_TRUE(matches_golden("movie_middle", r.frame));
}

// Start ends the game: its threads exit and the run ends because none is left.
TEST(SampleHeadless, StartEndsTheGame) {
    SampleInstall install;
    REQUIRE_SAMPLE(install);
    SampleOptions o = headless();
    o.environment.push_back({"MARLIX_CTRL_PULSE_BUTTONS", "0x8"});
    // Vblank 48 + 30 = 78 lies well after the movie, when the game itself is running and reading
    // the pad.
    o.environment.push_back({"MARLIX_CTRL_PULSE_START_VBLANK", std::to_string(movie_vblanks + 30)});
    const SampleResult r = install.run(o);
    // The stop vblank of 288 stays set, so a game that ignored the button would stop with the
    // other reason and fail here.
    EXPECT_TRUE(stopped_cleanly(r.child, "All PSP threads completed"));
    EXPECT_FALSE(r.frame) << "the game ended before the dump's vblank";
}

// Each press of cross starts the sound effect's voice from the sample's own VAG data; holding
// the button does not start it again.
TEST(SampleHeadless, CrossStartsTheSoundEffectOncePerPress) {
    SampleInstall install;
    REQUIRE_SAMPLE(install);
    // Cross is held from the first vblank to the stop, which is one single press however long it
    // lasts.
    SampleOptions o = holding(0x4000);
    o.environment.push_back({"MARLIX_SAS_DIAG", "1"});
    const SampleResult r = install.run(o);
    EXPECT_TRUE(stopped_cleanly(r.child, vblank_stop));
    const std::string keyon = "[sas] keyon voice=0 type=1 pitch=4096 loop=0";
    const std::size_t first = r.child.err.find(keyon);
    ASSERT_NE(first, std::string::npos) << r.child.err;
    // The search resumes one character after the first match, so a second start of the voice
    // anywhere later would be found.
    EXPECT_EQ(r.child.err.find(keyon, first + 1), std::string::npos);
}

// Ctrl+C and a termination request end the run as any stop does: the stop line, the shutdown
// in order, exit status 4. The signal goes once the run is past start-up, paced to real time
// so that it is still running; a guard ends the program if the signal did not.
TEST(SampleHeadless, InterruptAndTerminateAreStopReasons) {
    SampleInstall install;
    // Both signals use the same install. The second run may find the first one's save, which does
    // not matter because no picture is compared.
    REQUIRE_SAMPLE(install);
    const struct {
        const char* signal;
        const char* reason;
    } cases[] = {{"INT", "Stop requested by SIGINT (Ctrl+C)"},
                 {"TERM", "Stop requested by SIGTERM"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signal);
        SampleOptions o = headless();
        // Far out of reach: at about 60 vblanks a second, 100,000 take more than 27 minutes, so
        // the signal is what ends the run.
        o.stop_vblank = 100'000;
        o.frame_limit = true;
        // The program runs in the background with its output in a file, so the loop can wait for
        // the "Dispatch cap" line, for at most 600 * 0.1 = 60 seconds. The guard's output goes to
        // /dev/null because its sleep may outlive it and would otherwise hold the captured streams
        // open. At the end the script prints the saved output and passes on the program's own
        // status, since stopped_cleanly checks both.
        o.shell_prefix = std::string("\"$1\" >run.out & pid=$!\n"
                                     "i=0\n"
                                     "until grep -q '^Dispatch cap' run.out || [ $i -ge 600 ]; do\n"
                                     "  sleep 0.1; i=$((i + 1))\n"
                                     "done\n"
                                     "sleep 0.5\n"
                                     "kill -") +
                         c.signal +
                         " \"$pid\"\n"
                         "( sleep 60; kill -KILL \"$pid\" ) >/dev/null 2>&1 & guard=$!\n"
                         "wait \"$pid\"; status=$?\n"
                         "kill \"$guard\" 2>/dev/null\n"
                         "cat run.out\n"
                         "exit \"$status\"\n";
        const SampleResult r = install.run(o);
        // A run killed by the guard reports a signal's status instead of 4 and has no stop line,
        // so it fails here.
        EXPECT_TRUE(stopped_cleanly(r.child, c.reason));
    }
}

// With no display and no MARLIX_WINDOW the run goes on without a window, and says so once.
TEST(SampleHeadless, NoDisplayIsSaidOnceAndTheRunGoesOn) {
    SampleInstall install;
    REQUIRE_SAMPLE(install);
    SampleOptions o = headless();
    // All three must be absent. MARLIX_WINDOW set to "0" would switch the window off without a
    // message, "1" would try to open one, and either display variable could lead to a real
    // display.
    o.unset = {"MARLIX_WINDOW", "DISPLAY", "WAYLAND_DISPLAY"};
    const SampleResult r = install.run(o);
    EXPECT_TRUE(stopped_cleanly(r.child, vblank_stop));
    // The leading newline ties the text to the start of a line, and the second search below proves
    // that it is printed once.
    const std::string line = "\nNo display found: running headless, without a window\n";
    const std::size_t at = r.child.out.find(line);
    ASSERT_NE(at, std::string::npos) << r.child.out;
    EXPECT_EQ(r.child.out.find(line, at + 1), std::string::npos) << r.child.out;
    // Doing without the window must not change the picture, so the same golden frame applies.
    EXPECT_TRUE(matches_golden("first_run", r.frame));
}

} // namespace
} // namespace marlix::test
