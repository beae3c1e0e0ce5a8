/*
 * Computes SHA-256 digests of byte buffers and files. A file is first read whole into memory; the
 * bytes are then copied, padded to a multiple of 64 and folded block by block into an eight-word
 * state that starts from the standard initial values. Blocks must go through in order, because
 * each one continues from the state the previous one left. The final state is written out as
 * hexadecimal text. No state is kept between calls.
 */
#include "runtime/loader/sha256.h"

#include "runtime/error.h"
#include "runtime/format.h"

#include <fstream>
#include <vector>

namespace marlix {

namespace {

constexpr Sha256State initial_state = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

constexpr u32 round_constants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// `n` must lie in 1 to 31: a count of 0 would shift left by 32, which is undefined for a 32-bit
// value.
constexpr u32 rotr(u32 x, int n) {
    return (x >> n) | (x << (32 - n));
}

std::string to_hex(const Sha256State& state) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    // Taking the top nibble of each word first gives the big-endian digit order SHA-256
    // prescribes, whatever the host's byte order.
    for (u32 word : state)
        for (int shift = 28; shift >= 0; shift -= 4) text.push_back(digits[(word >> shift) & 0xF]);
    return text;
}

} // namespace

void sha256_transform(Sha256State& state, const u8* block) {
    u32 w[64];
    for (int i = 0; i < 16; ++i)
        w[i] = u32{block[4 * i]} << 24 | u32{block[4 * i + 1]} << 16 | u32{block[4 * i + 2]} << 8 |
               u32{block[4 * i + 3]};
    for (int i = 16; i < 64; ++i) {
        const u32 s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const u32 s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    u32 a = state[0], b = state[1], c = state[2], d = state[3];
    u32 e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; ++i) {
        const u32 t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) +
                       round_constants[i] + w[i];
        const u32 t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    const u32 result[8] = {a, b, c, d, e, f, g, h};
    // Adding the incoming state is what chains the blocks; the working variables alone would lose
    // everything hashed before this one.
    for (int i = 0; i < 8; ++i) state[i] += result[i];
}

std::string sha256_hex(const u8* data, std::size_t size) {
    std::vector<u8> message(data, data + size);
    // The 0x80 marker is added even when the size is already a multiple of 64. Three bytes become
    // 4, then 56 with zeros, then 64 with the length: one block. With 56 bytes the marker makes
    // 57, so zeros run on to 120 and the total is 128: two blocks.
    message.push_back(0x80);
    while (message.size() % 64 != 56) message.push_back(0);
    const u64 bits = u64{size} * 8;
    for (int shift = 56; shift >= 0; shift -= 8) message.push_back(static_cast<u8>(bits >> shift));

    Sha256State state = initial_state;
    for (std::size_t at = 0; at < message.size(); at += 64) sha256_transform(state, &message[at]);
    return to_hex(state);
}

std::string sha256_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Error("Cannot open file for SHA-256: " + quoted_text(path.string()));
    std::vector<u8> bytes;
    char chunk[1 << 16];
    // The last, short read sets the fail state but still delivers bytes, so `gcount` has to be
    // tested too or the tail of the file would be lost.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0)
        bytes.insert(bytes.end(), chunk, chunk + in.gcount());
    // A read error also ends the loop; only a stream that reached its end has been read whole,
    // and hashing what came before the error would report a failure as a digest.
    if (in.bad() || !in.eof())
        throw Error("Failed reading file for SHA-256: " + quoted_text(path.string()));
    return sha256_hex(bytes.data(), bytes.size());
}

} // namespace marlix
