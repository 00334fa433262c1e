// korvella-unzip -Z beside Info-ZIP's zipinfo: the same arguments in the same folder give the
// same standard output and the same exit status, on archives made by the real tools.
#include "cli/CliTestSupport.h"
#include "support/TestTempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

using namespace korvella;

namespace fs = std::filesystem;

namespace {

// A zone away from UTC, with summer time, so that local and UTC times differ in the listings.
const char* const kZone = "CET-1CEST,M3.5.0,M10.5.0/3";

// Standard output and exit status of a command run in dir, with nothing of the user's
// environment that changes either program's listings.
TRunResult runIn(const std::string& dir, const std::string& command) {
    // Relative archive names resolve in dir for both programs. env -u drops the variables that
    // hold preset options for Info-ZIP's programs, and TZ fixes the zone. The redirect inside the
    // subshell keeps only standard output, alongside the chain's status.
    return RunCommand("(cd " + ShellQuote(dir) + " && env -u ZIPINFO -u UNZIP -u ZIPINFOOPT TZ=" +
                      kZone + " " + command + " 2>/dev/null)");
}

// zipinfo names itself in its messages, and shows names made on MS-DOS in ISO 8859-1 whatever
// the terminal's character set; korvella-unzip shows them in UTF-8. Those are the differences
// allowed.
std::string asOurs(std::string text) {
    std::string converted;
    // Each line, with its line feed, is handled on its own. Lines already valid as UTF-8 pass
    // unchanged, so names in UTF-8 are never encoded twice.
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string line = text.substr(start, end - start);
        start = end;
        if (platform::IsValidUtf8(line)) {
            converted += line;
            continue;
        }
        // A line that is not valid UTF-8 is taken as ISO 8859-1, one character per byte.
        for (unsigned char c : line) {
            if (c < 0x80) {
                converted += static_cast<char>(c);
            } else {
                // A byte from 0x80 up becomes two UTF-8 bytes. For example, 0xE9 gives 0xC0 | 3 =
                // 0xC3 and then 0x80 | 0x29 = 0xA9.
                converted += static_cast<char>(0xC0 | (c >> 6));
                converted += static_cast<char>(0x80 | (c & 0x3F));
            }
        }
    }
    text = converted;
    // Each "zipinfo:" becomes "korvella-unzip:". Moving past the 15 inserted characters resumes
    // the search after the replacement.
    for (size_t at = 0; (at = text.find("zipinfo:", at)) != std::string::npos;) {
        text.replace(at, 8, "korvella-unzip:");
        at += 15;
    }
    return text;
}

void expectSameAsZipInfo(const std::string& dir, const std::string& args) {
    SCOPED_TRACE("zipinfo " + args);
    // Both programs run with the same arguments in the same folder. The statuses must be equal,
    // and zipinfo's output must match once converted by asOurs.
    const TRunResult theirs = runIn(dir, "zipinfo " + args);
    const TRunResult ours = runIn(dir, KorvellaUnzip() + " -Z " + args);
    EXPECT_EQ(ours.status, theirs.status);
    EXPECT_EQ(ours.out, asOurs(theirs.out));
}

// Every listing layout and how the header, totals and comment switches combine with them.
const std::vector<std::string> kLayouts = {"",    "-1",  "-2",  "-m",  "-l",  "-v",
                                           "-h",  "-t",  "-z",  "-T",  "-ht", "-2htz",
                                           "-2z", "-1z", "-hz", "-tz", "-vt", "-l-t"};

