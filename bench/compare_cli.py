#!/usr/bin/env python3
"""korvella-unzip beside Info-ZIP unzip and zipinfo, case by case.

Builds a set of archives with `zip` and Python (links, modes, encryption, comments, UTF-8 and
code-page names, read-only entries, MS-DOS upper-case names, owners, damage), then runs every
case of the table below twice, once through the peer and once through korvella-unzip, each in a
fresh folder of its own (prepared the same way), without a terminal (new session, standard input
as the case gives it). It compares the exit status, standard output and the files left behind
(names, types, bytes, modes, owners, times, link targets).

A case marked with a reason in its `deliberate` field is one where korvella-unzip differs on
purpose (see the README): it is run and shown, and counts as a failure only when the two agree,
so that a deliberate difference that disappears is noticed too.

Exit status: 0 when every case is as expected, 1 otherwise, 77 when unzip is not installed.

Usage: bench/compare_cli.py [--korvella PATH] [--only SUBSTRING] [--show] [--keep]
"""

import argparse
import difflib
import hashlib
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PASSWORD = "secret"
WRONG_PASSWORD = "wrong"
# One fixed moment for every entry, so that the times the tools restore are comparable.
STAMP = (2021, 6, 15, 10, 30, 44)


# ---- archives ------------------------------------------------------------------------------
def write(path, data, mode=None):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())
    if mode is not None:
        os.chmod(path, mode)


def run_zip(cwd, args):
    subprocess.run(["zip", "-q"] + args, cwd=cwd, check=True, stdout=subprocess.DEVNULL)


def refuses_everywhere(archive, password, encrypted):
    """Whether Info-ZIP refuses password for each of the archive's encrypted entries."""
    out = subprocess.run(["unzip", "-t", "-P", password, archive], stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT).stdout.decode()
    return sum("skipping:" in line and "incorrect password" in line
               for line in out.splitlines()) == encrypted


def touch_tree(top):
    ts = time.mktime(STAMP + (0, 0, -1))
    for base, dirs, files in os.walk(top, topdown=False):
        for n in files + dirs:
            p = os.path.join(base, n)
            if not os.path.islink(p):
                os.utime(p, (ts, ts))
    os.utime(top, (ts, ts))


def zinfo(name, mode=0o644, system=3, flag=0, attr=None):
    zi = zipfile.ZipInfo(name, STAMP)
    zi.create_system = system
    zi.external_attr = attr if attr is not None else (mode << 16)
    zi.flag_bits |= flag
    zi.compress_type = zipfile.ZIP_DEFLATED
    return zi


