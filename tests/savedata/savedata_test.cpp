/*
 * Drives the savedata utility as a guest program would, through a parameter block in guest RAM and
 * handlers called with register arguments, then checks the host files and the guest memory it
 * leaves. The fixture gives each test its own base directory and runtime and resets the dialog
 * state and configuration, which are shared by the whole process. Most tests fill the block with
 * the helpers and run one request per mode number, reading the result code back from the block.
 * The block keeps its contents between requests, so a later request in a test sees whatever
 * earlier steps stored. The others check the status sequence, the size text and the choice of root
 * folder directly.
 */
#include "hle/utility/savedata.h"
#include "runtime/config/config.h"
#include "runtime/memory.h"
#include "tests/support/temp_directory.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>

namespace marlix::test {
namespace {

namespace fs = std::filesystem;
namespace b = savedata_block;
namespace r = savedata_result;

// The four areas lie 64 KiB apart in guest RAM, so the block, the data, the side files and the
// returned records cannot overlap at the sizes used here.
constexpr u32 param = 0x08900000;
constexpr u32 data_buffer = 0x08910000;
constexpr u32 side_buffer = 0x08920000;
constexpr u32 records = 0x08930000;

class Savedata : public ::testing::Test {
  protected:
    // The size field must be stored after the block is zeroed, as it lies inside it and starting
    // the dialog checks it. With a configuration marked as loaded, saves go below its base
    // directory, here the temporary one.
    void SetUp() override {
        saved_config = config();
        config().loaded = true;
        config().base_directory = base.path();
        reset_savedata_dialog();
        zero(*rt, param, b::checked_size);
        store32(*rt, param + b::size, b::checked_size);
        names("ABCD12345", "SAVE0", "");
    }
    // config() returns a reference to shared state, so without this the next test would inherit
    // the temporary path.
    void TearDown() override { config() = saved_config; }

    // Follows the guest calling convention: the argument goes in through a0 and the result comes
    // back in v0.
    u32 call(void (*handler)(Runtime&, AllegrexContext&), u32 a0 = 0) {
        rt->context.gpr[reg_a0] = a0;
        handler(*rt, rt->context);
        return rt->context.gpr[reg_v0];
    }

    // The fields hold 13, 20 and 13 bytes and are cleared first, so a shorter name leaves no tail
    // of the previous one. A name that fills its field has no terminating zero.
    void names(const std::string& game, const std::string& save, const std::string& file) {
        zero(*rt, param + b::game_name, 13);
        zero(*rt, param + b::save_name, 20);
        zero(*rt, param + b::file_name, 13);
        copy_in(*rt, param + b::game_name, game.data(), std::min<std::size_t>(game.size(), 13));
        copy_in(*rt, param + b::save_name, save.data(), std::min<std::size_t>(save.size(), 20));
        copy_in(*rt, param + b::file_name, file.data(), std::min<std::size_t>(file.size(), 13));
    }

    // The size of the data and the size of the buffer are stored separately, which lets a test
    // claim a buffer smaller than its data.
    void data(const std::string& bytes, u32 buffer_size) {
        copy_in(*rt, data_buffer, bytes.data(), bytes.size());
        store32(*rt, param + b::data_buffer, data_buffer);
        store32(*rt, param + b::data_buffer_size, buffer_size);
        store32(*rt, param + b::data_size, static_cast<u32>(bytes.size()));
    }

    // A side file block is three words: address, buffer size and data size. Each slot gets its own
    // 0x1000 bytes, so files set up in different slots do not overwrite each other.
    void side_file(u32 block, const std::string& bytes, u32 slot) {
        const u32 address = side_buffer + slot * 0x1000;
        copy_in(*rt, address, bytes.data(), bytes.size());
        store32(*rt, param + block, address);
        store32(*rt, param + block + 4, 0x1000);
        store32(*rt, param + block + 8, static_cast<u32>(bytes.size()));
    }

