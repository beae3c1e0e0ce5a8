/*
 * Drives a texture pack the way a caller does: configure it, submit texels, wait for its worker
 * thread and take the results. The fixture counts submissions so that `drain` can wait until the
 * worker has caught up, and results are normally taken only after that. A result comes either from
 * a PNG found under a key made of the original texels or from upscaling, and its `scale` is an
 * exponent: 1, 2 and 3 mean 2x, 4x and 8x. Tests replace the quality measure to decide themselves
 * whether an upscale passes. Scale selection and PNG decoding are also tested directly, without
 * the worker.
 */
#include "profile/texture_pack/png_files.h"
#include "profile/texture_pack/texture_keys.h"
#include "profile/texture_pack/texture_pack.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <sstream>
#include <stb_image.h>
#include <stb_image_write.h>

namespace ombrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A smooth, opaque gradient: detailed enough to upscale, far below the noise threshold.
std::vector<u8> gradient(u32 w, u32 h) {
    // Four bytes per texel, row by row. The same size gives the same bytes each time, so tests can
    // rebuild an expected image instead of keeping it.
    std::vector<u8> out;
    for (u32 y = 0; y < h; ++y)
        for (u32 x = 0; x < w; ++x)
            out.insert(out.end(), {u8(x * 255 / w), u8(y * 255 / h), 128, 255});
    return out;
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class TexturePackTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and test name keep tests that run at the same time apart. The folder is
        // only cleared, not created, because some tests check whether the pack creates it.
        dir = fs::temp_directory_path() /
              ("texture_pack_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
    }
    void TearDown() override {
        // The worker is stopped before the folder is removed, so that it cannot write files there
        // during the removal.
        shutdown_texture_pack(pack);
        fs::remove_all(dir);
    }

    // A scale of 0 leaves the factor to the pack, which picks it from the texture's size.
    void configure(bool replacement, bool dump, bool upscale, int scale = 0,
                   float sharpen = 0.25f) {
        configure_texture_pack(pack, {dir.string(), replacement, dump, upscale, scale, sharpen});
    }
    void submit(const std::vector<u8>& texels, u32 w, u32 h, u32 usage = 0, u64 tag = 7) {
        submit_texture(pack, tag, texels, w, h, usage);
        // Counts the request even if the pack drops it. With every feature off nothing is
        // processed, so a `drain` after such a submission would wait until its timeout.
        ++submitted;
    }
    // Waits until the worker has finished every request submitted so far.
    void drain() {
        // A failed assertion here leaves only this function, not the calling test, which then goes
        // on with whatever results exist.
        const u64 target = submitted;
        ASSERT_TRUE(wait_for_texture_pack(
            pack, [&](const TexturePackCounts& c) { return c.processed >= target; }, 10s));
    }
    std::vector<TextureResult> take_all() {
        std::vector<TextureResult> all, one;
        // One call hands over at most one result and none into a vector that is not empty, so
        // `one` must be cleared before each further call.
        for (take_texture_results(pack, one); !one.empty(); take_texture_results(pack, one)) {
            all.push_back(std::move(one.front()));
            one.clear();
        }
        return all;
    }
    // Writes a PNG replacement of w x h texels for the texture (texels, tw, th).
    void write_replacement(const std::vector<u8>& texels, u32 tw, u32 th, u32 w, u32 h) {
        fs::create_directories(dir);
        const std::vector<u8> image = gradient(w, h);
        // The key comes from the original texels and their size, while the image saved under it
        // has the replacement's size.
        const fs::path path = dir / texture_file_name(texture_file_key(texels, tw, th));
        ASSERT_NE(stbi_write_png(path.c_str(), int(w), int(h), 4, image.data(), int(w) * 4), 0);
    }
    void accept_every_upscale() {
        // 99.0 lies well above the quality the pack demands, so tests that are not about quality
        // cannot fail on it.
        set_texture_measure(pack, [](const UpscaledImage&, const u8*, u32, u32) { return 99.0; });
    }

    fs::path dir;
    TexturePack pack;
    // Must keep step with the pack's processed count; a test that makes the pack drop queued
    // requests has to set it again.
    u64 submitted = 0;
};

