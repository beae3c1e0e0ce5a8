/*
 * Builds an ELF32 file front to back in one growing byte vector. The header's section-table fields
 * can be filled only after the segments and sections have been appended, because their values
 * depend on the length of what precedes them. The little-endian writers below both patch existing
 * bytes and extend the vector, so the same calls serve for headers, appended tables and edits by
 * tests. A spec describes the contents, and the builder derives offsets, sizes and name indexes
 * from it.
 */
#include "tests/loader/elf_builder.h"

namespace marlix::test {

// Bytes in range are overwritten; a write past the end first grows the vector with zeros, so
// passing the current size as `at` appends.
void put_u16(std::vector<u8>& bytes, std::size_t at, u16 value) {
    if (bytes.size() < at + 2) bytes.resize(at + 2);
    bytes[at] = static_cast<u8>(value);
    bytes[at + 1] = static_cast<u8>(value >> 8);
}

void put_u32(std::vector<u8>& bytes, std::size_t at, u32 value) {
    if (bytes.size() < at + 4) bytes.resize(at + 4);
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<u8>(value >> (8 * i));
}

std::vector<u8> words(std::initializer_list<u32> values) {
    std::vector<u8> bytes;
    for (u32 v : values) put_u32(bytes, bytes.size(), v);
    return bytes;
}

void add_relocation(std::vector<u8>& section, u32 offset, u32 type, u32 offset_segment,
                    u32 address_segment) {
    put_u32(section, section.size(), offset);
    // The second word packs the type in bits 0 to 7, the offset segment from bit 8 and the address
    // segment from bit 16: type 5 with segments 0 and 1 gives 0x00010005.
    put_u32(section, section.size(), type | offset_segment << 8 | address_segment << 16);
}

std::vector<u8> build_elf(const ElfSpec& spec) {
    std::vector<u8> out(52, 0);
    const u8 ident[] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
    std::copy(std::begin(ident), std::end(ident), out.begin());
    put_u16(out, 16, spec.e_type);
    put_u16(out, 18, 8);
    put_u32(out, 20, 1);
    put_u32(out, 24, spec.entry);
    put_u32(out, 28, phdr_offset);
    put_u16(out, 40, 52);
    put_u16(out, 42, 32);
    put_u16(out, 44, static_cast<u16>(spec.segments.size()));
    put_u16(out, 46, 40);

    // Room for the program headers comes first, so that out.size() in the loop is the file offset
    // of the segment's data. With one segment the data starts at 52 + 32 = 84.
    out.resize(segment_data_offset(spec.segments.size()));
    for (std::size_t i = 0; i < spec.segments.size(); ++i) {
        const auto& s = spec.segments[i];
        const std::size_t h = phdr_offset + 32 * i;
        const u32 memsz = s.memsz != 0 ? s.memsz : static_cast<u32>(s.data.size());
        const u32 fields[] = {s.type,
                              static_cast<u32>(out.size()),
                              s.vaddr,
                              s.vaddr,
                              static_cast<u32>(s.data.size()),
                              memsz,
                              7,
                              16};
        for (int f = 0; f < 8; ++f) put_u32(out, h + 4 * f, fields[f]);
        out.insert(out.end(), s.data.begin(), s.data.end());
    }

    // The leading zero byte makes name offset 0 the empty name, and the ten zero words are the
    // null section header.
    std::vector<u8> names(1, 0);
    std::vector<u32> headers(10, 0);
    auto add_section = [&](const std::string& name, u32 type, u32 addr,
                           const std::vector<u8>& data) {
        // The sizes are taken before anything is appended, so they are the offsets where this name
        // and this data will start.
        const u32 fields[] = {
            static_cast<u32>(names.size()), type, 2, addr, static_cast<u32>(out.size()),
            static_cast<u32>(data.size()),  0,    0, 4,    0};
        headers.insert(headers.end(), std::begin(fields), std::end(fields));
        names.insert(names.end(), name.begin(), name.end());
        names.push_back(0);
        out.insert(out.end(), data.begin(), data.end());
    };
    for (const auto& s : spec.sections) add_section(s.name, s.type, s.addr, s.data);
    const std::string shstrtab = ".shstrtab";
    // The name table has to contain its own name before it is written. The copy gets it early, at
    // the same offset that add_section then records: 36 for the sample.
    std::vector<u8> table = names;
    table.insert(table.end(), shstrtab.begin(), shstrtab.end());
    table.push_back(0);
    add_section(shstrtab, 3, 0, table);

    const u32 section_count = static_cast<u32>(headers.size() / 10);
    put_u32(out, 32, static_cast<u32>(out.size()));
    put_u16(out, 48, static_cast<u16>(section_count));
    put_u16(out, 50, static_cast<u16>(section_count - 1));
    for (u32 field : headers) put_u32(out, out.size(), field);
    return out;
}

ElfSpec sample_prx() {
    std::vector<u8> image = words({0x3C020000, 0x24428000, 0x00001000, 0x0C000010});
    image.resize(0x40, 0);
    std::vector<u8> info(52, 0);
    put_u16(info, 0, 0x1007);
    info[2] = 1;
    info[3] = 2;
    const std::string name = "SamplePrx";
    std::copy(name.begin(), name.end(), info.begin() + 4);
    put_u32(info, 32, 0x8000);
    put_u32(info, 44, 0x100);
    put_u32(info, 48, 0x114);
    image.insert(image.end(), info.begin(), info.end());
    image.resize(0x200, 0);

    std::vector<u8> relocations;
    add_relocation(relocations, 0, 5, 0, 0);
    add_relocation(relocations, 4, 6, 0, 0);
    add_relocation(relocations, 8, 2, 0, 0);
    add_relocation(relocations, 12, 4, 0, 0);
    // This entry relocates the word at offset 32 of the module information, so a reader sees the
    // biased value only after relocations have been applied.
    add_relocation(relocations, 0x40 + 32, 2, 0, 0);

    ElfSpec spec;
    spec.entry = 0x10;
    // The file supplies 0x200 bytes and memory takes 0x400, which leaves a tail for the loader to
    // clear.
    spec.segments.push_back({0, image, 0x400});
    spec.sections.push_back({".rodata.sceModuleInfo", 1, 0x40, info});
    spec.sections.push_back({".rel.sceStub", 0x700000A0, 0, relocations});
    return spec;
}

} // namespace marlix::test
