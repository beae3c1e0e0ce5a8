/*
 * Parsing appends one entry per directory record, then works out where each block ends and tries
 * to read its keys and text. A block that fails a check keeps just its name and byte range, and
 * that range is what the rebuild copies from the source. A changed table is turned into block
 * bytes by write_text_block and handed to assemble_text_table under the table's index. The rebuild
 * copies the directory first, appends the blocks while noting where each lands, and patches the
 * offsets last.
 */
#include "profile/text_table.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace ombrel {

namespace {

constexpr std::size_t name_bytes = 8;
constexpr std::size_t entry_bytes = 12;
constexpr u64 directory_start = 8;

// Callers have checked that the bytes lie inside `bytes`.
u32 read_u32(std::span<const u8> bytes, u64 at) {
    // Each byte is widened to unsigned before its shift, so a top byte of 0x80 or more cannot
    // shift into a sign bit. Bytes 78 56 34 12 give 0x12345678.
    return u32{bytes[at]} | u32{bytes[at + 1]} << 8 | u32{bytes[at + 2]} << 16 |
           u32{bytes[at + 3]} << 24;
}

// The array of five is four letters and the literal's NUL, which is not compared. The caller must
// have checked that four bytes exist at `at`.
bool has_magic(std::span<const u8> bytes, u64 at, const char (&magic)[5]) {
    return std::memcmp(bytes.data() + at, magic, 4) == 0;
}

// An 8-byte field up to its first NUL; a full field has none.
std::string read_name(std::span<const u8> bytes, u64 at) {
    const u8* begin = bytes.data() + at;
    const u8* end = std::find(begin, begin + name_bytes, u8{0});
    return {begin, end};
}

void put_u32(std::vector<u8>& out, u64 value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<u8>(value >> shift));
}

// Longer names are cut to eight bytes and shorter ones filled with NULs, which keeps every
// directory and key record at its fixed stride.
void put_name(std::vector<u8>& out, const std::string& name) {
    for (std::size_t i = 0; i < name_bytes; ++i)
        out.push_back(i < name.size() ? static_cast<u8>(name[i]) : u8{0});
}

void set_u32(std::vector<u8>& out, std::size_t at, u64 value) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<u8>(value >> (8 * i));
}

// With offsets 100, 40 and 70 in a file of 200 bytes, the block at 40 ends at 70 and the one at
// 100 ends at 200. The comparison is strict, so tables sharing an offset get the same end.
u64 block_end(const std::vector<TextTable>& tables, u64 offset, u64 file_size) {
    u64 end = file_size;
    bool found = false;
    // The first greater offset is accepted even when it lies past the file size, so the end can
    // too; parse_block and assemble_text_table both cut it back.
    for (const TextTable& t : tables)
        if (t.offset > offset && (!found || t.offset < end)) {
            end = t.offset;
            found = true;
        }
    return end;
}

// Reads the key list and the text data of one block. `limit` is the block's end, cut to the
// file, so a directory offset beyond the file cannot take a read outside it.
void parse_block(std::span<const u8> bytes, TextTable& t) {
    const u64 limit = std::min<u64>(t.end, bytes.size());
    const u64 p = t.offset + (t.has_block_name ? name_bytes : 0);
    // The size test has to come first, because has_magic reads without a check of its own. The
    // sums are 64-bit, so 32-bit file values cannot wrap them.
    if (limit < p + 8 || !has_magic(bytes, p, "TKEY")) return;
    const u64 key_size = read_u32(bytes, p + 4);
    // The 16 covers the two 8-byte headers, TKEY's and TDAT's. With p = 108 and 24 bytes of keys,
    // q is 140 and the limit must be at least 148.
    if (key_size % entry_bytes != 0 || limit < p + key_size + 16) return;
    const u64 q = p + 8 + key_size;
    if (!has_magic(bytes, q, "TDAT")) return;
    const u64 data_size = read_u32(bytes, q + 4);
    if (limit < q + 8 + data_size) return;
    // Keys are stored after the last check has passed, so a refused block leaves none behind.
    for (u64 at = p + 8; at < q; at += entry_bytes)
        t.keys.push_back({read_u32(bytes, at), read_name(bytes, at + 4)});
    // An odd byte at the end is dropped: 7 bytes give 3 units.
    t.text.resize(data_size / 2);
    for (std::size_t i = 0; i < t.text.size(); ++i) {
        const u64 at = q + 8 + 2 * i;
        t.text[i] = static_cast<char16_t>(bytes[at] | bytes[at + 1] << 8);
    }
    t.parsed = true;
}

} // namespace