TEST_F(TexturePackTest, AllFeaturesOffStartsNoWorker) {
    configure(false, false, false);
    submit(gradient(8, 8), 8, 8);
    const TexturePackCounts counts = texture_pack_counts(pack);
    EXPECT_FALSE(counts.started);
    EXPECT_EQ(counts.queued_requests, 0u);
    EXPECT_FALSE(pack.worker.joinable());
}

TEST_F(TexturePackTest, ConfigurationMapsFactorsAndLimitsSharpening) {
    // Factors are stored as exponents and rounded down to a power of two: 3 becomes code 1 (2x), 7
    // becomes 2 (4x), and everything from 8 up becomes 3 (8x). Zero and negative factors become 0,
    // the automatic choice. Sharpening is limited to the range 0 to 1.
    struct Case {
        int scale;
        float sharpen;
        u32 code;
        float stored;
    } cases[] = {{0, 0.25f, 0, 0.25f}, {-3, -1.0f, 0, 0.0f}, {2, 0.5f, 1, 0.5f},
                 {3, 1.5f, 1, 1.0f},   {4, 0.0f, 2, 0.0f},   {7, 1.0f, 2, 1.0f},
                 {8, 0.1f, 3, 0.1f},   {100, 0.3f, 3, 0.3f}};
    for (const Case& c : cases) {
        configure(false, false, true, c.scale, c.sharpen);
        EXPECT_EQ(pack.scale, c.code) << c.scale;
        EXPECT_EQ(pack.sharpen, c.stored) << c.sharpen;
    }
    EXPECT_FALSE(fs::exists(dir)); // only dumping or replacement create the folder
    configure(true, false, false);
    EXPECT_TRUE(fs::is_directory(dir));
}

// A texture folder that is a file: every lookup and write fails, and the texture is still
// upscaled.
TEST_F(TexturePackTest, UnusableFolderMeansNoReplacementAndNoDump) {
    fs::create_directories(dir);
    const fs::path file = dir / "not_a_folder";
    std::ofstream(file) << "x";
    // All three features are on, so the lookup and the dump both run into the file that stands
    // where the folder should be.
    configure_texture_pack(pack, {file.string(), true, true, true, 0, 0.25f});
    accept_every_upscale();
    submit(gradient(8, 8), 8, 8);
    drain();
    const auto results = take_all();
    ASSERT_EQ(results.size(), 1u);
    // Exponent 2 is the automatic 4x for an 8 x 8 texture, which shows that the result came from
    // upscaling.
    EXPECT_EQ(results[0].scale, 2);
    EXPECT_TRUE(fs::is_regular_file(file));
}

TEST_F(TexturePackTest, ThinTexturesAreIgnoredEntirely) {
    configure(true, true, true);
    accept_every_upscale();
    const auto texels = gradient(3, 64);
    // The replacement is a valid 2x image, so only the texture's width of 3 can be the reason that
    // no result comes back. The request still counts as processed, or `drain` would fail.
    write_replacement(texels, 3, 64, 6, 128);
    submit(texels, 3, 64);
    drain();
    EXPECT_TRUE(take_all().empty());
    EXPECT_FALSE(
        fs::exists(dir / "originals" / texture_file_name(texture_file_key(texels, 3, 64))));
}

