/*
 * Checks how host files get sector numbers on a virtual disc and how reads by byte position are
 * answered from those files. Registering a file from the game tree gives it a run of whole
 * 2048-byte sectors, starting at 0x10000, and moves io_state().disc_sectors to the next free one.
 * Lookups and read_disc then work from these registrations, so each test registers its files
 * before it reads. Some tests set disc_sectors by hand to reach the end of the 32-bit sector range
 * without filling it.
 */
#include "tests/io/io_fixture.h"

#include <filesystem>
#include <optional>
#include <vector>

namespace marlix::test {
namespace {

namespace fs = std::filesystem;

using VirtualDisc = IoFixture;

// The period of 13 does not divide 2048 (the remainder is 7), so data taken from the wrong sector
// differs from what is expected.
std::string pattern(std::size_t size, char seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i % 13);
    return bytes;
}

TEST_F(VirtualDisc, FilesGetGapFreeSectorRunsFromSixtyFiveThousand) {
    const struct {
        const char* name;
        std::size_t size;
        u32 first_sector;
    } files[] = {
        {"A.BIN", 2049, 0x10000}, // two sectors
        {"B.BIN", 2048, 0x10002}, // one
        {"C.BIN", 0, 0x10003},    // an empty file still takes one
        {"D.BIN", 1, 0x10004},
    };
    for (const auto& f : files) {
        // Each start follows from the sizes before it: 2049 bytes round up to two sectors, so B
        // starts at 0x10002, and B's exact 2048 bytes put C right after it.
        const auto disc = register_disc_file(*rt, tree.write(f.name, std::string(f.size, 'x')));
        ASSERT_TRUE(disc) << f.name;
        EXPECT_EQ(disc->first_sector, f.first_sector) << f.name;
        EXPECT_EQ(disc->size, f.size) << f.name;
    }
    EXPECT_EQ(io_state().disc_sectors, 0x10005u);

    // Registering again, under another spelling of the same path, changes nothing.
    const auto again = register_disc_file(*rt, rt->game_root / "." / "A.BIN");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->first_sector, 0x10000u);
    EXPECT_EQ(io_state().disc_sectors, 0x10005u);

    // A missing file and a directory both give an empty result.
    EXPECT_FALSE(register_disc_file(*rt, rt->game_root / "MISSING.BIN"));
    EXPECT_FALSE(register_disc_file(*rt, rt->game_root));
}

TEST_F(VirtualDisc, AFileMayEndExactlyAtTheLastSector) {
    // The free sectors are 0xFFFFFFFE and 0xFFFFFFFF. 4097 bytes need three and are refused
    // without using any up, because FITS.BIN still gets the first of the two. After that even one
    // byte must be refused, since the next sector number would not fit in 32 bits.
    io_state().disc_sectors = 0xFFFFFFFE; // two sectors left
    EXPECT_FALSE(register_disc_file(*rt, tree.write("BIG.BIN", std::string(4097, 'b'))));
    const auto fits = register_disc_file(*rt, tree.write("FITS.BIN", std::string(4096, 'f')));
    ASSERT_TRUE(fits);
    EXPECT_EQ(fits->first_sector, 0xFFFFFFFEu);
    EXPECT_FALSE(register_disc_file(*rt, tree.write("MORE.BIN", "m")));
}

std::filesystem::path rewritten_table;
// Ignores the path it is given and answers with rewritten_table, which must therefore be set
// before a file is registered.
std::optional<std::filesystem::path> fake_rewrite(const std::filesystem::path&) {
    return rewritten_table;
}

TEST_F(VirtualDisc, TheRewrittenTextTableIsServedUnderTheGamesOwnKey) {
    TempDirectory elsewhere;
    rewritten_table = elsewhere.write("ENGLISH.QLX", std::string(5000, 'r'));
    prompt_table_rewriter = fake_rewrite;
    const fs::path game_table = tree.write("PSP_GAME/USRDIR/english.qlx", "own");
    const auto file = register_disc_file(*rt, game_table);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->host_path, rewritten_table);
    // 5000 bytes take three sectors, which leaves 0x10003 free; the game's own 3 bytes would have
    // left 0x10001.
    EXPECT_EQ(file->size, 5000u);
    EXPECT_TRUE(io_state().disc_files.contains(disc_path_key(game_table)));
    EXPECT_EQ(io_state().disc_sectors, 0x10003u); // the room of the bytes actually served

    // The room check counts the rewritten size, not the game's 3 bytes.
    reset_io_state();
    io_state().disc_sectors = 0xFFFFFFFE;
    // Two sectors would hold the 3 bytes but not the 5000, so the refusal shows which size was
    // counted.
    EXPECT_FALSE(register_disc_file(*rt, game_table));
    // The hook is global and would otherwise stay in place for the tests that follow.
    prompt_table_rewriter = nullptr;
}