def make_archives(arch):
    src = os.path.join(arch, "src")
    # A small tree: text with CR LF, binary, a nested folder, an empty folder.
    t = os.path.join(src, "tree")
    write(os.path.join(t, "readme.txt"), "first line\r\nsecond line\r\n" * 20)
    write(os.path.join(t, "unix.txt"), "plain unix text\n" * 50)
    write(os.path.join(t, "data.bin"), bytes(range(256)) * 40)
    write(os.path.join(t, "sub", "deeper", "note.txt"), "deep\n")
    write(os.path.join(t, "sub", "stored.dat"), os.urandom(0) + b"\x00\x01" * 300)
    os.makedirs(os.path.join(t, "empty"))
    touch_tree(t)
    run_zip(src, ["-r", os.path.join(arch, "tree.zip"), "tree"])
    run_zip(src, ["-r", "-X", os.path.join(arch, "tree-x.zip"), "tree"])
    run_zip(src, ["-r", "-0", os.path.join(arch, "stored.zip"), "tree"])
    # Links: to a file, to a folder, dangling, and one pointing out of the tree.
    ln = os.path.join(src, "links")
    write(os.path.join(ln, "target.txt"), "target\n")
    os.makedirs(os.path.join(ln, "dir"))
    write(os.path.join(ln, "dir", "in.txt"), "in\n")
    os.symlink("target.txt", os.path.join(ln, "to-file"))
    os.symlink("dir", os.path.join(ln, "to-dir"))
    os.symlink("nowhere", os.path.join(ln, "dangling"))
    touch_tree(ln)
    run_zip(src, ["-r", "-y", os.path.join(arch, "links.zip"), "links"])
    # Modes: executable, private, read-only file, read-only folder contents, setuid, sticky.
    md = os.path.join(src, "modes")
    write(os.path.join(md, "run.sh"), "#!/bin/sh\necho hi\n", 0o755)
    write(os.path.join(md, "private"), "mine\n", 0o600)
    write(os.path.join(md, "readonly.txt"), "do not touch\n", 0o444)
    write(os.path.join(md, "group.txt"), "shared\n", 0o664)
    touch_tree(md)
    run_zip(src, ["-r", os.path.join(arch, "modes.zip"), "modes"])
    with zipfile.ZipFile(os.path.join(arch, "special.zip"), "w") as z:
        z.writestr(zinfo("setuid-tool", 0o104755), "#!/bin/sh\n")
        z.writestr(zinfo("setgid-tool", 0o102755), "#!/bin/sh\n")
        z.writestr(zinfo("sticky/", 0o041777), "")
        z.writestr(zinfo("sticky/file", 0o100644), "x\n")
    # Encryption (traditional), a right and a wrong password are cases. The twelve bytes ahead
    # of each entry's data are random, so one time in 256 the wrong password passes an entry's
    # check byte; the tools then part ways on purpose (korvella-unzip reports data that fails
    # under a password as a wrong password). So the archive is made again until Info-ZIP
    # refuses the wrong password for every entry, as it almost always does at once.
    enc = os.path.join(arch, "enc.zip")
    for _ in range(100):
        if os.path.exists(enc):
            os.remove(enc)
        run_zip(src, ["-r", "-P", PASSWORD, enc, "tree/readme.txt", "tree/data.bin"])
        if refuses_everywhere(enc, WRONG_PASSWORD, 2):
            break
    # Comments: the archive's and entries'.
    c = os.path.join(arch, "comment.zip")
    run_zip(src, ["-r", c, "tree/unix.txt", "tree/data.bin"])
    subprocess.run(["zip", "-q", "-z", c], input=b"The archive's comment\nsecond line\n",
                   check=True)
    # Names: UTF-8 with the flag, CP437 bytes without it, an MS-DOS archive of upper-case names.
    with zipfile.ZipFile(os.path.join(arch, "utf8.zip"), "w") as z:
        for n in ("caf\u00e9.txt", "\u65e5\u672c/\u8a9e.txt", "na\u00efve/r\u00e9sum\u00e9.md"):
            z.writestr(zinfo(n), n + "\n")
    with open(os.path.join(arch, "cp437.zip"), "wb") as f:
        f.write(raw_zip([(b"caf\x82.txt", b"cafe\n", 0), (b"\x8e\x99\x9a/dir.txt", b"x\n", 0)]))
    with zipfile.ZipFile(os.path.join(arch, "dosupper.zip"), "w") as z:
        for n in ("README.TXT", "SUB/FILE.DAT", "MiXed.Txt"):
            z.writestr(zinfo(n, system=0, attr=0x20), n + "\r\n")
    # Paths: absolute, leading "../", and both.
    with zipfile.ZipFile(os.path.join(arch, "abs.zip"), "w") as z:
        z.writestr(zinfo("ok.txt"), "ok\n")
        zi = zinfo("x")
        zi.filename = "/abs/dir/file.txt"
        z.writestr(zi, "absolute\n")
    with open(os.path.join(arch, "dotdot.zip"), "wb") as f:
        f.write(raw_zip([(b"ok.txt", b"ok\n", 0), (b"../escape.txt", b"escape\n", 0)]))
    # Damage: a stored entry with one byte changed (its CRC no longer matches).
    data = bytearray(open(os.path.join(arch, "stored.zip"), "rb").read())
    at = data.find(b"deep\n")
    data[at] ^= 0x20
    write(os.path.join(arch, "badcrc.zip"), bytes(data))
    # Text marked as text (zip sets the flag on what it takes for text) for -a.
    run_zip(src, ["-r", os.path.join(arch, "text.zip"), "tree/readme.txt", "tree/unix.txt",
                  "tree/data.bin"])
    # Several archives for a wildcard; an empty archive; a file that is not an archive.
    run_zip(src, [os.path.join(arch, "ba1.zip"), "tree/unix.txt"])
    run_zip(src, [os.path.join(arch, "ba2.zip"), "tree/sub/deeper/note.txt"])
    write(os.path.join(arch, "empty.zip"), b"PK\x05\x06" + b"\0" * 18)
    write(os.path.join(arch, "notzip.zip"), b"this is not an archive at all\n" * 10)
    touch_tree(src)


