// The FFmpeg decoder objects over generated media: pictures, the byte-stream rule, draining,
// and the audio decoder's opening and seeking.
#include "hle/media/media_decoder.h"
#include "tests/movies/movie_media.h"

#include <gtest/gtest.h>
#include <vector>

namespace marlix {
namespace {

using namespace test;

TEST(VideoDecoder, DeliversEveryPictureOfTheMovieThenEnds) {
    VideoDecoder v;
    ASSERT_TRUE(open_media_stream(v, movie_path, MediaType::Video));
    std::vector<u8> picture(picture_bytes);
    u32 pictures = 0;
    while (pull_decoded_bytes(v, picture) == picture.size()) {
        ++pictures;
        EXPECT_TRUE(has_generated_quarters(picture, movie_width, movie_height)) << pictures;
    }
    // Two B-frames per group: the last pictures come out only while the codec drains.
    EXPECT_EQ(pictures, movie_frames);
    EXPECT_TRUE(v.end_of_input);
    EXPECT_FALSE(decode_video_frame(v));
    EXPECT_EQ(pull_decoded_bytes(v, picture), 0u);
}

TEST(VideoDecoder, SplitRequestsContinueInsideAFrame) {
    VideoDecoder whole, split;
    ASSERT_TRUE(open_media_stream(whole, movie_path, MediaType::Video));
    ASSERT_TRUE(open_media_stream(split, movie_path, MediaType::Video));
    std::vector<u8> expected(picture_bytes * 3);
    for (u32 i = 0; i < 3; ++i)
        ASSERT_EQ(pull_decoded_bytes(whole,
                                     std::span(expected).subspan(i * picture_bytes, picture_bytes)),
                  picture_bytes);
    // Requests that end in the middle of a frame and straddle frame ends.
    std::vector<u8> got(expected.size());
    const u64 sizes[] = {1000, picture_bytes - 1000 + 7, picture_bytes * 2 - 7};
    u64 at = 0;
    for (u64 n : sizes) {
        EXPECT_EQ(pull_decoded_bytes(split, std::span(got).subspan(at, n)), n);
        at += n;
    }
    EXPECT_EQ(got, expected);
}

TEST(VideoDecoder, ScalesToTheTargetSize) {
    VideoDecoder v;
    v.target_width = movie_width;
    v.target_height = movie_height;
    ASSERT_TRUE(open_media_stream(v, small_movie_path, MediaType::Video));
    ASSERT_TRUE(decode_video_frame(v));
    ASSERT_EQ(v.output.size(), picture_bytes);
    EXPECT_TRUE(has_generated_quarters(v.output, movie_width, movie_height));
}

TEST(MediaDecoder, ClosedOrUnopenableYieldsNothing) {
    VideoDecoder v;
    std::vector<u8> out(64);
    EXPECT_EQ(pull_decoded_bytes(v, out), 0u);
    EXPECT_FALSE(open_media_stream(v, media_dir / "missing.pmf", MediaType::Video));
    EXPECT_EQ(pull_decoded_bytes(v, out), 0u);
    // A sound file has no picture stream.
    EXPECT_FALSE(open_media_stream(v, ramp_path, MediaType::Video));
    EXPECT_FALSE(v.codec);
    close_media_decoder(v);
    close_media_decoder(v);
    EXPECT_EQ(v.stream_index, -1);
}

u64 drain_audio(AudioDecoder& a) {
    std::vector<u8> chunk(3000);
    u64 total = 0;
    while (const u64 n = pull_decoded_bytes(a, chunk)) total += n;
    return total;
}

TEST(AudioDecoder, ResamplesToStereoAtTheOutputRate) {
    AudioDecoder a;
    ASSERT_TRUE(seek_media_stream(a, ramp_path, 44100, 0));
    EXPECT_EQ(a.output_channels, 2);
    EXPECT_EQ(a.input_rate, 22050);
    const u64 frames = drain_audio(a) / 4;
    // One second of sound, less what the resampler still holds at the end.
    EXPECT_GT(frames, 44100u - 256);
    EXPECT_LE(frames, 44100u);
}

TEST(AudioDecoder, SeekRules) {
    AudioDecoder a;
    EXPECT_FALSE(seek_media_stream(a, ramp_path, 0, 0));
    EXPECT_FALSE(a.codec);
    EXPECT_EQ(a.stream_index, -1);

    ASSERT_TRUE(seek_media_stream(a, ramp_path, 22050, 11025));
    const u64 after_seek = drain_audio(a) / 4;
    EXPECT_GT(after_seek, 0u);
    EXPECT_LE(after_seek, 22050u - 11025u + 4096u);
    // Reopening starts over.
    ASSERT_TRUE(seek_media_stream(a, ramp_path, 22050, 0));
    EXPECT_EQ(drain_audio(a) / 4, 22050u);
    // A position past the end: the seek fails, and that is not an error.
    EXPECT_TRUE(seek_media_stream(a, ramp_path, 22050, 10'000'000));
}

} // namespace
} // namespace marlix