TEST_F(TexturePackTest, SameTexelsAreDumpedOnceWithTheFirstUsageAndLookedUpEachTime) {
    configure(true, true, false);
    const auto texels = gradient(8, 4);
    write_replacement(texels, 8, 4, 16, 8);
    submit(texels, 8, 4, texture_usage_alpha_test | texture_usage_through_mode, 1);
    submit(texels, 8, 4, texture_usage_blend, 2);
    drain();
    const std::string name = texture_file_name(texture_file_key(texels, 8, 4));
    // The value is the first submission's two flags combined, in decimal; the later blend usage
    // must not overwrite it.
    EXPECT_EQ(read_text(dir / "originals" / (name + ".usage")), "5\n");
    int files = 0;
    for (const auto& entry : fs::directory_iterator(dir / "originals"))
        files += entry.is_regular_file();
    // One PNG and its usage file, although the texture was submitted twice.
    EXPECT_EQ(files, 2);
    int w = 0, h = 0, n = 0;
    stbi_uc* png = stbi_load((dir / "originals" / name).c_str(), &w, &h, &n, 4);
    ASSERT_NE(png, nullptr);
    EXPECT_EQ(w, 8);
    EXPECT_EQ(h, 4);
    // PNG is lossless, so the dump must give back exactly the submitted bytes.
    EXPECT_EQ(std::vector<u8>(png, png + texels.size()), texels);
    stbi_image_free(png);
    const auto results = take_all();
    // Only the dump is done once. Each submission still gets its own result, in the order of
    // submission.
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].tag, 1u);
    EXPECT_EQ(results[1].tag, 2u);
}

TEST_F(TexturePackTest, KeysTellSizesApartAndNameFilesInSixteenHexDigits) {
    const std::vector<u8> texels(8 * 16 * 4, 0x5a);
    // Both sizes cover the same 512 bytes, so the keys can differ only if the dimensions are part
    // of them.
    EXPECT_NE(texture_file_key(texels, 8, 16), texture_file_key(texels, 16, 8));
    EXPECT_EQ(texture_file_name(0x1234abcdull), "000000001234abcd.png");
    // The content hash sees every byte, the tail past the last whole word too.
    std::vector<u8> other = texels;
    // Makes 513 bytes, one past a whole number of words; the two variants differ in that last byte
    // alone.
    other.push_back(1);
    std::vector<u8> tail = other;
    tail.back() = 2;
    EXPECT_NE(content_hash(other), content_hash(tail));
    EXPECT_NE(content_hash(texels), content_hash(other));
}

// The expected value is the exponent: 16 x 8 for an 8 x 4 texture is 2x, so 1, and an equal size
// gives 0. Refused are unequal factors (32 x 8), factors that are not a power of two (24 / 8 = 3),
// factors above 8 (128 / 8 = 16) and sides over 8192: 8200 / 1025 is exactly 8 but too wide. The
// width of 2^32 would turn into 0 if it were cut to 32 bits.
TEST(ReplacementScale, AcceptsOnlyEqualFactorsUpTo8192) {
    struct Case {
        u64 image_w, image_h;
        u32 w, h;
        int expected; // -1 refused
    } cases[] = {
        {16, 8, 8, 4, 1},
        {32, 16, 8, 4, 2},
        {64, 32, 8, 4, 3},
        {8, 4, 8, 4, 0},
        {32, 8, 8, 4, -1},
        {24, 12, 8, 4, -1},
        {128, 64, 8, 4, -1},
        {8200, 32, 1025, 4, -1},
        {8192, 8192, 1024, 1024, 3},
        {u64(1) << 32, 8, 4, 4, -1},
    };
    for (const Case& c : cases) {
        const std::optional<u8> s = replacement_scale(c.image_w, c.image_h, c.w, c.h);
        EXPECT_EQ(s ? int(*s) : -1, c.expected) << c.image_w << "x" << c.image_h;
    }
}

