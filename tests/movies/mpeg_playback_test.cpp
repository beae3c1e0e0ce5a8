// sceMpeg instances, streams, access units and decoding of the generated movie.
#include "hle/mpeg/ring_record.h"
#include "host/movie_frames.h"
#include "tests/movies/movie_media.h"
#include "tests/movies/mpeg_fixture.h"
#include "tests/support/temp_directory.h"
#include "tools/test_media/pmf_writer.h"

#include <gtest/gtest.h>

namespace marlix {
namespace {

using test::MpegFixture;
namespace nid = test::mpeg_nid;

// Guest address the decoding tests use as the picture's destination. They pass it indirectly,
// through a word in guest memory that holds it.
constexpr u32 framebuffer = 0x04000000;

// Follows the links between the three guest records: the handle word points 48 bytes into the data
// area, the handle area points at the ring and at the end of its packet data, and the ring points
// back at the handle word, not at the handle itself.
TEST(MpegInstance, CreateWritesTheHandleAreaAndDeleteClearsTheRing) {
    MpegFixture m;
    m.create_instance();
    const u32 handle = read32(m.fx.rt(), m.handle_word);
    EXPECT_EQ(handle, m.mpeg_data + 48);
    EXPECT_EQ(read_string(m.fx.rt(), handle, 8), "LIBMPEG");
    EXPECT_EQ(read_string(m.fx.rt(), handle + 8, 4), "001");
    EXPECT_EQ(read32(m.fx.rt(), handle + 12), 0xFFFFFFFFu);
    EXPECT_EQ(read32(m.fx.rt(), handle + 16), m.ring);
    EXPECT_EQ(read32(m.fx.rt(), handle + 20), m.data + 8 * 2048);
    EXPECT_EQ(m.ring_word(ring::mpeg), m.handle_word);
    EXPECT_NE(find_mpeg_instance(m.handle_word), nullptr);
    // One byte less than the 0x10000 that create_instance passes is already too small.
    EXPECT_EQ(m.call(nid::create, {m.handle_word, m.mpeg_data, 0xFFFF, m.ring}),
              mpeg_error_invalid_value);

    EXPECT_EQ(m.call(nid::remove, {m.handle_word}), 0u);
    EXPECT_EQ(find_mpeg_instance(m.handle_word), nullptr);
    EXPECT_EQ(m.ring_word(ring::mpeg), 0u);
    // Without an instance the ring's word is still cleared.
    m.set_ring(ring::mpeg, 5);
    EXPECT_EQ(m.call(nid::remove, {m.handle_word}), 0u);
    EXPECT_EQ(m.ring_word(ring::mpeg), 0u);
    EXPECT_EQ(m.call(nid::remove, {0}), mpeg_error_bad_address);
}

// Ids come from one counter shared by all instances: the first instance gets 1, the second 2, and
// the first then gets 3 although its id 1 has been given back.
TEST(MpegInstance, StreamIdsRiseAcrossInstancesFromOne) {
    MpegFixture m;
    m.create_instance();
    const u32 second = m.fx.guest_buffer(4);
    const u32 second_data = m.fx.guest_buffer(0x10000);
    m.call(nid::create, {second, second_data, 0x10000, m.ring});
    EXPECT_EQ(m.call(nid::register_stream, {m.handle_word, 0, 0}), 1u);
    EXPECT_EQ(m.call(nid::register_stream, {second, 1, 0}), 2u);
    EXPECT_EQ(m.call(nid::unregister_stream, {m.handle_word, 1}), 0u);
    EXPECT_EQ(m.call(nid::register_stream, {m.handle_word, 0, 3}), 3u);
    // Id 2 is live but belongs to the second instance, so the first may not unregister it.
    EXPECT_EQ(m.call(nid::unregister_stream, {m.handle_word, 2}), mpeg_error_invalid);
    EXPECT_EQ(m.call(nid::register_stream, {0x08000000, 0, 0}), mpeg_error_invalid);
}

// An instance has two ES buffers, numbered from 1. A third reservation returns 0, meaning none is
// left, while releasing a buffer that is not reserved or a number out of range is an error.
TEST(MpegInstance, EsBuffersAndAuRecords) {
    MpegFixture m;
    m.create_instance();
    EXPECT_EQ(m.call(nid::reserve_es, {m.handle_word}), 1u);
    EXPECT_EQ(m.call(nid::reserve_es, {m.handle_word}), 2u);
    EXPECT_EQ(m.call(nid::reserve_es, {m.handle_word}), 0u);
    EXPECT_EQ(m.call(nid::release_es, {m.handle_word, 1}), 0u);
    EXPECT_EQ(m.call(nid::release_es, {m.handle_word, 1}), mpeg_error_invalid);
    EXPECT_EQ(m.call(nid::release_es, {m.handle_word, 3}), mpeg_error_invalid);

    // ES buffer 2 is reserved: a video AU; 1 is free again: an audio AU.
    EXPECT_EQ(m.call(nid::init_au, {m.handle_word, 2, m.au}), 0u);
    EXPECT_EQ(read32(m.fx.rt(), m.au + 8), 0u);
    EXPECT_EQ(read32(m.fx.rt(), m.au + 20), 2048u);
    EXPECT_EQ(m.call(nid::init_au, {m.handle_word, 1, m.au}), 0u);
    // An audio AU starts with all ones in the words at 8 and 12, where the video AU above had zero
    // at 8; the size at 20 also tells them apart, 2112 against 2048.
    EXPECT_EQ(read32(m.fx.rt(), m.au + 8), 0xFFFFFFFFu);
    EXPECT_EQ(read32(m.fx.rt(), m.au + 12), 0xFFFFFFFFu);
    EXPECT_EQ(read32(m.fx.rt(), m.au + 20), 2112u);

    EXPECT_EQ(m.call(nid::atrac_es_size, {m.handle_word, m.word, m.word + 4}), 0u);
    EXPECT_EQ(read32(m.fx.rt(), m.word), 2112u);
    EXPECT_EQ(read32(m.fx.rt(), m.word + 4), 8192u);
}

TEST(MpegInstance, AccessUnitsNeedPacketsInTheRing) {
    MpegFixture m;
    m.create_instance();
    ASSERT_EQ(m.accept_movie(test::movie_path), 0u);
    const u32 video = m.call(nid::register_stream, {m.handle_word, 0, 0});
    const u32 audio = m.call(nid::register_stream, {m.handle_word, 1, 0});
    // A marker in the first word shows that the call clears the AU even when it reports that there
    // is no data.
    store32(m.fx.rt(), m.au, 0xAAAAAAAA);
    EXPECT_EQ(m.call(nid::get_avc_au, {m.handle_word, video, m.au, m.word}), mpeg_error_no_data);
    EXPECT_EQ(read32(m.fx.rt(), m.au), 0u);
    // The id is valid but names a video stream, so asking for sound with it is refused.
    EXPECT_EQ(m.call(nid::get_atrac_au, {m.handle_word, video, m.au, 0}), mpeg_error_invalid);

    m.set_ring(ring::packets_held, 2);
    // Stamps advance by 3003 for each video AU, and the word at 12 runs one step behind the word
    // at 4: the first AU has 90000 and 86997, the second 93003 and 90000.
    for (u32 i = 0; i < 2; ++i) {
        ASSERT_EQ(m.call(nid::get_avc_au, {m.handle_word, video, m.au, m.word}), 0u);
        EXPECT_EQ(read32(m.fx.rt(), m.au + 4), 90000u + i * 3003);
        EXPECT_EQ(read32(m.fx.rt(), m.au + 12), 90000u + i * 3003 - 3003);
        EXPECT_EQ(read32(m.fx.rt(), m.au + 20), 2048u);
        EXPECT_EQ(read32(m.fx.rt(), m.word), 1u);
    }
    // Sound keeps its own clock: its first AU is stamped 90000 even after two video AUs have been
    // taken.
    ASSERT_EQ(m.call(nid::get_atrac_au, {m.handle_word, audio, m.au, m.word}), 0u);
    EXPECT_EQ(read32(m.fx.rt(), m.au + 4), 90000u);
    EXPECT_EQ(read32(m.fx.rt(), m.au + 20), 2112u);
    EXPECT_EQ(read32(m.fx.rt(), m.word), 0u);
}

TEST(MpegInstance, HeadersThatDoNotParseAreRefused) {
    MpegFixture m;
    m.create_instance();
    zero(m.fx.rt(), m.header, 2048);
    // A nonzero value beforehand makes it visible that a refused header still sets the offset to
    // zero.
    store32(m.fx.rt(), m.word, 7);
    EXPECT_EQ(m.call(nid::stream_offset, {m.handle_word, m.header, m.word}), mpeg_error_invalid);
    EXPECT_EQ(read32(m.fx.rt(), m.word), 0u);
    EXPECT_EQ(m.call(nid::stream_size, {m.header, m.word}), mpeg_error_invalid);
    ASSERT_EQ(m.accept_movie(test::movie_path), 0u);
    EXPECT_EQ(read32(m.fx.rt(), m.word), 2048u);
    EXPECT_EQ(m.call(nid::stream_size, {m.header, m.word}), 0u);
    EXPECT_EQ(read32(m.fx.rt(), m.word) % 2048, 0u);
    EXPECT_EQ(find_mpeg_instance(m.handle_word)->source, test::movie_path);
}

// Starts each test with an instance that has accepted the generated movie and a guest word holding
// the framebuffer address. The decode call takes the address of that word, and reports in got how
// many pictures it delivered.
class MpegDecode : public ::testing::Test {
  protected:
    void SetUp() override {
        m.create_instance();
        ASSERT_EQ(m.accept_movie(test::movie_path), 0u);
        buffer_word = m.fx.guest_buffer(4);
        store32(m.fx.rt(), buffer_word, framebuffer);
        got = m.fx.guest_buffer(4);
    }
    u32 decode(u32 width) {
        return m.call(nid::decode_avc, {m.handle_word, m.au, width, buffer_word, got});
    }

