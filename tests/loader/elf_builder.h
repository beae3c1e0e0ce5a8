// Builds small ELF32 MIPS files in memory for the loader tests and the fuzzing seeds: the cross
// compiler cannot emit PSP relocation sections, so relocatable modules are written here.
#pragma once

#include "runtime/types.h"

#include <string>
#include <vector>

namespace marlix::test {

struct SegmentSpec {
    u32 vaddr = 0;
    std::vector<u8> data;
    // 0 means the size of `data`.
    u32 memsz = 0;
    u32 type = 1;
};

struct SectionSpec {
    std::string name;
    u32 type = 1;
    u32 addr = 0;
    std::vector<u8> data;
};

struct ElfSpec {
    u16 e_type = 0xFFA0;
    u32 entry = 0;
    std::vector<SegmentSpec> segments;
    std::vector<SectionSpec> sections;
};

// Header, program headers, segment data, section data, the name table and then the section
// headers (a null section first, the name table last), in that order.
std::vector<u8> build_elf(const ElfSpec& spec);

// One 8-byte PSP relocation entry.
void add_relocation(std::vector<u8>& section, u32 offset, u32 type, u32 offset_segment,
                    u32 address_segment);

void put_u16(std::vector<u8>& bytes, std::size_t at, u16 value);
void put_u32(std::vector<u8>& bytes, std::size_t at, u32 value);
std::vector<u8> words(std::initializer_list<u32> values);

// A relocatable module with one segment holding a module information block at offset 0x40
// and a few relocations: the shape most tests start from.
ElfSpec sample_prx();

// File offsets of the fields tests corrupt.
inline constexpr std::size_t phdr_offset = 52;
inline constexpr std::size_t segment_data_offset(std::size_t segments) {
    return phdr_offset + 32 * segments;
}

} // namespace marlix::test
