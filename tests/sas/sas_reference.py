#!/usr/bin/env python3
"""Expected values for the synthesizer tests, computed apart from the C++ code.

The C++ tests hold the numbers this prints; run it again after changing a fixture here and
paste its output into the test (python3 tests/sas/sas_reference.py). Everything is written
from the arithmetic rules alone, with Python's unbounded integers, so a wrap or an overflow in
the C++ code shows as a difference.
"""

K1 = [0, 60, 115, 98, 122, 0, 0, 52, 55, 60, 0, 0, 0, 2, 125, 0]
K2 = [0, 0, -52, -55, -60, 0, 0, 0, -2, -125, 0, -91, 0, -216, -6, -151]


def div_trunc(a, b):
    """Integer division truncating toward zero (Python's // floors)."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


def clamp(v, lo, hi):
    return max(lo, min(hi, v))


def block(filt, shift, flags, nibbles):
    """A 16-byte VAG block from 28 nibbles (0..15), low nibble first."""
    assert len(nibbles) == 28
    data = [(filt << 4) | shift, flags]
    for i in range(0, 28, 2):
        data.append(nibbles[i] | (nibbles[i + 1] << 4))
    return bytes(data)


def decode(blk, h1, h2):
    shift = blk[0] & 0xF
    filt = blk[0] >> 4
    out = []
    for i in range(28):
        b = blk[2 + i // 2]
        n = (b >> 4) if i & 1 else (b & 0xF)
        s = (n - 16 if n >= 8 else n) * 4096
        v = (s >> shift) + div_trunc(h1 * K1[filt] + h2 * K2[filt] + 32, 64)
        v = clamp(v, -32768, 32767)
        out.append(v)
        h2, h1 = h1, v
    return out, h1, h2


def noise(seed, steps):
    r = seed
    values = []
    for _ in range(steps):
        bit = (r ^ (r >> 1) ^ (r >> 21) ^ (r >> 31)) & 1
        r = (r >> 1) | (bit << 31)
        values.append(0x3000 if r & 1 else -0x3000)
    return values


def simple_voice_frames(samples, frames, volume):
    """A VAG voice at pitch 4096 with the simple envelope, still keyed on, mixed alone onto the
    dry bus of output mode 0: the left channel of each frame."""
    h = 0
    out = []
    for i in range(frames):
        h = 0x40000000 if h >= 0x40000000 - 0x8000000 else h + 0x8000000
        s = samples[i]
        out.append(clamp((s * ((h * volume) >> 30)) >> 12, -32768, 32767))
    return out


def looping_stream(blocks):
    """Samples of data looping over `blocks` with no loop-start block: back to the first block
    at the end, with the history carried on."""
    h1 = h2 = 0
    while True:
        for blk in blocks:
            out, h1, h2 = decode(blk, h1, h2)
            yield from out


def pitched_voice_frames(blocks, pitch, frames, volume):
    """A looping VAG voice at `pitch` on the simple envelope, keyed on, alone on the dry bus of
    output mode 0: the left channel of each frame."""
    stream = looping_stream(blocks)
    current = next(stream)
    nxt = next(stream)
    phase = 0
    h = 0
    out = []
    for _ in range(frames):
        h = 0x40000000 if h >= 0x40000000 - 0x8000000 else h + 0x8000000
        s = current + div_trunc((nxt - current) * phase, 4096)
        out.append(clamp((s * ((h * volume) >> 30)) >> 12, -32768, 32767))
        phase += pitch
        while phase >= 4096:
            phase -= 4096
            current = nxt
            nxt = next(stream)
    return out


def main():
    # Filter 1 (K1 = 60) after a loud negative start: the prediction rounds with +32 and
    # truncates toward zero, which shows on the negative values.
    nibbles_a = [8, 9, 0, 7, 1, 15, 3, 12, 0, 0, 5, 10, 8, 8, 2, 6, 0, 15, 7, 7, 4, 11, 13, 1, 0, 3, 9, 14]
    a = block(1, 2, 0, nibbles_a)
    da, h1, h2 = decode(a, 0, 0)
    # Filter 2 (115, -52) carries the history of block a on; at shift 1 the loud run leaves 16
    # bits and clamps.
    nibbles_b = [7, 7, 7, 7, 8, 8, 8, 8, 0, 0, 7, 8, 7, 8, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14]
    b = block(2, 1, 1, nibbles_b)
    db, _, _ = decode(b, h1, h2)
    print("block_a =", a.hex())
    print("decoded_a =", da)
    again, _, _ = decode(a, h1, h2)
    print("decoded_a_again =", again)
    print("block_b =", b.hex())
    print("decoded_b =", db)
    print("noise =", [hex(v) for v in noise(0x13579BDF, 12)])
    print("simple_voice_left =", simple_voice_frames(da + db, 12, 3000))
    # The same two blocks without the end flag, looping, over three grains of 64 frames.
    b_on = block(2, 1, 0, nibbles_b)
    for pitch in (0x1000, 0x1C00, 0x0A00, 0x4000, 0x0001):
        left = pitched_voice_frames([a, b_on], pitch, 192, 4096)
        weighted = sum((i + 1) * v for i, v in enumerate(left))
        print("looping_left pitch=%#x" % pitch, "sum =", sum(left), "weighted =", weighted,
              "frames 120-127 =", left[120:128])


if __name__ == "__main__":
    main()