    MpegFixture m;
    u32 buffer_word = 0, got = 0;
};

// Rows are 480 pixels wide but start 512 apart, so columns 480 to 511 belong to the caller. A
// marker at column 500 of every row has to survive the decode.
TEST_F(MpegDecode, PicturesGoToTheFramebufferAtItsStride) {
    const u32 stride = 512;
    for (u32 y = 0; y < 272; ++y)
        store32(m.fx.rt(), framebuffer + (y * stride + 500) * 4, 0x5A5A5A5A);
    const u64 before = virtual_time_us;
    ASSERT_EQ(decode(stride), 0u);
    EXPECT_EQ(read32(m.fx.rt(), got), 1u);
    // Decoding moves the virtual clock on by at least 3600 microseconds, so a guest that times its
    // playback sees the work take time.
    EXPECT_GE(virtual_time_us - before, 3600u);
    std::vector<u8> picture(test::picture_bytes);
    for (u32 y = 0; y < 272; ++y) {
        // Gathers the picture out of the wider framebuffer: each row starts 512 * 4 = 2048 bytes
        // after the last one there, but 1920 bytes after it in the packed copy.
        copy_out(m.fx.rt(), framebuffer + y * stride * 4, picture.data() + y * 480 * 4, 480 * 4);
        EXPECT_EQ(read32(m.fx.rt(), framebuffer + (y * stride + 500) * 4), 0x5A5A5A5Au) << y;
    }
    EXPECT_TRUE(test::has_generated_quarters(picture, 480, 272));
    EXPECT_EQ(movie_frame_addresses().count(framebuffer), 1u);
    EXPECT_EQ(find_mpeg_instance(m.handle_word)->frames_decoded, 1u);

    // Width 0 packs the rows at the movie's width; a narrower width is refused.
    ASSERT_EQ(decode(0), 0u);
    copy_out(m.fx.rt(), framebuffer, picture.data(), picture.size());
    EXPECT_TRUE(test::has_generated_quarters(picture, 480, 272));
    EXPECT_EQ(decode(479), mpeg_error_frame_width);
}

TEST_F(MpegDecode, TheMovieEndsAfterItsLastPicture) {
    // A new ring holds no packets, so without this the check for an empty ring at the end would
    // prove nothing.
    m.set_ring(ring::packets_held, 8);
    u32 pictures = 0;
    while (decode(0) == 0) ++pictures;
    EXPECT_EQ(pictures, test::movie_frames);
    EXPECT_EQ(read32(m.fx.rt(), got), 0u);
    // Asking again after the end gives the same error instead of starting the movie over.
    EXPECT_EQ(decode(0), mpeg_error_no_picture);
    // Every picture drained the ring by the movie's share; at the end it is empty.
    EXPECT_EQ(m.ring_word(ring::packets_held), 0u);
}

// A flush empties the ring, forgets the frame addresses and leaves the instance without a movie to
// decode. Passing the same header in again restores it, and the frame count starts over, so it
// reads 1 and not 2 after the next picture.
TEST_F(MpegDecode, AFlushNeedsTheHeaderAgain) {
    m.set_ring(ring::packets_held, 3);
    ASSERT_EQ(decode(0), 0u);
    ASSERT_EQ(m.call(nid::flush, {m.handle_word}), 0u);
    EXPECT_EQ(m.ring_word(ring::packets_held), 0u);
    EXPECT_TRUE(movie_frame_addresses().empty());
    EXPECT_EQ(decode(0), mpeg_error_invalid_value);
    ASSERT_EQ(m.call(nid::stream_offset, {m.handle_word, m.header, m.word}), 0u);
    EXPECT_EQ(decode(0), 0u);
    EXPECT_EQ(find_mpeg_instance(m.handle_word)->frames_decoded, 1u);
}

TEST_F(MpegDecode, AStreamCodedSmallerIsScaledToTheHeadersSize) {
    // Accepting a second header on the same instance replaces the movie that SetUp chose.
    ASSERT_EQ(m.accept_movie(test::small_movie_path), 0u);
    ASSERT_EQ(decode(0), 0u);
    std::vector<u8> picture(test::picture_bytes);
    copy_out(m.fx.rt(), framebuffer, picture.data(), picture.size());
    EXPECT_TRUE(test::has_generated_quarters(picture, 480, 272));
}

// The track fills 35 blocks and the loop asks for 36. The read offset climbs to 35 * 8192 = 286720
// and stays there on the last call, which still succeeds and delivers zeros.
TEST_F(MpegDecode, SoundComesIn8192ByteBlocksThenSilence) {
    const u32 out = m.fx.guest_buffer(8192);
    const MpegInstance& inst = *find_mpeg_instance(m.handle_word);
    for (u32 i = 0; i < 36; ++i) {
        // The generated sound is itself silent, so the block is filled with a pattern first; zeros
        // afterwards prove that the call wrote all 8192 bytes.
        for (u32 k = 0; k < 8192; k += 4) store32(m.fx.rt(), out + k, 0xA5A5A5A5);
        ASSERT_EQ(m.call(nid::decode_atrac, {m.handle_word, m.au, out}), 0u);
        EXPECT_EQ(inst.audio->pcm_read_offset, std::min<u64>((i + 1) * 8192, 35 * 8192)) << i;
        bool silent = true;
        for (u32 k = 0; k < 8192; k += 4) silent = silent && read32(m.fx.rt(), out + k) == 0;
        EXPECT_TRUE(silent) << i;
    }
    // A block starting here would run to 0x0C001000, and the call refuses it.
    EXPECT_EQ(m.call(nid::decode_atrac, {m.handle_word, m.au, 0x0BFFF000}),
              mpeg_error_invalid_value);
}

// A track that yields no sound is remembered as failed, so later calls succeed without reading the
// file again. Closing the decoders drops that memory, and the next call tries afresh.
TEST(MpegSound, AFailedTrackIsNotReadAgain) {
    test::TempDirectory dir;
    // A movie whose sound has a single frame: no frame size, no sound.
    media::PmfLayout layout;
    layout.frames = 5;
    layout.audio_frames = 1;
    const auto path = dir.path() / "BROKEN.PMF";
    ASSERT_TRUE(media::write_file(path, media::build_pmf(layout, {})));
    MpegFixture m;
    m.create_instance();
    ASSERT_EQ(m.accept_movie(path), 0u);
    const u32 out = m.fx.guest_buffer(8192);
    ASSERT_EQ(m.call(nid::decode_atrac, {m.handle_word, m.au, out}), 0u);
    // The file becomes readable; the instance keeps its verdict until its decoders close.
    layout.audio_frames = 2;
    // Same path, now with two audio frames: a fresh read would find sound, so an empty pcm after
    // the next call shows that no read took place.
    ASSERT_TRUE(media::write_file(path, media::build_pmf(layout, {})));
    ASSERT_EQ(m.call(nid::decode_atrac, {m.handle_word, m.au, out}), 0u);
    EXPECT_TRUE(find_mpeg_instance(m.handle_word)->audio->pcm.empty());
    close_movie_decoder(*find_mpeg_instance(m.handle_word));
    ASSERT_EQ(m.call(nid::decode_atrac, {m.handle_word, m.au, out}), 0u);
    EXPECT_FALSE(find_mpeg_instance(m.handle_word)->audio->pcm.empty());
}

TEST(MpegSound, DeleteAndResetCloseEverything) {
    MpegFixture m;
    m.create_instance();
    ASSERT_EQ(m.accept_movie(test::movie_path), 0u);
    // Added by hand because no picture is decoded here; otherwise the set would be empty before
    // the reset as well.
    movie_frame_addresses().insert(0x04000000);
    m.fx.reset();
    EXPECT_TRUE(mpeg_instances().empty());
    EXPECT_TRUE(movie_frame_addresses().empty());
    // The shared id counter goes back to its start too, so ids do not depend on which tests ran
    // before.
    EXPECT_EQ(next_mpeg_stream_id(), 1u);
}

} // namespace
} // namespace marlix
