// sceAtrac3plus streaming of the guest's buffer and the queries about a sound.
#include "tests/atrac/atrac_fixture.h"

#include <gtest/gtest.h>

namespace marlix::test {
namespace {

using namespace atrac_nid;

// A header naming a file that no host file matches: the streaming counters need no decoder.
std::vector<u8> header(u32 file_size, u16 block_align = 0x230, i32 loop_start = -1) {
    // Ten frames of 2,048 samples whatever the file size or block size says, so the last sample is
    // number 20,479. The loop end is 5,000 when a loop start is given and -1 otherwise.
    media::At3Layout l;
    l.file_size = file_size;
    l.block_align = block_align;
    l.total_samples = 10 * 2048;
    l.loop_start = loop_start;
    l.loop_end = loop_start >= 0 ? 5000 : -1;
    return media::build_at3_header(l);
}

TEST(AtracStream, LoadsTheFileThroughTheBufferUntilAllIsLoaded) {
    AtracFixture a;
    // The file is 0x2000 bytes larger than the 0x4000-byte buffer, so it cannot be loaded in one
    // go.
    const auto h = header(0x4000 + 0x2000);
    const u32 id = a.open(h);
    ASSERT_EQ(id, 0u);
    const u32 hsize = static_cast<u32>(h.size());
    u32 w = a.words;
    ASSERT_EQ(a.call(remaining, {id, w}), 0u);
    EXPECT_EQ(a.word(0), 0u) << "no coded frame held yet";

    ASSERT_EQ(a.call(stream_info, {id, w, w + 4, w + 8}), 0u);
    // The three outputs are where to write, how many bytes fit there, and which file offset to
    // read from. With the header loaded, address and file offset both stand just behind it.
    EXPECT_EQ(a.word(0), a.buffer + hsize);
    EXPECT_EQ(a.word(1), AtracFixture::buffer_bytes - hsize) << "up to the buffer's end";
    EXPECT_EQ(a.word(2), hsize);
    // One byte over the offer is refused and must change nothing, because the next line still adds
    // the full amount.
    EXPECT_EQ(a.call(add_data, {id, a.word(1) + 1}), atrac_error_too_much);
    ASSERT_EQ(a.call(add_data, {id, a.word(1)}), 0u);
    EXPECT_EQ(a.call(add_data, {id, 1}), atrac_error_too_much) << "the offer is used up";
    ASSERT_EQ(a.call(remaining, {id, w}), 0u);
    // Whole frames: the coded bytes held, divided by the block size of 560. The header's bytes do
    // not count.
    EXPECT_EQ(a.word(0), (AtracFixture::buffer_bytes - hsize) / 0x230);

    // The header's bytes are not counted as coded data, so only their room is offered until
    // decodes consume frames from the buffer; then the rest of the file.
    ASSERT_EQ(a.call(stream_info, {id, w, w + 4, w + 8}), 0u);
    EXPECT_EQ(a.word(0), a.buffer) << "the write position wrapped";
    EXPECT_EQ(a.word(1), hsize);
    EXPECT_EQ(a.word(2), AtracFixture::buffer_bytes);
    // Stands for 20 decoded frames, as this sound has no source to decode from. It frees 20 x 560
    // = 11,200 bytes, more than the 8,192 left in the file, so the file's end sets the next offer.
    for (int i = 0; i < 20; ++i) atrac_slots()[id].data_available -= 0x230;
    ASSERT_EQ(a.call(stream_info, {id, w, w + 4, w + 8}), 0u);
    EXPECT_EQ(a.word(1), 0x2000u) << "what is left of the file";
    ASSERT_EQ(a.call(add_data, {id, a.word(1)}), 0u);
    ASSERT_EQ(a.call(remaining, {id, w}), 0u);
    EXPECT_EQ(a.word(0), 0xFFFFFFFFu) << "the whole file is loaded";
    ASSERT_EQ(a.call(stream_info, {id, w, w + 4, w + 8}), 0u);
    EXPECT_EQ(a.word(1), 0u);
    // Once the file is loaded a non-zero amount gets its own error, not the one for too much;
    // adding zero bytes stays valid.
    EXPECT_EQ(a.call(add_data, {id, 4}), atrac_error_all_loaded);
    EXPECT_EQ(a.call(add_data, {id, 0}), 0u);
}

TEST(AtracStream, RefusesOutputPointersOutsideGuestMemory) {
    AtracFixture a;
    const u32 id = a.open(header(0x5000));
    const u32 w = a.words;
    // A marker in the first output: the call below gets a good first pointer and a bad second one,
    // and must check both before it stores.
    store32(a.fx.rt(), w, 0x1234);
    EXPECT_EQ(a.call(stream_info, {id, w, 0x10, 0}), atrac_error_bad_address);
    EXPECT_EQ(a.word(0), 0x1234u) << "nothing written";
    // Zero pointers are accepted here, as outputs not wanted, while the three queries that follow
    // refuse a zero pointer.
    EXPECT_EQ(a.call(stream_info, {id, 0, 0, 0}), 0u);
    EXPECT_EQ(a.call(remaining, {id, 0}), atrac_error_bad_address);
    EXPECT_EQ(a.call(bitrate, {id, 0}), atrac_error_bad_address);
    EXPECT_EQ(a.call(reset_info, {id, 0, 0x10}), atrac_error_bad_address);
    // The sound-sample outputs are checked one by one: the first is stored.
    EXPECT_EQ(a.call(sound_sample, {id, w, 0x10, w + 8}), atrac_error_bad_address);
    EXPECT_EQ(a.word(0), 10u * 2048 - 1);
    // Id 5 is a valid slot number, but just one slot has been opened. These handlers must
    // therefore look at whether the slot is in use, not just at the range.
    for (u32 nid : {stream_info, add_data, remaining, bitrate, sound_sample, loop_status, set_loop,
                    internal_error, reset_info, reset_position})
        EXPECT_EQ(a.call(nid, {5, w, w + 4, w + 8}), atrac_error_bad_id) << std::hex << nid;
}

TEST(AtracQuery, BitrateFromTheFrameSizeWithoutOverflow) {
    struct Case {
        u16 block_align;
        bool atrac3;
        u32 kbps;
    };
    // 0xFFFF x 352,800 needs more than 32 bits.
    const Case cases[] = {{0x230, false, 96},
                          {0x178, false, 64},
                          {0xFFFF, false, 11296},
                          {0x180, true, 132},
                          {0xFFFF, true, 22579}};
    for (const Case& c : cases) {
        AtracFixture a;
        auto h = header(0x8000, c.block_align);
        // Rewrites the format tag to ATRAC3 before the header is opened.
        if (c.atrac3) h[20] = 0x70, h[21] = 0x02;
        const u32 id = a.open(h);
        ASSERT_EQ(a.call(bitrate, {id, a.words}), 0u);
        EXPECT_EQ(a.word(0), c.kbps) << c.block_align << (c.atrac3 ? " ATRAC3" : "");
    }
}

TEST(AtracQuery, SoundSampleLoopStatusAndResetRecord) {
    AtracFixture a;
    const u32 w = a.words;
    const u32 id = a.open(header(0x9000, 0x230, 2048));
    ASSERT_EQ(a.call(sound_sample, {id, w, w + 4, w + 8}), 0u);
    // The first output is the index of the last sample, one less than the total; the loop bounds
    // follow as the header gives them.
    EXPECT_EQ(a.word(0), 10u * 2048 - 1);
    EXPECT_EQ(a.word(1), 2048u);
    EXPECT_EQ(a.word(2), 5000u);
    ASSERT_EQ(a.call(set_loop, {id, 0xFFFFFFFF}), 0u);
    ASSERT_EQ(a.call(loop_status, {id, w, w + 4}), 0u);
    EXPECT_EQ(a.word(0), 0xFFFFFFFFu);
    EXPECT_EQ(a.word(1), 1u);

    // Sample 5000 is in the third frame; the record names its file offset.
    const u32 data_offset = atrac_slots()[id].info.data_offset;
    // Filled with a marker so that the zeros expected in the last four words prove that the whole
    // eight-word record is written.
    for (u32 i = 0; i < 8; ++i) store32(a.fx.rt(), w + 4 * i, 0xEEEEEEEE);
    ASSERT_EQ(a.call(reset_info, {id, 5000, w}), 0u);
    // 5,000 / 2,048 = 2 whole frames are skipped: 2 x 560 = 1,120 bytes behind the start of the
    // data.
    const u32 start = 2 * 0x230 + data_offset;
    EXPECT_EQ(a.word(0), a.buffer);
    // The amount is capped by the file's remainder and by the buffer; here the buffer's 0x4000
    // bytes are the smaller.
    EXPECT_EQ(a.word(1), std::min(0x9000 - start, AtracFixture::buffer_bytes));
    EXPECT_EQ(a.word(2), 0x230u);
    EXPECT_EQ(a.word(3), start);
    for (u32 i = 4; i < 8; ++i) EXPECT_EQ(a.word(i), 0u);
    // Past the end of the file: nothing left to load.
    ASSERT_EQ(a.call(reset_info, {id, 0xFFFFFFFF, w}), 0u);
    EXPECT_EQ(a.word(1), 0u);
    EXPECT_EQ(a.word(2), 0u);
    EXPECT_EQ(a.word(3), 0x9000u);

    ASSERT_EQ(a.call(reset_position, {id, 5000, 0x100}), 0u);
    const AtracSlot& s = atrac_slots()[id];
    EXPECT_EQ(s.position, 5000u);
    // The third argument is what the guest has already written at the buffer's start. With 0x100
    // bytes the counters restart from there: the file is loaded up to `start` + 0x100, and 0x100
    // bytes are available.
    EXPECT_EQ(s.file_loaded, start + 0x100);
    EXPECT_EQ(s.data_available, 0x100u);
    EXPECT_EQ(s.write_position, 0x100u);
}

} // namespace
} // namespace marlix::test
