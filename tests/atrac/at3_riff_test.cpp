// The ATRAC RIFF header: chunks, the totals derived when the file has no "fact", and the
// headers refused.
#include "hle/atrac/at3_riff.h"
#include "tools/test_media/at3_writer.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace marlix {
namespace {

std::vector<u8> header_of(const media::At3Layout& l) {
    return media::build_at3_header(l);
}

// Overwrites four bytes in place, low byte first, so 0xFFFFFFF8 becomes F8 FF FF FF. The vector is
// not grown and the index is not checked: `at + 4` must lie within it.
void put32(std::vector<u8>& b, std::size_t at, u32 v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<u8>(v >> (8 * i));
}

// A chunk inserted after "WAVE": id, size and `body` bytes (padded when odd).
std::vector<u8> with_chunk_first(std::vector<u8> b, const char* id, u32 size, u32 body) {
    // `size` is what the chunk's header claims and `body` is how many bytes really follow, so a
    // caller can make the two disagree. The chunk goes in at offset 12, and the RIFF size at
    // offset 4 keeps its old value.
    std::vector<u8> chunk(id, id + 4);
    for (int i = 0; i < 4; ++i) chunk.push_back(static_cast<u8>(size >> (8 * i)));
    chunk.resize(chunk.size() + body, 0xAB);
    b.insert(b.begin() + 12, chunk.begin(), chunk.end());
    return b;
}

TEST(At3Riff, ReadsEveryChunkOfAFullHeader) {
    media::At3Layout l;
    l.file_size = 100000;
    l.total_samples = 123456;
    l.loop_start = 2048;
    l.loop_end = 100000;
    const auto b = header_of(l);
    At3Info info;
    ASSERT_TRUE(parse_at3_riff(b, info));
    EXPECT_EQ(info.format_tag, 0xFFFE);
    EXPECT_TRUE(info.is_atrac3plus);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.sample_rate, 44100u);
    EXPECT_EQ(info.block_align, 0x230);
    EXPECT_EQ(info.file_size, 100000u);
    EXPECT_EQ(info.total_samples, 123456u);
    EXPECT_EQ(info.loop_start, 2048);
    EXPECT_EQ(info.loop_end, 100000);
    // The built header ends with the data chunk's id and size, so the coded data would begin just
    // where the vector stops.
    EXPECT_EQ(info.data_offset, b.size());
    EXPECT_EQ(info.data_size, 100000u - b.size());
}

TEST(At3Riff, DerivesTheTotalFromTheDataWithoutFact) {
    media::At3Layout l;
    l.file_size = 1000;
    // The header is built once just to measure it; the final size is that length plus ten blocks
    // of 0x230 (560) bytes. This needs a header whose length does not depend on `file_size`.
    l.file_size = 0x230 * 10 + static_cast<u32>(header_of(l).size());
    At3Info info;
    ASSERT_TRUE(parse_at3_riff(header_of(l), info));
    EXPECT_EQ(info.data_size, 0x230u * 10);
    // 5,600 data bytes / 560 per block = 10 frames, and at 2,048 samples a frame that is 20,480.
    EXPECT_EQ(info.total_samples, 10u * 2048);
    EXPECT_EQ(info.loop_start, -1);

    // ATRAC3 frames hold 1,024 samples.
    auto b = header_of(l);
    // Bytes 20 and 21 hold the format tag, low byte first: 12 bytes of RIFF header and 8 of chunk
    // id and size come before it. `info` is reused, so the parse must also replace what the first
    // one left.
    b[20] = 0x70, b[21] = 0x02;
    ASSERT_TRUE(parse_at3_riff(b, info));
    EXPECT_FALSE(info.is_atrac3plus);
    EXPECT_EQ(info.total_samples, 10u * 1024);
}

TEST(At3Riff, SkipsUnknownChunksAndThePadOfAnOddOne) {
    media::At3Layout l;
    l.file_size = 50000;
    l.total_samples = 777;
    At3Info info;
    // Size 5 with 6 bytes behind it: the sixth is the pad, and the next chunk starts at 12 + 8 + 6
    // = 26.
    ASSERT_TRUE(parse_at3_riff(with_chunk_first(header_of(l), "LIST", 5, 6), info));
    EXPECT_EQ(info.total_samples, 777u);
    EXPECT_EQ(info.channels, 2);
    // Without the pad the walk would land one byte off and miss every chunk after it.
    EXPECT_FALSE(parse_at3_riff(with_chunk_first(header_of(l), "LIST", 5, 5), info));
}

TEST(At3Riff, RefusesBrokenHeaders) {
    media::At3Layout l;
    l.file_size = 50000;
    const auto good = header_of(l);
    struct Case {
        const char* name;
        std::vector<u8> bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"shorter than the RIFF header", {good.begin(), good.begin() + 11}});
    // 12 + 7 bytes: one short of a whole chunk id and size.
    cases.push_back({"cut before the first chunk", {good.begin(), good.begin() + 19}});
    auto tag = good;
    tag[20] = 0x01, tag[21] = 0x00;
    cases.push_back({"PCM format tag", tag});
    auto not_riff = good;
    not_riff[0] = 'X';
    cases.push_back({"not RIFF", not_riff});
    auto not_wave = good;
    not_wave[8] = 'X';
    cases.push_back({"not WAVE", not_wave});
    auto no_fmt = good;
    // With its id changed the format chunk is just one more unknown chunk to skip, and the walk
    // ends without a format.
    no_fmt[12] = 'x';
    cases.push_back({"no fmt chunk", no_fmt});
    cases.push_back({"only the data chunk", {good.end() - 8, good.end()}});
    auto no_channels = good;
    no_channels[22] = 0;
    cases.push_back({"no channels", no_channels});
    auto three_channels = good;
    three_channels[22] = 3;
    cases.push_back({"three channels", three_channels});
    auto no_align = good;
    // 0x230 has bits set in both of its bytes, so both must be cleared to make the field zero.
    no_align[32] = no_align[33] = 0;
    cases.push_back({"block align 0", no_align});
    auto huge = good;
    // The RIFF size leaves out its own first 8 bytes; adding them here gives 2^32, which is 0 in
    // 32 bits.
    put32(huge, 4, 0xFFFFFFF8u);
    cases.push_back({"RIFF size past 4 GiB", huge});
    // A chunk that claims nearly 4 GiB: in 32 bits its end wraps back to its own start.
    cases.push_back({"huge chunk before fmt", with_chunk_first(good, "JUNK", 0xFFFFFFF8u, 0)});
    for (const Case& c : cases) {
        At3Info info;
        EXPECT_FALSE(parse_at3_riff(c.bytes, info)) << c.name;
    }
}

TEST(At3Riff, TakesADataChunkThatRunsPastTheBytesHeld) {
    media::At3Layout l;
    l.file_size = 1'000'000;
    l.total_samples = 4096;
    auto b = header_of(l);
    b.resize(b.size() + 100, 0); // the first coded bytes; the rest of the file is not held
    At3Info info;
    ASSERT_TRUE(parse_at3_riff(b, info));
    // `b.size() - 100` is the header's length again. The expected size follows the chunk's claim,
    // not the 100 bytes that are present.
    EXPECT_EQ(info.data_size, 1'000'000u - (b.size() - 100));
}

} // namespace
} // namespace marlix
