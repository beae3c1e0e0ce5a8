// Refusals of the loader: every broken file gives its message and nothing else happens.
#include "runtime/loader/elf_loader.h"
#include "runtime/memory.h"
#include "tests/loader/elf_builder.h"
#include "tests/loader/temp_file.h"

#include <fstream>
#include <functional>
#include <gtest/gtest.h>

namespace marlix {
namespace {

using test::put_u16;
using test::put_u32;
using Bytes = std::vector<u8>;

// This is just a label for messages: the images are built from bytes in memory, and no file of
// this name is opened.
constexpr const char* path = "bad.elf";
const std::string truncated = std::string("Truncated ELF structure in ") + path;

Bytes sample() {
    return test::build_elf(test::sample_prx());
}
u32 get_u32(const Bytes& b, std::size_t at) {
    return u32{b[at]} | u32{b[at + 1]} << 8 | u32{b[at + 2]} << 16 | u32{b[at + 3]} << 24;
}
// Offset of section header `index` of a built file.
std::size_t section_header(const Bytes& b, u32 index) {
    // The ELF header keeps the file offset of the section header table at 32, and each section
    // header takes 40 bytes. Within one, tests patch the type at 4, the address at 12, the offset
    // at 16 and the size at 20.
    return get_u32(b, 32) + 40 * index;
}
// The sample's sections: 0 null, 1 module info, 2 relocations, 3 names.
constexpr u32 relocation_section = 2;

// Runs every step the start-up runs, so a refusal from any of them is seen.
void load_all(const Bytes& bytes) {
    // The order matters: relocations patch memory that load_segments has filled, and the module
    // information is read from the patched memory. Header and table faults can surface in the
    // constructor, before a Runtime exists.
    const ElfImage image(bytes, path);
    auto rt = std::make_unique<Runtime>();
    image.load_segments(*rt);
    image.apply_relocations(*rt);
    image.read_module_info(*rt);
}

struct BadFile {
    const char* what;
    std::function<Bytes()> make;
    std::string message;
};

// Each call starts from a newly built sample, so one case's damage cannot leak into the next.
Bytes with(std::function<void(Bytes&)> edit) {
    Bytes b = sample();
    edit(b);
    return b;
}

TEST(LoaderErrors, EachBrokenFileGivesItsMessage) {
    // Addresses in the messages include the load base 0x08804000: an address of 0x10000000 is
    // reported as 0x18804000. The last two cases name the same address for different reasons. With
    // 0x037FBD00 the 0x200 file bytes fit and end at 0x0BFFFF00, where the zeroed part begins and
    // then crosses 0x0C000000. With 0x037FBF00 the file bytes themselves start at 0x0BFFFF00 and
    // cross it.
    const BadFile cases[] = {
        {"~PSP header",
         [] {
             // Four bytes are far short of an ELF header, yet the message is about encryption, so
             // the magic has to be checked before the header's length.
             return Bytes{'~', 'P', 'S', 'P'};
         },
         "Encrypted/compressed ~PSP executable detected. Provide a decrypted ELF/PRX dump."},
        {"PBP header",
         [] { return with([](Bytes& b) { b[0] = 0, b[1] = 'P', b[2] = 'B', b[3] = 'P'; }); },
         "PBP container detected. Extract DATA.PSP or provide BOOT.BIN/decrypted EBOOT.BIN."},
        {"three bytes",
         [] {
             // One byte short of the magic, the input can no longer be recognised and counts as
             // truncated.
             return Bytes{'~', 'P', 'S'};
         },
         truncated},
        {"51 bytes",
         [] {
             // The ELF header takes 52 bytes, so this is the longest input that still cannot hold
             // one.
             Bytes b = sample();
             b.resize(51);
             return b;
         },
         truncated},
        {"tilde but not ~PSP", [] { return with([](Bytes& b) { b[0] = '~'; }); },
         std::string("Not an ELF file: ") + path},
        {"64-bit class", [] { return with([](Bytes& b) { b[4] = 2; }); },
         "Marlix requires ELF32 little-endian input"},
        {"big-endian", [] { return with([](Bytes& b) { b[5] = 2; }); },
         "Marlix requires ELF32 little-endian input"},
        {"not MIPS", [] { return with([](Bytes& b) { put_u16(b, 18, 3); }); },
         "ELF machine is not MIPS/Allegrex"},
        {"program header size 31", [] { return with([](Bytes& b) { put_u16(b, 42, 31); }); },
         "Invalid ELF program header size"},
        {"section header size 39", [] { return with([](Bytes& b) { put_u16(b, 46, 39); }); },
         "Invalid ELF section header size"},
        {"program headers past the end",
         [] { return with([](Bytes& b) { put_u32(b, 28, 0xFFFFFFF0); }); }, truncated},
        {"segment bytes past the end",
         [] { return with([](Bytes& b) { put_u32(b, 52 + 16, 0xFFFFFFFF); }); }, truncated},
        {"segment offset near 4 GiB",
         [] { return with([](Bytes& b) { put_u32(b, 52 + 4, 0xFFFFFFF0); }); }, truncated},
        {"section headers past the end",
         [] { return with([](Bytes& b) { put_u32(b, 32, 0x7FFFFFFF); }); }, truncated},
        {"section bytes past the end",
         [] { return with([](Bytes& b) { put_u32(b, section_header(b, 1) + 20, 0x10000); }); },
         truncated},
        {"name table marked NOBITS past the end",
         [] {
             // A NOBITS section (type 8) may have an offset outside the file, as AcceptedOddities
             // shows, but the name table's bytes are needed, so its range is checked whatever its
             // type says.
             return with([](Bytes& b) {
                 const auto h = section_header(b, 3);
                 put_u32(b, h + 4, 8), put_u32(b, h + 16, 0xFFFF0000);
             });
         },
         truncated},
        {"relocation section of 7 bytes",
         [] {
             // Relocation entries take 8 bytes, so 7 is not a whole number of them. The message
             // names the section, which means its name has been resolved by then.
             return with(
                 [](Bytes& b) { put_u32(b, section_header(b, relocation_section) + 20, 7); });
         },
         "Malformed PSP relocation section .rel.sceStub"},
        {"no program headers", [] { return with([](Bytes& b) { put_u16(b, 44, 0); }); },
         "ELF contains no PT_LOAD segment"},
        {"no PT_LOAD", [] { return with([](Bytes& b) { put_u32(b, 52, 4); }); },
         "ELF contains no PT_LOAD segment"},
        {"memsz below filesz", [] { return with([](Bytes& b) { put_u32(b, 52 + 20, 0x10); }); },
         "ELF PT_LOAD memsz is smaller than filesz"},
        {"segment outside RAM",
         [] { return with([](Bytes& b) { put_u32(b, 52 + 8, 0x10000000); }); },
         "Guest memory access outside PSP RAM/EDRAM at 0x18804000"},
        {"segment size overflows 32 bits",
         [] {
             // 0xF77FC000 plus the load base 0x08804000 is exactly 2^32, so the start wraps to 0,
             // the address in the message.
             return with(
                 [](Bytes& b) { put_u32(b, 52 + 8, 0xF77FC000), put_u32(b, 52 + 20, 0xFFFFF000); });
         },
         "Guest memory access outside PSP RAM/EDRAM at 0x00000000"},
        {"zeroed part running past the end of RAM",
         [] { return with([](Bytes& b) { put_u32(b, 52 + 8, 0x037FBD00); }); },
         "Guest memory access outside PSP RAM/EDRAM at 0x0BFFFF00"},
        {"segment running past the end of RAM",
         [] { return with([](Bytes& b) { put_u32(b, 52 + 8, 0x037FBF00); }); },
         "Guest memory access outside PSP RAM/EDRAM at 0x0BFFFF00"},
    };
    for (const BadFile& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            load_all(c.make());
            // Reached when no step threw. An exception of another type is not caught here and
            // fails the test through the framework.
            ADD_FAILURE() << "accepted";
        } catch (const Error& e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
}

TEST(LoaderErrors, OverlappingSegmentsAreRefused) {
    // The sample's segment covers 0x000..0x3FF; each case adds segments after it.
    const struct {
        // Addresses in the order the segments are added. Each one gets 8 bytes, except that the
        // last is emptied when no overlap is expected. The address in the message is the start of
        // the last one: for 0x1000 then 0x0FFC it is 0x08804000 + 0x0FFC = 0x08804FFC, though the
        // shared bytes begin at 0x1000. The 0x3FC case lies past the sample's 0x200 file bytes, so
        // the zeroed tail counts as occupied too.
        std::vector<u32> starts;
        const char* overlap;
    } cases[] = {
        {{0x3FC}, "0x088043FC"},           {{0x1000, 0x0FFC}, "0x08804FFC"},
        {{0x1000, 0x1004}, "0x08805004"},  {{0x2000, 0x1000, 0x1FFC}, "0x08805FFC"},
        {{0x400, 0x1000, 0x408}, nullptr}, {{0x100}, nullptr},
    };
    for (const auto& c : cases) {
        test::ElfSpec spec = test::sample_prx();
        for (u32 start : c.starts) spec.segments.push_back({start, test::words({1, 2})});
        // With no data and a memsz of 0 the segment covers nothing, so it may lie inside another,
        // as at 0x100. The 0x400 segment before it in the other accepted case touches the sample's
        // end without overlapping.
        if (c.overlap == nullptr) spec.segments.back().memsz = 0, spec.segments.back().data.clear();
        const ElfImage image(test::build_elf(spec), path);
        auto rt = std::make_unique<Runtime>();
        try {
            image.load_segments(*rt);
            EXPECT_EQ(c.overlap, nullptr) << "accepted";
        } catch (const Error& e) {
            // This has to stop the test before the next statement, which would build a string from
            // a null pointer.
            ASSERT_NE(c.overlap, nullptr) << e.what();
            EXPECT_EQ(std::string(e.what()),
                      std::string("ELF PT_LOAD segments overlap at ") + c.overlap + " in bad.elf");
        }
    }
}

TEST(LoaderErrors, AcceptedOddities) {
    // A NOBITS section may point anywhere; a zero entry size reads every header at the offset.
    Bytes b = sample();
    const auto h = section_header(b, 1);
    put_u32(b, h + 4, 8);
    put_u32(b, h + 16, 0xFFFFFF00);
    // With a single program header a zero step makes no difference to what is read, and the count
    // still comes from the header's own count field.
    put_u16(b, 42, 0);
    const ElfImage image(b, path);
    EXPECT_EQ(image.sections[1].name, ".rodata.sceModuleInfo");
    EXPECT_EQ(image.program_headers.size(), 1u);
}

// A segment may fill memory up to the last byte; one byte more is outside.
TEST(LoaderErrors, SegmentsEndingAtTheEndOfMemory) {
    // Two regions are tried, one ending at 0x04800000 and one at 0x0C000000. A memsz of 0 stands
    // for the 8 data bytes, so 0x0BFFFFF8 ends on the last byte. With 9, the data fits and the
    // single zeroed byte falls on 0x0C000000, the address reported.
    const struct {
        u32 vaddr;
        u32 memsz;
        const char* outside; // nullptr: loads
    } cases[] = {
        {0x0BFFFFF8, 0, nullptr},      {0x047FFFF8, 0, nullptr},      {0x0BFFFFF0, 16, nullptr},
        {0x0BFFFFF8, 9, "0x0C000000"}, {0x047FFFF8, 9, "0x04800000"},
    };
    for (const auto& c : cases) {
        // Type 2 is a fixed-address executable, so the addresses are used as they stand, without
        // the load base.
        test::ElfSpec spec{2, c.vaddr, {{c.vaddr, test::words({1, 2}), c.memsz}}, {}};
        const ElfImage image(test::build_elf(spec), path);
        auto rt = std::make_unique<Runtime>();
        try {
            image.load_segments(*rt);
            EXPECT_EQ(c.outside, nullptr) << hex32(c.vaddr) << " accepted";
            // The second data word, 4 bytes in, shows that the copy reached the segment's end.
            EXPECT_EQ(read32(*rt, c.vaddr + 4), 2u);
        } catch (const Error& e) {
            ASSERT_NE(c.outside, nullptr) << hex32(c.vaddr) << ": " << e.what();
            EXPECT_EQ(std::string(e.what()),
                      std::string("Guest memory access outside PSP RAM/EDRAM at ") + c.outside);
        }
    }
}

TEST(LoaderErrors, ModuleInfoMissingOrOutsideGuestMemoryIsNotFound) {
    // None of these edits touches the segment, so loading must still succeed, and the lookup gives
    // an empty result instead of throwing. Index 9 is beyond the sample's four sections. A size of
    // 51 is one byte under the 52-byte block. 0x037FBFE0 becomes 0x0BFFFFE0, which leaves 32 bytes
    // before the end of RAM, and 0xF77FC000 plus the load base is 0 in 32 bits.
    const std::function<void(Bytes&)> edits[] = {
        [](Bytes& b) { put_u16(b, 50, 9); },                                 // no name table
        [](Bytes& b) { put_u32(b, section_header(b, 1) + 20, 51); },         // too small
        [](Bytes& b) { put_u32(b, section_header(b, 1) + 12, 0x037FBFE0); }, // runs past RAM
        [](Bytes& b) { put_u32(b, section_header(b, 1) + 12, 0xF77FC000); }, // wraps to 0
    };
    for (const auto& edit : edits) {
        const ElfImage image(with(edit), path);
        auto rt = std::make_unique<Runtime>();
        image.load_segments(*rt);
        EXPECT_FALSE(image.read_module_info(*rt).has_value());
    }
}

TEST(LoaderErrors, FileLevelFailures) {
    // This is the one path that gets a file. The "loader_missing" path below is never created,
    // which is what makes opening it fail.
    const auto empty = test::unique_temp_path("loader_empty");
    std::ofstream(empty).close();
    // A directory or a device is no executable, whatever size it claims.
    const std::pair<std::filesystem::path, std::string> cases[] = {
        {test::unique_temp_path("loader_missing"), "Cannot open PSP executable: "},
        {empty, "PSP executable is empty: "},
        {std::filesystem::temp_directory_path(), "Cannot open PSP executable: "},
        {"/dev/zero", "Cannot open PSP executable: "},
    };
    for (const auto& [file, prefix] : cases) {
        try {
            load_executable(file);
            ADD_FAILURE() << file;
        } catch (const Error& e) {
            // The message has to end with the path exactly as it was passed in.
            EXPECT_EQ(e.what(), prefix + file.string());
        }
    }
    std::filesystem::remove(empty);
}

} // namespace
} // namespace marlix