// A small tree: folders (one empty), text and binary files, an empty file, a file without an
// extension and a symbolic link, all written at an odd second.
void makeTree(const std::string& root) {
    fs::create_directories(root + "/book/files/img");
    fs::create_directories(root + "/book/empty-folder");
    std::string text;
    // The text file compresses well, while the 9000 formula-made bytes give a binary file that is
    // the same on every run.
    for (int i = 0; i < 2000; ++i)
        text += "page " + std::to_string(i) + " of the book\n";
    std::string binary;
    for (int i = 0; i < 9000; ++i)
        binary += static_cast<char>((i * 7919) % 251);
    TestTempDir::WriteFile(root + "/book/files/story.txt", text);
    TestTempDir::WriteFile(root + "/book/files/img/page1.bin", binary);
    TestTempDir::WriteFile(root + "/book/empty.txt", "");
    TestTempDir::WriteFile(root + "/book/README", "no extension\n");
    // The link's target is relative, so the link stays valid wherever the temporary folder lies.
    fs::create_symlink("files/story.txt", root + "/book/story-link");
    // Thirty hours back, floored to the minute, plus 37 seconds gives an odd second. DOS stamps
    // cannot hold an odd second, but the extended time field can.
    const auto when = std::chrono::floor<std::chrono::minutes>(fs::file_time_type::clock::now() -
                                                               std::chrono::hours(30)) +
                      std::chrono::seconds(37);
    for (const auto& entry : fs::recursive_directory_iterator(root + "/book"))
        if (!entry.is_symlink()) fs::last_write_time(entry.path(), when);
    fs::last_write_time(root + "/book", when);
}

// Archives with fields no everyday tool writes: every host with its attributes, every method
// number with its option bits, extra fields of every kind zipinfo names, times, comments,
// ZIP64 headers and data descriptors. zipinfo only reads the headers, so the data need not
// decode.
const char* const kOddArchives = R"PY(
import struct, sys, zipfile, zlib

def entry(z, name, data=b'abc', host=3, attr=None, extra=b'', ver=20, flags=0, method=None,
          internal=0, comment=b'', when=(2024, 1, 2, 3, 4, 6)):
    zi = zipfile.ZipInfo(name, when)
    zi.create_system = host
    zi.create_version = ver
    zi.external_attr = (0o100644 << 16) if attr is None else attr
    zi.extra = extra
    zi.internal_attr = internal
    zi.comment = comment
    z.writestr(zi, data)
    if method is not None:
        zi.compress_type = method
    zi.flag_bits |= flags

with zipfile.ZipFile('hosts.zip', 'w') as z:
    for h in range(0, 33):
        entry(z, 'h%02d' % h, host=h, ver=20 + h, attr=(0o100755 << 16) | 0x21)
    for h in (1, 2, 18):
        for mode in (0o100644, 0o040755, 0o120777, 0o006000, 0o004000, 0o002000, 0o000377,
                     0o011064, 0o170360, 0o000001, 0x8555, 0xA555, 0xD555, 0xF0F0):
            entry(z, 'h%d_%06o' % (h, mode), host=h, attr=(mode << 16) | 0x20)
    for mode in (0o104755, 0o102644, 0o101644, 0o106000, 0o107777, 0o020644, 0o060644,
                 0o140755, 0o010600, 0o000644):
        entry(z, 'mode%06o' % mode, attr=mode << 16)
    for a in (0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x3f, 0x81, 0xc0):
        entry(z, 'dos%02x.EXE' % a, host=0, attr=a)
        entry(z, 'ntfs%02x.txt' % a, host=11, attr=a | (0o100644 << 16))
    entry(z, 'dosmode.bat', host=0, attr=0o100600 << 16)
    entry(z, 'unix-no-mode', attr=0x10)
    entry(z, 'sevenzip-style', attr=(0o100644 << 16) | 0x8020)
    for ia in range(0, 6):
        entry(z, 'internal%d' % ia, internal=ia)

with zipfile.ZipFile('methods.zip', 'w') as z:
    for m in list(range(0, 21)) + [93, 94, 95, 96, 97, 98, 99, 100, 999, 1000, 0xffff]:
        for bits in ([0, 2, 4, 6] if m in (6, 8, 9, 14) else [0]):
            entry(z, 'm%05d_%d' % (m, bits), method=m, flags=bits)
    entry(z, 'encrypted', flags=1, data=b'x' * 40)
    entry(z, 'encrypted-text', flags=1, internal=1, data=b'x' * 20)
    entry(z, 'descriptor', flags=8)
    entry(z, 'descriptor-extra', flags=8, extra=struct.pack('<HH', 0x1234, 1) + b'z')

ids = [0x0001, 0x0007, 0x0008, 0x0009, 0x000a, 0x000c, 0x000d, 0x0017, 0x07c8, 0x2605, 0x2705,
       0x334d, 0x4154, 0x4341, 0x4453, 0x4704, 0x470f, 0x4b46, 0x4c41, 0x4d63, 0x5356, 0x5455,
       0x554e, 0x5855, 0x6375, 0x6542, 0x756e, 0x7855, 0x7875, 0x9901, 0xa220, 0xcafe, 0xfb4a]
