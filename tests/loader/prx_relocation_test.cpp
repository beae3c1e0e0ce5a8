// The loader on relocatable modules written by the test ELF builder.
#include "runtime/loader/elf_loader.h"
#include "runtime/memory.h"
#include "tests/loader/elf_builder.h"

#include <gtest/gtest.h>

namespace marlix {
namespace {

using test::add_relocation;
using test::ElfSpec;
using test::words;

// The expected words below imply 0x08804000. Its low half is not zero, so HI16 and LO16
// relocations both have something to add.
constexpr u32 base = prx_load_base;

struct Loaded {
    std::unique_ptr<Runtime> rt = std::make_unique<Runtime>();
    RelocationStats stats;
    // Takes an offset within the module, so it does not suit a fixed-address executable.
    u32 word(u32 offset) { return load32(*rt, base + offset); }
};

// Segments go in first because relocations rewrite words already in guest memory. The image can be
// dropped on return, since callers look at the memory and the counts.
Loaded load(const ElfSpec& spec) {
    Loaded out;
    const ElfImage image(test::build_elf(spec), "test.prx");
    image.load_segments(*out.rt);
    out.stats = image.apply_relocations(*out.rt);
    return out;
}

// A module with one segment of `image` words and one relocation section.
ElfSpec module(std::vector<u8> image, std::vector<u8> relocations) {
    // The spec keeps its default type, which the loader treats as relocatable, so the segment's
    // address 0 becomes the load base.
    ElfSpec spec;
    spec.segments.push_back({0, std::move(image)});
    spec.sections.push_back({".rel.text", section_type_psp_relocations, 0, std::move(relocations)});
    return spec;
}

TEST(PrxLoader, SampleModuleIsBiasedRelocatedAndCounted) {
    const ElfImage image(test::build_elf(test::sample_prx()), "sample.prx");
    EXPECT_TRUE(image.is_prx());
    EXPECT_EQ(image.entry_address(), base + 0x10);
    EXPECT_EQ(image.segment_bases(), std::vector<u32>{base});

    auto rt = std::make_unique<Runtime>();
    // Offset 0x300 lies between the 0x200 bytes the file supplies and the 0x400 the segment takes
    // in memory. The value written here has to be gone after loading.
    store32(*rt, base + 0x300, 0xFFFFFFFF);
    image.load_segments(*rt);
    EXPECT_EQ(load32(*rt, base + 0x300), 0u) << "memsz beyond filesz is cleared";

    const RelocationStats stats = image.apply_relocations(*rt);
    EXPECT_EQ(stats.total, 5u);
    // One is the data word at offset 8, the other the gp word inside the module information.
    EXPECT_EQ(stats.r32, 2u);
    EXPECT_EQ(stats.r26, 1u);
    EXPECT_EQ(stats.hi16, 1u);
    EXPECT_EQ(stats.lo16, 1u);
    EXPECT_EQ(stats.unsupported + stats.invalid, 0u);
    EXPECT_EQ(load32(*rt, base + 8), 0x00001000u + base);
    // A jump holds its target divided by 4, so the base is shifted before it is added: 0x0C000010
    // + 0x02201000 = 0x0E201010.
    EXPECT_EQ(load32(*rt, base + 12), 0x0C000010u + (base >> 2));

    const auto info = image.read_module_info(*rt);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->address, base + 0x40);
    EXPECT_EQ(info->attributes, 0x1007);
    EXPECT_EQ(info->version[0], 1);
    EXPECT_EQ(info->version[1], 2);
    EXPECT_EQ(info->name, "SamplePrx");
    EXPECT_EQ(info->gp, base + 0x8000) << "module info is read from the relocated image";
    // No relocation entry covers this field, so it keeps the value from the file.
    EXPECT_EQ(info->lib_stub, 0x100u);
}

// A LUI/ADDIU pair must still add up to the relocated address when the low half is negative:
// the high half absorbs the borrow.
TEST(PrxLoader, HighHalfCarriesTheBorrowOfANegativeLowHalf) {
    struct Case {
        u32 hi_immediate, lo_immediate, segment_vaddr;
    };
    // For the first case the target segment is at 0x08805000 and the low half counts as -0x8000,
    // which gives 0x087FD000. The low half becomes 0xD000, or -0x3000 when sign-extended, so the
    // high half must be 0x0880 and not 0x087F. In the last case the sum passes 2^32 and wraps, as
    // it does in the 32-bit registers.
    const Case cases[] = {{0x0000, 0x8000, 0},      {0x0000, 0x7FFF, 0},      {0x0001, 0xFFFF, 0},
                          {0x0000, 0x8000, 0xC000}, {0x1234, 0x8765, 0x4000}, {0xFFFF, 0x8000, 0}};
    for (const Case& c : cases) {
        std::vector<u8> relocations;
        // Both entries patch segment 0 but add the address of segment 1, so mixing up the two
        // indexes would give a different sum.
        add_relocation(relocations, 0, 5, 0, 1);
        add_relocation(relocations, 4, 6, 0, 1);
        ElfSpec spec =
            module(words({0x3C020000 | c.hi_immediate, 0x24420000 | c.lo_immediate}), relocations);
        spec.segments.push_back({c.segment_vaddr + 0x1000, words({0})});
        Loaded out = load(spec);
        const u32 b = base + c.segment_vaddr + 0x1000;
        const u32 expected =
            (c.hi_immediate << 16) + static_cast<u32>(static_cast<i16>(c.lo_immediate)) + b;
        const u32 hi = out.word(0) & 0xFFFF;
        const u32 lo = out.word(4) & 0xFFFF;
        // The halves are joined as the processor would do it, with the low one sign-extended.
        // Comparing the sum tests the pair as a whole.
        EXPECT_EQ((hi << 16) + static_cast<u32>(static_cast<i16>(lo)), expected)
            << std::hex << c.hi_immediate << " " << c.lo_immediate << " " << c.segment_vaddr;
        // The upper 16 bits hold the opcode and registers, and relocation must not disturb them.
        EXPECT_EQ(out.word(0) >> 16, 0x3C02u);
        EXPECT_EQ(out.word(4) >> 16, 0x2442u);
    }
    // The case of the worked example: LUI 0 and a low half of 0x8000 against the load address.
    std::vector<u8> relocations;
    add_relocation(relocations, 0, 5, 0, 0);
    add_relocation(relocations, 4, 6, 0, 0);
    Loaded out = load(module(words({0x3C020000, 0x24428000}), relocations));
    // 0x08804000 - 0x8000 = 0x087FC000, which is 0x0880 shifted up by 16 plus the sign-extended
    // 0xC000 (-0x4000).
    EXPECT_EQ(out.word(0), 0x3C020880u);
    EXPECT_EQ(out.word(4), 0x2442C000u);
}

TEST(PrxLoader, HighHalfPairsWithFirstLaterMatchingLowHalfOnly) {
    std::vector<u8> relocations;
    add_relocation(relocations, 0, 5, 0, 0);
    add_relocation(relocations, 4, 6, 0, 1);  // other address segment: not the partner
    add_relocation(relocations, 8, 6, 0, 0);  // the partner
    add_relocation(relocations, 12, 5, 0, 0); // no later partner
    ElfSpec spec = module(words({0x3C020000, 0x24420000, 0x2442FFF0, 0x3C030000}), relocations);
    // Gives address segment 1 something to refer to, so the entry at offset 4 is valid and is
    // counted as a LO16 although it is nobody's partner.
    spec.segments.push_back({0x10000, words({0})});
    Loaded out = load(spec);
    EXPECT_EQ(out.word(0), 0x3C020880u) << "paired with the -16 low half at offset 8";
    EXPECT_EQ(out.word(12), 0x3C030000u) << "an unpaired HI16 writes nothing";
    EXPECT_EQ(out.stats.total, 4u);
    EXPECT_EQ(out.stats.hi16, 1u);
    EXPECT_EQ(out.stats.lo16, 2u);
    // The unpaired HI16 is counted here and not under hi16, so the counts still add up: 1 + 2 + 1
    // = 4.
    EXPECT_EQ(out.stats.invalid, 1u);
}

TEST(PrxLoader, HighHalfNeverPairsAcrossSections) {
    std::vector<u8> first, second;
    add_relocation(first, 0, 5, 0, 0);
    add_relocation(second, 4, 6, 0, 0);
    ElfSpec spec = module(words({0x3C020000, 0x24420010}), first);
    spec.sections.push_back({".rel.data", section_type_psp_relocations, 0, second});
    Loaded out = load(spec);
    EXPECT_EQ(out.word(0), 0x3C020000u);
    // A LO16 needs no partner: the base's low half is added to its own immediate, 0x4000 + 0x0010
    // = 0x4010.
    EXPECT_EQ(out.word(4), 0x24424010u);
    EXPECT_EQ(out.stats.total, 2u);
    EXPECT_EQ(out.stats.invalid, 1u);
    EXPECT_EQ(out.stats.lo16, 1u);
}

TEST(PrxLoader, BadEntriesAreCountedAndSkipped) {
    std::vector<u8> r;
    add_relocation(r, 0x11, 2, 0, 0);       // unaligned R_MIPS_32: applied
    add_relocation(r, 0x21, 4, 0, 0);       // unaligned R_MIPS_26: invalid
    add_relocation(r, 0x31, 6, 0, 0);       // unaligned LO16: invalid
    add_relocation(r, 0, 2, 7, 0);          // offset segment out of range: invalid
    add_relocation(r, 4, 2, 0, 9);          // address segment out of range: invalid
    add_relocation(r, 0x0FFFFFFC, 2, 0, 0); // target past the end of RAM: invalid
    add_relocation(r, 8, 0, 0, 0);          // R_MIPS_NONE: unsupported
    add_relocation(r, 12, 7, 0, 0);         // other type: unsupported
    // With zeros throughout, an applied 32-bit relocation leaves just the base, and a word that
    // was skipped stays 0.
    std::vector<u8> image(0x40, 0);
    Loaded out = load(module(image, r));
    // The total includes entries that were not applied: 1 applied, 5 invalid and 2 unsupported.
    EXPECT_EQ(out.stats.total, 8u);
    EXPECT_EQ(out.stats.r32, 1u);
    EXPECT_EQ(out.stats.invalid, 5u);
    EXPECT_EQ(out.stats.unsupported, 2u);
    EXPECT_EQ(load32(*out.rt, base + 0x11), base);
    EXPECT_EQ(out.word(0x20), 0u);
    EXPECT_EQ(out.word(4), 0u);
}

TEST(PrxLoader, FixedAddressExecutableIsNotRelocated) {
    std::vector<u8> relocations;
    add_relocation(relocations, 0, 2, 0, 0);
    ElfSpec spec = module(words({0x1234}), relocations);
    spec.e_type = 2;
    // There is no bias for this type, so the address has to lie in guest RAM already.
    spec.segments[0].vaddr = 0x08900000;
    Loaded out;
    const ElfImage image(test::build_elf(spec), "fixed.elf");
    image.load_segments(*out.rt);
    const RelocationStats stats = image.apply_relocations(*out.rt);
    // The entry is not even counted, although it is well formed and its section has the PSP
    // relocation type.
    EXPECT_EQ(stats.total, 0u);
    EXPECT_EQ(load32(*out.rt, 0x08900000), 0x1234u);
}

} // namespace
} // namespace marlix