def raw_zip(entries):
    """A stored archive with the names' bytes exactly as given (no UTF-8 flag)."""
    import struct
    import zlib
    body, central = b"", b""
    dostime = ((STAMP[3] << 11) | (STAMP[4] << 5) | (STAMP[5] // 2))
    dosdate = (((STAMP[0] - 1980) << 9) | (STAMP[1] << 5) | STAMP[2])
    for name, data, flag in entries:
        crc = zlib.crc32(data)
        local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 10, flag, 0, dostime, dosdate, crc,
                            len(data), len(data), len(name), 0)
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x031E, 10, flag, 0, dostime,
                               dosdate, crc, len(data), len(data), len(name), 0, 0, 0, 0,
                               0o100644 << 16, len(body)) + name
        body += local + name + data
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(central),
                      len(body), 0)
    return body + central + end


# ---- the cases ----------------------------------------------------------------------------
# (name, arguments after the program, options)
#   pre:   arguments of an unzip run made first in the case's folder (the same for both sides)
#   files: files written into the folder before the run {path: (text, mode)}
#   stdin: what standard input holds (none: an empty input, as with </dev/null)
#   env:   environment variables added
#   deliberate: why korvella-unzip differs here on purpose
#   zipinfo: the peer is zipinfo (korvella-unzip runs with -Z in front)
CASES = [
    # Listings and tests.
    ("list", ["-l", "A/tree.zip"], {}),
    ("list verbose", ["-v", "A/tree.zip"], {}),
    ("list quiet", ["-lq", "A/tree.zip"], {}),
    ("list very quiet", ["-lqq", "A/tree.zip"], {}),
    ("list names only", ["-l", "A/tree.zip", "tree/sub/*"], {}),
    ("list pattern matches nothing", ["-l", "A/tree.zip", "nothing*"], {}),
    ("list one of two patterns matches", ["-l", "A/tree.zip", "tree/unix.txt", "nothing*"], {}),
    ("list exclusions", ["-l", "A/tree.zip", "-x", "*.txt"], {}),
    ("list links", ["-l", "A/links.zip"], {}),
    ("list utf-8 names", ["-l", "A/utf8.zip"], {}),
    ("list cp437 names", ["-l", "A/cp437.zip"], {}),
    ("list verbose encrypted", ["-v", "A/enc.zip"], {}),
    ("list comment archive", ["-l", "A/comment.zip"], {}),
    ("comment only", ["-z", "A/comment.zip"], {}),
    ("list archive without .zip", ["-l", "A/tree"], {}),
    ("list missing archive", ["-l", "A/missing.zip"], {}),
    ("list empty archive", ["-l", "A/empty.zip"], {}),
    ("list not an archive", ["-l", "A/notzip.zip"], {}),
    ("list wildcard archives", ["-l", "A/ba*.zip"], {}),
    ("list case-insensitive", ["-l", "-C", "A/dosupper.zip", "readme.txt"], {}),
    ("test", ["-t", "A/tree.zip"], {}),
    ("test quiet", ["-tq", "A/tree.zip"], {}),
    ("test very quiet", ["-tqq", "A/tree.zip"], {}),
    ("test bad crc", ["-t", "A/badcrc.zip"], {}),
    ("test encrypted with password", ["-t", "-P", PASSWORD, "A/enc.zip"], {}),
    ("test encrypted wrong password", ["-t", "-P", WRONG_PASSWORD, "A/enc.zip"], {}),
    ("test encrypted no password", ["-t", "A/enc.zip"], {}),
    ("test wildcard archives", ["-tq", "A/ba*.zip"], {}),
    # Extraction.
    ("extract", ["A/tree.zip"], {}),
    ("extract quiet", ["-q", "A/tree.zip"], {}),
    ("extract very quiet", ["-qq", "A/tree.zip"], {}),
    ("extract stored", ["A/stored.zip"], {}),
    ("extract into folder", ["A/tree.zip", "-d", "out"], {}),
    ("extract junk paths", ["-j", "A/tree.zip"], {}),
    ("extract pattern", ["A/tree.zip", "tree/sub/*"], {}),
    ("extract excluding", ["A/tree.zip", "-x", "tree/sub/*"], {}),
    ("extract pattern matching nothing", ["A/tree.zip", "tree/unix.txt", "nope"], {}),
    ("extract links", ["A/links.zip"], {}),
    ("extract modes", ["A/modes.zip"], {}),
    ("extract again with -o over read-only", ["-o", "A/modes.zip"], {"pre": ["-q", "A/modes.zip"]}),
    ("extract again without a terminal", ["A/tree.zip"], {"pre": ["-q", "A/tree.zip"]}),
    ("extract again answering yes", ["A/tree.zip"], {"pre": ["-q", "A/tree.zip"],
                                                       "stdin": "y\nn\nA\n"}),
    ("extract again answering None", ["A/tree.zip"], {"pre": ["-q", "A/tree.zip"],
                                                        "stdin": "N\n"}),
    ("extract again answering rename", ["A/ba1.zip"], {"pre": ["-q", "A/ba1.zip"],
                                                        "stdin": "r\nrenamed.txt\n"}),
    ("extract again -n", ["-n", "A/tree.zip"], {"pre": ["-q", "A/tree.zip"]}),
    ("extract -n and -o", ["-n", "-o", "A/tree.zip"], {"pre": ["-q", "A/tree.zip"]}),
    ("extract update", ["-u", "A/tree.zip"], {"files": {"tree/unix.txt": ("newer\n", 0o644)}}),
    ("extract freshen", ["-f", "A/tree.zip"], {"pre": ["-q", "A/ba1.zip"]}),
    ("extract freshen nothing there", ["-f", "A/tree.zip"], {}),
    ("extract -uo", ["-uo", "A/tree.zip"], {"pre": ["-q", "A/ba1.zip"]}),
    ("extract special modes", ["A/special.zip"], {}),
    ("extract special modes -K", ["-K", "A/special.zip"], {}),
    ("extract owners -X", ["-X", "A/tree.zip"], {}),
    ("extract lower-case -L", ["-L", "A/dosupper.zip"], {}),
    ("extract text -a", ["-a", "A/text.zip"], {}),
    ("extract text -aa", ["-aa", "A/text.zip"], {}),
    ("extract binary -b", ["-b", "A/text.zip"], {}),
    ("extract utf-8 names", ["A/utf8.zip"], {}),
    ("extract -U", ["-U", "A/utf8.zip"], {}),
    ("extract -UU", ["-UU", "A/utf8.zip"], {}),
    ("extract cp437 names", ["A/cp437.zip"], {}),
    ("extract comment archive", ["A/comment.zip"], {}),
    ("extract encrypted", ["-P", PASSWORD, "A/enc.zip"], {}),
    ("extract encrypted wrong password", ["-P", WRONG_PASSWORD, "A/enc.zip"], {}),
    ("extract encrypted no terminal", ["A/enc.zip"], {}),
    ("extract absolute path", ["A/abs.zip"], {}),
    ("extract wildcard archives", ["A/ba*.zip"], {}),
    ("extract empty archive", ["A/empty.zip"], {}),
    ("extract bad crc", ["A/badcrc.zip"],
     {"deliberate": "a file that fails its CRC is removed, not left"}),
    ("extract ../ names", ["A/dotdot.zip"],
     {"deliberate": "names that leave the destination are refused, not rewritten"}),
    ("extract into nested folders", ["A/tree.zip", "-d", "a/b/c"],
     {"deliberate": "every folder of -d is made"}),
    ("pipe", ["-p", "A/tree.zip", "tree/unix.txt"], {}),
    ("pipe all", ["-p", "A/tree.zip"], {}),
    ("pipe encrypted", ["-p", "-P", PASSWORD, "A/enc.zip"], {}),
    ("pipe -c", ["-c", "A/tree.zip", "tree/readme.txt"], {}),
    ("options from UNZIP", ["A/tree.zip"], {"env": {"UNZIP": "-qq"}}),
    ("options from UNZIPOPT", ["-l", "A/tree.zip"], {"env": {"UNZIPOPT": "-q"}}),
    ("command line beats UNZIP", ["-o", "A/tree.zip"], {"env": {"UNZIP": "-n"},
                                                         "pre": ["-q", "A/tree.zip"]}),
    ("extract -x before archive's names", ["-q", "A/tree.zip", "-x", "*.bin", "*.dat"], {}),
    # zipinfo mode.
    ("zipinfo", [ "A/tree.zip"], {"zipinfo": True}),
    ("zipinfo -1", ["-1", "A/tree.zip"], {"zipinfo": True}),
    ("zipinfo -2", ["-2", "A/tree.zip"], {"zipinfo": True}),
    ("zipinfo -s", ["-s", "A/links.zip"], {"zipinfo": True}),
    ("zipinfo -m", ["-m", "A/tree.zip"], {"zipinfo": True}),
    ("zipinfo -l", ["-l", "A/modes.zip"], {"zipinfo": True}),
    ("zipinfo -v", ["-v", "A/comment.zip"], {"zipinfo": True}),
    ("zipinfo -h -t", ["-h", "-t", "A/enc.zip"], {"zipinfo": True}),
    ("zipinfo -T", ["-T", "A/utf8.zip"], {"zipinfo": True}),
    ("zipinfo -z", ["-z", "A/comment.zip"], {"zipinfo": True}),
    ("zipinfo dos names", ["-l", "A/dosupper.zip"], {"zipinfo": True}),
    ("zipinfo pattern nothing", ["A/tree.zip", "nothing"], {"zipinfo": True}),
    # ---- more cases for the command line's own behaviour (added with its work) ----------------
    ("list verbose quiet", ["-vq", "A/tree.zip"], {}),
    ("list verbose very quiet", ["-vqq", "A/links.zip"], {}),
    ("list -lv", ["-lv", "A/comment.zip"], {}),
    ("test quiet bad crc", ["-tq", "A/badcrc.zip"], {}),
    ("test very quiet bad crc", ["-tqq", "A/badcrc.zip"], {}),
    ("test quiet wrong password", ["-tq", "-P", WRONG_PASSWORD, "A/enc.zip"], {}),
    ("test links and modes", ["-t", "A/links.zip"], {}),
    ("extract lower-case all -LL", ["-LL", "A/dosupper.zip"], {}),
    ("extract text -a quiet", ["-aq", "A/text.zip"], {}),
    ("extract text -a into folder", ["-a", "A/tree.zip", "-d", "out"], {}),
    ("pipe -a", ["-p", "-a", "A/text.zip"], {}),
    ("pipe -ca", ["-ca", "A/text.zip"], {}),
    ("pipe -c quiet", ["-cq", "A/tree.zip", "tree/unix.txt"], {}),
    ("extract -o over read-only quiet", ["-qo", "A/modes.zip"], {"pre": ["-q", "A/modes.zip"]}),
    ("extract again answering All", ["A/tree.zip"], {"pre": ["-q", "A/tree.zip"],
                                                       "stdin": "A\n"}),
    ("extract again a wrong answer", ["A/ba1.zip"], {"pre": ["-q", "A/ba1.zip"],
                                                      "stdin": "x\ny\n"}),
    ("extract again links -o", ["-o", "A/links.zip"], {"pre": ["-q", "A/links.zip"]}),
    ("option undone with a minus", ["--q", "-l", "A/tree.zip"], {"env": {"UNZIP": "-qq"}}),
    ("UNZIP wins over UNZIPOPT", ["A/tree.zip"], {"env": {"UNZIP": "-l", "UNZIPOPT": "-t"}}),
    ("extract freshen -fo", ["-fo", "A/tree.zip"], {"pre": ["-q", "A/ba1.zip"]}),
    ("extract update nothing newer", ["-u", "A/tree.zip"], {"pre": ["-q", "A/tree.zip"]}),
    ("extract junk paths into folder", ["-j", "-d", "out", "A/tree.zip"], {}),
    ("extract -x after -d", ["A/tree.zip", "-d", "out", "-x", "*.bin"], {}),
    ("extract wildcard archives very quiet", ["-qq", "A/ba*.zip"], {}),
    ("extract case-insensitive pattern", ["-C", "A/dosupper.zip", "readme.txt"], {}),
    ("extract special modes -K quiet", ["-Kq", "A/special.zip"], {}),
    ("extract encrypted with a wrong password, then the plain",
     ["-P", WRONG_PASSWORD, "A/enc.zip", "tree/data.bin"], {}),
    ("extract comment archive quiet", ["-q", "A/comment.zip"], {}),
    ("list pattern with a set", ["-l", "A/tree.zip", "tree/[ru]*"], {}),
    ("pipe -c folders and links", ["-c", "A/links.zip"], {}),
    ("pipe -ca special", ["-ca", "A/special.zip"], {}),
    ("pipe -c encrypted no terminal", ["-c", "A/enc.zip"], {}),
    ("test with a pattern", ["-t", "A/tree.zip", "tree/sub/*"], {}),
    ("test excluding nothing", ["-t", "A/tree.zip", "-x", "nothing"], {}),
    ("test into a folder", ["-t", "A/tree.zip", "-d", "out"], {}),
    ("list verbose special", ["-v", "A/special.zip"], {}),
    ("extract -n over links", ["-n", "A/links.zip"], {"pre": ["-q", "A/links.zip"]}),
    ("extract into ./out", ["-d", "./out", "A/ba2.zip"], {}),
]