with zipfile.ZipFile('extras.zip', 'w') as z:
    for i in ids:
        entry(z, 'x%04x' % i, extra=struct.pack('<HH', i, 13) + bytes(range(0x41, 0x41 + 13)))
    for n in (0, 1, 4, 20, 21, 24, 25, 32, 40):
        entry(z, 'generic%d' % n, extra=struct.pack('<HH', 0x1234, n) + bytes(range(1, n + 1)))
    for flags in range(8):
        for n in (1, 5, 9, 13):
            entry(z, 'ut%d_%d' % (flags, n), extra=struct.pack('<HHB', 0x5455, n, flags) +
                  struct.pack('<III', 1700000001, 1700000002, 1700000003)[:n - 1])
    entry(z, 'ux-times', extra=struct.pack('<HHII', 0x5855, 8, 1600000000, 1650000001))
    entry(z, 'pk-unix', extra=struct.pack('<HHIIHH', 0x000d, 12, 1600000000, 1650000003, 0, 0))
    entry(z, 'two-blocks', extra=struct.pack('<HH', 0x1234, 2) + b'ab' +
          struct.pack('<HHBI', 0x5455, 5, 1, 1300000000))
    entry(z, 'cut-block', extra=struct.pack('<HH', 0x1234, 2) + b'ab' + b'\x55\x54\x05')
    raw = 'caf\u00e9.txt'.encode('cp437')
    utf8 = 'caf\u00e9.txt'.encode()
    good = struct.pack('<HHBI', 0x7075, 5 + len(utf8), 1, zlib.crc32(raw)) + utf8
    bad = struct.pack('<HHBI', 0x7075, 5 + len(utf8), 1, 12345) + utf8
    entry(z, 'cafX.txt', host=0, attr=0x20, extra=good)
    entry(z, 'cafY.txt', host=0, attr=0x20, extra=bad)
data = bytearray(open('extras.zip', 'rb').read())
for placeholder in (b'cafX.txt', b'cafY.txt'):
    at = 0
    while (at := data.find(placeholder, at)) >= 0:
        data[at:at + len(placeholder)] = raw
        at += 1
open('extras.zip', 'wb').write(bytes(data))

with zipfile.ZipFile('misc.zip', 'w', zipfile.ZIP_DEFLATED) as z:
    z.comment = b'first line\r\nsecond line\r\n'
    entry(z, 'commented', comment=b'an entry\r\ncomment')
    entry(z, 'folder/', attr=(0o040755 << 16) | 0x10, data=b'')
    entry(z, 'caf\u00e9/\u00fcber.txt', data=b'unicode name flagged utf-8')
    entry(z, 'old', when=(1980, 1, 1, 0, 0, 0))
    entry(z, 'late', when=(2107, 12, 31, 23, 59, 58))
    entry(z, 'big' * 30, data=b'0' * 100000)
    with z.open('forced64', 'w', force_zip64=True) as f:
        f.write(b'zip64 sizes in the local header')
data = bytearray(open('misc.zip', 'rb').read())
c = data.rfind(b'PK\x01\x02', 0, data.rfind(b'old'))
c = data.find(b'PK\x01\x02', c)
struct.pack_into('<HH', data, c + 12, (25 << 11) | (61 << 5) | 31, (50 << 9) | (13 << 5))
open('misc.zip', 'wb').write(bytes(data))

# Entries that grow when compressed: the totals show a loss.
with zipfile.ZipFile('growing.zip', 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('one', b'x')
    z.writestr('two', b'ab')

class Pipe:
    def __init__(self, f): self.f = f
    def write(self, b): return self.f.write(b)
    def flush(self): pass
    def tell(self): raise OSError
    def seekable(self): return False
with open('stream.zip', 'wb') as raw_file:
    with zipfile.ZipFile(Pipe(raw_file), 'w', zipfile.ZIP_DEFLATED) as z:
        z.writestr('streamed.txt', 'written without going back ' * 50)
        z.writestr('second.txt', 'x')
)PY";

// label names the maker in the trace. command runs in the test folder to make the archive, and
// archive is the file then listed.
struct TMaker {
    const char* label;
    std::string command;
    std::string archive;
};