TEST_F(TexturePackTest, ReplacementOfTwiceTheSizeComesBackWithItsTexels) {
    configure(true, false, false);
    const auto texels = gradient(8, 4);
    write_replacement(texels, 8, 4, 16, 8);
    const auto refused = gradient(4, 4);
    write_replacement(refused, 4, 4, 16, 8); // 4x across, 2x down
    submit(texels, 8, 4, 0, 11);
    submit(refused, 4, 4, 0, 12);
    drain();
    const auto results = take_all();
    // Upscaling is off, so the refused image has nothing to fall back on and its texture gets no
    // result at all.
    ASSERT_EQ(results.size(), 1u);
    const TextureResult& r = results[0];
    EXPECT_EQ(r.tag, 11u);
    // The hash describes the submitted texels, not the replacement, so a result can be matched to
    // its source.
    EXPECT_EQ(r.source_hash, content_hash(texels));
    EXPECT_EQ(r.source_width, 8u);
    EXPECT_EQ(r.source_height, 4u);
    EXPECT_EQ(r.width, 16u);
    EXPECT_EQ(r.height, 8u);
    EXPECT_EQ(r.scale, 1);
    EXPECT_EQ(r.rgba, gradient(16, 8));
}

TEST(DecodeReplacement, DamagedOrOversizedFilesAreRefused) {
    const std::vector<u8> image = gradient(16, 8);
    std::vector<u8> png;
    // Encodes into memory. The callback appends, so it works however many pieces the encoder
    // delivers.
    stbi_write_png_to_func(
        [](void* out, void* data, int size) {
            auto* v = static_cast<std::vector<u8>*>(out);
            v->insert(v->end(), static_cast<u8*>(data), static_cast<u8*>(data) + size);
        },
        &png, 16, 8, 4, image.data(), 64);
    UpscaledImage decoded;
    // The intact file has to decode first; otherwise the refusals below would prove nothing.
    ASSERT_TRUE(decode_replacement(png, 8, 4, decoded));
    EXPECT_EQ(decoded.rgba, image);

    // Overwrites the size in the PNG header. The 8-byte signature and the first chunk's length and
    // type come first, so the width sits at bytes 16 to 19 and the height at 20 to 23, highest
    // byte first: 8192 becomes 00 00 20 00.
    auto with_size = [&](u32 w, u32 h) {
        std::vector<u8> bad = png;
        for (int i = 0; i < 4; ++i) {
            bad[16 + i] = u8(w >> (24 - 8 * i));
            bad[20 + i] = u8(h >> (24 - 8 * i));
        }
        return bad;
    };
    std::vector<u8> garbage = png;
    // Signature (8 bytes), header chunk (25) and the next chunk's length and type (8) add up to
    // 41, so the file still starts as a proper PNG and only what follows is damaged.
    for (std::size_t i = 41; i < garbage.size(); ++i) garbage[i] ^= 0x5c;
    // A second data chunk before IEND that claims 1.9 GB of the file's few hundred bytes.
    std::vector<u8> claims_past_end = png;
    const u8 huge_chunk[] = {0x72, 0x00, 0x00, 0x00, 'I', 'D', 'A', 'T', 0, 0, 0, 0};
    // The closing IEND chunk is 12 bytes long (length, type and checksum, without data), so this
    // inserts right before it.
    claims_past_end.insert(claims_past_end.end() - 12, std::begin(huge_chunk),
                           std::end(huge_chunk));
    const std::vector<u8> cases[] = {
        {},
        std::vector<u8>(png.begin(), png.begin() + 20),
        std::vector<u8>(png.begin(), png.begin() + png.size() / 2),
        garbage,
        with_size(8192, 4096), // fits a 1024 x 512 texture at 8x, but the data does not
        with_size(0xFFFFFFFF, 0xFFFFFFF8),
        with_size(0, 0),
        std::vector<u8>(100, 0x89),
        claims_past_end,
        std::vector<u8>(png.begin(), png.end() - 12), // no IEND
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        UpscaledImage out;
        // Case 4 needs the larger texture, since for 8 x 4 its size alone would be refused and the
        // missing data never noticed. The index is tied to the order of the list above: adding a
        // case before it means changing it here.
        const u32 w = i == 4 ? 1024 : 8, h = i == 4 ? 512 : 4;
        EXPECT_FALSE(decode_replacement(cases[i], w, h, out)) << "case " << i;
        EXPECT_TRUE(out.rgba.empty());
    }
}