TEST_F(VirtualDisc, FilesOutsideTheTreeGetNoSectorsButLinksInItDo) {
    TempDirectory outside;
    const fs::path secret = outside.write("secret.bin", "s");
    EXPECT_FALSE(register_disc_file(*rt, secret));
    EXPECT_EQ(io_state().disc_sectors, 0x10000u);
    // A link in the tree is the player's own, wherever it leads.
    fs::create_symlink(secret, rt->game_root / "LINK.BIN");
    const auto linked = register_disc_file(*rt, rt->game_root / "LINK.BIN");
    ASSERT_TRUE(linked);
    EXPECT_EQ(linked->first_sector, 0x10000u);
    EXPECT_EQ(linked->size, 1u);
}

TEST_F(VirtualDisc, FindMatchesOnlyAFilesFirstSectorAndSize) {
    register_disc_file(*rt, tree.write("A.BIN", std::string(5000, 'a')));
    EXPECT_TRUE(find_disc_file(0x10000, 0));
    // Any size checked up to the file's 5000 bytes matches; one byte more does not.
    EXPECT_TRUE(find_disc_file(0x10000, 5000));
    EXPECT_FALSE(find_disc_file(0x10000, 5001));
    EXPECT_FALSE(find_disc_file(0x10001, 0)); // inside the file, not its start
    EXPECT_FALSE(find_disc_file(0x0FFFF, 0));
}

TEST_F(VirtualDisc, ReadsCrossGapsAndFilesAndZeroFillWhatNoFileCovers) {
    const std::string a = pattern(3000, 'a'); // sectors 0x10000-0x10001
    const std::string b = pattern(100, 'B');  // sector 0x10002
    register_disc_file(*rt, tree.write("A.BIN", a));
    register_disc_file(*rt, tree.write("B.BIN", b));
    // A copy, so it keeps the old values while the read advances the counters.
    const DiscReadCounters before = disc_read_counters();

    // From 48 bytes before the disc's first file to the middle of the second.
    UmdRange range{0x10000ull * 2048 - 48, 48 + 2 * 2048 + 50, 0};
    // The 0xEE filling exposes bytes that the read should have zeroed but left alone.
    std::vector<u8> out(range.size, 0xEE);
    ASSERT_EQ(read_disc(range, out), range.size);
    EXPECT_EQ(range.position, range.size);

    std::string expected(48, '\0');
    expected += a;
    expected += std::string(2 * 2048 - a.size(), '\0'); // the rest of A's last sector
    expected += b.substr(0, 50);
    EXPECT_EQ(std::string(out.begin(), out.end()), expected);

    const DiscReadCounters& after = disc_read_counters();
    EXPECT_EQ(after.from_files - before.from_files, a.size() + 50);
    // 48 bytes before A and 1096 after its end make 1144 zeros in two separate runs; with 3050
    // file bytes they add up to the 4194 requested.
    EXPECT_EQ(after.zero_filled - before.zero_filled, 48 + 2 * 2048 - a.size());
    EXPECT_EQ(after.zero_fill_events - before.zero_fill_events, 2u);
}

TEST_F(VirtualDisc, ReadsContinueFromThePositionAndStopAtTheRangeEnd) {
    const std::string a = pattern(4096, 'a');
    register_disc_file(*rt, tree.write("A.BIN", a));
    // The range ends 1100 bytes into a 4096-byte file, so the second read is cut to 400 bytes by
    // the range and not by the file.
    UmdRange range{0x10000ull * 2048 + 100, 1000, 0};
    std::vector<u8> out(600);
    ASSERT_EQ(read_disc(range, out), 600u);
    EXPECT_EQ(std::string(out.begin(), out.end()), a.substr(100, 600));
    ASSERT_EQ(read_disc(range, out), 400u);
    EXPECT_EQ(std::string(out.begin(), out.begin() + 400), a.substr(700, 400));
    // At the end nothing is read and nothing moves.
    EXPECT_EQ(read_disc(range, out), 0u);
    EXPECT_EQ(range.position, 1000u);
}

TEST_F(VirtualDisc, AFileShrunkAfterRegistrationCountsAShortRead) {
    const fs::path file = tree.write("A.BIN", pattern(3000, 'a'));
    register_disc_file(*rt, file);
    // The registration still says 3000 bytes, so the read finds the file shorter than promised.
    fs::resize_file(file, 1000);
    const u64 short_reads = disc_read_counters().short_reads;
    UmdRange range{0x10000ull * 2048, 3000, 0};
    std::vector<u8> out(3000);
    EXPECT_EQ(read_disc(range, out), 1000u);
    EXPECT_EQ(range.position, 1000u);
    EXPECT_EQ(disc_read_counters().short_reads, short_reads + 1);
}

} // namespace
} // namespace marlix::test