TEST(ZipInfo, ListingsMatchZipInfoOnArchivesOfEveryMaker) {
    KV_REQUIRE_TOOLS("zip", "zipinfo", "python3");
    TestTempDir dir;
    makeTree(dir.Path());
    TestTempDir::WriteFile(dir / "odd.py", kOddArchives);
    // odd.py writes hosts.zip, methods.zip, extras.zip, misc.zip, stream.zip and growing.zip in
    // one run, so the python makers below only run true.
    ASSERT_EQ(RunCommand("cd " + ShellQuote(dir.Path()) + " && python3 odd.py").status, 0);
    std::vector<TMaker> makers = {
        {"zip -r -y with a comment", "echo 'the archive comment' | zip -qry -z tree.zip book",
         "tree.zip"},
        {"zip -X -0", "zip -qrX0 plain.zip book", "plain.zip"},
        {"zip -1", "zip -qr1 fast.zip book", "fast.zip"},
        {"zip -9", "zip -qr9 best.zip book", "best.zip"},
        {"zip -P", "zip -qr -P secret locked.zip book", "locked.zip"},
        {"zip -c",
         "printf 'one\\ntwo\\nthree\\nfour\\nfive\\nsix\\nseven\\neight\\n' | "
         "zip -qrc commented.zip book",
         "commented.zip"},
        {"zip -fz", "zip -qr -fz big64.zip book", "big64.zip"},
        {"zip to a pipe", "zip -qr - book | cat > piped.zip", "piped.zip"},
        {"prepended data",
         "zip -qr inner.zip book && (printf 'stub%.0s' $(seq 100); cat "
         "inner.zip) > prefixed.zip",
         "prefixed.zip"},
        {"offsets adjusted to data before the archive",
         "zip -qr inner3.zip book && (head -c 100 /dev/zero; cat inner3.zip) > sfx.zip && "
         "zip -qA sfx.zip",
         "sfx.zip"},
        {"the last part of a split archive",
         "head -c 200000 /dev/urandom > noise.bin && zip -q -s 64k split.zip noise.bin book",
         "split.zip"},
        {"appended data", "zip -qr inner2.zip book && (cat inner2.zip; echo tail) > trailed.zip",
         "trailed.zip"},
        {"python hosts", "true", "hosts.zip"},
        {"python methods", "true", "methods.zip"},
        {"python extra fields", "true", "extras.zip"},
        {"python misc", "true", "misc.zip"},
        {"python streamed", "true", "stream.zip"},
        {"python growing", "true", "growing.zip"},
    };
    // The 7zz archives, one per method plus an AES-encrypted one, are added only where 7zz is
    // installed.
    if (HaveTool("7zz")) {
        for (const char* method : {"Copy", "Deflate", "Deflate64", "BZip2", "LZMA", "PPMd", "XZ"})
            makers.push_back({method,
                              std::string("7zz a -tzip -bd -mm=") + method + " m" + method +
                                  ".zip book >/dev/null",
                              std::string("m") + method + ".zip"});
        makers.push_back(
            {"7zz AES", "7zz a -tzip -bd -mem=AES256 -psecret aes.zip book >/dev/null", "aes.zip"});
    }
    for (const TMaker& m : makers) {
        SCOPED_TRACE(m.label);
        // Makers run in order in one folder, and each archive is compared in every layout of
        // kLayouts.
        ASSERT_EQ(RunCommand("cd " + ShellQuote(dir.Path()) + " && " + m.command).status, 0);
        for (const std::string& layout : kLayouts)
            expectSameAsZipInfo(dir.Path(), layout + " " + m.archive);
    }
}

