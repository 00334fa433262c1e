#!/usr/bin/env python3
"""Writes a seed corpus for fuzz_ppmd: 7zz's own PPMd entries (method 98) of small texts, runs,
noise, a header file, a piece of a program and a ladder of bytes, at orders 2, 4, 8 and 16 with
both restore methods and a 1 MB model, each prefixed with the three bytes fuzz_ppmd reads first
(the size; once with the way of summing left to the decoder, once asking for the table).

usage: fuzz/make_ppmd_seeds.py OUT_DIR
"""
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def sources():
    r = random.Random(4)
    program = open(shutil.which("7zz"), "rb").read()
    return {
        "text": open(os.path.join(ROOT, "README.md"), "rb").read()[:20000],
        "runs": b"".join(bytes([r.randrange(4)]) * r.randrange(1, 60) for _ in range(800)),
        "noise": bytes(r.randrange(256) for _ in range(6000)),
        "header": open("/usr/include/stdio.h", "rb").read()[:30000],
        "program": program[len(program) // 3:len(program) // 3 + 60000],
        "ladder": bytes((i * 7 + (i >> 5)) & 0xFF for i in range(40000)),
    }


def entry_data(archive):
    """The compressed data of the archive's one entry, and its size."""
    with zipfile.ZipFile(archive) as z:
        info = z.infolist()[0]
    raw = open(archive, "rb").read()
    at = info.header_offset
    name_length, extra_length = struct.unpack("<HH", raw[at + 26:at + 30])
    start = at + 30 + name_length + extra_length
    return raw[start:start + info.compress_size], info.file_size


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    count = 0
    with tempfile.TemporaryDirectory() as work:
        for name, data in sources().items():
            with open(os.path.join(work, name), "wb") as f:
                f.write(data)
            for order in (2, 4, 8, 16):
                for restore in (0, 1):
                    archive = os.path.join(work, "%s-%d-%d.zip" % (name, order, restore))
                    subprocess.run(["7zz", "a", "-tzip", "-mm=PPMd", "-mo=%d" % order,
                                    "-mmem=1m", "-ma=%d" % restore, archive, name],
                                   cwd=work, check=True, stdout=subprocess.DEVNULL)
                    data, size = entry_data(archive)
                    for way in (0, 1):
                        head = struct.pack("<I", min(size, 0xFFFFF) | (way << 20))[:3]
                        seed = os.path.join(out, "%s-%d-%d-%d" % (name, order, restore, way))
                        with open(seed, "wb") as f:
                            f.write(head + data)
                        count += 1
    print("%d seeds in %s" % (count, out))


if __name__ == "__main__":
    main()
