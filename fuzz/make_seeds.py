#!/usr/bin/env python3
"""Writes a seed corpus for fuzz_decode: every entry of the PKZIP fixture archives, a few
deflate streams, and streams of the newer methods (Deflate64 and the others by 7zz when it is
there, bzip2, xz, LZMA and zstd by Python and the zstd program), each with the five-byte header
fuzz_decode expects.

usage: fuzz/make_seeds.py FIXTURES_DIR OUT_DIR [METHODS]
METHODS (say "9" or "12,14,93,95") writes only seeds of those methods, for a run with the same
KV_FUZZ_METHODS.
"""
import bz2
import lzma
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

ALL_METHODS = [0, 1, 2, 3, 4, 5, 6, 8, 9, 12, 14, 93, 95, 98]
METHODS = ALL_METHODS
METHOD_INDEX = {m: i for i, m in enumerate(METHODS)}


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


def newer_streams(text):
    """(method, flags, data) of the newer methods for text."""
    yield 12, 0, bz2.compress(text, 9)
    yield 95, 0, lzma.compress(text, format=lzma.FORMAT_XZ, preset=1)
    props = lzma._encode_filter_properties({"id": lzma.FILTER_LZMA1, "dict_size": 1 << 16})
    raw = lzma.compress(text, format=lzma.FORMAT_RAW,
                        filters=[{"id": lzma.FILTER_LZMA1, "dict_size": 1 << 16}])
    yield 14, 2, b"\x10\x02\x05\x00" + props + raw
    if shutil.which("zstd"):
        yield 93, 0, subprocess.run(["zstd", "-q", "-c", "-3"], input=text,
                                    stdout=subprocess.PIPE, check=True).stdout
    if shutil.which("7zz"):
        with tempfile.TemporaryDirectory() as tmp:
            open(os.path.join(tmp, "t"), "wb").write(text)
            for name in ("Deflate64", "BZip2", "LZMA"):
                for level in ("-mx1", "-mx9"):
                    zip_path = os.path.join(tmp, name + level + ".zip")
                    subprocess.run(["7zz", "a", "-tzip", "-bd", "-mm=" + name, level, zip_path,
                                    os.path.join(tmp, "t")], stdout=subprocess.DEVNULL, check=True)
                    for method, flags, _, data in entries(zip_path):
                        yield method, flags, data


def main():
    global METHODS, METHOD_INDEX
    fixtures, out = sys.argv[1], sys.argv[2]
    if len(sys.argv) > 3:
        METHODS = [int(m) for m in sys.argv[3].split(",")]
        METHOD_INDEX = {m: i for i, m in enumerate(METHODS)}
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
    runs = b"".join(bytes([65 + i % 5]) * (300 + 977 * i % 70000) for i in range(40)) + text
    for sample in (text, runs):
        for method, flags, data in newer_streams(sample):
            if method in METHOD_INDEX:
                for split in (0, 0x81):
                    open(os.path.join(out, "seed%03d" % n), "wb").write(
                        seed(method, flags, len(sample), data, split))
                    n += 1
    for level in (1, 9):
        if 8 not in METHOD_INDEX:
            break
        c = zlib.compressobj(level, zlib.DEFLATED, -15)
        data = c.compress(text) + c.flush()
        for split in (0, 0x81):
            open(os.path.join(out, "seed%03d" % n), "wb").write(seed(8, 0, len(text), data, split))
            n += 1
    print(n, "seeds")


if __name__ == "__main__":
    main()
