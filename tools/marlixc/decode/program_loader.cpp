/*
 * Turns an executable into a guest memory image and the `Program` the translation works on.
 * load_program reads the symbols first, because parsing the per-game table needs a lookup by name.
 * It then places the image, settles the unit windows and gathers the entry seeds. Instructions and
 * data are read through `word_at`, which looks into the runtime's memory, so whatever inspects
 * them has to run after placement. The seed searches also need the final windows and code ranges,
 * since `may_be_code` filters by both.
 */
#include "tools/marlixc/decode/program_loader.h"

#include "runtime/error.h"
#include "runtime/format.h"
#include "runtime/loader/elf_loader.h"
#include "runtime/memory.h"
#include "tools/marlixc/decode/function_list.h"

#include <fstream>
#include <sstream>

namespace marlixc {

namespace {

using marlix::ElfImage;
using marlix::Runtime;

// Values of the ELF format. The executable bit is 4 in a section's flags but 1 in a segment's, so
// the two constants cannot stand in for each other.
constexpr u32 section_symbols = 2;
constexpr u32 section_dynamic_symbols = 11;
constexpr u32 section_flag_alloc = 2;
constexpr u32 section_flag_exec = 4;
constexpr u32 segment_load = 1;
constexpr u32 segment_flag_exec = 1;
// More imports than this means the import table is not one.
constexpr std::size_t max_import_stubs = 65536;

// Binary mode leaves line ends as they are, so a "\r\n" reaches the parser unchanged. An empty
// file gives an empty string.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw marlix::Error("cannot read " + marlix::quoted_text(path.string()));
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Puts the little-endian word together byte by byte, so the host's byte order and the alignment of
// `offset` do not matter. The offset is 64 bits wide so that adding 4 to a large 32-bit file
// offset cannot wrap past the size check.
u32 file_word(const ElfImage& image, u64 offset) {
    if (offset + 4 > image.bytes.size())
        throw marlix::Error("Truncated ELF structure in " + image.path);
    const u8* p = image.bytes.data() + offset;
    return u32{p[0]} | u32{p[1]} << 8 | u32{p[2]} << 16 | u32{p[3]} << 24;
}

// `value` includes the load bias but not the extra shift of a text-only placement, which
// load_program adds itself. `type` is the low four bits of the ELF info byte; the high bits hold
// the binding.
struct Symbol {
    std::string name;
    u32 value;
    u8 type;
};

// The executable's symbol table, with the load bias applied.
std::vector<Symbol> read_symbols(const ElfImage& image) {
    std::vector<Symbol> symbols;
    for (const auto& section : image.sections) {
        // For a symbol section `link` is the index of the string table with its names. A section
        // whose link leads nowhere is passed over.
        if ((section.type != section_symbols && section.type != section_dynamic_symbols) ||
            section.link >= image.sections.size())
            continue;
        const auto& names = image.sections[section.link];
        // An ELF32 symbol takes 16 bytes: the name offset at 0, the value at 4 and the info byte
        // at 12. An incomplete entry at the end of the section is ignored.
        for (u64 at = section.offset; at + 16 <= u64{section.offset} + section.size; at += 16) {
            const u32 name_offset = file_word(image, at);
            std::string name;
            // The name ends at a zero byte, at the end of the string table or at the end of the
            // file, whichever comes first, so a bad name offset gives an empty or shortened name.
            for (u64 c = u64{names.offset} + name_offset;
                 c < u64{names.offset} + names.size && c < image.bytes.size() &&
                 image.bytes[c] != 0;
                 ++c)
                name += static_cast<char>(image.bytes[c]);
            symbols.push_back({std::move(name), file_word(image, at + 4) + image.load_bias(),
                               static_cast<u8>(image.bytes[at + 12] & 15)});
        }
    }
    return symbols;
}

// The word at a guest address of the loaded image, 0 where there is no guest memory.
std::function<u32(u32)> word_reader(const Runtime& runtime) {
    // The reader keeps a reference, so the runtime must outlive it. LoadedProgram owns the runtime
    // through a pointer, which keeps its address the same when the result is moved.
    return [&runtime](u32 address) -> u32 {
        const u8* p = marlix::host_pointer_const(runtime, address, 4);
        return p == nullptr ? 0 : u32{p[0]} | u32{p[1]} << 8 | u32{p[2]} << 16 | u32{p[3]} << 24;
    };
}

// Places the image; returns what must be added to an address of the file to find it in guest
// memory beyond the load bias (non-zero only for a text-only placement).
u32 place_image(const ElfImage& image, Runtime& runtime, const LoadOptions& options,
                Program& program) {
    if (!options.text_only_base) {
        // Relocations patch words already in guest memory, so the segments have to go in first.
        image.load_segments(runtime);
        image.apply_relocations(runtime);
        u32 low = 0xFFFFFFFF, high = 0;
        for (const auto& h : image.program_headers) {
            if (h.p_type != segment_load || (h.p_flags & segment_flag_exec) == 0) continue;
            low = std::min(low, h.p_vaddr + image.load_bias());
            high = std::max(high, h.p_vaddr + image.load_bias() + h.p_memsz);
        }
        // The starting values also end up here when no segment qualified, so one test covers both
        // a missing and an empty code segment.
        if (low >= high) throw marlix::Error("no executable segment in " + image.path);
        program.window_base = low & ~3u;
        // Rounds up, so the last window may reach past the code: a span of 0x9000 bytes gives
        // (0x9000 + 0x3FFF) / 0x4000 = 3 windows.
        program.window_count = (high - program.window_base + window_size - 1) / window_size;
        return 0;
    }
    // Code sections only, one after the other in address order from the given base.
    u32 first = 0xFFFFFFFF, last = 0;
    for (const auto& s : image.sections)
        if ((s.flags & section_flag_exec) != 0 && s.size != 0) {
            first = std::min(first, s.addr);
            last = std::max(last, s.addr + s.size);
        }
    if (first >= last) throw marlix::Error("no code section in " + image.path);
    if (u64{last} - first > marlix::ram_size / 2)
        throw marlix::Error("code sections of " + image.path + " are too large");
    // Each section keeps its distance from the first, so relative branches between them still
    // hold: sections at 0x1000 and 0x1800 with a base of 0x08804000 land at 0x08804000 and
    // 0x08804800. Type 8 sections have no bytes in the file to copy, though they count towards the
    // span above.
    for (const auto& s : image.sections)
        if ((s.flags & section_flag_exec) != 0 && s.size != 0 && s.type != 8)
            marlix::copy_in(runtime, *options.text_only_base + (s.addr - first),
                            image.bytes.data() + s.offset, s.size);
    program.window_base = *options.text_only_base;
    program.window_count = (last - first + window_size - 1) / window_size;
    // May wrap when the base lies below the first section; adding it in u32 arithmetic wraps back
    // to the right address.
    return *options.text_only_base - first;
}

// Walks the import entries in guest memory, so the image must be placed and relocated before. An
// image without module info simply has no stubs.
void read_import_stubs(Runtime& runtime, const ElfImage& image, Program& program) {
    const auto info = image.read_module_info(runtime);
    if (!info) return;
    u32 index = 0;
    for (u32 at = info->lib_stub; at < info->lib_stub_end;) {
        // The entry states its own length in words, which lets longer entries be stepped over
        // whole. Below five, the fields read here would lie outside it, and a length of zero would
        // keep the loop in place.
        const u32 words = marlix::read8(runtime, at + 8);
        if (words < 5)
            throw marlix::Error("import entry at " + marlix::hex32(at) +
                                " is shorter than five words");
        const std::string module = marlix::read_string(runtime, marlix::read32(runtime, at), 256);
        const u32 count = marlix::read8(runtime, at + 10) | marlix::read8(runtime, at + 11) << 8;
        const u32 nids = marlix::read32(runtime, at + 12);
        const u32 stubs = marlix::read32(runtime, at + 16);
        if (program.stubs.size() + count > max_import_stubs)
            throw marlix::Error("import table at " + marlix::hex32(info->lib_stub) +
                                " lists more than " + std::to_string(max_import_stubs) +
                                " functions");
        // NIDs and stubs are parallel arrays, four bytes per NID and eight per stub, so function 3
        // of stubs at 0x08900000 stands at 0x08900018. `index` runs on across the entries and so
        // equals the position in `program.stubs`.
        for (u32 i = 0; i < count; ++i) {
            const ImportStub stub{index++, module, marlix::read32(runtime, nids + 4 * i),
                                  stubs + 8 * i};
            // If two imports share an address, the later index is the one found here, while both
            // stay in `stubs`.
            program.stub_at[stub.address] = stub.index;
            program.stubs.push_back(stub);
        }
        at += words * 4;
    }
}

// Words of the data sections that hold the address of a code word: pointer tables, jump
// tables, relocated pointers.
void seed_from_data(const ElfImage& image, Program& program) {
    for (const auto& s : image.sections) {
        if ((s.flags & section_flag_alloc) == 0 || (s.flags & section_flag_exec) != 0 ||
            s.type == 8)
            continue;
        const u32 base = s.addr + image.load_bias();
        for (u32 off = 0; off + 4 <= s.size; off += 4) {
            // Read from guest memory rather than the file, so relocated pointers show their final
            // value. A plain number that happens to look like a code address becomes a seed as
            // well.
            const u32 value = program.word_at(base + off);
            if (program.may_be_code(value)) program.seeds.insert(value);
        }
    }
}

// Addresses built in code by LUI and a following ADDIU or ORI of the same register.
void seed_from_address_pairs(Program& program) {
    for (u32 a = program.window_base; a < program.window_end(); a += 4) {
        const Instruction lui = program.instruction_at(a);
        // Register 0 cannot hold a value, so a LUI into it builds no address.
        if (!lui.is("lui") || lui.rt() == 0) continue;
        // Looks at up to nine instructions after the LUI, since other work may stand between the
        // two halves.
        for (u32 b = a + 4; b < a + 40 && b < program.window_end(); b += 4) {
            const Instruction low = program.instruction_at(b);
            if (low.rs() != lui.rt()) continue;
            // ADDIU sign-extends its half and ORI does not: after a LUI of 0x0881, the low half
            // 0xFFF0 gives 0x0880FFF0 with ADDIU but 0x0881FFF0 with ORI.
            const u32 value = (lui.uimm() << 16) + (low.is("ori") ? low.uimm() : low.simm());
            if ((low.is("addiu") || low.is("ori")) && program.may_be_code(value))
                program.seeds.insert(value);
            // An instruction like addiu r4, r4, n replaces the upper half, so later uses of the
            // register no longer pair with this LUI.
            if (low.rt() == lui.rt()) break;
        }
    }
}

// Finds the instruction each anchored insertion names, now that the image is in place.
void place_anchored_insertions(Program& program) {
    constexpr u32 search_words = 64;
    for (const AnchoredInsertion& anchored : program.game.anchored_insertions) {
        u32 address = anchored.from;
        // Compares the whole disassembled text, operands included, and stops at the first match.
        // `from` itself is the first of the 64 words tried.
        while (address < anchored.from + 4 * search_words &&
               disassemble(program.instruction_at(address)) != anchored.instruction)
            address += 4;
        if (address == anchored.from + 4 * search_words)
            throw TableMismatch("looked for \"" + anchored.instruction + "\" within " +
                                std::to_string(search_words) + " words from " +
                                marlix::hex32(anchored.from) + " and did not find it");
        program.game.insertions.emplace(address, anchored.insertion);
    }
}

} // namespace

LoadedProgram load_program(const LoadOptions& options) {
    const ElfImage image = marlix::load_executable(options.executable);
    LoadedProgram loaded{std::make_unique<Runtime>(), Program{}};
    Program& program = loaded.program;
    // Can be set before the image is placed, because memory is read only when the function is
    // called.
    program.word_at = word_reader(*loaded.runtime);
    const std::vector<Symbol> symbols = read_symbols(image);
    if (options.game_table) {
        program.game = parse_game_table(read_text(*options.game_table),
                                        [&](std::string_view name) -> std::optional<u32> {
                                            // Where several symbols share a name, the first in
                                            // section order wins.
                                            for (const Symbol& s : symbols)
                                                if (s.name == name) return s.value;
                                            return std::nullopt;
                                        });
    }
    const u32 shift = place_image(image, *loaded.runtime, options, program);
    for (const auto& section : image.sections)
        if ((section.flags & section_flag_exec) != 0 && section.size != 0) {
            const u32 low = section.addr + image.load_bias() + shift;
            program.code_ranges.emplace_back(low, low + section.size);
        }
    // The table's windows replace the computed ones, and must do so before the check below and the
    // seed searches. The two values come as a pair: `window_count` is read on the strength of
    // `window_base` alone.
    if (program.game.window_base) {
        program.window_base = *program.game.window_base;
        program.window_count = *program.game.window_count;
    }
    // The product is formed in 64 bits so that a huge window count cannot wrap and pass as a small
    // one.
    if ((program.window_base & 3) != 0 || program.window_count == 0 ||
        (program.window_base & marlix::guest_mask) < marlix::ram_start ||
        u64{program.window_count} * window_size + (program.window_base & marlix::guest_mask) >
            u64{marlix::ram_end})
        throw marlix::Error("unit windows from " + marlix::hex32(program.window_base) +
                            " are not word-aligned windows inside guest RAM");
    // A text-only placement copies no data sections, so there is no import table or pointer table
    // to read.
    if (!options.text_only_base) {
        read_import_stubs(*loaded.runtime, image, program);
        seed_from_data(image, program);
    }
    // Inserted without the code test; the entry search drops an address that is unaligned or
    // outside the windows.
    program.seeds.insert(image.entry_address() + shift);
    // Type 2 marks functions. Named symbols without a type are taken too, as labels in assembly
    // code often have none, and `may_be_code` sorts out those that point elsewhere.
    for (const Symbol& s : symbols)
        if ((s.type == 2 || (s.type == 0 && !s.name.empty())) &&
            program.may_be_code(s.value + shift))
            program.seeds.insert(s.value + shift);
    // The listed addresses are used as final guest addresses; neither the load bias nor the shift
    // is added.
    if (options.function_list)
        for (const u32 address : parse_function_list(read_text(*options.function_list)))
            program.seeds.insert(address);
    seed_from_address_pairs(program);
    place_anchored_insertions(program);
    return loaded;
}

} // namespace marlixc
