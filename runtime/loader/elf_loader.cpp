/*
 * Reads a PSP executable from disk and places it in guest memory. load_executable reads the whole
 * file into an ElfImage, whose constructor checks the file's identity and then parses the program
 * and section headers. load_segments copies the loadable segments into guest memory, and
 * read_module_info afterwards reads the module record from there, not from the file. Bad input
 * throws Error, while a missing or unusable module record only gives an empty result.
 */
#include "runtime/loader/elf_loader.h"

#include "runtime/format.h"
#include "runtime/loader/elf_bytes.h"
#include "runtime/memory.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>

namespace marlix {

namespace {

constexpr u32 elf_header_size = 52;
constexpr u32 program_header_size = 32;
constexpr u32 section_header_size = 40;
constexpr u32 pt_load = 1;
constexpr u32 sht_nobits = 8;
constexpr u32 module_info_size = 52;
// The trailing zero gives the array the same five-element type as a four-character literal;
// starts_with compares only the first four.
constexpr char elf_magic[] = {0x7F, 'E', 'L', 'F', 0};

bool starts_with(const std::vector<u8>& bytes, const char (&magic)[5]) {
    // The cast makes the comparison independent of whether char is signed.
    return bytes.size() >= 4 && std::equal(magic, magic + 4, bytes.begin(),
                                           [](char m, u8 b) { return static_cast<u8>(m) == b; });
}

// The name at `offset` in the section-name table, or empty when it is not a terminated text
// inside the table.
std::string section_name(const std::vector<u8>& bytes, u64 table_offset, u64 table_size,
                         u32 offset) {
    // An offset at or past the end would put first beyond last and make the search below run
    // outside the table.
    if (table_size == 0 || offset >= table_size) return {};
    const auto first = bytes.begin() + static_cast<std::ptrdiff_t>(table_offset + offset);
    const auto last = bytes.begin() + static_cast<std::ptrdiff_t>(table_offset + table_size);
    const auto nul = std::find(first, last, u8{0});
    if (nul == last) return {};
    return std::string(first, nul);
}

// The guest range [address, address + length) lies wholly in EDRAM or wholly in RAM.
bool inside_guest_memory(u32 address, u64 length) {
    const u64 m = address & guest_mask;
    if (m >= edram_start && m + length <= edram_window_end) return true;
    return m >= ram_start && m + length <= ram_end;
}

struct HeaderTable {
    u32 offset;
    u16 count;
    u16 entry_size;