# ---- running and comparing ----------------------------------------------------------------
def snapshot(top, since):
    """Every file, folder and link under top, with what a user would compare."""
    rows = []
    for base, dirs, files in os.walk(top):
        dirs.sort()
        for n in sorted(dirs + files):
            p = os.path.join(base, n)
            rel = os.path.relpath(p, top)
            st = os.lstat(p)
            when = int(st.st_mtime)
            # A time the run gave (a folder made on the way, a link) is only "now".
            when = "now" if when >= since - 1 else time.strftime("%Y-%m-%d %H:%M:%S",
                                                                 time.localtime(when))
            kind = "d" if stat.S_ISDIR(st.st_mode) else "l" if stat.S_ISLNK(st.st_mode) else "f"
            what = ""
            if kind == "l":
                what = "-> " + os.readlink(p)
                when = ""
            elif kind == "f":
                try:
                    with open(p, "rb") as f:
                        what = "%d bytes md5 %s" % (st.st_size,
                                                    hashlib.md5(f.read()).hexdigest()[:12])
                except OSError as e:
                    what = "unreadable (%s)" % e.strerror
            rows.append("%s %s %04o %d:%d %s %s" % (kind, rel, stat.S_IMODE(st.st_mode),
                                                    st.st_uid, st.st_gid, when, what))
        if base == top:
            pass
    return rows


