#!/usr/bin/env python3
"""Writes inflate_streams.h: one source text and its raw DEFLATE streams (zlib, wbits -15).

    python3 make_inflate_streams.py > inflate_streams.h

The stored stream is made at level 0, the fixed one with the Z_FIXED strategy and the dynamic
one at level 9; each stream's first block type is checked, so a zlib that chose otherwise
fails here instead of making a test that tests less.
"""
import zlib

words = ["road", "bridge", "harbour", "station", "tunnel", "market", "tower", "garden", "pier"]
lines = []
for i in range(60):
    lines.append(f"{i:03d} {words[i % 9]} {words[(i * 7) % 9]} {(i * 37) % 101}\n")
source = "".join(lines).encode()


def raw_deflate(level, strategy):
    c = zlib.compressobj(level, zlib.DEFLATED, -15, 9, strategy)
    return c.compress(source) + c.flush()


streams = {
    "stored": (raw_deflate(0, zlib.Z_DEFAULT_STRATEGY), 0),
    "fixed": (raw_deflate(9, zlib.Z_FIXED), 1),
    "dynamic": (raw_deflate(9, zlib.Z_DEFAULT_STRATEGY), 2),
}


def array(name, data):
    rows = []
    for at in range(0, len(data), 16):
        rows.append("    " + ", ".join(f"0x{b:02X}" for b in data[at:at + 16]) + ",")
    return f"inline constexpr unsigned char {name}[] = {{\n" + "\n".join(rows) + "\n};\n"


print("// Made by tests/profile/make_inflate_streams.py; do not edit.")
print("// clang-format off")
print("#pragma once\n")
print(array("inflate_source", source))
for name, (data, block_type) in streams.items():
    assert zlib.decompress(data, -15) == source
    assert (data[0] >> 1) & 3 == block_type, name
    print(array(f"inflate_{name}_stream", data))