    // The multiplication and sum are done in 64 bits, so a large offset cannot wrap back into the
    // file. The step is the file's own entry size, which may be larger than the part read here.
    u64 entry(u64 index) const { return offset + index * entry_size; }
};

// Recognises the two common wrapped formats before the ELF test, so that their users are told what
// to supply instead of just "Not an ELF file".
void check_identity(const std::vector<u8>& bytes, const std::string& path) {
    if (starts_with(bytes, "~PSP"))
        throw Error(
            "Encrypted/compressed ~PSP executable detected. Provide a decrypted ELF/PRX dump.");
    if (starts_with(bytes, "\0PBP"))
        throw Error(
            "PBP container detected. Extract DATA.PSP or provide BOOT.BIN/decrypted EBOOT.BIN.");
    const ByteReader file{bytes, path};
    // Every fixed header field read later lies within these 52 bytes.
    if (bytes.size() < elf_header_size) file.truncated();
    if (!starts_with(bytes, elf_magic)) throw Error("Not an ELF file: " + quoted_text(path));
    // Byte 4 is the class and byte 5 the data encoding; both must be 1, for 32-bit and
    // little-endian.
    if (bytes[4] != 1 || bytes[5] != bytes[4])
        throw Error("Marlix requires ELF32 little-endian input");
    if (file.u16_at(18) != 8) throw Error("ELF machine is not MIPS/Allegrex");
}

std::vector<ElfProgramHeader> read_program_headers(const ByteReader& file, HeaderTable table) {
    std::vector<ElfProgramHeader> headers;
    for (u64 i = 0; i < table.count; ++i) {
        const u64 at = table.entry(i);
        file.require(at, program_header_size);
        ElfProgramHeader h{};
        // The pointers follow the order of the words in the file, so field f is read from byte 4 *
        // f of the entry.
        u32* fields[] = {&h.p_type,   &h.p_offset, &h.p_vaddr, &h.p_paddr,
                         &h.p_filesz, &h.p_memsz,  &h.p_flags, &h.p_align};
        for (u32 f = 0; f < 8; ++f) *fields[f] = file.u32_at(at + 4 * f);
        if (h.p_filesz != 0) file.require(h.p_offset, h.p_filesz);
        headers.push_back(h);
    }
    return headers;
}

std::vector<ElfSection> read_sections(const ByteReader& file, HeaderTable table, u16 names_index) {
    std::vector<u32> name_offsets;
    std::vector<ElfSection> sections;
    for (u64 i = 0; i < table.count; ++i) {
        const u64 at = table.entry(i);
        file.require(at, section_header_size);
        ElfSection s{};
        u32* fields[] = {&s.type, &s.flags, &s.addr,      &s.offset, &s.size,
                         &s.link, &s.info,  &s.addralign, &s.entsize};
        name_offsets.push_back(file.u32_at(at));
        for (u32 f = 0; f < 9; ++f) *fields[f] = file.u32_at(at + 4 + 4 * f);
        // A NOBITS section such as .bss takes no space in the file, so its offset and size need
        // not fit there.
        if (s.type != sht_nobits && s.size != 0) file.require(s.offset, s.size);
        sections.push_back(std::move(s));
    }
    // The name table is checked against the file whatever its type.
    u64 names_offset = 0;
    u64 names_size = 0;
    // An index outside the table leaves the name table empty, and every section then gets an empty
    // name.
    if (names_index < sections.size()) {
        names_offset = sections[names_index].offset;
        names_size = sections[names_index].size;
        file.require(names_offset, names_size);
    }
    // Names need a second pass because the name table may come after the sections that use it.
    for (std::size_t i = 0; i < sections.size(); ++i)
        sections[i].name = section_name(file.bytes, names_offset, names_size, name_offsets[i]);
    return sections;
}

// The guest ranges already loaded, by start. Two segments over the same guest bytes mean a
// broken file: whichever came last would silently win, so such a file is refused instead.
class LoadedRanges {
  public:
    // Ranges are half-open and the stored ones never overlap, so only the two neighbours of start
    // matter. With [0x1000, 0x2000) stored, a range from 0x2000 is free, while one from 0x1800
    // collides because the earlier range ends after it.
    bool overlaps(u64 start, u64 end) const {
        const auto next = ranges_.lower_bound(start);
        if (next != ranges_.end() && next->first < end) return true;
        return next != ranges_.begin() && std::prev(next)->second > start;
    }
    void add(u64 start, u64 end) {
        // An empty range would become the nearest neighbour and hide a longer one before it.
        if (end > start) ranges_.emplace(start, end);
    }

