#!/usr/bin/env python3
"""Writes a seed corpus for fuzz_decode: every entry of the PKZIP fixture archives and a few
deflate streams, each with the five-byte header fuzz_decode expects.

usage: fuzz/make_seeds.py FIXTURES_DIR OUT_DIR
"""
import os
import struct
import sys
import zlib

METHOD_INDEX = {0: 0, 1: 1, 2: 2, 3: 3, 4: 4, 5: 5, 6: 6, 8: 7}


def seed(method, flags, unpacked, data, split=0):
    head = bytes([METHOD_INDEX[method] | ((flags & 6) << 3)])
    head += struct.pack("<I", min(unpacked, 0xFFFFF))[:3] + bytes([split])
    return head + data


def entries(path):
    blob = open(path, "rb").read()
    at = 0
    while at + 30 <= len(blob) and blob[at:at + 4] == b"PK\x03\x04":
        flags, method = struct.unpack_from("<HH", blob, at + 6)
        packed, unpacked, nlen, xlen = struct.unpack_from("<IIHH", blob, at + 18)
        start = at + 30 + nlen + xlen
        yield method, flags, unpacked, blob[start:start + packed]
        at = start + packed


def main():
    fixtures, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    n = 0
    folder = os.path.join(fixtures, "pkzip-dos")
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".ZIP"):
            continue
        for method, flags, unpacked, data in entries(os.path.join(folder, name)):
            if method in METHOD_INDEX and len(data) <= 200000:
                open(os.path.join(out, "seed%03d" % n), "wb").write(seed(method, flags, unpacked, data))
                n += 1
    text = b"".join(b"page %d of the book\n" % i for i in range(3000))
    for level in (1, 9):
        c = zlib.compressobj(level, zlib.DEFLATED, -15)
        data = c.compress(text) + c.flush()
        for split in (0, 0x81):
            open(os.path.join(out, "seed%03d" % n), "wb").write(seed(8, 0, len(text), data, split))
            n += 1
    print(n, "seeds")


if __name__ == "__main__":
    main()
