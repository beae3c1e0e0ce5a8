// Raw DEFLATE over guest memory: streams made by zlib against their source, and the strict and
// hostile cases written bit by bit.
#include "profile/inflate.h"
#include "tests/profile/deflate_writer.h"
#include "tests/profile/guest_call.h"
#include "tests/profile/inflate_streams.h"

#include <gtest/gtest.h>

namespace marlix {
namespace {

using ombrel::inflate_guest;
using ombrel::InflateResult;
using test::DeflateWriter;
using test::HookCall;

// Feeds DEFLATE streams to the guest-memory decoder and checks status, byte counts and output.
// decode() puts a stream into guest RAM, inflates it, and copies back as many bytes as the result
// says were produced, also after a failure. The tests expect status 0 for a complete stream, 1
// when the output has no room left, and 2 for bad or cut-off input. The decoder is given no input
// length, so it has to find the end from the final block or the end of guest memory.
struct Decoded {
    InflateResult result;
    std::vector<u8> output;
};

Decoded decode(HookCall& call, const std::vector<u8>& stream, u32 capacity, u32 output = 0) {
    const u32 input = call.bytes(stream.data(), static_cast<u32>(stream.size()));
    // An output address of 0 asks for fresh memory. Several calls on one HookCall thus never share
    // a buffer.
    if (output == 0) output = call.scratch(capacity + 16);
    Decoded d{inflate_guest(call.rt(), output, capacity, input), {}};
    d.output.resize(d.result.produced);
    copy_out(call.rt(), output, d.output.data(), d.output.size());
    return d;
}

// Taking the array by reference keeps its size in the type, so the stream length need not be
// passed along.
template <std::size_t N> std::vector<u8> vec(const unsigned char (&a)[N]) {
    return {a, a + N};
}

TEST(InflateGuest, ZlibStreamsGiveTheirSource) {
    const std::vector<u8> source = vec(inflate_source);
    for (const auto& stream :
         {vec(inflate_stored_stream), vec(inflate_fixed_stream), vec(inflate_dynamic_stream)}) {
        HookCall call;
        const Decoded d = decode(call, stream, static_cast<u32>(source.size()));
        EXPECT_EQ(d.result.status, 0);
        // Equal to the full size: the decoder neither stops early nor counts bytes beyond the end
        // of the stream.
        EXPECT_EQ(d.result.consumed, stream.size());
        EXPECT_EQ(d.output, source);
    }
}

TEST(InflateGuest, OutputInEdramAndInputThroughTheMirror) {
    const std::vector<u8> source = vec(inflate_source);
    const std::vector<u8> stream = vec(inflate_dynamic_stream);
    HookCall call;
    const u32 input = call.bytes(stream.data(), static_cast<u32>(stream.size()));
    const InflateResult r =
        inflate_guest(call.rt(), 0x44100000, static_cast<u32>(source.size()), input | 0x40000000);
    ASSERT_EQ(r.status, 0);
    std::vector<u8> out(source.size());
    copy_out(call.rt(), 0x04100000, out.data(), out.size());
    EXPECT_EQ(out, source);
}

TEST(InflateGuest, EmptyStoredFinalBlock) {
    HookCall call;
    // 0x01 marks a final stored block; a zero length and its complement FFFF follow, which makes 1
    // + 2 + 2 = 5 bytes consumed.
    const Decoded d = decode(call, {0x01, 0x00, 0x00, 0xFF, 0xFF}, 16);
    EXPECT_EQ(d.result.status, 0);
    EXPECT_EQ(d.result.produced, 0u);
    EXPECT_EQ(d.result.consumed, 5u);
}

std::vector<u8> fixed_literals(const std::string& text) {
    DeflateWriter w;
    // Block header: the final flag in one bit, then type 1, fixed codes, in two. Symbol 256 at the
    // end closes the block.
    w.bits(1, 1).bits(1, 2);
    for (const char c : text) w.fixed_literal(static_cast<u8>(c));
    return w.fixed_literal(256).bytes();
}

TEST(InflateGuest, OutputSizeIsExact) {
    HookCall call;
    const Decoded exact = decode(call, fixed_literals("abcd"), 4);
    EXPECT_EQ(exact.result.status, 0);
    EXPECT_EQ(exact.output, (std::vector<u8>{'a', 'b', 'c', 'd'}));
    // A fifth literal with room for four: the first four are still written and counted.
    const Decoded over = decode(call, fixed_literals("abcde"), 4);
    EXPECT_EQ(over.result.status, 1);
    EXPECT_EQ(over.result.produced, 4u);
    // A match longer than the room left, and a stored block longer than it.
    DeflateWriter m;
    // Symbol 258 is a match of length 4 and distance symbol 0 means distance 1, so "x" is followed
    // by four more.
    m.bits(1, 1).bits(1, 2).fixed_literal('x').fixed_literal(257 + 1).fixed_distance(0);
    // This also appends the end-of-block symbol to m, which the next check relies on when it
    // reuses the same stream with room for all 5 bytes.
    EXPECT_EQ(decode(call, m.fixed_literal(256).bytes(), 4).result.status, 1); // 1 + 4 bytes
    EXPECT_EQ(decode(call, m.bytes(), 5).output, (std::vector<u8>(5, 'x')));
    EXPECT_EQ(decode(call, {0x01, 0x03, 0x00, 0xFC, 0xFF, 'a', 'b', 'c'}, 2).result.status, 1);
}

TEST(InflateGuest, OutputRunningOffGuestMemoryIsFull) {
    HookCall call;
    const std::vector<u8> stream = fixed_literals("abcdef");
    const u32 input = call.bytes(stream.data(), static_cast<u32>(stream.size()));
    // Only three bytes remain before the end of RAM, so that bound applies before the stated
    // capacity of 100.
    const InflateResult r = inflate_guest(call.rt(), ram_end - 3, 100, input);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.produced, 3u);
    // Two bytes before 0x04800000, so two are produced.
    EXPECT_EQ(inflate_guest(call.rt(), 0x047FFFFE, 100, input).produced, 2u);
    EXPECT_EQ(inflate_guest(call.rt(), 0x00010000, 100, input).status, 1);
}

TEST(InflateGuest, MatchesRepeatOverlappingPatterns) {
    HookCall call;
    DeflateWriter w;
    w.bits(1, 1).bits(1, 2).fixed_literal('a').fixed_literal('b').fixed_literal('c');
    // The match is longer than its distance, so it reads bytes it has just written itself. Copying
    // must go forward byte by byte: "abc" plus ten repeated bytes gives "abcabcabcabca", and the
    // next match repeats the final "a" twelve times.
    w.fixed_literal(257 + 7).fixed_distance(2);        // length 10, distance 3
    w.fixed_literal(265).bits(1, 1).fixed_distance(0); // length 12, distance 1
    const Decoded d = decode(call, w.fixed_literal(256).bytes(), 64);
    ASSERT_EQ(d.result.status, 0);
    EXPECT_EQ(std::string(d.output.begin(), d.output.end()),
              "abcabcabcabca" + std::string(12, 'a'));
}

TEST(InflateGuest, BadStreamsAreStatusTwo) {
    struct Bad {
        const char* what;
        std::vector<u8> stream;
    };
    DeflateWriter far;
    // Distance symbol 1 means distance 2, but only one byte has been written so far.
    far.bits(1, 1).bits(1, 2).fixed_literal('a').fixed_literal(257).fixed_distance(1);
    DeflateWriter symbol286;
    // The fixed code has bit patterns for symbols 286 and 287, but the format gives them no
    // meaning. Distance symbols 30 and 31 are the same case.
    symbol286.bits(1, 1).bits(1, 2).fixed_literal(286);
    DeflateWriter distance30;
    distance30.bits(1, 1).bits(1, 2).fixed_literal('a').fixed_literal(257).fixed_distance(30);
    const Bad cases[] = {
        {"distance beyond the output", far.fixed_literal(256).bytes()},
        {"literal/length symbol 286", symbol286.bytes()},
        {"distance symbol 30", distance30.bytes()},
        {"block type 3", {0x07}},
        {"stored length and complement disagree", {0x01, 0x03, 0x00, 0xFC, 0xFE}},
        {"no final block", {0x00, 0x00, 0x00, 0xFF, 0xFF}},
    };
    for (const Bad& b : cases) {
        HookCall call;
        EXPECT_EQ(decode(call, b.stream, 64).result.status, 2) << b.what;
    }
}

// A dynamic block whose literal/length code has two codes (0 and end of block) and whose
// distance code lengths are given; one literal 0 follows.
std::vector<u8> dynamic_block(u32 hlit_field, u32 hdist, std::vector<u8> distance_lengths) {
    DeflateWriter w;
    // Final flag, then type 2 for dynamic codes. The first parameter is the raw field, 257 less
    // than the count, whereas hdist is the count itself and is reduced by one here. Eighteen
    // code-length entries are sent, stored as 18 - 4.
    w.bits(1, 1).bits(2, 2).bits(hlit_field, 5).bits(hdist - 1, 5).bits(18 - 4, 4);
    // Code-length code: symbols 0 and 1 with one bit each (their order slots are 3 and 17).
    for (u32 i = 0; i < 18; ++i) w.bits(i == 3 || i == 17 ? 1 : 0, 3);
    const u32 hlit = hlit_field + 257;
    // With the two one-bit codes above, bit 0 stands for length 0 and bit 1 for length 1, so a
    // length can be written as its own code. Distance lengths must therefore be 0 or 1 as well.
    for (u32 s = 0; s < hlit; ++s) w.code(s == 0 || s == 256 ? 1 : 0, 1);
    for (u32 s = 0; s < hdist; ++s)
        w.code(s < distance_lengths.size() ? distance_lengths[s] : 0, 1);
    // Symbols 0 and 256 both have length 1, and codes are handed out in symbol order: 0 for the
    // literal, 1 for end of block.
    return w.code(0, 1).code(1, 1).bytes(); // literal 0, end of block
}

TEST(InflateGuest, DynamicHeaderLimits) {
    HookCall call;
    const Decoded usable = decode(call, dynamic_block(0, 1, {1}), 8);
    EXPECT_EQ(usable.result.status, 0);
    EXPECT_EQ(usable.output, std::vector<u8>{0});
    // Stricter than the RFC: a block with no distance code fails even though it uses none.
    EXPECT_EQ(decode(call, dynamic_block(0, 1, {0}), 8).result.status, 2);
    EXPECT_EQ(decode(call, dynamic_block(0, 32, {0}), 8).result.status, 2);
    // 287 and 288 literal/length codes are refused; 31 and 32 distance codes are accepted.
    EXPECT_EQ(decode(call, dynamic_block(30, 1, {1}), 8).result.status, 2);
    EXPECT_EQ(decode(call, dynamic_block(31, 1, {1}), 8).result.status, 2);
    // 29 + 257 = 286 is the largest literal/length count accepted.
    EXPECT_EQ(decode(call, dynamic_block(29, 1, {1}), 8).result.status, 0);
    EXPECT_EQ(decode(call, dynamic_block(0, 31, {1}), 8).result.status, 0);
    EXPECT_EQ(decode(call, dynamic_block(0, 32, {1}), 8).result.status, 0);
}

TEST(InflateGuest, InputRunningOffTheEndOfRam) {
    HookCall call;
    // A stored block of five bytes of which only two lie before the end of RAM.
    const u8 stream[] = {0x01, 0x05, 0x00, 0xFA, 0xFF, 'a', 'b'};
    // Placed so that its last byte is the last byte of RAM; the block's remaining three bytes
    // would lie outside.
    copy_in(call.rt(), ram_end - sizeof stream, stream, sizeof stream);
    const u32 output = call.scratch(16);
    const InflateResult r = inflate_guest(call.rt(), output, 16, ram_end - sizeof stream);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.produced, 2u);
    // Five header bytes and the two data bytes that exist: the available part is copied out before
    // the failure is reported.
    EXPECT_EQ(r.consumed, sizeof stream);
    // A truncated zlib stream at the end of RAM fails the same way.
    const std::vector<u8> dynamic = vec(inflate_dynamic_stream);
    const u32 kept = static_cast<u32>(dynamic.size() / 2);
    copy_in(call.rt(), ram_end - kept, dynamic.data(), kept);
    const InflateResult t = inflate_guest(call.rt(), output, 4096, ram_end - kept);
    EXPECT_EQ(t.status, 2);
    // Only an upper bound, since the cut falls at an arbitrary point in the compressed data; what
    // matters is that no byte past RAM is counted.
    EXPECT_LE(t.consumed, kept);
    // Input outside guest memory from the start.
    EXPECT_EQ(inflate_guest(call.rt(), output, 16, 0x00000040).status, 2);
}

TEST(HuffmanTable, RejectsWhatCannotBeACode) {
    ombrel::HuffmanTable t;
    const std::vector<u8> none(19, 0);
    EXPECT_FALSE(ombrel::build_huffman_table(t, none));
    // One bit has room for two codes, so three of length 1 cannot be told apart.
    EXPECT_FALSE(ombrel::build_huffman_table(t, std::vector<u8>{1, 1, 1}));  // over-subscribed
    EXPECT_FALSE(ombrel::build_huffman_table(t, std::vector<u8>{16, 1}));    // too long
    // Lengths 1 and 2 use 1/2 + 1/4 of the code space. Such gaps must be accepted, because a block
    // with a single distance code of one bit leaves half of it unused.
    EXPECT_TRUE(ombrel::build_huffman_table(t, std::vector<u8>{1, 0, 2}));   // incomplete
    // 15 is the longest length allowed, where the 16 above is refused.
    EXPECT_TRUE(ombrel::build_huffman_table(t, std::vector<u8>{15, 15, 1})); // past the fast bits
}

} // namespace
} // namespace marlix