TEST_F(TexturePackTest, CorruptReplacementFallsBackToUpscaling) {
    configure(true, false, true);
    accept_every_upscale();
    const auto texels = gradient(8, 8);
    fs::create_directories(dir);
    // Has the right name and a correct PNG signature, so the file is found and only decoding it
    // can fail.
    std::ofstream(dir / texture_file_name(texture_file_key(texels, 8, 8)), std::ios::binary)
        << "\x89PNG\r\n\x1a\nnot really";
    submit(texels, 8, 8);
    drain();
    const auto results = take_all();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].scale, 2);
}

TEST_F(TexturePackTest, AutomaticFactorFollowsTheLargerSide) {
    configure(false, false, true);
    accept_every_upscale();
    struct Case {
        u32 w, h;
        int scale; // -1 none
    } cases[] = {{64, 32, 2}, {65, 8, 1}, {256, 256, 1}, {257, 4, -1}};
    // The automatic factor is 4x up to 64 texels on the larger side, 2x up to 256 and none beyond.
    // The rows sit on both sides of each limit; 65 x 8 gets 2x although its height is small.
    for (const Case& c : cases) {
        submit(gradient(c.w, c.h), c.w, c.h);
        drain();
        const auto results = take_all();
        if (c.scale < 0) {
            EXPECT_TRUE(results.empty()) << c.w << "x" << c.h;
            continue;
        }
        ASSERT_EQ(results.size(), 1u) << c.w << "x" << c.h;
        EXPECT_EQ(results[0].scale, c.scale);
        // Shifting by the exponent multiplies by the factor: 64 << 2 is 256.
        EXPECT_EQ(results[0].width, c.w << c.scale);
        EXPECT_EQ(results[0].height, c.h << c.scale);
    }
}

TEST_F(TexturePackTest, ConfiguredFactorIsCappedAt4096) {
    configure(false, false, true, 8);
    accept_every_upscale();
    // 1024 at 8x would be 8192 wide, over the limit. The texture is then skipped rather than
    // enlarged by a smaller factor, while 16 x 16 still gets the full 8x.
    submit(gradient(1024, 16), 1024, 16);
    submit(gradient(16, 16), 16, 16);
    drain();
    const auto results = take_all();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].source_width, 16u);
    EXPECT_EQ(results[0].scale, 3);
}

TEST_F(TexturePackTest, ScreenTexturesAreDumpedButNeverUpscaled) {
    configure(false, true, true);
    accept_every_upscale();
    for (u32 usage : {u32(texture_usage_through_mode), u32(texture_usage_hud)}) {
        // Adding the usage to the width makes the two textures differ, so each must produce a dump
        // file of its own.
        const auto texels = gradient(8 + usage, 8);
        submit(texels, 8 + usage, 8, usage);
        drain();
        EXPECT_TRUE(take_all().empty()) << "usage " << usage;
        EXPECT_TRUE(fs::exists(dir / "originals" /
                               texture_file_name(texture_file_key(texels, 8 + usage, 8))));
    }
}

TEST_F(TexturePackTest, NoisyTexturesAreNotUpscaled) {
    configure(false, false, true);
    accept_every_upscale();
    std::vector<u8> checker;
    for (u32 y = 0; y < 8; ++y)
        for (u32 x = 0; x < 8; ++x) {
            // Neighbouring texels jump between black and white, the strongest contrast possible.
            // The measure accepts everything, so the refusal must come from the noise check.
            const u8 v = (x + y) % 2 ? 255 : 0;
            checker.insert(checker.end(), {v, v, v, 255});
        }
    submit(checker, 8, 8);
    drain();
    EXPECT_TRUE(take_all().empty());
}

