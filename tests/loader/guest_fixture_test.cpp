// The loader on a fixed-address executable built by the guest toolchain.
#include "runtime/loader/elf_loader.h"
#include "runtime/memory.h"
#include "runtime/loader/sha256.h"

#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>

namespace marlix {
namespace {

// The value of a symbol from the executable's own symbol table, so the test does not repeat
// addresses the linker chose.
u32 symbol_value(const ElfImage& image, const std::string& name) {
    const ElfSection* symtab = nullptr;
    for (const auto& s : image.sections)
        if (s.name == ".symtab") symtab = &s;
    if (symtab == nullptr) throw Error("no .symtab");
    // A symbol table's link field is the section index of its string table; at() throws if that
    // index is out of range.
    const ElfSection& strtab = image.sections.at(symtab->link);
    // Each symbol entry takes 16 bytes, with the name offset at 0 and the value at 4. An
    // incomplete entry at the end is not read.
    for (u32 at = symtab->offset; at + 16 <= symtab->offset + symtab->size; at += 16) {
        u32 name_offset, value;
        std::memcpy(&name_offset, &image.bytes[at], 4);
        std::memcpy(&value, &image.bytes[at + 4], 4);
        const char* text = reinterpret_cast<const char*>(&image.bytes[strtab.offset + name_offset]);
        if (name == text) return value;
    }
    // Throwing makes a missing symbol fail the test, where a returned 0 could be mistaken for an
    // address.
    throw Error("no symbol " + name);
}

class GuestFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so the bodies can assume that there is
        // a file to load.
        if (std::strlen(LOADER_FIXTURE_ELF) == 0) GTEST_SKIP() << "guest toolchain missing";
    }
};

TEST_F(GuestFixture, LoadsSegmentsAndModuleInfoAtFixedAddresses) {
    const ElfImage image = load_executable(LOADER_FIXTURE_ELF);
    EXPECT_FALSE(image.is_prx());
    EXPECT_EQ(image.entry_address(), symbol_value(image, "module_start"));

    auto rt = std::make_unique<Runtime>();
    const u32 zeroed = symbol_value(image, "zeroed");
    // Memory is dirtied before loading, so the zero read back afterwards shows that the loader
    // cleared it and not that it happened to be zero.
    store32(*rt, zeroed + 8, 0xDEADBEEF);
    image.load_segments(*rt);
    EXPECT_EQ(load32(*rt, symbol_value(image, "counter")), 0x11223344u);
    EXPECT_EQ(read_string(*rt, symbol_value(image, "greeting"), 32), "loader fixture");
    EXPECT_EQ(load32(*rt, zeroed + 8), 0u);

    const RelocationStats stats = image.apply_relocations(*rt);
    // One sum covers the counters because they are unsigned: it is zero when no relocation was
    // counted under any heading, short of wraparound.
    EXPECT_EQ(stats.total + stats.r32 + stats.r26 + stats.hi16 + stats.lo16 + stats.unsupported +
                  stats.invalid,
              0u);

    const auto info = image.read_module_info(*rt);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->name, "LoaderFixture");
    EXPECT_EQ(info->gp, symbol_value(image, "_gp"));
    EXPECT_EQ(info->address, symbol_value(image, "module_info"));
    EXPECT_EQ(info->lib_stub, symbol_value(image, "__lib_stub_top"));
    // The fixture imports from two modules, and each import entry takes 20 bytes. The export range
    // is empty, so its two ends are equal.
    EXPECT_EQ(info->lib_stub_end - info->lib_stub, 2 * 20u);
    EXPECT_EQ(info->lib_ent, info->lib_ent_end);
}

TEST_F(GuestFixture, ImportEntriesNameTheirModulesNidsAndStubs) {
    const ElfImage image = load_executable(LOADER_FIXTURE_ELF);
    auto rt = std::make_unique<Runtime>();
    image.load_segments(*rt);
    const auto info = image.read_module_info(*rt);
    ASSERT_TRUE(info.has_value());

    // As read here, an import entry holds the module name's address at 0, its own length in words
    // at 8 (5 words are 20 bytes), the function count at 10, the NID table's address at 12 and the
    // stub's address at 16.
    const u32 first = info->lib_stub;
    EXPECT_EQ(read_string(*rt, load32(*rt, first), 32), "sceDisplay");
    EXPECT_EQ(load8(*rt, first + 8), 5u);
    EXPECT_EQ(load16(*rt, first + 10), 1u);
    EXPECT_EQ(load32(*rt, load32(*rt, first + 12)), 0x0E20F177u);
    EXPECT_EQ(load32(*rt, first + 16), symbol_value(image, "sceDisplaySetMode"));
    // 0x03E00008 is the MIPS instruction `jr $ra`, so the stub is still a plain return after
    // loading.
    EXPECT_EQ(load32(*rt, load32(*rt, first + 16)), 0x03E00008u);

    // The second entry follows directly, at the 20-byte step given by the first entry's length.
    const u32 second = first + 20;
    EXPECT_EQ(read_string(*rt, load32(*rt, second), 32), "LoadExecForUser");
    EXPECT_EQ(load32(*rt, load32(*rt, second + 12)), 0x05572A5Fu);
    EXPECT_EQ(load32(*rt, second + 16), symbol_value(image, "sceKernelExitGame"));
}

TEST_F(GuestFixture, DigestMatchesSha256sum) {
    const std::string command = std::string("sha256sum '") + LOADER_FIXTURE_ELF + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    // The extra byte stays zero and ends the string after the 64 hex digits. The file name that
    // sha256sum prints after them is not read into it.
    char digest[65] = {};
    ASSERT_EQ(std::fread(digest, 1, 64, pipe), 64u);
    pclose(pipe);
    EXPECT_EQ(sha256_file(LOADER_FIXTURE_ELF), digest);
}

} // namespace
} // namespace marlix