  private:
    std::map<u64, u64> ranges_;
};

} // namespace

ElfImage::ElfImage(std::vector<u8> bytes_in, std::string path_in)
    : bytes(std::move(bytes_in)), path(std::move(path_in)) {
    parse_elf();
}

void ElfImage::parse_elf() {
    // Must come first: it guarantees the header bytes and the byte order that the reads below rely
    // on.
    check_identity(bytes, path);
    const ByteReader file{bytes, path};
    const u16 phentsize = file.u16_at(42);
    const u16 shentsize = file.u16_at(46);
    // Zero is accepted, as in a file without that table; any other size must hold a full entry.
    if (phentsize != 0 && phentsize < program_header_size)
        throw Error("Invalid ELF program header size");
    if (shentsize != 0 && shentsize < section_header_size)
        throw Error("Invalid ELF section header size");
    e_type = file.u16_at(16);
    e_entry = file.u32_at(24);
    program_headers = read_program_headers(file, {file.u32_at(28), file.u16_at(44), phentsize});
    sections = read_sections(file, {file.u32_at(32), file.u16_at(48), shentsize}, file.u16_at(50));
}

std::vector<u32> ElfImage::segment_bases() const {
    std::vector<u32> bases;
    bases.reserve(program_headers.size());
    // Headers of every type get an entry, so an index into the result is also a program header
    // index.
    for (const auto& h : program_headers) bases.push_back(h.p_vaddr + load_bias());
    return bases;
}

void ElfImage::load_segments(Runtime& rt) const {
    if (program_headers.empty()) throw Error("ELF contains no PT_LOAD segment");
    const ByteReader file{bytes, path};
    LoadedRanges loaded;
    bool any_load = false;
    for (const auto& h : program_headers) {
        if (h.p_type != pt_load) continue;
        any_load = true;
        if (h.p_memsz < h.p_filesz) throw Error("ELF PT_LOAD memsz is smaller than filesz");
        const u32 address = h.p_vaddr + load_bias();
        // Checked again because parsing skipped segments without file bytes; here their offset
        // must lie within the file too.
        file.require(h.p_offset, h.p_filesz);
        // Both parts are checked before anything is written, each reported at its own start
        // as the copy and the clearing would report it. A segment that fills memory up to its
        // very end has no tail to check.
        const u32 tail = address + h.p_filesz;
        if (!valid_range(rt, address, h.p_filesz)) throw_outside_guest_memory(address);
        if (h.p_memsz > h.p_filesz && !valid_range(rt, tail, h.p_memsz - h.p_filesz))
            throw_outside_guest_memory(tail);
        // Masking makes two addresses that differ only in the dropped bits count as the same guest
        // bytes.
        const u64 start = address & guest_mask;
        if (h.p_memsz != 0 && loaded.overlaps(start, start + h.p_memsz))
            throw Error("ELF PT_LOAD segments overlap at " + hex32(address) + " in " +
                        quoted_text(path));
        loaded.add(start, start + h.p_memsz);
        // With filesz 0x100 and memsz 0x180, 0x100 bytes are copied and the 0x80 after them
        // cleared. Segments are written one by one, so an error in a later one leaves the earlier
        // ones in memory.
        if (h.p_filesz != 0) copy_in(rt, address, bytes.data() + h.p_offset, h.p_filesz);
        if (h.p_memsz > h.p_filesz) zero(rt, tail, h.p_memsz - h.p_filesz);
    }
    if (!any_load) throw Error("ELF contains no PT_LOAD segment");
}

// Call this after load_segments, since the record is read from guest memory.
std::optional<ModuleInfo> ElfImage::read_module_info(Runtime& rt) const {
    const auto section = std::find_if(sections.begin(), sections.end(), [](const ElfSection& s) {
        return s.name == ".rodata.sceModuleInfo" || s.name == ".sceModuleInfo";
    });
    if (section == sections.end() || section->size < module_info_size) return std::nullopt;
    const u32 address = section->addr + load_bias();
    // The whole record is range-checked once, before the first read.
    if (!inside_guest_memory(address, module_info_size)) return std::nullopt;

    auto byte = [&](u32 offset) { return read8(rt, address + offset); };
    auto word = [&](u32 offset) { return read32(rt, address + offset); };
    ModuleInfo info;
    info.attributes = read16(rt, address);
    info.version[0] = byte(2);
    info.version[1] = byte(3);
    // The name fills bytes 4 to 31 and ends at the first zero; a name of all 28 bytes has no
    // terminator.
    for (u32 i = 0; i < 28 && byte(4 + i) != 0; ++i)
        info.name.push_back(static_cast<char>(byte(4 + i)));
    info.gp = word(32);
    info.lib_ent = word(36);
    info.lib_ent_end = word(40);
    info.lib_stub = word(44);
    info.lib_stub_end = word(48);
    info.address = address;
    return info;
}

ElfImage load_executable(const std::filesystem::path& path) {
    const std::string text = path.string();
    // A directory or a device opens here too, with a size that means nothing.
    std::error_code error;
    // With an error code, a path that cannot be examined gives false instead of a filesystem
    // exception, so callers see only Error.
    if (!std::filesystem::is_regular_file(path, error))
        throw Error("Cannot open PSP executable: " + quoted_text(text));
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Error("Cannot open PSP executable: " + quoted_text(text));
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    // tellg returns -1 on failure, which this test catches along with an empty file.
    if (size < 1) throw Error("PSP executable is empty: " + quoted_text(text));
    std::vector<u8> bytes(static_cast<std::size_t>(size));
    in.seekg(0, std::ios::beg);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size))
        throw Error("Failed reading PSP executable: " + quoted_text(text));
    return ElfImage(std::move(bytes), text);
}

} // namespace marlix