TEST_F(TexturePackTest, FailedQualityRetriesOnceWithoutSharpening) {
    const auto texels = gradient(8, 8);
    std::atomic<int> calls = 0;
    set_texture_measure(pack, [&](const UpscaledImage&, const u8*, u32, u32) {
        // The first score is too low and the second is high enough, so the accepted result must
        // stem from the second attempt. The counter is atomic because the measure runs on the
        // worker thread.
        return ++calls == 1 ? 31.5 : 33.0;
    });
    configure(false, false, true, 0, 0.25f);
    submit(texels, 8, 8);
    drain();
    auto results = take_all();
    ASSERT_EQ(results.size(), 1u);
    // Equal to a plain upscale with sharpening 0, which shows what the retry changed.
    EXPECT_EQ(results[0].rgba, upscale_texture(texels, 8, 8, 2, 0.0f).rgba);
    EXPECT_EQ(calls, 2);

    calls = 0;
    // Without sharpening a retry would only produce the same image, so one failed measurement must
    // end the attempt.
    configure(false, false, true, 0, 0.0f);
    submit(texels, 8, 8);
    drain();
    EXPECT_TRUE(take_all().empty());
    EXPECT_EQ(calls, 1);
}

TEST_F(TexturePackTest, ResultsAreHandedOverOneAtATime) {
    configure(false, false, true);
    accept_every_upscale();
    for (u64 tag = 1; tag <= 3; ++tag) submit(gradient(8, 8), 8, 8, 0, tag);
    drain();
    std::vector<TextureResult> out;
    take_texture_results(pack, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].tag, 1u);
    // `out` still holds the first result, so this call must add nothing and leave the other two in
    // the queue.
    take_texture_results(pack, out);
    EXPECT_EQ(out.size(), 1u);
    EXPECT_EQ(texture_pack_counts(pack).queued_results, 2u);
}

TEST_F(TexturePackTest, ShutdownDropsQueuedWorkAndANewRequestStartsAgain) {
    configure(false, false, true);
    std::promise<void> entered, release;
    auto release_future = release.get_future().share();
    std::atomic<bool> first = true;
    set_texture_measure(pack, [&](const UpscaledImage&, const u8*, u32, u32) {
        // Only the first measurement blocks; the exchange lets later ones pass, including the one
        // after the restart.
        if (first.exchange(false)) {
            entered.set_value();
            release_future.wait();
        }
        return 99.0;
    });
    submit(gradient(8, 8), 8, 8, 0, 1);
    // The worker must be inside request 1 before the others are queued, so that exactly one
    // request is under way when the shutdown comes.
    entered.get_future().wait();
    for (u64 tag = 2; tag <= 4; ++tag) submit(gradient(8, 8), 8, 8, 0, tag);
    // The shutdown waits for the blocked worker, so it needs its own thread; called here, it would
    // never reach the release below.
    std::thread stopper([&] { shutdown_texture_pack(pack); });
    // `started` turns false before the worker has ended. Releasing it any earlier could let it go
    // on to requests 2 to 4 before the shutdown takes effect.
    ASSERT_TRUE(wait_for_texture_pack(
        pack, [](const TexturePackCounts& c) { return !c.started; }, 10s));
    release.set_value();
    stopper.join();
    const TexturePackCounts counts = texture_pack_counts(pack);
    // The request under way is finished and counted, but its result is thrown away together with
    // the three waiting requests.
    EXPECT_EQ(counts.processed, 1u);
    EXPECT_EQ(counts.queued_requests, 0u);
    EXPECT_EQ(counts.queued_results, 0u);

    // The dropped requests will never be processed. With the old count of 4, `drain` would wait
    // for 5 while the pack reaches only 2, since its processed count carries on across the
    // restart.
    submitted = counts.processed;
    submit(gradient(8, 8), 8, 8, 0, 5);
    drain();
    const auto results = take_all();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].tag, 5u);
}

} // namespace
} // namespace ombrel
