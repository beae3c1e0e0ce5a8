/*
 * Maps guest addresses to the host buffers behind EDRAM and RAM and does the loads, stores and
 * block copies on top of that. Scalar accesses that fit in one buffer go straight to host memory;
 * the others are put together byte by byte, each byte located afresh, so they either wrap inside
 * EDRAM or throw. Block operations check their whole range first and then walk it in contiguous
 * runs. A write watch, set through environment variables, prints the writes reported to it that
 * overlap a chosen range.
 */
#include "runtime/memory.h"

#include "runtime/config/environment.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

namespace marlix {

namespace {

// Where one masked address lives: a buffer, the offset in it and the buffer's size.
struct Location {
    u8* buffer;
    u32 offset;
    u32 size;
};

// The EDRAM window is tested first: the GE and the display touch it most.
MARLIX_ALWAYS_INLINE bool locate(const Runtime& rt, u32 address, Location& out) {
    // Addresses that differ only in bits outside `guest_mask` reach the same byte. Both range
    // tests rely on unsigned wrap-around: an address below the start becomes a huge difference and
    // fails the single comparison.
    const u32 m = address & guest_mask;
    if (m - edram_start < edram_window_end - edram_start) {
        // The offset is taken modulo `edram_size`, which must therefore be a power of two;
        // addresses in the window that far apart share a byte.
        out = {rt.edram.get(), m & (edram_size - 1), edram_size};
        return true;
    }
    if (m - ram_start < ram_size) {
        out = {rt.ram.get(), m - ram_start, ram_size};
        return true;
    }
    return false;
}

MARLIX_ALWAYS_INLINE u8& byte_at(const Runtime& rt, u32 address) {
    Location loc{};
    if (!locate(rt, address, loc)) throw_outside_guest_memory(address);
    return loc.buffer[loc.offset];
}

// Host address of a `width`-byte access that fits its buffer, or nullptr.
MARLIX_ALWAYS_INLINE u8* fitting(const Runtime& rt, u32 address, u32 width) {
    Location loc{};
    // A 4-byte access two bytes before the end of a buffer is refused here, and callers fall back
    // to the byte-wise path.
    if (!locate(rt, address, loc) || loc.offset + width > loc.size) return nullptr;
    return loc.buffer + loc.offset;
}

// `memcpy` allows unaligned addresses, which a cast pointer would not. The bytes are taken in host
// order, so the result agrees with `assemble` on a little-endian host only.
template <typename T> T load_le(const u8* p) {
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

template <typename T> void store_le(u8* p, T value) {
    std::memcpy(p, &value, sizeof value);
}

// The lowest address supplies the least significant byte: 78 56 34 12 gives 0x12345678. Each byte
// is checked separately, so any of them can throw.
template <typename T> T assemble(Runtime& rt, u32 address) {
    T value = 0;
    for (u32 i = 0; i < sizeof(T); ++i) value |= static_cast<T>(read8(rt, address + i)) << (8 * i);
    return value;
}

// Because the old value is read first, a word store that runs past the end of RAM throws with its
// leading bytes still unchanged.
template <typename T> void store_checked(Runtime& rt, u32 address, T value, const char* label) {
    const T old = assemble<T>(rt, address); // validates every byte before anything changes
    report_watch_write(address, sizeof(T), label, old, value);
    for (u32 i = 0; i < sizeof(T); ++i)
        byte_at(rt, address + i) = static_cast<u8>(value >> (8 * i));
}

// The aligned word under an unaligned access: straight from RAM when it lies there.
MARLIX_ALWAYS_INLINE u32 aligned_word(Runtime& rt, u32 aligned) {
    const u32 offset = (aligned & guest_mask) - ram_start;
    if (offset <= rt.ram_last_word) return load_le<u32>(rt.ram_base + offset);
    return load32(rt, aligned);
}

void write_aligned_word(Runtime& rt, u32 aligned, u32 word) {
    const u32 offset = (aligned & guest_mask) - ram_start;
    if (offset <= rt.ram_last_word) {
        store_le(rt.ram_base + offset, word);
    } else if (u8* p = rt.watch_write ? nullptr : fitting(rt, aligned, 4)) {
        store_le(p, word);
    } else {
        store32_checked(rt, aligned, word);
    }
}

// Visits [address, address + length) as runs that each end at the end of their buffer; an
// EDRAM range wraps to the start of EDRAM. The caller has checked `valid_range`.
template <typename Visit>
void for_each_chunk(const Runtime& rt, u32 address, u64 length, Visit visit) {
    u64 done = 0;
    while (done < length) {
        Location loc{};
        // The result can be ignored only because the range was validated beforehand. For 0x300
        // bytes starting 0x100 before the end of EDRAM, the visitor gets a run of 0x100 with
        // `done` 0, then one of 0x200 with `done` 0x100.
        locate(rt, static_cast<u32>(address + done), loc);
        const u64 run = std::min<u64>(length - done, loc.size - loc.offset);
        visit(loc.buffer + loc.offset, done, run);
        done += run;
    }
}

void require_range(const Runtime& rt, u32 address, u64 length) {
    if (!valid_range(rt, address, length)) throw_outside_guest_memory(address);
}

} // namespace

void throw_outside_guest_memory(u32 address) {
    throw Error("Guest memory access outside PSP RAM/EDRAM at " + hex32(address));
}

u8 load8(Runtime& rt, u32 address) {
    return byte_at(rt, address);
}
u8 read8(Runtime& rt, u32 address) {
    return byte_at(rt, address);
}

u16 load16(Runtime& rt, u32 address) {
    if (const u8* p = fitting(rt, address, 2)) return load_le<u16>(p);
    return assemble<u16>(rt, address);
}

u32 load32(Runtime& rt, u32 address) {
    if (const u8* p = fitting(rt, address, 4)) return load_le<u32>(p);
    return assemble<u32>(rt, address);
}

u16 read16(Runtime& rt, u32 address) {
    return assemble<u16>(rt, address);
}

u32 read32(Runtime& rt, u32 address) {
    return assemble<u32>(rt, address);
}

void store8(Runtime& rt, u32 address, u8 value) {
    u8& target = byte_at(rt, address);
    if (rt.watch_write) report_watch_write(address, 1, "store8", target, value);
    target = value;
}

void store16(Runtime& rt, u32 address, u16 value) {
    // While `watch_write` is set the direct path is skipped, so the store goes through the checked
    // one, which reports it.
    if (u8* p = rt.watch_write ? nullptr : fitting(rt, address, 2)) return store_le(p, value);
    store16_checked(rt, address, value);
}

void store32(Runtime& rt, u32 address, u32 value) {
    if (u8* p = rt.watch_write ? nullptr : fitting(rt, address, 4)) return store_le(p, value);
    store32_checked(rt, address, value);
}

void store16_checked(Runtime& rt, u32 address, u16 value) {
    store_checked<u16>(rt, address, value, "store16");
}

void store32_checked(Runtime& rt, u32 address, u32 value) {
    store_checked<u32>(rt, address, value, "store32");
}

// Merges the bytes from the start of the aligned word up to `address` into the top of `reg`. With
// word 0x44332211, `reg` 0xAABBCCDD and low address bits 1, the shift is 16 and the result
// 0x2211CCDD. An unaligned word at `a` takes this at `a + 3` and `load_word_right` at `a`.
u32 load_word_left(Runtime& rt, u32 address, u32 reg) {
    const u32 w = aligned_word(rt, address & ~3u);
    const u32 shift = 8 * (3 - (address & 3));
    return (w << shift) | (reg & ((1ull << shift) - 1));
}

u32 load_word_right(Runtime& rt, u32 address, u32 reg) {
    const u32 w = aligned_word(rt, address & ~3u);
    const u32 shift = 8 * (address & 3);
    // With low address bits 1 the shift is 8 and the top byte of `reg` is kept: word 0x44332211
    // and `reg` 0xAABBCCDD give 0xAA443322. At shift 0 nothing is kept.
    const u32 keep = static_cast<u32>(~(0xFFFFFFFFull >> shift));
    return (w >> shift) | (reg & keep);
}

void store_word_left(Runtime& rt, u32 address, u32 reg) {
    const u32 aligned = address & ~3u;
    const u32 w = aligned_word(rt, aligned);
    const u32 shift = 8 * (3 - (address & 3));
    const u32 keep = static_cast<u32>(~(0xFFFFFFFFull >> shift));
    // Only the bytes up to `address` change: with low bits 1, `reg` 0xAABBCCDD over 0x44332211
    // stores 0x4433AABB.
    write_aligned_word(rt, aligned, (reg >> shift) | (w & keep));
}

void store_word_right(Runtime& rt, u32 address, u32 reg) {
    const u32 aligned = address & ~3u;
    const u32 w = aligned_word(rt, aligned);
    const u32 shift = 8 * (address & 3);
    // The mirror case replaces the bytes from `address` upward: the same values store 0xBBCCDD11.
    write_aligned_word(rt, aligned, (reg << shift) | (w & ((1ull << shift) - 1)));
}

// Comparing `length` with the space left, rather than adding it to the address, keeps a huge
// length from overflowing. An empty range is valid only if its address lies inside a region.
bool valid_range(const Runtime&, u32 address, u64 length) {
    const u64 m = address & guest_mask;
    if (m >= edram_start && m < edram_window_end) return length <= edram_window_end - m;
    if (m >= ram_start && m < ram_end) return length <= ram_end - m;
    return false;
}

void copy_in(Runtime& rt, u32 address, const void* source, u64 length) {
    require_range(rt, address, length);
    // Reported once for the whole block, before it changes; the zeros stand in for old and new
    // values, which a block does not have.
    report_watch_write(address, length, "copy_in", 0, 0);
    const u8* from = static_cast<const u8*>(source);
    for_each_chunk(rt, address, length,
                   [&](u8* host, u64 done, u64 run) { std::memcpy(host, from + done, run); });
}

void copy_out(Runtime& rt, u32 address, void* destination, u64 length) {
    require_range(rt, address, length);
    u8* to = static_cast<u8*>(destination);
    for_each_chunk(rt, address, length,
                   [&](u8* host, u64 done, u64 run) { std::memcpy(to + done, host, run); });
}

void zero(Runtime& rt, u32 address, u64 length) {
    require_range(rt, address, length);
    report_watch_write(address, length, "zero", 0, 0);
    for_each_chunk(rt, address, length, [](u8* host, u64, u64 run) { std::memset(host, 0, run); });
}

// `max_length` includes the terminator: with 4, "abc" is returned but "abcd" throws.
std::string read_string(Runtime& rt, u32 address, u64 max_length) {
    std::string text;
    for (u64 i = 0; i < max_length; ++i) {
        const u8 c = read8(rt, static_cast<u32>(address + i));
        if (c == 0) return text;
        text.push_back(static_cast<char>(c));
    }
    throw Error("Unterminated guest string at " + hex32(address));
}

// Returns null unless the whole range is contiguous in one buffer. An EDRAM range that wraps
// passes `valid_range` yet yields null here, so callers must test the result.
const u8* host_pointer_const(const Runtime& rt, u32 address, u64 length) {
    Location loc{};
    if (!locate(rt, address, loc) || length > loc.size - loc.offset) return nullptr;
    return loc.buffer + loc.offset;
}

u8* host_pointer(Runtime& rt, u32 address, u64 length) {
    return const_cast<u8*>(host_pointer_const(rt, address, length));
}

void copy_lz_match(Runtime& rt, u32 destination, u32 source, u32 length) {
    if (length == 0) return;
    if ((source & guest_mask) >= (destination & guest_mask))
        throw Error("Invalid forward LZ match from " + hex32(source) + " to " + hex32(destination));

    auto byte_by_byte = [&] {
        for (u32 i = 0; i < length; ++i) {
            const u32 from = source + i;
            const u32 to = destination + i;
            const u32 from_offset = (from & guest_mask) - ram_start;
            const u32 to_offset = (to & guest_mask) - ram_start;
            // Reading each byte only after the previous one was stored is what lets an overlapping
            // match repeat its own output.
            const u8 value = from_offset < ram_size ? rt.ram_base[from_offset] : load8(rt, from);
            if (to_offset < ram_size)
                rt.ram_base[to_offset] = value;
            else
                store8(rt, to, value);
        }
    };
    if (rt.watch_write) return byte_by_byte();

    require_range(rt, destination, length);
    require_range(rt, source, length);
    u8* to = host_pointer(rt, destination, length);
    u8* from = host_pointer(rt, source, length);
    Location to_loc{}, from_loc{};
    locate(rt, destination, to_loc);
    locate(rt, source, from_loc);
    // The block copy needs both ranges contiguous in one buffer with the source lower in host
    // memory. EDRAM wrapping can break that even when the guest addresses are in order.
    if (to == nullptr || from == nullptr || to_loc.buffer != from_loc.buffer || from >= to) {
        byte_by_byte();
        return;
    }
    // Each block doubles the repeated pattern, so a short distance needs few copies.
    const u64 distance = static_cast<u64>(to - from);
    // For distance 2 and length 7, 2 bytes are copied first, then 2, then 3, so "ab" becomes
    // "abababa". A run never exceeds `done`, so source and target do not overlap in the `memcpy`.
    u64 done = std::min<u64>(length, distance);
    std::memmove(to, from, done);
    while (done < length) {
        const u64 run = std::min<u64>(length - done, done);
        std::memcpy(to + done, to, run);
        done += run;
    }
}

void memory_fence() {
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

namespace {

struct WatchConfig {
    bool enabled = false;
    u32 address = 0;
    u32 length = 4;
};

// Only a parsable address enables the watch; a size alone has no effect, and a zero or unreadable
// size leaves the default of 4 bytes.
WatchConfig read_watch_config() {
    WatchConfig config;
    if (auto text = env_value("MARLIX_WATCH_WRITE"); text && !text->empty()) {
        if (auto value = parse_unsigned_auto(*text)) {
            config.enabled = true;
            config.address = static_cast<u32>(*value);
        }
    }
    if (auto text = env_value("MARLIX_WATCH_WRITE_SIZE")) {
        if (auto value = parse_unsigned_auto(*text); value && *value != 0)
            config.length = static_cast<u32>(*value);
    }
    return config;
}

} // namespace

void report_watch_write(u32 address, u64 length, std::string_view label, u64 old_value,
                        u64 new_value) {
    // Read from the environment at the first call only; later changes to the variables are not
    // seen.
    static const WatchConfig watch = read_watch_config();
    if (!watch.enabled || length == 0) return;
    const u64 a = address & guest_mask;
    const u64 w = watch.address & guest_mask;
    // Both ranges are half-open: with 4 bytes watched at `w`, a 2-byte write at `w + 2` is
    // reported and one at `w + 4` is not.
    if (a + length <= w || w + watch.length <= a) return;
    std::fprintf(stderr,
                 "[watch-write] uid=%d name=%s pc=%s op=%.*s address=%s size=%llu old=0x%s "
                 "new=0x%s\n",
                 current_thread_uid, current_thread_name, hex32(current_dispatch_pc).c_str(),
                 static_cast<int>(label.size()), label.data(), hex32(address).c_str(),
                 static_cast<unsigned long long>(length), hex_lower(old_value).c_str(),
                 hex_lower(new_value).c_str());
}

} // namespace marlix
