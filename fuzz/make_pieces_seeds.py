#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_pieces from the archive targets' seeds (an options byte, then
the archive; see make_archive_seeds.py): each archive cut into pieces in several ways, framed
as fuzz_pieces.cpp reads it (an options byte with the number of cuts, two bytes per cut, then
the archive). The cuts fall at random places, and inside the end record, its signature and the
first local header, where the reading across pieces is most delicate.

usage: fuzz/make_pieces_seeds.py ARCHIVE_SEEDS_DIR OUT_DIR
"""
import os
import random
import struct
import sys


def framed(archive, options, cuts):
    head = bytes([(options & 3) | (len(cuts) << 2)])
    return head + b"".join(struct.pack("<H", c % 65536) for c in cuts) + archive


def main():
    source, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    rng = random.Random(5)
    count = 0
    for name in sorted(os.listdir(source)):
        blob = open(os.path.join(source, name), "rb").read()
        if len(blob) < 2 or len(blob) > 65535:
            continue
        options, archive = blob[0] & 1, blob[1:]
        n = len(archive)
        end = archive.rfind(b"PK\x05\x06")
        ways = [[], [n // 2], [0, 0, n], [1, n - 1], [rng.randrange(n + 1) for _ in range(7)]]
        if end >= 0:
            ways += [[end + 2], [end, end + 4, end + 10, n - 1]]
        for k, cuts in enumerate(ways):
            data = framed(archive, options | (2 if k % 2 else 0), sorted(cuts))
            with open(os.path.join(out, "%s-%d" % (name, k)), "wb") as f:
                f.write(data)
            count += 1
    print(count, "seeds")


if __name__ == "__main__":
    main()
