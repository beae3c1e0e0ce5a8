// PSMF headers and the lookup of a movie's host file.
#include "hle/io/io_state.h"
#include "hle/mpeg/movie_source.h"
#include "hle/mpeg/psmf_header.h"
#include "tests/support/temp_directory.h"
#include "tools/test_media/pmf_writer.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace marlix {
namespace {

std::vector<u8> header_with_version(const char* version) {
    media::PmfLayout layout;
    layout.frames = 10;
    std::vector<u8> h = media::psmf_header(layout, 4096);
    // Four bytes are copied without regard to a terminator, so a version with a zero byte inside
    // reaches the parser whole.
    std::memcpy(h.data() + 4, version, 4);
    return h;
}

TEST(PsmfHeader, AcceptsVersions0012To0015Only) {
    // The last literal is split because "\05" would be read as one octal escape. Joined from two
    // parts, it is the four bytes '0', '0', zero, '5'.
    const std::pair<const char*, bool> versions[] = {
        {"0012", true},
        {"0013", true},
        {"0014", true},
        {"0015", true},
        {"0016", false},
        {"0011", false},
        {"1015", false},
        {"00\0"
         "5",
         false},
    };
    for (const auto& [version, accepted] : versions) {
        PsmfInfo info;
        EXPECT_EQ(parse_psmf_header(header_with_version(version), info), accepted) << version;
        if (accepted) {
            EXPECT_EQ(psmf_version_text(info.version), version);
        }
    }
    std::vector<u8> bad_magic = header_with_version("0015");
    bad_magic[0] = 'X';
    PsmfInfo info;
    EXPECT_FALSE(parse_psmf_header(bad_magic, info));
    std::vector<u8> short_header = header_with_version("0015");
    // One byte less than the 2048-byte header is enough for a refusal, although just the last byte
    // is missing.
    short_header.resize(2047);
    EXPECT_FALSE(parse_psmf_header(short_header, info));
}

TEST(PsmfHeader, ReadsTheFields) {
    media::PmfLayout layout;
    layout.frames = 10;
    layout.header_width = 480;
    layout.header_height = 272;
    const std::vector<u8> h = media::psmf_header(layout, 6144);
    PsmfInfo info;
    ASSERT_TRUE(parse_psmf_header(h, info));
    EXPECT_EQ(info.stream_offset, 2048u);
    EXPECT_EQ(info.stream_size, 6144u);
    EXPECT_EQ(info.first_timestamp, 90000u);
    // Each picture lasts 3003 ticks of the 90 kHz clock, so ten pictures end at 90000 + 30030 =
    // 120030.
    EXPECT_EQ(info.last_timestamp, 90000u + 10 * 3003);
    EXPECT_EQ(info.width, 480u);
    EXPECT_EQ(info.height, 272u);
}

// The first byte is shifted by 36 and the second by 32, so they share bits 36 to 39 and are joined
// by OR. For 1 and 0x10 both give bit 36 and the result is that one bit; adding them would give
// bit 37. Six bytes of FF fill bits 0 to 43.
TEST(PsmfHeader, TimeStampBytesOverlap) {
    const struct {
        u8 bytes[6];
        u64 value;
    } table[] = {
        {{1, 0, 0, 0, 0, 0}, u64{1} << 36},
        {{0, 1, 0, 0, 0, 0}, u64{1} << 32},
        {{1, 0x10, 0, 0, 0, 0}, u64{1} << 36}, // b1 above bit 3 overlaps b0
        {{0, 0, 0x12, 0x34, 0x56, 0x78}, 0x12345678},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFFFFFFFFFull},
    };
    for (const auto& row : table) EXPECT_EQ(read_psmf_timestamp(row.bytes), row.value);
}

class MovieSource : public ::testing::Test {
  protected:
    // The disc file table belongs to a state shared by the whole process, so it is reset before
    // each test and again afterwards.
    void SetUp() override { reset_io_state(); }
    void TearDown() override { reset_io_state(); }

    // A PMF of `total` bytes whose header carries `mark` at byte 200; registered on the disc.
    std::filesystem::path add_movie(const std::string& name, u8 mark, u32 total,
                                    std::vector<u8>* header_out = nullptr) {
        media::PmfLayout layout;
        layout.frames = 5;
        // The stream size is the total less the 2048 header bytes, so header and stream add up to
        // the file's size: 10240 gives 8192. The total must not be below 2048.
        std::vector<u8> bytes = media::psmf_header(layout, total - 2048);
        bytes[200] = mark;
        bytes[201] = static_cast<u8>(total >> 8); // distinct per test
        // The copy is taken before the padding, so the caller gets the header alone, which is what
        // the lookup is given.
        if (header_out) *header_out = bytes;
        bytes.resize(total, 0xEE);
        const auto path = dir.write(name, std::string(bytes.begin(), bytes.end()));
        // The size recorded here has to equal the real file size, as the lookup selects candidates
        // by it. Each file takes one sector number, whatever its length.
        io_state().disc_files[name] = DiscFile{path, next_sector++, total};
        return path;
    }

    test::TempDirectory dir;
    u32 next_sector = 0x10000;
};

// A has the right size but another mark, and C has the right mark but another size, so B is the
// one file that satisfies both conditions.
TEST_F(MovieSource, ChoosesTheFileWhoseHeaderMatches) {
    std::vector<u8> second;
    const auto a = add_movie("A.PMF", 1, 10240);
    const auto b = add_movie("B.PMF", 2, 10240, &second);
    add_movie("C.pmf", 2, 12288); // same header mark, other size
    PsmfInfo info;
    ASSERT_TRUE(parse_psmf_header(second, info));
    EXPECT_EQ(find_movie_source(second, info), b);
    // The parsed info is unchanged, so the total size still fits A and B. The changed header byte
    // matches neither file, and the result is an empty path.
    second[200] = 9;
    EXPECT_TRUE(find_movie_source(second, info).empty());
    (void)a;
}

TEST_F(MovieSource, OnlyPmfFilesOfTheTotalSizeAreCandidates) {
    std::vector<u8> header;
    // The bytes and the size would match; the PMX extension alone rules the file out.
    const auto path = add_movie("D.PMX", 3, 14336, &header);
    PsmfInfo info;
    ASSERT_TRUE(parse_psmf_header(header, info));
    EXPECT_TRUE(find_movie_source(header, info).empty());
    // The miss is remembered.
    io_state().disc_files["D.PMF"] = DiscFile{path, 0x20000, 14336};
    // A matching file with an accepted name is now registered, so a fresh search would find it.
    // The empty result comes from the earlier miss.
    EXPECT_TRUE(find_movie_source(header, info).empty());
}

TEST_F(MovieSource, ACacheHitOpensNoFile) {
    std::vector<u8> header;
    const auto path = add_movie("E.PMF", 4, 16384, &header);
    PsmfInfo info;
    ASSERT_TRUE(parse_psmf_header(header, info));
    EXPECT_EQ(find_movie_source(header, info), path);
    // The first lookup must come before this. With the file deleted and the disc table empty, the
    // second answer can come from the remembered path alone.
    std::filesystem::remove(path);
    io_state().disc_files.clear();
    EXPECT_EQ(find_movie_source(header, info), path);
}

} // namespace
} // namespace marlix
