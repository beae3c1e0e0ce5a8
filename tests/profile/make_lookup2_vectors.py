#!/usr/bin/env python3
"""Prints lookup2 hashes (initval 0x04C11DB7) of the path-hash test strings.

Written apart from the C++ hash, straight from the published description of the 1996 function,
so that the stored constants in path_hash_test.cpp do not come from the code they check.
"""

M = 0xFFFFFFFF


def mix(a, b, c):
    a = (a - b - c) & M; a ^= c >> 13
    b = (b - c - a) & M; b ^= (a << 8) & M
    c = (c - a - b) & M; c ^= b >> 13
    a = (a - b - c) & M; a ^= c >> 12
    b = (b - c - a) & M; b ^= (a << 16) & M
    c = (c - a - b) & M; c ^= b >> 5
    a = (a - b - c) & M; a ^= c >> 3
    b = (b - c - a) & M; b ^= (a << 10) & M
    c = (c - a - b) & M; c ^= b >> 15
    return a, b, c


def lookup2(data, initval):
    a = b = 0x9E3779B9
    c = initval
    k = bytes(data)
    while len(k) >= 12:
        a = (a + int.from_bytes(k[0:4], "little")) & M
        b = (b + int.from_bytes(k[4:8], "little")) & M
        c = (c + int.from_bytes(k[8:12], "little")) & M
        a, b, c = mix(a, b, c)
        k = k[12:]
    c = (c + len(data)) & M
    tail = k + bytes(12 - len(k))
    a = (a + int.from_bytes(tail[0:4], "little")) & M
    b = (b + int.from_bytes(tail[4:8], "little")) & M
    c = (c + (int.from_bytes(tail[8:11], "little") << 8)) & M
    a, b, c = mix(a, b, c)
    return c


# The empty string, 11, 12 and 13 bytes, and 13 bytes with one above 0x7F (bytes are unsigned).
for text in ["", "AUDIO\\S.RAW", "DATA\\ROAD.DT", "DATA\\ROADS.DT", "txd/\xe9cran.txd"]:
    data = text.encode("latin-1")
    literal = "".join(c if 0x20 <= b < 0x7F and c != "\\" else f"\\x{b:02X}\" \"" if b >= 0x7F else "\\\\"
                      for c, b in zip(text, data))
    print(f'    {{"{literal}", {len(data)}, 0x{lookup2(data, 0x04C11DB7):08X}}},')