bool parse_text_table(std::span<const u8> bytes, std::vector<TextTable>& tables) {
    if (bytes.size() < 16 || !has_magic(bytes, 0, "TABL")) return false;
    const u64 directory_size = read_u32(bytes, 4);
    // Three tables make a directory of 36 bytes, with entries at 8, 20 and 32 and its end at 44.
    if (directory_size % entry_bytes != 0 || bytes.size() < directory_size + directory_start)
        return false;
    const std::size_t first = tables.size();
    for (u64 at = directory_start; at < directory_start + directory_size; at += entry_bytes) {
        TextTable t;
        t.name = read_name(bytes, at);
        t.offset = read_u32(bytes, at + name_bytes);
        tables.push_back(std::move(t));
    }
    // Ends are computed among this file's tables only, not ones already in the vector.
    const std::vector<TextTable> directory(tables.begin() + first, tables.end());
    for (auto it = tables.begin() + first; it != tables.end(); ++it) {
        // parse_block relies on both the end and the name flag, so they are set before it runs.
        it->end = block_end(directory, it->offset, bytes.size());
        it->has_block_name = it->name != "MAIN";
        parse_block(bytes, *it);
    }
    return true;
}

std::size_t write_text_block(const TextTable& table, std::vector<u8>& out) {
    const std::size_t start = out.size();
    if (table.has_block_name) put_name(out, table.name);
    out.insert(out.end(), {'T', 'K', 'E', 'Y'});
    put_u32(out, u64{table.keys.size()} * entry_bytes);
    for (const TextKey& k : table.keys) {
        put_u32(out, k.offset);
        put_name(out, k.key);
    }
    // Five units are written as six, 12 bytes in all.
    const std::size_t units = table.text.size() + table.text.size() % 2;
    out.insert(out.end(), {'T', 'D', 'A', 'T'});
    put_u32(out, u64{units} * 2);
    // Measured from `start`, since `out` may already hold other data. A named table with two keys
    // gives 8 + 8 + 24 + 8 = 48.
    const std::size_t data_start = out.size() - start;
    for (std::size_t i = 0; i < units; ++i) {
        const char16_t unit = i < table.text.size() ? table.text[i] : u'\0';
        out.push_back(static_cast<u8>(unit & 0xFF));
        out.push_back(static_cast<u8>(unit >> 8));
    }
    return data_start;
}

std::optional<std::vector<u8>>
assemble_text_table(std::span<const u8> source, const std::vector<TextTable>& tables,
                    const std::vector<std::optional<std::vector<u8>>>& blocks) {
    const std::size_t head = directory_start + entry_bytes * tables.size();
    if (source.size() < head) return std::nullopt;
    std::vector<u8> out(source.begin(), source.begin() + head);
    std::vector<std::size_t> order(tables.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Tables with equal offsets stay in directory order, and each gets its own copy of the block
    // and its own new offset.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return tables[a].offset < tables[b].offset;
    });
    // Bytes between the directory and the first block are kept as they stand.
    if (!order.empty() && tables[order.front()].offset > head) {
        const u64 gap_end = std::min<u64>(tables[order.front()].offset, source.size());
        if (gap_end > head) out.insert(out.end(), source.begin() + head, source.begin() + gap_end);
    }
    std::vector<u64> new_offsets(tables.size());
    for (const std::size_t i : order) {
        new_offsets[i] = out.size();
        // `blocks` may be shorter than `tables`; a missing index counts as no replacement.
        if (i < blocks.size() && blocks[i]) {
            out.insert(out.end(), blocks[i]->begin(), blocks[i]->end());
            continue;
        }
        // A directory offset or end beyond the file copies only what the file has.
        const u64 from = std::min<u64>(tables[i].offset, source.size());
        // `from` is capped first because clamp needs its lower bound not to exceed its upper one.
        const u64 to = std::clamp<u64>(tables[i].end, from, source.size());
        out.insert(out.end(), source.begin() + from, source.begin() + to);
    }
    for (std::size_t i = 0; i < tables.size(); ++i) {
        if (new_offsets[i] > 0xFFFFFFFFu) return std::nullopt;
        // Skips the entry's name, so the offset of table 2 is written at 8 + 24 + 8 = 40.
        set_u32(out, directory_start + entry_bytes * i + name_bytes, new_offsets[i]);
    }
    return out;
}

} // namespace ombrel
