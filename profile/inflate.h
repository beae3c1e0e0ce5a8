// Raw DEFLATE (RFC 1951) decoding from guest memory into guest memory.
//
// The stream carries no zlib or gzip header and no checksum, and no input length is given: the
// decoder reads until the final block ends or the input leaves guest memory. It is stricter
// than the RFC in one place: every dynamic block must have a usable distance code, even a block
// that uses none. Guest data is outside input: a hostile stream ends with status 2 (or 1 when it
// would write past the output), never with a host access outside guest memory, and the decoder
// throws nothing of its own.
//
// A dynamic block's tables are built afresh from that block's own code lengths (the fixed
// code's once, since they never change). A table keeps a direct lookup of the short codes and
// the canonical counts for the rest, which decodes exactly the codes the bit-by-bit canonical
// walk would: an incomplete code set is accepted, and a bit pattern that is no code of the set
// is an error.
#pragma once

#include "runtime/runtime.h"

#include <array>
#include <span>

namespace ombrel {

using marlix::Runtime;
using marlix::u16;
using marlix::u32;
using marlix::u64;
using marlix::u8;

enum InflateStatus : u8 {
    inflate_done = 0,        // the final block ended
    inflate_output_full = 1, // the output is full, or an output address is outside guest memory
    inflate_bad_input = 2,   // bad or truncated input
};

struct InflateResult {
    u8 status = inflate_bad_input;
    u32 produced = 0; // bytes written
    u32 consumed = 0; // input bytes used, a partly used byte included
};

inline constexpr int huffman_max_bits = 15;
inline constexpr int huffman_fast_bits = 10;
inline constexpr int huffman_max_symbols = 288;

struct HuffmanTable {
    // Indexed by the next huffman_fast_bits input bits: (symbol << 4) | code length, or 0 when
    // no code of that length or shorter starts with these bits.
    std::array<u16, 1u << huffman_fast_bits> fast{};
    std::array<u16, huffman_max_bits + 1> count{};
    std::array<u16, huffman_max_symbols> symbol{}; // symbols by code, in canonical order
    int longest = 0;                               // longest code length in use; 0 = empty
};

// Builds the table from one code length per symbol (0 = no code). False for a length above 15,
// a set with no code, or an over-subscribed set; incomplete sets are accepted.
bool build_huffman_table(HuffmanTable& table, std::span<const u8> lengths);
// The fixed literal/length and distance codes.
bool fixed_huffman_tables(HuffmanTable& literal, HuffmanTable& distance);
void reset_huffman_tables(HuffmanTable& table);

// Decodes one stream at `input` into [output, output + output_size).
InflateResult inflate_guest(Runtime& rt, u32 output, u32 output_size, u32 input);

} // namespace ombrel