TEST(ZipInfo, PatternsExclusionsNamesAndExitStatusesMatchZipInfo) {
    KV_REQUIRE_TOOLS("zip", "zipinfo");
    TestTempDir dir;
    makeTree(dir.Path());
    ASSERT_EQ(RunCommand("cd " + ShellQuote(dir.Path()) + " && zip -qry info.zip book").status, 0);
    // An empty file and a text file stand for archives that cannot be listed.
    TestTempDir::WriteFile(dir / "empty.zip", "");
    TestTempDir::WriteFile(dir / "text.zip", "this is not an archive\n");
    const char* const cases[] = {
        // Patterns turn the header and totals off unless asked for; one that matches nothing
        // is named on standard error, and when nothing matches at all the status is 11.
        "info.zip 'book/files/*'", "-m info.zip '*.txt' '*.bin'", "info.zip nothing",
        "-2 info.zip nothing", "-v info.zip nothing", "info.zip 'book/*' nothing",
        "-ht info.zip 'book/f*'", "-t info.zip 'book/f*'", "-h info.zip 'book/f*'",
        "-2ht info.zip 'book/*.txt'", "-v info.zip book/README", "-vt info.zip 'book/*'",
        "-M info.zip", "info.zip -x '*.txt'", "-l info.zip 'book/*' -x 'book/files/*'",
        "info.zip -x '*'", "-C info.zip 'BOOK/FILES/*'", "info.zip 'BOOK/FILES/*'",
        "info.zip 'book/[ef]*'", "info.zip 'book/[!ef]*'", "-1 info.zip 'book/\?\?\?\?\?'",
        // The archive named without its suffix, or not at all.
        "info", "-v info", "-1 info",
        // Archives that cannot be listed: absent, empty, not an archive.
        "absent", "-1 absent", "-v absent", "-t absent", "empty.zip", "-v empty.zip", "text.zip",
        "-2 text.zip", "-h text.zip"};
    for (const char* args : cases)
        expectSameAsZipInfo(dir.Path(), args);
}

TEST(ZipInfo, DamagedDirectoriesEndAsZipInfoEnds) {
    KV_REQUIRE_TOOLS("zip", "zipinfo", "python3");
    TestTempDir dir;
    makeTree(dir.Path());
    ASSERT_EQ(
        RunCommand("cd " + ShellQuote(dir.Path()) + " && echo comment | zip -qr -z good.zip book")
            .status,
        0);
    // Each damage in turn: the count, the directory's place, a header's lengths, the comment.
    TestTempDir::WriteFile(dir / "damage.py", R"PY(
import struct
good = open('good.zip', 'rb').read()
end = good.rfind(b'PK\x05\x06')
first = good.find(b'PK\x01\x02')
def damaged(name, at, fmt, *values):
    data = bytearray(good)
    struct.pack_into(fmt, data, at, *values)
    open(name, 'wb').write(bytes(data))
damaged('more.zip', end + 8, '<HH', 40, 40)
damaged('fewer.zip', end + 8, '<HH', 2, 2)
damaged('wrapped.zip', end + 8, '<HH', 0, 0)
damaged('beyond.zip', end + 16, '<I', 0x7fffff00)
damaged('before.zip', end + 16, '<I', 10)
damaged('long-extra.zip', first + 30, '<H', 60000)
damaged('long-name.zip', first + 28, '<H', 65535)
damaged('long-comment.zip', end + 20, '<H', 500)
damaged('long-block.zip', first + 46 + struct.unpack_from('<H', good, first + 28)[0] + 2, '<H', 300)
)PY");
    // damage.py writes each damaged copy from good.zip, so every archive carries exactly one
    // change.
    ASSERT_EQ(RunCommand("cd " + ShellQuote(dir.Path()) + " && python3 damage.py").status, 0);
    for (const char* archive :
         {"more.zip", "fewer.zip", "wrapped.zip", "beyond.zip", "before.zip", "long-extra.zip",
          "long-name.zip", "long-comment.zip", "long-block.zip"}) {
        SCOPED_TRACE(archive);
        for (const char* layout : {"", "-1", "-v", "-t", "-h"}) {
            const TRunResult theirs =
                runIn(dir.Path(), std::string("zipinfo ") + layout + " " + archive);
            const TRunResult ours =
                runIn(dir.Path(), KorvellaUnzip() + " -Z " + layout + " " + archive);
            // What zipinfo prints of a header it read past its end is its own; the exit
            // status says the same, and nothing of the damage reaches the terminal.
            EXPECT_EQ(ours.status, theirs.status) << layout;
            ExpectNoControls(ours.out);
        }
    }
    // Only the damaged count, directory offset or comment keep the output comparable in full. The
    // three damaged header lengths were checked above by status alone.
    for (const char* archive :
         {"more.zip", "fewer.zip", "wrapped.zip", "beyond.zip", "before.zip", "long-comment.zip"})
        for (const char* layout : {"", "-1", "-v", "-t", "-z", "-2z"})
            expectSameAsZipInfo(dir.Path(), std::string(layout) + " " + archive);
}

