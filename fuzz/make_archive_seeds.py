#!/usr/bin/env python3
"""Writes seed corpora for the archive fuzz targets (fuzz_directory, fuzz_test), framed as
fuzz/FuzzArchive.h describes: an options byte, then the archive.

- the test writer's archives (fuzz_seeds, built with the fuzz targets);
- the smallest entry of every PKZIP fixture archive, each made into an archive of its own (the
  fixtures themselves are too large to mutate quickly), and every fixture under 64 KB whole;
- archives encrypted with the password "password" by zip (traditional cipher) and 7zz (AES-256),
  when those tools are installed.

usage: fuzz/make_archive_seeds.py FIXTURES_DIR FUZZ_SEEDS_PROGRAM OUT_DIR
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

MAX_SEED = 64 * 1024


def local_entries(blob):
    at = 0
    while at + 30 <= len(blob) and blob[at:at + 4] == b"PK\x03\x04":
        fields = struct.unpack_from("<HHHHHIIIHH", blob, at + 4)
        packed, nlen, xlen = fields[6], fields[8], fields[9]
        end = at + 30 + nlen + xlen + packed
        yield at, end, fields
        at = end


def single_entry_archive(blob, at, end, fields):
    version, flags, method, time, date, crc, packed, unpacked, nlen, xlen = fields
    name = blob[at + 30:at + 30 + nlen]
    local = blob[at:end]
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, version, flags, method, time, date,
                          crc, packed, unpacked, nlen, 0, 0, 0, 0, 0x20, 0) + name
    eocd = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(central), len(local), 0)
    return local + central + eocd


def main():
    fixtures, program, out = sys.argv[1], sys.argv[2], sys.argv[3]
    os.makedirs(out, exist_ok=True)
    subprocess.run([program, out], check=True)
    n = 0

    def save(options, data):
        nonlocal n
        if len(data) <= MAX_SEED:
            with open(os.path.join(out, "fixture%03d" % n), "wb") as f:
                f.write(bytes([options]) + data)
            n += 1

    folder = os.path.join(fixtures, "pkzip-dos")
    if os.path.isdir(folder):
        for name in sorted(os.listdir(folder)):
            if not name.upper().endswith(".ZIP"):
                continue
            blob = open(os.path.join(folder, name), "rb").read()
            save(0, blob)
            entries = sorted(local_entries(blob), key=lambda e: e[1] - e[0])
            if entries:
                save(0, single_entry_archive(blob, *entries[0]))

    with tempfile.TemporaryDirectory() as work:
        with open(os.path.join(work, "page.txt"), "w") as f:
            f.write("".join("line %d of a page\n" % i for i in range(200)))
        with open(os.path.join(work, "tiny.txt"), "w") as f:
            f.write("tiny")
        tools = [
            ["zip", "-q", "-P", "password", "zipcrypto.zip", "page.txt", "tiny.txt"],
            ["7zz", "a", "-bso0", "-tzip", "-ppassword", "-mem=AES256", "aes.zip", "page.txt",
             "tiny.txt"],
        ]
        for command in tools:
            if shutil.which(command[0]) is None:
                continue
            subprocess.run(command, cwd=work, check=True)
            save(0, open(os.path.join(work, command[-3]), "rb").read())
    print(n, "fixture and tool seeds")


if __name__ == "__main__":
    main()
