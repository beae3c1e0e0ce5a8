/*
 * Drives the guest's file calls through their registers over a temporary game tree, then checks
 * v0, guest memory and the host files. A test writes files, opens them by path or by raw disc
 * sector, and reads, seeks or closes the descriptor it got. Raw opens that should find a file
 * depend on earlier state: listing a directory gives its files sectors from 0x10000 upward, so the
 * listing has to come first. The descriptor then sits among the open files or among the disc
 * ranges, and the two follow different seek rules.
 */
#include "hle/io/modules.h"
#include "tests/io/io_fixture.h"

#include <cstdio>
#include <filesystem>

namespace marlix::test {
namespace {

namespace fs = std::filesystem;

class FileHandlers : public IoFixture {
  protected:
    // sceIoLseek with its 64-bit offset in a2 (low) and a3 (high); v1:v0.
    u64 seek64(u32 fd, i64 offset, u32 whence) {
        // The offset travels as two halves: -20 becomes a2 = 0xFFFFFFEC and a3 = 0xFFFFFFFF.
        ctx().gpr[reg_a2] = static_cast<u32>(offset);
        ctx().gpr[reg_a3] = static_cast<u32>(static_cast<u64>(offset) >> 32);
        ctx().gpr[reg_a0] = fd;
        ctx().gpr[reg_t0] = whence;
        sceIoLseek(*rt, ctx());
        // Both result registers matter. A refused seek is a sign-extended error, v1 = 0xFFFFFFFF
        // over v0 = 0x80010016, while a position past 2 GiB can set the same top bit of v0 with v1
        // at 0.
        return (u64{ctx().gpr[reg_v1]} << 32) | ctx().gpr[reg_v0];
    }
};

// Spells a raw disc path with both numbers in unpadded hex: sector 0x10001 and 2052 bytes give
// disc0:/sce_lbn0x10001_size0x804. The longest result is 47 characters, so the buffer cannot
// truncate it.
std::string raw_path(u32 lbn, u64 size) {
    char text[64];
    std::snprintf(text, sizeof text, "disc0:/sce_lbn0x%x_size0x%llx", lbn,
                  static_cast<unsigned long long>(size));
    return text;
}

// Three failed opens stand between the two good ones, and the second good one still gets 4, the
// number right after 3. That last open also differs from the file in letter case.
TEST_F(FileHandlers, DescriptorsCountFromThreeAndAFailedOpenTakesNone) {
    tree.write("PSP_GAME/USRDIR/DATA.BIN", "data");
    EXPECT_EQ(open("disc0:/PSP_GAME/USRDIR/DATA.BIN"), 3u);
    EXPECT_EQ(open("disc0:/PSP_GAME/USRDIR/MISSING.BIN"), io_error_not_found);
    EXPECT_EQ(open("disc0:/PSP_GAME/USRDIR/DATA.BIN", 0), io_error_not_found); // neither bit
    EXPECT_EQ(open("disc0:/PSP_GAME/USRDIR"), io_error_not_found);             // a directory
    EXPECT_EQ(open("disc0:/PSP_GAME/usrdir/data.bin"), 4u);
}

TEST_F(FileHandlers, WriteOpensNeverCreateOrEmptyAFile) {
    const fs::path file = tree.write("PSP_GAME/USRDIR/SAVE.BIN", "keep me");
    for (u32 flags : {2u, 3u, 0x602u /* write, create, truncate */}) {
        const u32 fd = open("disc0:/PSP_GAME/USRDIR/SAVE.BIN", flags);
        // Errors have the top bit set, so a value below 0x80000000 is a descriptor.
        EXPECT_LT(fd, 0x80000000u) << flags;
        EXPECT_EQ(read_file(file), "keep me") << flags;
        EXPECT_EQ(open("disc0:/PSP_GAME/USRDIR/NEW.BIN", flags), io_error_not_found) << flags;
        EXPECT_FALSE(fs::exists(rt->game_root / "PSP_GAME/USRDIR/NEW.BIN")) << flags;
    }
}

// The position moves by the bytes delivered, not by the bytes asked for: 4, then the remaining 6
// of 100, then 0 at the end. The seek to 2 makes the file readable again, from "234" on.
TEST_F(FileHandlers, HostFileReadsStopAtTheEndUntilSeeked) {
    tree.write("F.BIN", "0123456789");
    const u32 fd = open("disc0:/F.BIN");
    EXPECT_EQ(call(sceIoRead, {fd, buffer_address, 4}), 4u);
    EXPECT_EQ(guest_bytes(buffer_address, 4), "0123");
    EXPECT_EQ(call(sceIoRead, {fd, buffer_address, 100}), 6u);
    EXPECT_EQ(call(sceIoRead, {fd, buffer_address, 100}), 0u);
    EXPECT_EQ(call(sceIoLseek32, {fd, 2, 0}), 2u);
    EXPECT_EQ(call(sceIoRead, {fd, buffer_address, 3}), 3u);
    EXPECT_EQ(guest_bytes(buffer_address, 3), "234");
    // Buffers outside guest memory, and descriptors that are not open files.
    EXPECT_EQ(call(sceIoRead, {fd, 0x00001000, 4}), io_error_bad_fd);
    // The buffer starts inside RAM but its four bytes run past the end at 0x0C000000, so the whole
    // length has to be checked and not just the first address.
    EXPECT_EQ(call(sceIoRead, {fd, 0x0BFFFFFE, 4}), io_error_bad_fd);
    EXPECT_EQ(call(sceIoRead, {99, buffer_address, 4}), io_error_bad_fd);
}

TEST_F(FileHandlers, ReadsIntoABufferAcrossTheRepeatsOfEdram) {
    // Six bytes at the end of one 2 MiB repeat of EDRAM, the rest at the start of the next.
    constexpr u32 across = 0x04200000 - 6;
    // Clearing 16 bytes first makes the tail meaningful: after a 12-byte read the last four must
    // still be zero, which shows that nothing was written past the count.
    zero(*rt, across, 16);
    tree.write("PSP_GAME/F.BIN", "0123456789abcdef");
    const u32 file = open("disc0:/PSP_GAME/F.BIN");
    EXPECT_EQ(call(sceIoRead, {file, across, 12}), 12u);
    EXPECT_EQ(guest_bytes(across, 16), std::string("0123456789ab") + std::string(4, '\0'));

    // Listing the directory gives F.BIN sector 0x10000, which the raw path below relies on.
    call(sceIoDread, {call(sceIoDopen, {put_string("disc0:/PSP_GAME")}), record_address});
    // The path starts at the file's own sector but asks for 2048 bytes, more than the file's 16,
    // so it opens as a range. Reading 20 bytes then yields the 16 of the file and four zeros of
    // sector padding.
    const u32 range = open(raw_path(0x10000, 2048));
    ASSERT_TRUE(io_state().umd_ranges.contains(static_cast<i32>(range)));
    EXPECT_EQ(call(sceIoRead, {range, across, 20}), 20u);
    EXPECT_EQ(guest_bytes(across, 20), std::string("0123456789abcdef") + std::string(4, '\0'));
}

// One step of a seek sequence. The steps share a descriptor and run in order, so a relative offset
// builds on the last accepted position and reordering a table changes its expected values.
struct SeekCase {
    i64 offset;
    u32 whence;
    u64 expected; // v1:v0
};

// The 32-bit error codes 0x80010016 and 0x80010009 as a 64-bit call returns them, sign-extended
// across v1:v0.
constexpr u64 invalid64 = 0xFFFFFFFF80010016ull;
constexpr u64 bad_fd64 = 0xFFFFFFFF80010009ull;

TEST_F(FileHandlers, SeeksOnHostFilesCheckWhenceAndOverflow) {
    tree.write("F.BIN", std::string(100, 'f'));
    const u32 fd = open("disc0:/F.BIN");
    // With a 100-byte file the accepted steps go 10, 10 + 5 = 15, 100 - 20 = 80, 100 and 150. From
    // 150, moving by -200 would give -50 and is refused. An unknown whence reports a bad
    // descriptor here, unlike on a range.
    const SeekCase cases[] = {
        {10, 0, 10},
        {5, 1, 15},
        {-20, 2, 80},
        {0, 2, 100},
        {50, 2, 150}, // past the end is a position
        {-1, 0, invalid64},
        {-200, 1, invalid64},
        {INT64_MAX, 2, invalid64}, // base + offset overflows
        {0, 3, bad_fd64},
    };
    // Holds the last accepted position, the value the descriptor must still have after a refusal.
    // Seeking by 0 from the current position reads it back without moving it.
    u64 position = 0;
    for (const SeekCase& c : cases) {
        const u64 result = seek64(fd, c.offset, c.whence);
        EXPECT_EQ(result, c.expected) << c.offset << " whence " << c.whence;
        if (result < 0x80000000u) position = result;
        // A refused seek leaves the position where it was.
        EXPECT_EQ(seek64(fd, 0, 1), position);
    }
    EXPECT_EQ(seek64(77, 0, 0), bad_fd64);
}

// A.BIN has 3000 bytes and takes sectors 0x10000 and 0x10001; B.BIN takes 0x10002, the last sector
// of the disc. A raw path at 0x10002 may therefore ask for 2048 bytes at most, and 2049 falls
// through to the ordinary lookup.
TEST_F(FileHandlers, RawDiscPathsOpenFilesRangesOrFallBack) {
    const std::string a(3000, 'a');
    tree.write("PSP_GAME/USRDIR/A.BIN", a);
    tree.write("PSP_GAME/USRDIR/B.BIN", "bbbb");
    const u32 dir = call(sceIoDopen, {put_string("disc0:/PSP_GAME/USRDIR")});
    u32 entry = record_address;
    // Each successful read of an entry gives that file its sector, so the loop runs until the
    // listing ends. The entries themselves are not looked at.
    while (call(sceIoDread, {dir, entry}) == 1) {
    }

    // Size 0: reads 0, and seeks treat it as not open.
    const u32 empty = open(raw_path(0x10000, 0));
    EXPECT_EQ(call(sceIoRead, {empty, buffer_address, 16}), 0u);
    EXPECT_EQ(seek64(empty, 0, 0), bad_fd64);

    // A file's own first sector and size: the host file itself, not limited by the count.
    const u32 file = open(raw_path(0x10000, 100));
    // The table that holds the descriptor tells the two kinds apart; the value returned by the
    // open does not.
    EXPECT_TRUE(io_state().open_files.contains(static_cast<i32>(file)));
    EXPECT_EQ(call(sceIoRead, {file, buffer_address, 3000}), 3000u);

    // Between files, inside the disc: a range with zeros for the gap.
    const u32 range = open(raw_path(0x10001, 2048 + 4));
    ASSERT_TRUE(io_state().umd_ranges.contains(static_cast<i32>(range)));
    // Sector 0x10001 begins 2048 bytes into A.BIN: 952 bytes of A remain, 4096 - 3000 = 1096 zeros
    // fill its sector, and four bytes come from B.BIN. The sum, 2052, is the range's size and caps
    // the 4096 asked for.
    EXPECT_EQ(call(sceIoRead, {range, buffer_address, 4096}), 2052u);
    EXPECT_EQ(guest_bytes(buffer_address, 2052),
              a.substr(2048) + std::string(2 * 2048 - 3000, '\0') + "bbbb");

    // Beyond the disc, or with trailing text: an ordinary path, which does not exist.
    EXPECT_EQ(open(raw_path(0x10002, 2049)), io_error_not_found);
    // The same path without the underscore names a valid sector, so the whole text has to match.
    EXPECT_EQ(open(raw_path(0x10000, 4) + "_"), io_error_not_found);
    // A sector number without digits does not count as zero.
    EXPECT_EQ(open("disc0:/sce_lbn0x_size0x4"), io_error_not_found);
}

// The 5000-byte file fills three sectors, so a range of 4096 bytes from the second one ends
// exactly at the end of the disc. Its end, 4096, is a valid position but 4097 is not, whereas a
// host file accepts positions past its end.
TEST_F(FileHandlers, RangeSeeksStayInsideTheRange) {
    tree.write("A.BIN", std::string(5000, 'a'));
    const u32 dir = call(sceIoDopen, {put_string("disc0:/")});
    call(sceIoDread, {dir, record_address});
    const u32 fd = open(raw_path(0x10001, 4096));
    ASSERT_TRUE(io_state().umd_ranges.contains(static_cast<i32>(fd)));
    // The accepted steps go 4096, 4096 - 4096 = 0, 100 and 150. An unknown whence is an invalid
    // argument here, not a bad descriptor.
    const SeekCase cases[] = {
        {0, 2, 4096},
        {1, 2, invalid64},
        {-4096, 1, 0},
        {-1, 1, invalid64},
        {100, 0, 100},
        {50, 1, 150},
        {INT64_MIN, 2, invalid64},
        {0, 3, invalid64},
    };
    for (const SeekCase& c : cases)
        EXPECT_EQ(seek64(fd, c.offset, c.whence), c.expected) << c.offset;
    // The two refused seeks after 150 must not have moved the position.
    EXPECT_EQ(io_state().umd_ranges.at(static_cast<i32>(fd)).position, 150u);
    // The 32-bit offset is signed: 0xFFFFFFFF means -1, one byte before the end at 4096.
    EXPECT_EQ(call(sceIoLseek32, {fd, static_cast<u32>(-1), 2}), 4095u);
    EXPECT_EQ(call(sceIoLseek32, {fd, 0, 9}), io_error_invalid);
}

// The 32-bit call has just v0 for its result, where a position of 0x80000000 or more would look
// like an error. The limit belongs to the call and not to the range, as the 64-bit seek to
// 0x80000000 shows.
TEST_F(FileHandlers, Lseek32RefusesPositionsPastTwoGigabytes) {
    // A range larger than 2 GiB on a disc that large.
    io_state().disc_sectors = 0x200000;
    // The disc's 0x200000 sectors of 2048 bytes make 4 GiB, so a range of 0x90000000 bytes from
    // sector 0 fits.
    const u32 fd = open(raw_path(0, 0x90000000ull));
    ASSERT_TRUE(io_state().umd_ranges.contains(static_cast<i32>(fd)));
    EXPECT_EQ(call(sceIoLseek32, {fd, 0x7FFFFFFF, 0}), 0x7FFFFFFFu);
    // One byte past the largest allowed position, 0x7FFFFFFF + 1, is refused.
    EXPECT_EQ(call(sceIoLseek32, {fd, 1, 1}), io_error_invalid);
    EXPECT_EQ(seek64(fd, 0x80000000ll, 0), 0x80000000ull);
}

// The zero-size descriptor closes normally although seeks treat it as not open. Closing a
// directory with the file call fails and leaves it open, since the directory call still succeeds
// afterwards.
TEST_F(FileHandlers, CloseServesFilesAndRangesButNotDirectories) {
    tree.write("F.BIN", "f");
    const u32 file = open("disc0:/F.BIN");
    const u32 empty = open(raw_path(0x10000, 0));
    const u32 dir = call(sceIoDopen, {put_string("disc0:/")});
    EXPECT_EQ(call(sceIoClose, {file}), 0u);
    EXPECT_EQ(call(sceIoClose, {file}), io_error_bad_fd);
    EXPECT_EQ(call(sceIoClose, {empty}), 0u);
    EXPECT_EQ(call(sceIoClose, {dir}), io_error_bad_fd);
    EXPECT_EQ(call(sceIoDclose, {dir}), 0u);
    EXPECT_EQ(call(sceIoDclose, {dir}), io_error_bad_fd);
}

TEST_F(FileHandlers, GetstatWritesTheStatusRecord) {
    tree.write("PSP_GAME/F.BIN", std::string(1234, 'f'));
    ASSERT_EQ(call(sceIoGetstat, {put_string("disc0:/PSP_GAME/F.BIN"), record_address}), 0u);
    // The mode is 0x2000 for a file or 0x1000 for a directory, as in the directory entries below,
    // with the low nine bits all set on top.
    EXPECT_EQ(read32(*rt, record_address), 0x21FFu);
    EXPECT_EQ(read32(*rt, record_address + 4), 0x20u);
    EXPECT_EQ(read32(*rt, record_address + 8), 1234u);
    // The size is a 64-bit field, so the word at offset 12 is its high half.
    EXPECT_EQ(read32(*rt, record_address + 12), 0u);
    // A date-time record starts with a 16-bit year, the low half of its first word. The record at
    // offset 48 is the last of the three.
    const u16 year = static_cast<u16>(read32(*rt, record_address + 48));
    EXPECT_GE(year, 2000);
    // All three date-time records hold the same modification time.
    EXPECT_EQ(guest_bytes(record_address + 16, 16), guest_bytes(record_address + 48, 16));
    // These 24 bytes run from the end of the times to offset 88. A directory entry keeps the
    // file's sector at offset 64, but the status call leaves it zero.
    EXPECT_EQ(guest_bytes(record_address + 64, 24), std::string(24, '\0'));

    ASSERT_EQ(call(sceIoGetstat, {put_string("disc0:/PSP_GAME"), record_address}), 0u);
    EXPECT_EQ(read32(*rt, record_address), 0x11FFu);
    EXPECT_EQ(read32(*rt, record_address + 4), 0x10u);
    EXPECT_EQ(read32(*rt, record_address + 8), 0u);

    EXPECT_EQ(call(sceIoGetstat, {put_string("disc0:/NONE"), record_address}), io_error_not_found);
    // The path is missing too, yet the answer is the invalid argument, so the record address is
    // checked before the file is looked up.
    EXPECT_EQ(call(sceIoGetstat, {put_string("disc0:/NONE"), 0}), io_error_invalid);
    EXPECT_EQ(call(sceIoGetstat, {put_string("disc0:/F.BIN"), 0x0BFFFFF0}), io_error_invalid);
    // A parent element raises the host exception here, while opening a directory through one
    // returns not found.
    EXPECT_THROW(call(sceIoGetstat, {put_string("disc0:/../x"), record_address}), Error);
}

// Sectors follow the listing order: A.BIN takes one, B.BIN with 3000 bytes takes two, SUB takes
// none, and a.bin lands on 0x10003. Two names that differ just in case need a host file system
// that tells them apart.
TEST_F(FileHandlers, DreadListsInByteOrderAndGivesFilesTheirSectors) {
    tree.write("D/B.BIN", std::string(3000, 'b'));
    tree.write("D/A.BIN", "a");
    tree.write("D/a.bin", "aa");
    fs::create_directories(rt->game_root / "D/SUB");
    const u32 dir = call(sceIoDopen, {put_string("disc0:/D")});
    ASSERT_EQ(dir, 3u);
    const struct {
        const char* name;
        u32 mode;
        u64 size;
        u32 sector;
    } expected[] = {
        {"A.BIN", 0x2000, 1, 0x10000},
        {"B.BIN", 0x2000, 3000, 0x10001},
        {"SUB", 0x1000, 0, 0},
        {"a.bin", 0x2000, 2, 0x10003},
    };
    for (const auto& e : expected) {
        ASSERT_EQ(call(sceIoDread, {dir, record_address}), 1u) << e.name;
        EXPECT_EQ(read32(*rt, record_address), e.mode) << e.name;
        EXPECT_EQ(read32(*rt, record_address + 4), 0u) << e.name;
        EXPECT_EQ(read32(*rt, record_address + 8), e.size) << e.name;
        EXPECT_EQ(read32(*rt, record_address + 64), e.sector) << e.name;
        EXPECT_EQ(read_string(*rt, record_address + 88, 256), e.name);
    }
    // A marker that an entry written at the end of the listing would overwrite.
    store32(*rt, record_address, 0xCAFE);
    EXPECT_EQ(call(sceIoDread, {dir, record_address}), 0u);
    EXPECT_EQ(read32(*rt, record_address), 0xCAFEu); // the end leaves the entry alone
    // The record would run past the end of RAM. This is reported even though the listing is
    // already exhausted, where a good address gives 0.
    EXPECT_EQ(call(sceIoDread, {dir, 0x0BFFFF00}), io_error_bad_fd);

    EXPECT_EQ(call(sceIoDopen, {put_string("disc0:/D/A.BIN")}), io_error_not_found);
    EXPECT_EQ(call(sceIoDopen, {put_string("disc0:/../D")}), io_error_not_found);
    EXPECT_EQ(call(sceIoDopen, {put_string("disc0:/d")}), 4u); // case-insensitive match
}

TEST_F(FileHandlers, DevctlAnswersTheMemoryStickQueries) {
    const u32 in = buffer_address;
    const u32 out = buffer_address + 16;
    // Each name gets its own address because put_string's default would overwrite the one before,
    // and the calls below take the addresses, not the text.
    const u32 devices[] = {
        put_string("ms0:", record_address), put_string("fatms0:", record_address + 16),
        put_string("mscmhc0:", record_address + 32), put_string("ef0:", record_address + 48)};
    const u32 ms0 = devices[0], fatms0 = devices[1], mscmhc0 = devices[2], ef0 = devices[3];
    // Fills the output word with a marker before the call, so a case can tell "stored 0" from
    // "stored nothing".
    auto devctl = [&](u32 device, u32 command, u32 in_len, u32 out_addr, u32 out_len) {
        store32(*rt, out, 0xAAAAAAAA);
        return call(sceIoDevctl, {device, command, in, in_len, out_addr, out_len});
    };
    // The stored column is the output word after the call; 0xAAAAAAAA means it was left alone. The
    // table runs before any status is set, so the 1 given by 0x02425823 is the starting value.
    // That query ignores the output length but needs an address, while 0x02425824 needs four
    // bytes.
    const struct {
        u32 device, command, in_length, output, out_length, result, stored;
    } cases[] = {
        {ms0, 0x02425823, 0, out, 0, 0, 1}, // no length needed
        {fatms0, 0x02425823, 0, out, 4, 0, 1},
        {ms0, 0x02425823, 0, 0, 4, io_error_invalid, 0xAAAAAAAA},
        {mscmhc0, 0x02425823, 0, out, 4, io_error_invalid, 0xAAAAAAAA},
        {ms0, 0x02425824, 0, out, 4, 0, 0},
        {ms0, 0x02425824, 0, out, 3, io_error_invalid, 0xAAAAAAAA},
        {mscmhc0, 0x02025806, 0, out, 4, 0, 1},
        {fatms0, 0x02025806, 0, out, 4, io_error_invalid, 0xAAAAAAAA},
        {ef0, 0x02425823, 0, out, 4, io_error_invalid, 0xAAAAAAAA},
        {0, 0x02425823, 0, out, 4, io_error_invalid, 0xAAAAAAAA},
        {ms0, 0x12345678, 0, out, 4, io_error_invalid, 0xAAAAAAAA},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(devctl(c.device, c.command, c.in_length, c.output, c.out_length), c.result)
            << std::hex << c.command;
        EXPECT_EQ(read32(*rt, out), c.stored) << std::hex << c.command;
    }
    // Setting the status word: four zero bytes give 0, anything else 1.
    store32(*rt, in, 0);
    EXPECT_EQ(devctl(ms0, 0x02415823, 4, 0, 0), 0u);
    EXPECT_EQ(devctl(ms0, 0x02425823, 0, out, 4), 0u);
    EXPECT_EQ(read32(*rt, out), 0u);
    EXPECT_EQ(devctl(ms0, 0x02415823, 3, 0, 0), io_error_invalid);
    // The value 0x100 has a zero first byte, so all four bytes have to be looked at. It is set
    // through fatms0 and read back through ms0, which share one status.
    store32(*rt, in, 0x100);
    EXPECT_EQ(devctl(fatms0, 0x02415823, 4, 0, 0), 0u);
    EXPECT_EQ(devctl(ms0, 0x02425823, 0, out, 4), 0u);
    EXPECT_EQ(read32(*rt, out), 1u);
    EXPECT_EQ(call(sceUmdGetDriveStat, {}), 0x32u);
}

// Uids start at 1024 and go up by one for each load. Unloading 1024 does not free the number, and
// the refused load from a directory uses none up, so the next module gets 1027.
TEST_F(FileHandlers, ModulesLoadFromOpenFilesWithUidsNeverReused) {
    // The uid counter outlives a test, and the numbers below assume a fresh one.
    reset_modules();
    tree.write("M.PRX", "m");
    const u32 file = open("disc0:/M.PRX");
    const u32 empty = open(raw_path(0x10000, 0));
    const u32 dir = call(sceIoDopen, {put_string("disc0:/")});
    EXPECT_EQ(call(sceKernelLoadModuleByID, {file}), 1024u);
    EXPECT_EQ(call(unload_module, {1024}), 0u);
    EXPECT_EQ(call(unload_module, {1024}), 0x8002012Eu);
    EXPECT_EQ(call(sceKernelLoadModuleByID, {file}), 1025u);
    // A zero-size descriptor is good enough for loading a module, unlike for seeking.
    EXPECT_EQ(call(sceKernelLoadModuleByID, {empty}), 1026u);
    EXPECT_EQ(call(sceKernelLoadModuleByID, {dir}), 0x80010009u);
    EXPECT_EQ(add_loaded_module(), 1027);

    // A nonzero marker, so the 0 read back shows that the start call wrote the status word.
    store32(*rt, buffer_address, 0xFFFF);
    EXPECT_EQ(call(sceKernelStartModule, {1025, 0, 0, buffer_address}), 1025u);
    EXPECT_EQ(read32(*rt, buffer_address), 0u);
    // A status address of 0 is accepted and the module still starts.
    EXPECT_EQ(call(sceKernelStartModule, {1026, 0, 0, 0}), 1026u);
    EXPECT_EQ(call(sceKernelStartModule, {999, 0, 0, 0}), 0x8002012Eu);
    EXPECT_EQ(call(stop_module, {1025, 0, 0, 0x00000010}), 0u); // a bad status address is skipped
    EXPECT_EQ(call(stop_module, {999, 0, 0, 0}), 0x8002012Eu);
    EXPECT_EQ(call(unload_module, {1026}), 0u); // started, never stopped
}

} // namespace
} // namespace marlix::test