    // One whole run of the utility for `mode`; the request's result code.
    u32 request(u32 mode) {
        // Two updates without a status read carry the request far enough for the shutdown to be
        // accepted. The final status read matters as well: it returns 4 and frees the utility, and
        // without it the next request in the same test would be refused as busy.
        store32(*rt, param + b::mode, mode);
        EXPECT_EQ(call(savedata_init_start, param), 0u);
        call(savedata_update);
        call(savedata_update);
        EXPECT_EQ(call(savedata_shutdown_start), 0u);
        EXPECT_EQ(call(savedata_get_status), 4u);
        return read32(*rt, param + b::result);
    }

    // A save folder is named by the game name followed directly by the save name.
    fs::path folder(const std::string& name = "ABCD12345SAVE0") const {
        return base.path() / "SAVEDATA" / name;
    }

    // Keeps zero bytes, so binary records and padding can be compared in full.
    std::string guest_bytes(u32 address, u32 length) {
        std::string bytes(length, '\0');
        copy_out(*rt, address, bytes.data(), length);
        return bytes;
    }

    TempDirectory base;
    RuntimeConfig saved_config;
    std::unique_ptr<Runtime> rt = std::make_unique<Runtime>();
};

// Reading the status is itself a step: it returns 1 and then 2 after the start, and after the
// shutdown it returns 4 and then 0. The order matters, since an update before the start, a
// shutdown before the request has run and a new start before 4 has been read are each refused as
// busy.
TEST_F(Savedata, StatusRunsOneToFourThenFreesTheUtility) {
    store32(*rt, param + b::mode, 12);
    EXPECT_EQ(call(savedata_update), r::busy);
    EXPECT_EQ(call(savedata_shutdown_start), r::busy);
    ASSERT_EQ(call(savedata_init_start, param), 0u);
    EXPECT_EQ(call(savedata_init_start, param), r::busy);
    EXPECT_EQ(call(savedata_get_status), 1u);
    EXPECT_EQ(call(savedata_get_status), 2u);
    EXPECT_EQ(call(savedata_shutdown_start), r::busy);
    EXPECT_EQ(call(savedata_update), 0u); // runs the request
    EXPECT_EQ(call(savedata_get_status), 3u);
    EXPECT_EQ(call(savedata_update), 0u);
    EXPECT_EQ(call(savedata_shutdown_start), 0u);
    EXPECT_EQ(call(savedata_init_start, param), r::busy); // not cleared yet
    EXPECT_EQ(call(savedata_update), r::busy);
    EXPECT_EQ(call(savedata_get_status), 4u);
    EXPECT_EQ(call(savedata_get_status), 0u);
    EXPECT_EQ(call(savedata_init_start, param), 0u);
}

// The smallest accepted block size is 1472. From 0x0BFFFA00 exactly 1536 bytes remain before RAM
// ends at 0x0C000000, and that is enough though the block claims 2000. From 0x0BFFFC00 only 1024
// remain, too few for 1472.
TEST_F(Savedata, InitChecksTheBlock) {
    const struct {
        u32 address;
        u32 size;
        u32 result;
    } cases[] = {
        {param, 1471, r::bad_block},
        {param, 1472, 0},
        {0x0BFFFA00, 2000, 0}, // 1536 bytes are enough for a larger block
        {0x0BFFFC00, 1472, r::bad_block},
        {0, 1536, r::bad_block},
        {0x00000100, 1536, r::bad_block},
    };
    for (const auto& c : cases) {
        // An accepted start leaves the dialog busy, which would hide the result of the next case.
        reset_savedata_dialog();
        // The size can be stored only where guest memory exists; the two low addresses are passed
        // on without one.
        if (valid_range(*rt, c.address, 4)) store32(*rt, c.address, c.size);
        EXPECT_EQ(call(savedata_init_start, c.address), c.result) << std::hex << c.address;
    }
}

// Mode 1 saves and mode 0 loads, with DATA.BIN standing in when the file name is empty.
TEST_F(Savedata, SaveAndLoadRoundTripWithSideFiles) {
    data("progress", 64);
    side_file(b::icon0, "icon0", 0);
    side_file(b::pic1, "pic1", 1);
    side_file(b::snd0, "snd0", 2);
    ASSERT_EQ(request(1), 0u);
    EXPECT_EQ(read_file(folder() / "DATA.BIN"), "progress");
    EXPECT_EQ(read_file(folder() / "ICON0.PNG"), "icon0");
    EXPECT_EQ(read_file(folder() / "PIC1.PNG"), "pic1");
    EXPECT_EQ(read_file(folder() / "SND0.AT3"), "snd0");
    EXPECT_FALSE(fs::exists(folder() / "ICON1.PMF")); // its block is empty
    // Counting the entries also shows that no temporary file stays behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 4);

    // Clearing the buffer and the size first means that what is found afterwards came from the
    // load.
    zero(*rt, data_buffer, 64);
    store32(*rt, param + b::data_size, 0);
    ASSERT_EQ(request(0), 0u);
    EXPECT_EQ(guest_bytes(data_buffer, 8), "progress");
    EXPECT_EQ(read32(*rt, param + b::data_size), 8u);

    // Data modes use the named file and write no side files.
    names("ABCD12345", "SAVE0", "EXTRA.BIN");
    data("extra", 64);
    ASSERT_EQ(request(13), 0u);
    EXPECT_EQ(read_file(folder() / "EXTRA.BIN"), "extra");
    ASSERT_EQ(request(15), 0u);
    EXPECT_EQ(read32(*rt, param + b::data_size), 5u);
}

// The same fault has a different code by mode: a 3000-byte file against a 2048-byte buffer is
// bad_load_buffer for mode 0 and bad_data_buffer for mode 16. Nothing is copied in either case,
// not even the part that would fit.
TEST_F(Savedata, LoadAndSaveCheckTheirBuffers) {
    base.write("SAVEDATA/ABCD12345SAVE0/DATA.BIN", std::string(3000, 'd'));
    data("", 2048);
    EXPECT_EQ(request(0), r::bad_load_buffer);
    EXPECT_EQ(request(16), r::bad_data_buffer);
    EXPECT_EQ(guest_bytes(data_buffer, 4), std::string(4, '\0'));
    store32(*rt, param + b::data_buffer_size, 4096);
    EXPECT_EQ(request(2), 0u);
    EXPECT_EQ(read32(*rt, param + b::data_size), 3000u);

    names("ABCD12345", "NONE", "");
    EXPECT_EQ(request(4), r::no_data_file);
    EXPECT_EQ(request(15), r::data_file_failed);

    data("xy", 1); // more data than buffer
    EXPECT_EQ(request(1), r::bad_save_buffer);
    EXPECT_EQ(request(14), r::bad_data_buffer);
    store32(*rt, param + b::data_buffer_size, 16);
    // Now the size fits, but two bytes from 0x0BFFFFFF run past the end of RAM.
    store32(*rt, param + b::data_buffer, 0x0BFFFFFF);
    EXPECT_EQ(request(1), r::bad_save_buffer);
    // Nothing to save makes no folder.
    store32(*rt, param + b::data_size, 0);
    // The buffer still points at the bad address, yet with a data size of zero the save succeeds.
    EXPECT_EQ(request(1), 0u);
    EXPECT_FALSE(fs::exists(folder("ABCD12345NONE")));
}

// The bytes are dropped, not replaced: S/A:V\E with a trailing control byte becomes SAVE. A save
// name made only of such bytes becomes empty, which leaves the game name alone as the folder.
TEST_F(Savedata, NamesLoseSeparatorsAndControlBytes) {
    names("ABCD12345", "S/A:V\\E\x01", "");
    data("a", 8);
    ASSERT_EQ(request(1), 0u);
    EXPECT_TRUE(fs::exists(folder("ABCD12345SAVE") / "DATA.BIN"));
    names("ABCD12345", "/:\\", "");
    ASSERT_EQ(request(1), 0u);
    EXPECT_TRUE(fs::exists(folder("ABCD12345") / "DATA.BIN"));
}

// The check has to look at the joined and stripped name. "." and "." join to "..", and "/." with
// ":." becomes the same once the separators are gone. An empty name or "." would mean the SAVEDATA
// folder, and ".." the directory above it.
TEST_F(Savedata, NamesThatWouldNameTheRootOrItsParentAreRefused) {
    // One file sits in the root and one in its parent, so a delete or save that reached either
    // folder could show up as a changed or missing file.
    const fs::path keep = base.write("SAVEDATA/OTHERGAME/DATA.BIN", "another save");
    const fs::path program_file = base.write("OmbrelNative.ini", "settings");
    const struct {
        const char* game;
        const char* save;
        const char* file;
    } names_cases[] = {
        {"", "", ""}, {"", ".", ""}, {".", ".", ""}, {"/.", ":.", ""}, {"\x02", "..", ""}};
    const struct {
        u32 mode;
        u32 result;
    } modes[] = {{9, r::no_folder},        {10, r::no_folder},        {0, r::no_data_file},
                 {1, r::save_failed},      {19, r::data_file_failed}, {13, r::data_file_failed},
                 {15, r::data_file_failed}};
    data("x", 8);
    for (const auto& n : names_cases) {
        names(n.game, n.save, n.file);
        // Each mode refuses the name with its own usual failure code, so the caller sees an
        // ordinary failed request.
        for (const auto& m : modes) EXPECT_EQ(request(m.mode), m.result) << n.save << m.mode;
    }
    // A file name of "." or ".." names the folder or the root.
    base.write("SAVEDATA/ABCD12345SAVE0/DATA.BIN", "mine");
    for (const char* file : {".", ".."}) {
        names("ABCD12345", "SAVE0", file);
        EXPECT_EQ(request(19), r::data_file_failed) << file;
        EXPECT_EQ(request(1), r::save_failed) << file;
    }
    EXPECT_EQ(read_file(keep), "another save");
    EXPECT_EQ(read_file(program_file), "settings");
    EXPECT_EQ(read_file(folder() / "DATA.BIN"), "mine");
}

// A save must not touch the old file until the new bytes are complete. The replaced writer stores
// half of them and reports failure; after that the old data and icon must still be there, the
// partial file gone, and a load must return the first save.
TEST_F(Savedata, AFailedWriteLeavesTheOldSaveLoadable) {
    data("first save", 64);
    side_file(b::icon0, "old icon", 0);
    ASSERT_EQ(request(1), 0u);

    // The disk fills up half way through the new data file.
    const SavedataByteWriter original = savedata_byte_writer;
    savedata_byte_writer = [](std::ostream& out, const u8* bytes, u64 length) {
        out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(length / 2));
        return false;
    };
    data("second save, longer", 64);
    const u32 result = request(1);
    // The writer is a global, so it is put back before any check can end the test early.
    savedata_byte_writer = original;
    EXPECT_EQ(result, r::save_failed);
    EXPECT_EQ(read_file(folder() / "DATA.BIN"), "first save");
    EXPECT_EQ(read_file(folder() / "ICON0.PNG"), "old icon");
    EXPECT_FALSE(fs::exists(folder() / "DATA.BIN.partial"));

