#include "profile/inflate.h"

#include "runtime/compiler.h"
#include "runtime/memory.h"

#include <algorithm>
#include <cstring>

namespace ombrel {

using marlix::edram_start;
using marlix::guest_mask;
using marlix::ram_end;
using marlix::ram_start;

namespace {

constexpr u32 edram_window_end = 0x04800000;
constexpr u32 fast_mask = (1u << huffman_fast_bits) - 1;

constexpr u16 length_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr u8 length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr u16 distance_base[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                   33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                   1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr u8 distance_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                   6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr u8 code_length_order[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                      11, 4,  12, 3, 13, 2, 14, 1, 15};

// What one block ended with: a status, or `block_end` when its end-of-block code came.
constexpr int block_end = -1;

// The bit buffer and where the next input byte comes from.
struct BitState {
    u64 buffer = 0;
    u64 consumed = 0; // bits
    u32 count = 0;    // bits in the buffer
    u32 index = 0;    // the next input byte to fetch
    bool ended = false;
};

// Byte by byte, for input outside RAM or at its end.
MARLIX_NOINLINE BitState fetch_bytes(Runtime& rt, u32 input, BitState s) {
    while (s.count <= 56) {
        const u32 at = (input + s.index) & guest_mask;
        int byte = -1;
        if (at >= ram_start && at < ram_end)
            byte = rt.ram_base[at - ram_start];
        else if (at >= edram_start && at < edram_window_end)
            byte = marlix::load8(rt, at);
        if (byte < 0 || s.index == 0xFFFFFFFFu) {
            s.ended = true;
            break;
        }
        s.buffer |= u64(static_cast<u32>(byte)) << s.count;
        s.count += 8;
        ++s.index;
    }
    return s;
}

// Input bits, least significant first. Bytes are fetched ahead into a 64-bit buffer; the end of
// guest memory matters only once a bit beyond it is needed. Input inside RAM is read straight
// from the RAM storage, eight bytes at a time. The decoder keeps its reader in a local, so that
// its state stays in registers across the output's byte stores.
class InflateBitReader {
  public:
    InflateBitReader(Runtime& rt, u32 input) : rt_(&rt), ram_(rt.ram_base), input_(input) {}

    // True when at least n (at most 56) bits are buffered.
    MARLIX_ALWAYS_INLINE bool need(u32 n) {
        if (MARLIX_LIKELY(s_.count >= n)) return true;
        refill();
        return s_.count >= n;
    }
    u64 peek() const { return s_.buffer; }
    u32 available() const { return s_.count; }
    MARLIX_ALWAYS_INLINE void drop(u32 n) {
        s_.buffer >>= n;
        s_.count -= n;
        s_.consumed += n;
    }
    // n (at most 32) buffered bits.
    MARLIX_ALWAYS_INLINE u32 take(u32 n) {
        const u32 value = static_cast<u32>(s_.buffer & ((u64{1} << n) - 1));
        drop(n);
        return value;
    }
    // To the next byte boundary: whole bytes are buffered, so the rest of a partly used byte is.
    void align() { drop(s_.count % 8); }
    u32 consumed_bytes() const { return static_cast<u32>((s_.consumed + 7) / 8); }

  private:
    MARLIX_ALWAYS_INLINE void refill() {
        if (s_.ended) return;
        const u32 at = (input_ + s_.index) & guest_mask;
        if (MARLIX_LIKELY(at - ram_start <= marlix::ram_size - 8 && s_.index <= 0xFFFFFFFFu - 8)) {
            // Bits above count that this load leaves behind are the next byte's own, which the
            // next load puts in the same place again.
            u64 word;
            std::memcpy(&word, ram_ + (at - ram_start), 8);
            s_.buffer |= word << s_.count;
            s_.index += (63 - s_.count) >> 3;
            s_.count |= 56;
            return;
        }
        s_ = fetch_bytes(*rt_, input_, s_);
    }

    Runtime* rt_;
    const u8* ram_;
    u32 input_;
    BitState s_;
};

// The output wholly inside RAM: a host byte range whose end is where guest RAM or the output
// ends, whichever comes first (both make the next byte a status 1).
class RamOutput {
  public:
    RamOutput(u8* base, u32 limit) : base_(base), limit_(limit) {}
    u32 produced() const { return pos_; }
    bool fits(u32 length) const { return length <= limit_ - pos_; }
    MARLIX_ALWAYS_INLINE bool put(u8 byte) {
        if (pos_ >= limit_) return false;
        base_[pos_++] = byte;
        return true;
    }
    MARLIX_ALWAYS_INLINE bool copy_match(u32 distance, u32 length) {
        if (!fits(length)) return false;
        u8* to = base_ + pos_;
        const u8* from = to - distance;
        if (distance >= length) {
            std::memcpy(to, from, length);
        } else if (distance == 1) {
            std::memset(to, *from, length);
        } else {
            // Each chunk lies a whole number of periods after `from`, so it never overlaps it
            // and repeats the pattern exactly as a forward byte copy does.
            for (u32 left = length; left != 0;) {
                const u32 n = std::min(left, distance);
                std::memcpy(to, from, n);
                to += n;
                left -= n;
            }
        }
        pos_ += length;
        return true;
    }

  private:
    u8* base_;
    u32 limit_;
    u32 pos_ = 0;
};

// Any other output: byte by byte through the guest memory rule.
class GuestOutput {
  public:
    GuestOutput(Runtime& rt, u32 output, u32 size) : rt_(&rt), output_(output), size_(size) {}
    u32 produced() const { return pos_; }
    bool fits(u32 length) const {
        return length <= size_ - pos_ && marlix::valid_range(*rt_, output_ + pos_, length);
    }
    bool put(u8 byte) {
        const u32 at = output_ + pos_;
        if (pos_ >= size_ || !marlix::valid_range(*rt_, at, 1)) return false;
        marlix::store8(*rt_, at, byte);
        ++pos_;
        return true;
    }
    bool copy_match(u32 distance, u32 length) {
        if (!fits(length)) return false;
        const u32 to = output_ + pos_;
        // The source bytes were written by this call, so they lie in guest memory.
        for (u32 i = 0; i < length; ++i)
            marlix::store8(*rt_, to + i, marlix::load8(*rt_, to + i - distance));
        pos_ += length;
        return true;
    }

  private:
    Runtime* rt_;
    u32 output_;
    u32 size_;
    u32 pos_ = 0;
};

// The canonical walk, one bit at a time, for codes the fast lookup does not hold: the symbol
// and its length packed as (symbol << 4) | length, or 0 for no code within the bits there are.
u32 decode_slow(u64 bits, u32 available, const HuffmanTable& table) {
    int code = 0;
    int first = 0;
    int index = 0;
    for (int length = 1; length <= table.longest; ++length) {
        if (static_cast<u32>(length) > available) return 0;
        code |= static_cast<int>((bits >> (length - 1)) & 1);
        const int count = table.count[length];
        if (code - count < first)
            return static_cast<u32>(table.symbol[index + (code - first)]) << 4 | length;
        index += count;
        first = (first + count) << 1;
        code <<= 1;
    }
    return 0;
}

// The next symbol, or -1 for a bit pattern that is no code or input that ends inside a code.
MARLIX_ALWAYS_INLINE int decode(InflateBitReader& in, const HuffmanTable& table) {
    in.need(huffman_max_bits);
    u32 entry = table.fast[in.peek() & fast_mask];
    if (MARLIX_UNLIKELY((entry & 15) == 0 || (entry & 15) > in.available())) {
        entry = decode_slow(in.peek(), in.available(), table);
        if (entry == 0) return -1;
    }
    in.drop(entry & 15);
    return static_cast<int>(entry >> 4);
}

MARLIX_ALWAYS_INLINE bool take_bits(InflateBitReader& in, u32 n, u32& value) {
    if (!in.need(n)) return false;
    value = in.take(n);
    return true;
}

bool read_dynamic_tables(InflateBitReader& in, HuffmanTable& literal, HuffmanTable& distance) {
    u32 hlit = 0, hdist = 0, hclen = 0;
    if (!take_bits(in, 5, hlit) || !take_bits(in, 5, hdist) || !take_bits(in, 4, hclen))
        return false;
    hlit += 257;
    hdist += 1;
    hclen += 4;
    if (hlit > 286) return false;

    std::array<u8, 19> code_lengths{};
    for (u32 i = 0; i < hclen; ++i) {
        u32 length = 0;
        if (!take_bits(in, 3, length)) return false;
        code_lengths[code_length_order[i]] = static_cast<u8>(length);
    }
    HuffmanTable code_length_code;
    if (!build_huffman_table(code_length_code, code_lengths)) return false;

    std::array<u8, 286 + 32> lengths{};
    const u32 total = hlit + hdist;
    for (u32 n = 0; n < total;) {
        const int symbol = decode(in, code_length_code);
        if (symbol < 0) return false;
        if (symbol < 16) {
            lengths[n++] = static_cast<u8>(symbol);
            continue;
        }
        u32 repeat = 0;
        u8 value = 0;
        if (symbol == 16) {
            if (n == 0 || !take_bits(in, 2, repeat)) return false;
            value = lengths[n - 1];
            repeat += 3;
        } else if (symbol == 17) {
            if (!take_bits(in, 3, repeat)) return false;
            repeat += 3;
        } else if (symbol == 18) {
            if (!take_bits(in, 7, repeat)) return false;
            repeat += 11;
        } else {
            return false;
        }
        if (repeat > total - n) return false;
        std::fill_n(lengths.begin() + n, repeat, value);
        n += repeat;
    }
    if (lengths[256] == 0) return false;
    return build_huffman_table(literal, std::span(lengths.data(), hlit)) &&
           build_huffman_table(distance, std::span(lengths.data() + hlit, hdist));
}

struct FixedTables {
    HuffmanTable literal;
    HuffmanTable distance;
    FixedTables() { fixed_huffman_tables(literal, distance); }
};

template <class Output> int copy_stored_block(InflateBitReader& in, Output& out) {
    in.align();
    u32 length = 0, complement = 0;
    if (!take_bits(in, 16, length) || !take_bits(in, 16, complement)) return inflate_bad_input;
    if (complement != (~length & 0xFFFFu)) return inflate_bad_input;
    if (!out.fits(length)) return inflate_output_full;
    for (u32 i = 0; i < length; ++i) {
        u32 byte = 0;
        if (!take_bits(in, 8, byte)) return inflate_bad_input;
        if (!out.put(static_cast<u8>(byte))) return inflate_output_full;
    }
    return block_end;
}

template <class Output>
MARLIX_ALWAYS_INLINE int symbol_loop(InflateBitReader& in, Output& out, const HuffmanTable& literal,
                                     const HuffmanTable& distance) {
    for (;;) {
        const int symbol = decode(in, literal);
        if (symbol < 0) return inflate_bad_input;
        if (symbol < 256) {
            if (!out.put(static_cast<u8>(symbol))) return inflate_output_full;
            continue;
        }
        if (symbol == 256) return block_end;
        const u32 length_symbol = static_cast<u32>(symbol) - 257;
        if (length_symbol >= 29) return inflate_bad_input;
        u32 extra = 0;
        if (!take_bits(in, length_extra[length_symbol], extra)) return inflate_bad_input;
        const u32 length = length_base[length_symbol] + extra;

        const int distance_symbol = decode(in, distance);
        if (distance_symbol < 0 || distance_symbol >= 30) return inflate_bad_input;
        if (!take_bits(in, distance_extra[distance_symbol], extra)) return inflate_bad_input;
        const u32 back = distance_base[distance_symbol] + extra;
        if (back > out.produced()) return inflate_bad_input;
        if (!out.copy_match(back, length)) return inflate_output_full;
    }
}

// Works on copies of the reader and the output, which no store through an output pointer can
// touch, and hands them back.
template <class Output>
int decode_symbols(InflateBitReader& reader, Output& output, const HuffmanTable& literal,
                   const HuffmanTable& distance) {
    InflateBitReader in = reader;
    Output out = output;
    const int end = symbol_loop(in, out, literal, distance);
    reader = in;
    output = out;
    return end;
}

template <class Output> u8 decode_stream(InflateBitReader& in, Output& out) {
    static const FixedTables fixed;
    HuffmanTable literal;
    HuffmanTable distance;
    for (;;) {
        u32 final_block = 0, type = 0;
        if (!take_bits(in, 1, final_block) || !take_bits(in, 2, type)) return inflate_bad_input;
        int end = inflate_bad_input;
        if (type == 0) {
            end = copy_stored_block(in, out);
        } else if (type == 1) {
            end = decode_symbols(in, out, fixed.literal, fixed.distance);
        } else if (type == 2) {
            if (!read_dynamic_tables(in, literal, distance)) return inflate_bad_input;
            end = decode_symbols(in, out, literal, distance);
        }
        if (end != block_end) return static_cast<u8>(end);
        if (final_block != 0) return inflate_done;
    }
}

template <class Output> InflateResult run_decoder(Runtime& rt, Output& out, u32 input) {
    InflateBitReader in(rt, input);
    const u8 status = decode_stream(in, out);
    return {status, out.produced(), in.consumed_bytes()};
}

} // namespace

void reset_huffman_tables(HuffmanTable& table) {
    table.fast.fill(0);
    table.count.fill(0);
    table.symbol.fill(0);
    table.longest = 0;
}

bool build_huffman_table(HuffmanTable& table, std::span<const u8> lengths) {
    reset_huffman_tables(table);
    if (lengths.size() > huffman_max_symbols) return false;
    for (const u8 length : lengths) {
        if (length > huffman_max_bits) return false;
        ++table.count[length];
    }
    table.count[0] = 0;
    for (int length = 1; length <= huffman_max_bits; ++length)
        if (table.count[length] != 0) table.longest = length;
    if (table.longest == 0) return false;
    int left = 1;
    for (int length = 1; length <= huffman_max_bits; ++length) {
        left = 2 * left - table.count[length];
        if (left < 0) return false;
    }

    std::array<u16, huffman_max_bits + 2> offset{};
    std::array<u32, huffman_max_bits + 1> next_code{};
    u32 code = 0;
    for (int length = 1; length <= huffman_max_bits; ++length) {
        offset[length + 1] = static_cast<u16>(offset[length] + table.count[length]);
        code = (code + table.count[length - 1]) << 1;
        next_code[length] = code;
    }
    for (u32 symbol = 0; symbol < lengths.size(); ++symbol) {
        const u32 length = lengths[symbol];
        if (length == 0) continue;
        table.symbol[offset[length]++] = static_cast<u16>(symbol);
        const u32 canonical = next_code[length]++;
        if (length > huffman_fast_bits) continue;
        u32 reversed = 0;
        for (u32 bit = 0; bit < length; ++bit)
            reversed |= ((canonical >> bit) & 1) << (length - 1 - bit);
        const u16 entry = static_cast<u16>(symbol << 4 | length);
        for (u32 index = reversed; index <= fast_mask; index += 1u << length)
            table.fast[index] = entry;
    }
    return true;
}

bool fixed_huffman_tables(HuffmanTable& literal, HuffmanTable& distance) {
    std::array<u8, 288> literal_lengths{};
    std::fill_n(literal_lengths.begin(), 144, 8);
    std::fill_n(literal_lengths.begin() + 144, 112, 9);
    std::fill_n(literal_lengths.begin() + 256, 24, 7);
    std::fill_n(literal_lengths.begin() + 280, 8, 8);
    std::array<u8, 32> distance_lengths{};
    distance_lengths.fill(5);
    return build_huffman_table(literal, literal_lengths) &&
           build_huffman_table(distance, distance_lengths);
}

InflateResult inflate_guest(Runtime& rt, u32 output, u32 output_size, u32 input) {
    const u32 at = output & guest_mask;
    if (at >= ram_start && at < ram_end) {
        RamOutput out(rt.ram_base + (at - ram_start), std::min(output_size, ram_end - at));
        return run_decoder(rt, out, input);
    }
    GuestOutput out(rt, output, output_size);
    return run_decoder(rt, out, input);
}

} // namespace ombrel
