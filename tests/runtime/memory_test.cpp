/*
 * Drives guest loads, stores, block copies, string reads and LZ matches against a real Runtime,
 * then checks the backing arrays or reads the data back. The top address bits are dropped first;
 * RAM then ends at 0x0C000000, while the 2 MiB of EDRAM repeat four times up to 0x04800000. An
 * access that leaves these ranges raises an Error whose text the tests compare. The write watch
 * takes its settings from the environment and is tested in a child process.
 */
#include "runtime/memory.h"
#include "tests/support/scoped_env.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <numeric>
#include <vector>

namespace marlix {
namespace {

constexpr const char* outside = "Guest memory access outside PSP RAM/EDRAM at ";

// Turns a failure into text that can be compared. Another exception type is not caught here and
// still fails the calling test.
std::string error_of(auto&& call) {
    try {
        call();
    } catch (const Error& e) {
        return e.what();
    }
    return "(no error)";
}

class GuestMemory : public ::testing::Test {
  protected:
    Runtime rt;
};

TEST_F(GuestMemory, MirrorsOfAnAddressAreOneLocation) {
    store32(rt, 0x08804000, 0x11223344);
    // These values cover address bits 29 to 31 singly and together, so 0x88804000, for instance,
    // must reach the word stored at 0x08804000.
    for (u32 top : {0x20000000u, 0x40000000u, 0x80000000u, 0xE0000000u})
        EXPECT_EQ(load32(rt, 0x08804000 | top), 0x11223344u);
}

TEST_F(GuestMemory, EdramRepeatsFourTimesAndWrapsWithinTheWindow) {
    for (u32 i = 0; i < 4; ++i) rt.edram[i] = static_cast<u8>(0xA0 + i);
    rt.edram[edram_size - 2] = 0x01;
    rt.edram[edram_size - 1] = 0x02;
    // The load starts two bytes before the end of EDRAM and continues at offset 0: bytes 01 02 A0
    // A1, which read little-endian as 0xA1A00201.
    EXPECT_EQ(load32(rt, edram_start + edram_size - 2), 0xA1A00201u);
    EXPECT_EQ(load8(rt, edram_start + edram_size), 0xA0);
    EXPECT_EQ(load8(rt, edram_start + 3 * edram_size + 1), 0xA1);
}

TEST_F(GuestMemory, OutsideAccessesNameTheFirstByteOutside) {
    // Bytes 0x0BFFFFFE and 0x0BFFFFFF are still RAM, so the error names the third byte of the
    // word, not the address passed in.
    EXPECT_EQ(error_of([&] { load32(rt, 0x0BFFFFFE); }), std::string(outside) + "0x0C000000");
    EXPECT_EQ(error_of([&] { load8(rt, 0x04800000); }), std::string(outside) + "0x04800000");
    EXPECT_EQ(error_of([&] { load8(rt, 0); }), std::string(outside) + "0x00000000");
    // The address is named as passed, not masked.
    EXPECT_EQ(error_of([&] { store8(rt, 0xA0000000, 1); }), std::string(outside) + "0xA0000000");
}

TEST_F(GuestMemory, CheckedStoreLeavesMemoryUnchangedOnFailure) {
    rt.ram[ram_size - 1] = 0x55;
    // The first byte of this store fits and the other three do not. The whole range has to be
    // checked before writing, or the 0x55 would be lost.
    EXPECT_NE(error_of([&] { store32_checked(rt, 0x0BFFFFFF, 0xFFFFFFFF); }), "(no error)");
    EXPECT_EQ(rt.ram[ram_size - 1], 0x55);
}

TEST_F(GuestMemory, UnalignedMerges) {
    const u32 base = 0x08900000;
    store32(rt, base, 0x44332211);
    struct Case {
        u32 k;
        u32 left, right;
    };
    // Register value 0xAABBCCDD merged with the word 0x44332211 for each byte offset.
    const Case cases[] = {
        {0, 0x11BBCCDD, 0x44332211},
        {1, 0x2211CCDD, 0xAA443322},
        {2, 0x332211DD, 0xAABB4433},
        {3, 0x44332211, 0xAABBCC44},
    };
    // With k = 1, the left load puts bytes 0 and 1 (0x2211) in the upper half and keeps 0xCCDD
    // below. The right load puts bytes 1 to 3 (0x443322) in the lower 24 bits and keeps 0xAA on
    // top.
    for (const auto& c : cases) {
        EXPECT_EQ(load_word_left(rt, base + c.k, 0xAABBCCDD), c.left) << c.k;
        EXPECT_EQ(load_word_right(rt, base + c.k, 0xAABBCCDD), c.right) << c.k;
    }
    struct StoreCase {
        u32 k;
        u32 left, right;
    };
    // Stores mirror the loads. With k = 1, the left store writes the register's upper half 0xAABB
    // to bytes 0 and 1, and the right store writes its lower 0xBBCCDD to bytes 1 to 3.
    const StoreCase stores[] = {
        {0, 0x443322AA, 0xAABBCCDD},
        {1, 0x4433AABB, 0xBBCCDD11},
        {2, 0x44AABBCC, 0xCCDD2211},
        {3, 0xAABBCCDD, 0xDD332211},
    };
    for (const auto& c : stores) {
        store32(rt, base, 0x44332211);
        store_word_left(rt, base + c.k, 0xAABBCCDD);
        EXPECT_EQ(load32(rt, base), c.left) << c.k;
        // The left store has just changed the word, so it is reset to keep its bytes out of the
        // right store's result.
        store32(rt, base, 0x44332211);
        store_word_right(rt, base + c.k, 0xAABBCCDD);
        EXPECT_EQ(load32(rt, base), c.right) << c.k;
    }
}

TEST_F(GuestMemory, UnalignedMergesWorkInEdram) {
    store32(rt, 0x04000100, 0x44332211);
    EXPECT_EQ(load_word_left(rt, 0x04000101, 0xAABBCCDD), 0x2211CCDDu);
    store_word_right(rt, 0x04000103, 0xAABBCCDD);
    EXPECT_EQ(load32(rt, 0x04000100), 0xDD332211u);
}

TEST_F(GuestMemory, RangeBoundaries) {
    EXPECT_TRUE(valid_range(rt, 0x0BFFFF00, 0x100));
    EXPECT_FALSE(valid_range(rt, 0x0BFFFF00, 0x101));
    EXPECT_TRUE(valid_range(rt, 0x047FFF00, 0x100));
    EXPECT_FALSE(valid_range(rt, 0x047FFF00, 0x101));
    EXPECT_FALSE(valid_range(rt, 0x08000000, ~u64{0})); // no overflow on huge lengths
    // An empty range is still refused when its start lies outside memory.
    EXPECT_FALSE(valid_range(rt, 0x0C000000, 0));
    EXPECT_TRUE(valid_range(rt, 0x041FFFF0, 32)); // crosses a copy of EDRAM
    // The range is valid but not contiguous on the host: 16 bytes end the EDRAM array and 16 begin
    // it. A null result therefore does not imply an invalid range.
    EXPECT_EQ(host_pointer(rt, 0x041FFFF0, 32), nullptr);
    EXPECT_EQ(host_pointer(rt, 0x08000000, ~u64{0}), nullptr);
    EXPECT_EQ(host_pointer(rt, 0x88000010, 16), rt.ram.get() + 16);
}

TEST_F(GuestMemory, CopyInWrapsAtTheEndOfEdram) {
    std::vector<u8> bytes(32);
    std::iota(bytes.begin(), bytes.end(), 1);
    copy_in(rt, 0x041FFFF0, bytes.data(), bytes.size());
    // The values 1 to 16 fill the last 16 bytes of EDRAM, and 17 is the first to wrap to offset 0.
    EXPECT_EQ(rt.edram[edram_size - 16], 1);
    EXPECT_EQ(rt.edram[0], 17);
    std::vector<u8> back(32);
    copy_out(rt, 0x041FFFF0, back.data(), back.size());
    EXPECT_EQ(back, bytes);
    zero(rt, 0x041FFFF0, 32);
    EXPECT_EQ(rt.edram[0], 0);
    // One byte too many for RAM. Unlike the single loads above, the block operation names the
    // start of its range, not the first byte outside.
    EXPECT_EQ(error_of([&] { zero(rt, 0x0BFFFFF0, 17); }), std::string(outside) + "0x0BFFFFF0");
}

TEST_F(GuestMemory, ReadString) {
    copy_in(rt, 0x08000000, "hello", 6);
    EXPECT_EQ(read_string(rt, 0x08000000, 64), "hello");
    EXPECT_EQ(error_of([&] { read_string(rt, 0x08000000, 0); }),
              "Unterminated guest string at 0x08000000");
    // The limit counts the terminator: five bytes cover "hello" but not its zero, so a limit of 6
    // is the least that can succeed.
    EXPECT_EQ(error_of([&] { read_string(rt, 0x08000000, 5); }),
              "Unterminated guest string at 0x08000000");
    rt.ram[ram_size - 1] = 'x';
    // RAM ends before the limit of 8 is used up, so the error is the outside access and not the
    // missing terminator.
    EXPECT_EQ(error_of([&] { read_string(rt, 0x0BFFFFFF, 8); }),
              std::string(outside) + "0x0C000000");
}

TEST_F(GuestMemory, LzMatchIsAForwardByteCopy) {
    struct Case {
        u32 distance, length;
    };
    for (const Case c : {Case{1, 100}, Case{3, 10}, Case{7, 3}, Case{64, 64}, Case{5, 1000}}) {
        // Both settings of the watch flag must give identical bytes.
        for (bool watch : {false, true}) {
            rt.watch_write = watch;
            std::vector<u8> expected(c.distance + c.length);
            for (u32 i = 0; i < c.distance; ++i) expected[i] = static_cast<u8>(i * 7 + 3);
            // Copying one byte at a time lets a match read what it has just written. With distance
            // 3 the bytes 3, 10, 17 repeat until the length is reached.
            for (u32 i = 0; i < c.length; ++i) expected[c.distance + i] = expected[i];
            copy_in(rt, 0x08100000, expected.data(), c.distance);
            // Clears what the previous case left in the destination, which could otherwise pass
            // for a correct copy.
            zero(rt, 0x08100000 + c.distance, c.length);
            copy_lz_match(rt, 0x08100000 + c.distance, 0x08100000, c.length);
            std::vector<u8> got(expected.size());
            copy_out(rt, 0x08100000, got.data(), got.size());
            EXPECT_EQ(got, expected) << c.distance << "/" << c.length << " watch=" << watch;
        }
    }
    EXPECT_EQ(error_of([&] { copy_lz_match(rt, 0x08100000, 0x08100000, 4); }),
              "Invalid forward LZ match from 0x08100000 to 0x08100000");
    // Distance 0 is refused for a length of 4, but an empty match returns without that error.
    EXPECT_EQ(error_of([&] { copy_lz_match(rt, 0x08100000, 0x08100000, 0); }), "(no error)");
}

TEST_F(GuestMemory, LzMatchAcrossEdramCopiesStaysForward) {
    // The source lies above the destination inside EDRAM although its masked address is lower.
    for (u32 i = 0; i < 8; ++i) rt.edram[0x20 + i] = static_cast<u8>(i + 1);
    // The destination lies in the second copy of EDRAM, at offset 0x10, and the source at offset
    // 0x20, so the eight bytes do not overlap.
    copy_lz_match(rt, 0x04200010, 0x04000020, 8);
    EXPECT_EQ(rt.edram[0x10], 1);
    EXPECT_EQ(rt.edram[0x17], 8);
}

// The watch is configured once per process, so each case runs in a child of its own.
void watch_stores_and_exit() {
    // Both variables have to be set before the Runtime is built.
    setenv("MARLIX_WATCH_WRITE", "0x08800000", 1);
    setenv("MARLIX_WATCH_WRITE_SIZE", "0", 1);
    Runtime rt;
    store32(rt, 0x08800000 - 2, 0xDEADBEEF);
    // This store must stay unreported while the one at 0x08800003 is reported, so a configured
    // size of 0 acts as a window of four bytes.
    store32(rt, 0x08800004, 1);
    store8(rt, 0x08800003, 0x7F);
    std::fprintf(stderr, "done\n");
    std::exit(0);
}

TEST(WatchWriteDeathTest, ReportsOverlappingStoresOnly) {
    // The threadsafe style runs the test binary afresh for the child, so watch settings already
    // taken up by this process do not carry over.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(watch_stores_and_exit(), ::testing::ExitedWithCode(0),
                "op=store32 address=0x087FFFFE size=4 old=0x0 new=0xdeadbeef\n"
                "[^\n]*op=store8 address=0x08800003 size=1 old=0x0 new=0x7f\n[^\n]*done");
}

} // namespace
} // namespace marlix