    zero(*rt, data_buffer, 64);
    ASSERT_EQ(request(0), 0u);
    EXPECT_EQ(guest_bytes(data_buffer, 10), "first save");
}

// The obvious temporary names for X are already taken by files the game saved itself. Even a
// failed write of X must neither overwrite nor remove them.
TEST_F(Savedata, TemporariesNeverMeetTheGamesOwnFiles) {
    // The game's own files named like the temporary of "X".
    for (const char* file : {"X.partial", "X.partial1"}) {
        names("ABCD12345", "SAVE0", file);
        data(std::string("mine ") + file, 64);
        ASSERT_EQ(request(13), 0u) << file;
    }
    names("ABCD12345", "SAVE0", "X");
    data("first X", 64);
    ASSERT_EQ(request(13), 0u);

    const SavedataByteWriter original = savedata_byte_writer;
    savedata_byte_writer = [](std::ostream&, const u8*, u64) { return false; };
    data("second X", 64);
    const u32 failed = request(13);
    savedata_byte_writer = original;
    EXPECT_EQ(failed, r::data_file_failed);

    EXPECT_EQ(read_file(folder() / "X"), "first X");
    EXPECT_EQ(read_file(folder() / "X.partial"), "mine X.partial");
    EXPECT_EQ(read_file(folder() / "X.partial1"), "mine X.partial1");
    // Only X and its two neighbours remain, so the temporary of the failed write was removed under
    // whatever name it had.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 3);
}

TEST_F(Savedata, ABufferAcrossTheRepeatsOfEdramIsSavedWhole) {
    // The last bytes of one 2 MiB repeat of EDRAM and the first of the next.
    constexpr u32 across = 0x04200000 - 6;
    // The first 6 bytes, "edram-", end one repeat, and the other 8 continue in the next.
    const std::string bytes = "edram-wrapping";
    copy_in(*rt, across, bytes.data(), bytes.size());
    store32(*rt, param + b::data_buffer, across);
    store32(*rt, param + b::data_buffer_size, 64);
    store32(*rt, param + b::data_size, static_cast<u32>(bytes.size()));
    ASSERT_EQ(request(1), 0u);
    EXPECT_EQ(read_file(folder() / "DATA.BIN"), bytes);
}

// Mode 20 removes only the data file, and mode 21 then finds none to remove. Mode 9 removes the
// whole folder, and mode 10 then reports it missing. SAVE1 shares the game name and must survive.
TEST_F(Savedata, DeleteRemovesTheFolderOrTheDataFile) {
    base.write("SAVEDATA/ABCD12345SAVE0/DATA.BIN", "d");
    base.write("SAVEDATA/ABCD12345SAVE0/ICON0.PNG", "i");
    base.write("SAVEDATA/ABCD12345SAVE1/DATA.BIN", "other");
    EXPECT_EQ(request(20), 0u);
    EXPECT_FALSE(fs::exists(folder() / "DATA.BIN"));
    EXPECT_TRUE(fs::exists(folder() / "ICON0.PNG"));
    EXPECT_EQ(request(21), r::data_file_failed);
    EXPECT_EQ(request(9), 0u);
    EXPECT_FALSE(fs::exists(folder()));
    EXPECT_EQ(request(10), r::no_folder);
    EXPECT_EQ(read_file(folder("ABCD12345SAVE1") / "DATA.BIN"), "other");
}

// The list record holds the maximum, the returned count and the address of the entries. Only
// folders starting with the game name count, so OTHER and the plain file ABCD12345FILE are left
// out. The save name in the block, SAVE0, does not narrow the result.
TEST_F(Savedata, ListMatchesThePrefixSortsAndCapsEntries) {
    base.write("SAVEDATA/ABCD12345SAVE1/DATA.BIN", "1");
    base.write("SAVEDATA/ABCD12345SAVE0/DATA.BIN", "0");
    base.write("SAVEDATA/ABCD12345A_VERY_LONG_SAVE_NAME/DATA.BIN", "l");
    base.write("SAVEDATA/OTHER/DATA.BIN", "o");
    base.write("SAVEDATA/ABCD12345FILE", "a file, not a save");
    const u32 list = records;
    const u32 entries = records + 0x100;
    store32(*rt, param + b::list, list);
    store32(*rt, list + 8, entries);

    // With room for one entry the first in sorted order is returned, and the count is the number
    // written, not the number found.
    store32(*rt, list, 1);
    ASSERT_EQ(request(11), 0u);
    EXPECT_EQ(read32(*rt, list + 4), 1u);
    EXPECT_EQ(read_string(*rt, entries + 52, 20), "A_VERY_LONG_SAVE_NA"); // cut to 19 bytes

    store32(*rt, list, 10);
    ASSERT_EQ(request(11), 0u);
    ASSERT_EQ(read32(*rt, list + 4), 3u);
    const char* expected[] = {"A_VERY_LONG_SAVE_NA", "SAVE0", "SAVE1"};
    // An entry is 72 bytes: a mode word, 48 bytes that stay zero and a 20-byte name without the
    // game prefix, ending in a zero.
    for (u32 i = 0; i < 3; ++i) {
        EXPECT_EQ(read32(*rt, entries + i * 72), 0x11FFu);
        EXPECT_EQ(guest_bytes(entries + i * 72 + 4, 48), std::string(48, '\0'));
        EXPECT_EQ(read_string(*rt, entries + i * 72 + 52, 20), expected[i]);
    }

    // Two entries need 144 bytes, but 0x0BFFFFA0 leaves 96 before the end of RAM. A maximum of
    // zero needs no array, so a null address is accepted there.
    const struct {
        i32 max;
        u32 array;
        u32 result;
    } bad[] = {{-1, entries, r::bad_data_buffer},
               {2, 0, r::bad_data_buffer},
               {2, 0x0BFFFFA0, r::bad_data_buffer},
               {0x7FFFFFFF, entries, r::bad_data_buffer}, // count x 72 overflows 32 bits
               {0, 0, 0}};
    for (const auto& c : bad) {
        store32(*rt, list, static_cast<u32>(c.max));
        store32(*rt, list + 8, c.array);
        EXPECT_EQ(request(11), c.result) << c.max;
    }
    store32(*rt, param + b::list, 0);
    EXPECT_EQ(request(11), r::bad_data_buffer);
}

TEST_F(Savedata, SizeRecordsDescribeTheFolderAndTheFreeSpace) {
    base.write("SAVEDATA/ABCD12345SAVE0/DATA.BIN", std::string(100, 'd'));
    const u32 free_record = records, used_record = records + 0x40, size_record = records + 0x100;
    store32(*rt, param + b::free_space, free_record);
    store32(*rt, param + b::used_space, used_record);
    store32(*rt, param + b::save_size, size_record);
    ASSERT_EQ(request(8), 0u);

    EXPECT_EQ(read32(*rt, free_record), 0x8000u);
    // Free space depends on the host disk, so only the relation is checked: a cluster is 32 KB,
    // and KB / 32 must equal the cluster count.
    EXPECT_EQ(read32(*rt, free_record + 8) / 32, read32(*rt, free_record + 4));
    // 100 bytes take one cluster. The record is the cluster count, the size rounded up to 1 KB
    // with its text, then the 32 KB occupied with its text: 4 + 4 + 8 + 4 + 8 = 28 bytes.
    EXPECT_EQ(guest_bytes(size_record, 28), std::string("\x01\0\0\0\x01\0\0\0"
                                                        "1KB\0\0\0\0\0"
                                                        "\x20\0\0\0"
                                                        "32KB\0\0\0\0",
                                                        28));
    EXPECT_EQ(read_string(*rt, used_record, 13), "ABCD12345");
    EXPECT_EQ(read_string(*rt, used_record + 16, 20), "SAVE0");
    // The used-space record puts the names first, 16 bytes for the game and 20 for the save, so
    // the same 28 bytes start at offset 36.
    EXPECT_EQ(guest_bytes(used_record + 36, 28), guest_bytes(size_record, 28));

    // Only 16 bytes remain from here to the end of RAM, fewer than the 28 the record needs.
    store32(*rt, param + b::save_size, 0x0BFFFFF0);
    EXPECT_EQ(request(8), r::bad_size_record);
}

// The text field is 8 bytes, and "99999KB" with its zero fills it exactly; a sixth digit would not
// fit.
TEST_F(Savedata, SizeTextsCapAtNinetyNineThousandNineHundredNinetyNine) {
    const struct {
        u64 kb;
        const char* text;
    } cases[] = {{0, "0KB"},
                 {1048576, "99999KB"},
                 {99999, "99999KB"},
                 {100000, "99999KB"},
                 {12345, "12345KB"}};
    for (const auto& c : cases) {
        // Filling the field with 0xFF first shows that the unused bytes are really written as
        // zeros.
        store32(*rt, records, 0xFFFFFFFF);
        store32(*rt, records + 4, 0xFFFFFFFF);
        format_free_space_kb(*rt, records, c.kb);
        std::string expected(c.text);
        expected.resize(8, '\0');
        EXPECT_EQ(guest_bytes(records, 8), expected) << c.kb;
    }
}

// The root is worked out at each call, so changing the loaded flag takes effect at once.
TEST_F(Savedata, RootIsTheGameTreesPspFolderWithoutAConfiguration) {
    config().loaded = false;
    rt->game_root = base.path() / "game";
    EXPECT_EQ(savedata_root(*rt), base.path() / "game" / "PSP" / "SAVEDATA");
    config().loaded = true;
    EXPECT_EQ(savedata_root(*rt), base.path() / "SAVEDATA");
}

} // namespace
} // namespace marlix::test