// More entries than the end record's 16-bit count holds: the ZIP64 end record counts them.
TEST(ZipInfo, MoreEntriesThanSixteenBitsCount) {
    KV_REQUIRE_TOOLS("zipinfo", "python3");
    TestTempDir dir;
    TestTempDir::WriteFile(dir / "many.py", R"PY(
import zipfile
with zipfile.ZipFile('many.zip', 'w') as z:
    for i in range(66000):
        z.writestr('d%02d/f%05d' % (i % 40, i), b'')
)PY");
    ASSERT_EQ(RunCommand("cd " + ShellQuote(dir.Path()) + " && python3 many.py").status, 0);
    // The pattern picks names in d07 numbered below 10000. That keeps the listing short while the
    // archive still needs its ZIP64 end record.
    for (const char* layout : {"", "-1", "-ht", "-v"})
        expectSameAsZipInfo(dir.Path(), std::string(layout) + " many.zip 'd07/f0*'");
    // -t prints only the totals, which must count all 66000 entries.
    expectSameAsZipInfo(dir.Path(), "-t many.zip");
}

TEST(ZipInfo, FixturesMatchZipInfo) {
    KV_REQUIRE_TOOLS("zipinfo");
    const std::string root = FixturesDir();
    if (root.empty()) GTEST_SKIP() << "fixtures folder absent";
    int seen = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = entry.path().filename().string();
        // Only regular files ending in .ZIP or .zip are taken, and names shorter than four
        // characters are skipped before substr.
        if (!entry.is_regular_file() || name.size() < 4 ||
            (name.substr(name.size() - 4) != ".ZIP" && name.substr(name.size() - 4) != ".zip"))
            continue;
        ++seen;
        for (const char* layout : {"", "-1", "-2ht", "-m", "-l", "-v", "-T"})
            expectSameAsZipInfo(entry.path().parent_path().string(),
                                std::string(layout) + " " + ShellQuote(name));
    }
    EXPECT_GT(seen, 0);
}

TEST(ZipInfo, ControlCharactersFromTheArchiveNeverReachTheTerminal) {
    KV_REQUIRE_TOOLS("python3");
    TestTempDir dir;
    // Escape sequences, a carriage return and a C1 control in names, comments and the one
    // extra field whose text zipinfo prints.
    TestTempDir::WriteFile(dir / "controls.py", R"PY(
import struct, zipfile
with zipfile.ZipFile('controls.zip', 'w') as z:
    z.comment = b'archive \x1b]0;title\x07 comment\r'
    for name in ('esc\x1b[31mred', 'bell\x07', 'cr\rforged line', 'c1\u009bname', 'del\x7f'):
        zi = zipfile.ZipInfo(name, (2024, 1, 2, 3, 4, 6))
        zi.create_system = 3
        zi.external_attr = 0o100644 << 16
        zi.comment = b'entry \x1b[2J comment'
        zi.extra = struct.pack('<HH', 0xfb4a, 8) + b'\x00\x00\x00\x00\x1b[2J'
        z.writestr(zi, b'x')
)PY");
    // The script puts escapes, a bell, a carriage return, a C1 control and DEL into names,
    // comments and the text of the 0xfb4a extra field.
    ASSERT_EQ(RunCommand("cd " + ShellQuote(dir.Path()) + " && python3 controls.py").status, 0);
    for (const char* layout : {"", "-1", "-2z", "-m", "-l", "-v", "-z", "-hz"}) {
        SCOPED_TRACE(layout);
        // Control bytes in the archive are not an error, so every layout is expected to end with
        // status 0.
        const TRunResult ours =
            runIn(dir.Path(), KorvellaUnzip() + " -Z " + layout + " controls.zip");
        EXPECT_EQ(ours.status, 0);
        ExpectNoControls(ours.out);
        // The escaped name esc^[[31mred is looked for in every layout except -hz.
        if (std::string(layout) != "-hz") {
            EXPECT_NE(ours.out.find("esc^[[31mred"), std::string::npos) << ours.out;
        }
    }
}

} // namespace
