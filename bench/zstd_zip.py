#!/usr/bin/env python3
"""Writes a ZIP archive whose entries are zstd frames (method 93) made by the zstd program, for
the tools that do not write zstd into ZIP archives themselves.

usage: bench/zstd_zip.py ARCHIVE ROOT < LIST
LIST names the files, one per line, relative to ROOT; they are stored under those names.
ZSTD_LEVEL (3 by default) is the level zstd is given.
"""
import os
import struct
import subprocess
import sys
import time
import zlib


def dos_stamp(t):
    lt = time.localtime(t)
    date = ((max(lt.tm_year, 1980) - 1980) << 9) | (lt.tm_mon << 5) | lt.tm_mday
    clock = (lt.tm_hour << 11) | (lt.tm_min << 5) | (lt.tm_sec // 2)
    return clock, date


def main():
    archive, root = sys.argv[1], sys.argv[2]
    level = os.environ.get("ZSTD_LEVEL", "3")
    central = []
    with open(archive, "wb") as out:
        for line in sys.stdin:
            name = line.rstrip("\n")
            if not name:
                continue
            path = os.path.join(root, name)
            data = open(path, "rb").read()
            packed = subprocess.run(["zstd", "-q", "-c", "-" + level, "--no-check", path],
                                    stdout=subprocess.PIPE, check=True).stdout
            crc = zlib.crc32(data) & 0xFFFFFFFF
            clock, date = dos_stamp(os.stat(path).st_mtime)
            raw = name.encode()
            zip64 = len(data) >= 0xFFFFFFFF or len(packed) >= 0xFFFFFFFF or out.tell() >= 0xFFFFFFFF
            if zip64:
                sys.exit("zstd_zip.py: entries and archives of 4 GB and more are not written")
            offset = out.tell()
            # Version 6.3 is needed to extract zstd; flag bit 11: the name is UTF-8.
            out.write(struct.pack("<IHHHHHIIIHH", 0x04034B50, 63, 0x0800, 93, clock, date, crc,
                                  len(packed), len(data), len(raw), 0))
            out.write(raw)
            out.write(packed)
            central.append(struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x0300 | 63, 63, 0x0800,
                                       93, clock, date, crc, len(packed), len(data), len(raw), 0,
                                       0, 0, 0, 0o100644 << 16, offset) + raw)
        start = out.tell()
        for record in central:
            out.write(record)
        size = out.tell() - start
        out.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(central), len(central), size,
                              start, 0))


if __name__ == "__main__":
    main()
