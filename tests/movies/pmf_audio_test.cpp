// A movie's sound: the private-stream scan, the ATRAC3plus frame layout, the PCM conversion and
// the whole-track decode.
#include "hle/media/pcm_convert.h"
#include "hle/media/pes_scan.h"
#include "hle/media/pmf_audio_track.h"
#include "tests/movies/movie_media.h"
#include "tests/support/temp_directory.h"
#include "tools/test_media/pmf_writer.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace marlix {
namespace {

using Bytes = std::vector<u8>;

// A 00 00 01 BD packet: declared length, header data length, then `body` (header data and
// payload).
Bytes bd_packet(u16 length, u8 header, const Bytes& body) {
    // The declared length is stored high byte first and is written as given, even when it
    // disagrees with the body. It counts from the byte after itself, so the two flag bytes and the
    // header length byte take 3 of it: 3 header bytes, 4 sub-stream bytes and 2 data bytes give 9,
    // stored as 00 09.
    Bytes p = {0x00, 0x00, 0x01,  0xBD, static_cast<u8>(length >> 8), static_cast<u8>(length),
               0x81, 0x00, header};
    p.insert(p.end(), body.begin(), body.end());
    return p;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(PesScan, TakesPrivateStreamPayloadsLessTheirSubStreamHeader) {
    // Payload of 4 sub-stream bytes then A1 A2; header data length 0.
    const Bytes good = bd_packet(3 + 4 + 2, 0, {0, 0, 0, 0, 0xA1, 0xA2});
    // Same with 2 bytes of header data before the payload.
    const Bytes with_header = bd_packet(3 + 2 + 4 + 1, 2, {0xFF, 0xFF, 9, 9, 9, 9, 0xB1});
    // The payload is just the four sub-stream bytes, so this packet adds no output and the scan
    // has to go on to the next one.
    const Bytes four_bytes = bd_packet(3 + 4, 0, {0, 0, 0, 0});
    // Length 3 covers the flag bytes and the header length byte alone, yet that byte claims 5
    // bytes of header data. Such a packet yields nothing, and the packet behind it must still be
    // found.
    const Bytes header_too_long = bd_packet(3, 5, {1, 2, 3, 4, 5, 6, 7, 8});
    // Payloads are joined in file order, so a packet giving B1 followed by one giving A1 A2 is
    // expected as B1 A1 A2.
    struct Case {
        const char* name;
        Bytes file;
        Bytes expected;
    } cases[] = {
        {"one packet", cat({good, Bytes(4, 0)}), {0xA1, 0xA2}},
        {"leading bytes", cat({Bytes{1, 2, 3, 0, 0}, good, Bytes(4, 0)}), {0xA1, 0xA2}},
        {"header data skipped", cat({with_header, good, Bytes(4, 0)}), {0xB1, 0xA1, 0xA2}},
        {"four payload bytes or fewer", cat({four_bytes, good, Bytes(4, 0)}), {0xA1, 0xA2}},
        {"header longer than the packet", cat({header_too_long, good, Bytes(4, 0)}), {0xA1, 0xA2}},
        {"packet past the end", cat({good, bd_packet(400, 0, Bytes(20, 7))}), {0xA1, 0xA2}},
        {"shorter than ten bytes", {0, 0, 1, 0xBD, 0, 9, 0x81, 0, 0}, {}},
        {"empty", {}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(scan_private_stream_payload(c.file), c.expected) << c.name;
}

Bytes frames_with(u32 count, u32 size) {
    return media::silent_atrac_frames(count, size);
}

TEST(AtracFrameLayout, FindsTheFirstSyncAndARecurringDistance) {
    // Three leading bytes move the first sync to offset 3, while the distance between syncs stays
    // 100.
    Bytes lead = cat({Bytes{1, 2, 3}, frames_with(4, 100)});
    // A sync pair inside the first frame's data, 40 bytes after its start.
    Bytes false_sync = frames_with(5, 100);
    // 0F D0 is the sync pair. Taking the nearest following pair would report a size of 40; the
    // expected 100 is the distance that repeats through the stream.
    false_sync[40] = 0x0F;
    false_sync[41] = 0xD0;
    struct Case {
        const char* name;
        Bytes stream;
        u64 first, size;
    } cases[] = {
        {"plain", frames_with(3, 384), 0, 384},
        {"leading bytes", lead, 3, 100},
        {"sync inside the first frame", false_sync, 0, 100},
        {"two frames only", frames_with(2, 200), 0, 200},
        {"one frame", frames_with(1, 200), 0, 0},
        {"no sync", Bytes(50, 0x60), 0, 0},
    };
    for (const Case& c : cases) {
        const AtracFrameLayout l = find_atrac_frame_layout(c.stream);
        EXPECT_EQ(l.size, c.size) << c.name;
        // Size 0 means that no layout was found, and the offset is not checked then.
        if (c.size) {
            EXPECT_EQ(l.first, c.first) << c.name;
        }
    }
}

// The scale is 32767 after clamping to -1..1, and the fraction is dropped towards zero: 0.5 gives
// 16383.5 and so 16383, 0.00003 gives 0.98 and so 0, -0.00004 gives -1.31 and so -1. The value
// -32768 does not occur.
TEST(PcmConvert, ClampsScalesAndTruncates) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float in;
        i16 out;
    } table[] = {{0.0f, 0},       {1.0f, 32767}, {-1.0f, -32767}, {2.5f, 32767},
                 {-7.0f, -32767}, {0.5f, 16383}, {-0.5f, -16383}, {0.00003f, 0},
                 {-0.00004f, -1}, {nan, 0},      {1e30f, 32767},  {-1e30f, -32767}};
    for (const auto& row : table) {
        std::vector<i16> out;
        const float l[1] = {row.in};
        // The right side gets the negated input, so each row also checks its mirror value, and for
        // nonzero results swapped channels would fail.
        const float r[1] = {-row.in};
        append_stereo_s16(l, r, out);
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(out[0], row.out) << row.in;
        // The comparison with itself is true for NaN alone, and a negated NaN is still NaN, so
        // both sides expect 0.
        EXPECT_EQ(out[1], row.in != row.in ? 0 : static_cast<i16>(-row.out)) << row.in;
    }
}

TEST(PcmConvert, MonoGoesToBothSides) {
    // The two values already present must survive, since the conversion appends. An empty right
    // side marks mono input, and 0.25 becomes 8191.75, cut to 8191.
    std::vector<i16> out = {5, 5};
    const float mono[3] = {0.25f, -1.5f, 1.0f};
    append_stereo_s16(mono, {}, out);
    EXPECT_EQ(out, (std::vector<i16>{5, 5, 8191, 8191, -32767, -32767, 32767, 32767}));
}

TEST(PmfAudioTrack, DecodesEachFrameTo8192BytesOfSilence) {
    test::TempDirectory dir;
    media::PmfLayout layout;
    layout.audio_frames = 10;
    layout.audio_tail = 100; // a partial frame at the end is left out
    const auto file = dir.path() / "A.PMF";
    ASSERT_TRUE(media::write_file(file, media::build_pmf(layout, {})));

    PmfAudioTrack t;
    ASSERT_TRUE(decode_pmf_audio(t, file));
    EXPECT_EQ(t.frame_size, 384u);
    // A frame is 2048 samples for two channels of 2 bytes, 8192 bytes in all, so ten frames make
    // 40960 values.
    EXPECT_EQ(t.pcm.size() * sizeof(i16), 10u * 8192);
    EXPECT_TRUE(std::all_of(t.pcm.begin(), t.pcm.end(), [](i16 s) { return s == 0; }));
    EXPECT_EQ(t.pcm_read_offset, 0u);
    close_pmf_audio(t);
    EXPECT_TRUE(t.pcm.empty());
    EXPECT_FALSE(t.codec);
}

TEST(PmfAudioTrack, TheGeneratedMovieHasItsSound) {
    PmfAudioTrack t;
    ASSERT_TRUE(decode_pmf_audio(t, test::movie_path));
    // 48 pictures at 29.97 per second last 35 frames of 2048 samples.
    EXPECT_EQ(t.pcm.size() * sizeof(i16), 35u * 8192);
}

TEST(PmfAudioTrack, FilesWithoutTwoSyncsGiveNoSound) {
    test::TempDirectory dir;
    media::PmfLayout layout;
    // A single frame has one sync and therefore no distance to a second one, which leaves the
    // frame size unknown.
    layout.audio_frames = 1;
    const auto one = dir.path() / "ONE.PMF";
    ASSERT_TRUE(media::write_file(one, media::build_pmf(layout, {})));
    const auto none = dir.write("NONE.PMF", "not a movie at all");
    // The same track goes through all three failures, and none of them may leave samples in it.
    PmfAudioTrack t;
    EXPECT_FALSE(decode_pmf_audio(t, one));
    EXPECT_FALSE(decode_pmf_audio(t, none));
    EXPECT_FALSE(decode_pmf_audio(t, dir.path() / "MISSING.PMF"));
    EXPECT_TRUE(t.pcm.empty());
}

} // namespace
} // namespace marlix