def run_side(prog, args, opts, folder, archives, peer_unzip):
    os.makedirs(folder)
    os.symlink(archives, os.path.join(folder, "A"))
    env = dict(os.environ)
    for k in ("UNZIP", "UNZIPOPT", "ZIPINFO", "ZIPINFOOPT"):
        env.pop(k, None)
    env.update({"TZ": "UTC", "LC_ALL": "C.UTF-8", "LANG": "C.UTF-8"})
    for path, (text, mode) in opts.get("files", {}).items():
        write(os.path.join(folder, path), text, mode)
    if "pre" in opts:
        subprocess.run(["setsid", "-w", peer_unzip] + opts["pre"], cwd=folder, env=env,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    env.update(opts.get("env", {}))
    since = int(time.time())
    r = subprocess.run(["setsid", "-w"] + prog + args, cwd=folder, env=env,
                       input=opts.get("stdin", "").encode(), stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=120)
    os.unlink(os.path.join(folder, "A"))
    return r.returncode, r.stdout.decode("utf-8", "replace"), r.stderr.decode(
        "utf-8", "replace"), snapshot(folder, since)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--korvella", default=os.environ.get(
        "KORVELLA_UNZIP", os.path.join(ROOT, "build", "bin", "korvella-unzip")))
    ap.add_argument("--only", default="")
    ap.add_argument("--show", action="store_true", help="print the differences in full")
    ap.add_argument("--keep", action="store_true")
    a = ap.parse_args()
    unzip, zipinfo = shutil.which("unzip"), shutil.which("zipinfo")
    if not unzip or not zipinfo or not shutil.which("zip") or not shutil.which("setsid"):
        print("SKIP: unzip, zipinfo, zip or setsid is not installed")
        return 77
    a.korvella = os.path.abspath(a.korvella)
    if not os.access(a.korvella, os.X_OK):
        print("korvella-unzip not found at " + a.korvella, file=sys.stderr)
        return 2
    work = tempfile.mkdtemp(prefix="kvcli-")
    try:
        archives = os.path.join(work, "archives")
        os.makedirs(archives)
        make_archives(archives)
        same = differ = 0
        for name, args, opts in CASES:
            if a.only and a.only not in name:
                continue
            slug = "".join(ch if ch.isalnum() else "-" for ch in name)
            peer = [zipinfo] if opts.get("zipinfo") else [unzip]
            ours = [a.korvella] + (["-Z"] if opts.get("zipinfo") else [])
            p = run_side(peer, args, opts, os.path.join(work, slug, "peer"), archives, unzip)
            k = run_side(ours, args, opts, os.path.join(work, slug, "ours"), archives, unzip)
            parts = [what for what, i in (("status", 0), ("stdout", 1), ("files", 3))
                     if p[i] != k[i]]
            deliberate = opts.get("deliberate")
            ok = bool(parts) if deliberate else not parts
            same += ok
            differ += not ok
            verdict = ("same" if not parts else "differs: " + ", ".join(parts))
            if deliberate:
                verdict += " (deliberate: %s)" % deliberate
            print("%-4s %-42s %s" % ("ok" if ok else "FAIL", name, verdict))
            if parts and (a.show or not ok):
                print("     status: peer %d, korvella-unzip %d" % (p[0], k[0]))
                for label, i in (("stdout", 1), ("files", 3)):
                    if p[i] != k[i]:
                        lp = p[i].splitlines() if i == 1 else p[i]
                        lk = k[i].splitlines() if i == 1 else k[i]
                        for line in difflib.unified_diff(lp, lk, "peer " + label,
                                                         "korvella-unzip " + label, n=1,
                                                         lineterm=""):
                            print("     " + line)
                if k[2].strip() and not ok:
                    print("     korvella-unzip stderr: " + k[2].strip().replace("\n", "\n     "))
        print("\n%d of %d cases as expected" % (same, same + differ))
        return 0 if differ == 0 else 1
    finally:
        if a.keep:
            print("kept in " + work)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
