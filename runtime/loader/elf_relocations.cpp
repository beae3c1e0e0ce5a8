// The PSP relocations of a relocatable module. Each section is applied in two passes: the first
// reads every target word, so all arithmetic sees the unrelocated image even when entries
// share a target, and the second writes the results.
#include "runtime/format.h"
#include "runtime/loader/elf_bytes.h"
#include "runtime/loader/elf_loader.h"
#include "runtime/memory.h"

#include <unordered_map>

namespace marlix {

namespace {

enum RelocationType : u32 { r_mips_32 = 2, r_mips_26 = 4, r_mips_hi16 = 5, r_mips_lo16 = 6 };

constexpr std::size_t no_partner = static_cast<std::size_t>(-1);

struct Entry {
    u32 offset;
    u32 info;
    bool valid = true;
    u32 word = 0;
    // For a HI16 entry: the index of the LO16 entry it pairs with.
    std::size_t partner = no_partner;

    u32 type() const { return info & 0xF; }
    u32 offset_segment() const { return (info >> 8) & 0xFF; }
    u32 address_segment() const { return (info >> 16) & 0xFF; }
    u32 pairing_key() const { return info >> 8; }
};

// A relocation may only touch four whole bytes of EDRAM or RAM.
bool acceptable_target(u32 target) {
    const u64 m = target & guest_mask;
    if (m >= edram_start && m + 4 <= edram_window_end) return true;
    return m >= ram_start && m + 4 <= ram_end;
}

std::vector<Entry> read_entries(const ElfImage& image, const ElfSection& section) {
    if (section.size % 8 != 0)
        throw Error("Malformed PSP relocation section " + quoted_text(section.name));
    const ByteReader file{image.bytes, image.path};
    file.require(section.offset, section.size);
    std::vector<Entry> entries(section.size / 8);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const u64 at = u64{section.offset} + 8 * i;
        entries[i].offset = file.u32_at(at);
        entries[i].info = file.u32_at(at + 4);
    }
    return entries;
}

// Marks the entries whose target is unusable and reads the word of every other one.
void read_targets(Runtime& rt, const std::vector<u32>& bases, std::vector<Entry>& entries,
                  RelocationStats& stats) {
    for (auto& e : entries) {
        const u32 s = e.offset_segment();
        const u32 target = s < bases.size() ? bases[s] + e.offset : 0;
        e.valid = s < bases.size() && acceptable_target(target) &&
                  (target % 4 == 0 || e.type() == r_mips_32);
        if (e.valid)
            e.word = read32(rt, target);
        else
            ++stats.invalid;
    }
}

// Finds each HI16 entry's partner, the first later valid LO16 entry with the same segment
// bytes, in one backward sweep, so a file full of unpaired HI16 entries costs linear time.
void pair_high_halves(std::vector<Entry>& entries) {
    std::unordered_map<u32, std::size_t> next_low;
    for (std::size_t i = entries.size(); i-- > 0;) {
        Entry& e = entries[i];
        if (e.type() == r_mips_hi16) {
            const auto found = next_low.find(e.pairing_key());
            if (found != next_low.end()) e.partner = found->second;
        }
        if (e.type() == r_mips_lo16 && e.valid) next_low[e.pairing_key()] = i;
    }
}

u32 sign_extend16(u32 value) {
    return static_cast<u32>(static_cast<i32>(static_cast<i16>(value)));
}

// The relocated word of one valid entry, or nothing when it is not applied.
std::optional<u32> relocate(const Entry& e, const std::vector<Entry>& entries, u32 base,
                            RelocationStats& stats) {
    const u32 a = e.word;
    switch (e.type()) {
    case r_mips_32: ++stats.r32; return a + base;
    case r_mips_26: ++stats.r26; return (a & 0xFC000000) | ((a + (base >> 2)) & 0x03FFFFFF);
    case r_mips_hi16: {
        if (e.partner == no_partner) {
            ++stats.invalid;
            return std::nullopt;
        }
        const u32 full = (a << 16) + sign_extend16(entries[e.partner].word) + base;
        const u32 high = (full - sign_extend16(full)) >> 16;
        ++stats.hi16;
        return (a & 0xFFFF0000) | high;
    }
    case r_mips_lo16: ++stats.lo16; return (a & 0xFFFF0000) | ((a + base) & 0xFFFF);
    default: ++stats.unsupported; return std::nullopt;
    }
}

void apply_section(Runtime& rt, const std::vector<u32>& bases, std::vector<Entry>& entries,
                   RelocationStats& stats) {
    read_targets(rt, bases, entries, stats);
    pair_high_halves(entries);
    for (const auto& e : entries) {
        ++stats.total;
        if (!e.valid) continue;
        if (e.address_segment() >= bases.size()) {
            ++stats.invalid;
            continue;
        }
        const u32 target = bases[e.offset_segment()] + e.offset;
        if (auto value = relocate(e, entries, bases[e.address_segment()], stats))
            store32_checked(rt, target, *value);
    }
}

} // namespace

RelocationStats ElfImage::apply_relocations(Runtime& rt) const {
    RelocationStats stats;
    if (!is_prx()) return stats;
    const std::vector<u32> bases = segment_bases();
    for (const auto& section : sections) {
        if (section.type != section_type_psp_relocations) continue;
        auto entries = read_entries(*this, section);
        apply_section(rt, bases, entries, stats);
    }
    return stats;
}

} // namespace marlix
