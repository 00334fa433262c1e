// korvella-unzip's listings against Info-ZIP's, on archives made by the real tools.
#include "cli/CliTestSupport.h"
#include "support/TestTempDir.h"
#include "support/TestZipWriter.h"

#include <gtest/gtest.h>

#include <chrono>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <sys/wait.h>

namespace fs = std::filesystem;

namespace {

// Only standard output: listings are compared on it alone.
std::string stdoutOf(const std::string& command) {
    // Wrapping the command in a subshell makes the 2>/dev/null cover every part of a chained
    // command such as "cd dir && unzip ...". Only standard output of the whole chain is returned,
    // and the exit status is dropped.
    TRunResult r = RunCommand("(" + command + " 2>/dev/null)");
    return r.out;
}

// A small tree with folders, an empty file, a file without extension and a UTF-8 name.
void makeTree(const std::string& root) {
    // create_directories makes the parents too, so book and book/files come with img. empty-folder
    // is left without contents so that the archives hold a bare directory entry.
    fs::create_directories(root + "/book/files/img");
    fs::create_directories(root + "/book/empty-folder");
    // Main.swf is 5000 copies of one byte, so it compresses well under every method. The other
    // files cover short text, an empty file, a name without extension and a UTF-8 name.
    TestTempDir::WriteFile(root + "/book/files/Main.swf", std::string(5000, 'F'));
    TestTempDir::WriteFile(root + "/book/files/img/page1.jpg", "not really a jpeg");
    TestTempDir::WriteFile(root + "/book/empty.txt", "");
    TestTempDir::WriteFile(root + "/book/README", "no extension");
    TestTempDir::WriteFile(root + "/book/caf\xC3\xA9 menu.txt", "utf-8 name");
    // An even second: DOS stamps keep two-second steps, and zip rounds an odd second up while
    // its extended time field (which unzip prefers) keeps it, so a file written at :59 would
    // list as the next minute in one listing and not the other.
    const fs::file_time_type when = fs::file_time_type::clock::now() - std::chrono::hours(1);
    // Flooring to a whole minute leaves the seconds at zero, an even second. Going back one hour
    // keeps the stamp in the past.
    const auto even = std::chrono::floor<std::chrono::minutes>(when);
    // The recursive iterator yields only what lies inside book, so book itself is stamped
    // separately just below.
    for (const auto& entry : fs::recursive_directory_iterator(root + "/book"))
        fs::last_write_time(entry.path(), even);
    fs::last_write_time(root + "/book", even);
}

void expectSameNames(const std::string& ours, const std::string& theirs) {
    // -1 prints one name per line, the same form as unzip -Z1. The two paths differ only where a
    // test passes a split part or cut archive against a reference archive.
    std::string mine = stdoutOf(KorvellaUnzip() + " -1 " + ShellQuote(ours));
    std::string info = stdoutOf("unzip -Z1 " + ShellQuote(theirs));
    // Without this check, two commands that both failed and printed nothing would compare equal.
    ASSERT_FALSE(info.empty());
    EXPECT_EQ(mine, info);
}

TEST(Listing, NamesMatchInfoZipForArchivesOfEveryMaker) {
    KV_REQUIRE_TOOLS("zip", "unzip", "7zz", "python3");
    TestTempDir dir;
    makeTree(dir.Path());
    // The script adds each directory from os.walk before its files, so the python archive holds
    // directory entries as well as files.
    const std::string py = "import sys, zipfile, os\n"
                           "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                           "    for root, dirs, files in os.walk('book'):\n"
                           "        z.write(root)\n"
                           "        for f in files: z.write(os.path.join(root, f))\n";
    TestTempDir::WriteFile(dir / "make.py", py);
    struct Case {
        const char* maker;
        std::string command;
    } cases[] = {
        {"zip -r", "zip -qr info.zip book"},
        {"zip -fz", "zip -qr -fz info.zip book"},
        {"7zz", "7zz a -tzip -bd info.zip book >/dev/null"},
        {"python zipfile", "python3 make.py info.zip"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maker);
        // zip adds to an archive that already exists, so each maker starts with no file.
        fs::remove(dir / "info.zip");
        // Each maker runs inside the temporary folder so that entry names start at book/ rather
        // than at the full path.
        ASSERT_EQ(RunCommand("cd " + ShellQuote(dir.Path()) + " && " + c.command).status, 0);
        expectSameNames(dir / "info.zip", dir / "info.zip");
    }
}

TEST(Listing, ControlCharactersInNamesAreShownAsInfoZipShowsThem) {
    KV_REQUIRE_TOOLS("unzip");
    TestTempDir dir;
    TestZipWriter w;
    // The escape, bell and line feed in these names would act on a terminal. The second check
    // expects them shown as ^[, ^G and ^J.
    w.Add("a\x1b[31mred\a.txt", "x");
    w.Add("two\nlines.txt", "y");
    w.Write(dir / "ctl.zip");
    expectSameNames(dir / "ctl.zip", dir / "ctl.zip");
    // Beyond matching Info-ZIP, the exact text pins down the caret form and the line feed that
    // ends each name.
    EXPECT_EQ(stdoutOf(KorvellaUnzip() + " -1 " + ShellQuote(dir / "ctl.zip")),
              "a^[[31mred^G.txt\ntwo^Jlines.txt\n");
}

// Hostile text: what a terminal would take for a control, shown; what it shows as a character,
// left alone.
const struct THostileText {
    // what labels the case in the trace, stored holds the raw bytes put into the name and the
    // comment, and shown is what must appear in their place.
    const char* what;
    std::string stored;
    std::string shown;
} kHostileTexts[] = {
    {"colour", "\x1b[31mred\x1b[0m", "^[[31mred^[[0m"},
    {"window title", "\x1b]0;owned\x07", "^[]0;owned^G"},
    {"cursor home and clear", "\x1b[H\x1b[2J", "^[[H^[[2J"},
    {"carriage return over the line", "ok\rEVIL", "ok^MEVIL"},
    {"delete and backspace",
     "a\x7f\x08"
     "b",
     "a^?^Hb"},
    {"C1 introducer as a byte",
     "\x9b"
     "31mx",
     "<9B>31mx"},
    {"C1 string ends as bytes", "\x90q\x9c\x9d", "<90>q<9C><9D>"},
    {"C1 as UTF-8",
     "\xc2\x9b"
     "31mx\xc2\x85",
     "<U+009B>31mx<U+0085>"},
    {"C1 in an overlong form", "\xe0\x82\x9b", "\xe0<82><9B>"},
    {"C1 after a cut sequence", "\xe2\x9b", "\xe2<9B>"},
    {"UTF-8 whose bytes hold 0x9B", "\xc5\x9b\xe2\x80\x9c", "\xc5\x9b\xe2\x80\x9c"},
    {"Latin-1 letters", "caf\xe9 \xa0", "caf\xe9 \xa0"},
};

// What a terminal shows, without the carriage returns it puts before each line feed.
std::string onTerminal(const std::string& Command) {
    // The terminal turns each line feed into a carriage return and a line feed. Dropping every
    // carriage return also drops any the program itself wrote, so a stored \r is expected as the
    // visible ^M instead.
    std::string out = RunOnTerminal(Command, "").out;
    std::string plain;
    for (char c : out)
        if (c != '\r') plain += c;
    return plain;
}

TEST(Listing, NothingFromTheArchiveReachesTheTerminalAsAControl) {
    KV_REQUIRE_TOOLS("script");
    TestTempDir dir;
    for (const THostileText& t : kHostileTexts) {
        SCOPED_TRACE(t.what);
        TestZipWriter w;
        // The hostile bytes sit inside an otherwise plain name, so the expected line checks the
        // text on both sides of them as well.
        TestZipEntry& e = w.Add("n" + t.stored + ".txt", "x");
        e.madeBy = 0x031E; // names made on Unix are shown as they are stored
        // And as a comment over lines, with a tab that stays.
        w.comment = "first\r\n" + t.stored + "\tend";
        const std::string zip = dir / "h.zip";
        w.Write(zip);
        const std::string shownName = "n" + t.shown + ".txt";
        const std::string shownComment = "first\n" + t.shown + "\tend\n";
        // -1 prints only the name. -z prints the archive line and then the comment.
        EXPECT_EQ(onTerminal(KorvellaUnzip() + " -1 " + ShellQuote(zip)), shownName + "\n");
        EXPECT_EQ(onTerminal(KorvellaUnzip() + " -z " + ShellQuote(zip)),
                  "Archive:  " + zip + "\n" + shownComment);
        // Standard error alone on a terminal is enough: its messages may quote the names too.
        const std::string piped = dir / "piped.txt";
        onTerminal(KorvellaUnzip() + " -1 " + ShellQuote(zip) + " >" + ShellQuote(piped));
        // The file receives standard output while standard error stays on the terminal, and the
        // names written to the file are still expected in their shown form.
        EXPECT_EQ(TestTempDir::ReadFile(piped), shownName + "\n");
        // For these modes only the absence of controls and the presence of the shown name or
        // comment are checked, not the whole layout.
        for (const char* mode : {"-l", "-v", "-z", "-t"}) {
            SCOPED_TRACE(mode);
            const std::string out =
                onTerminal(KorvellaUnzip() + " " + mode + " " + ShellQuote(zip));
            ExpectNoControls(out, "\n\t");
            const std::string m = mode;
            if (m == "-l" || m == "-v") {
                // In -l and -v the name follows a space and ends the line, so this match also
                // shows that the name was not cut short.
                EXPECT_NE(out.find(" " + shownName + "\n"), std::string::npos) << out;
            }
            // The -t output is not expected to carry the archive comment, so only the other modes
            // look for it.
            if (m != "-t") {
                EXPECT_NE(out.find(shownComment), std::string::npos) << out;
            }
        }
    }
}

// Read by a script (no terminal on either output), names keep the bytes they are stored with
// beyond ASCII, as Info-ZIP leaves them; controls of ASCII are still shown as ^X.
TEST(Listing, NamesKeepTheirBytesWhenNoTerminalShowsThem) {
    TestTempDir dir;
    const struct {
        std::string stored;
        std::string piped;
    } names[] = {
        {"caf\x82.txt", "caf\x82.txt"},
        {"\x9b"
         "31mx",
         "\x9b"
         "31mx"},
        {"\xc2\x9b"
         "a",
         "\xc2\x9b"
         "a"},
        {"e\x1b[1m\x9c", "e^[[1m\x9c"},
    };
    // Each name goes into its own archive written over p.zip. stdoutOf reads through a pipe, so no
    // terminal is involved. In the last case the ESC becomes ^[ while the lone 0x9C byte stays as
    // stored.
    for (const auto& n : names) {
        TestZipWriter w;
        w.Add(n.stored, "x").madeBy = 0x031E;
        w.Write(dir / "p.zip");
        EXPECT_EQ(stdoutOf(KorvellaUnzip() + " -1 " + ShellQuote(dir / "p.zip") + " 2>/dev/null"),
                  n.piped + "\n");
    }
}

// A listing far longer than one block of output, with dates over the years 1980 to 2099: the
// same lines as Info-ZIP's, in every form. (A difference is shown by its first line: the whole
// texts are too long for a readable comparison.)
TEST(Listing, SeventyThousandEntries) {
    KV_REQUIRE_TOOLS("unzip", "python3");
    TestTempDir dir;
    // Entry i gets the year 1980 + i % 120, so years run from 1980 to 2099. The month is i % 12 +
    // 1 and the day stays at or below 28 so every date exists. Sizes are 0 to 6 bytes, and names
    // are spread over 50 folders.
    const std::string py =
        "import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
        "    for i in range(70000):\n"
        "        when = (1980 + i % 120, 1 + i % 12, 1 + i % 28, i % 24, i % 60, 0)\n"
        "        z.writestr(zipfile.ZipInfo('d%02d/f%05d.txt' % (i % 50, i), when), 'x' * (i % "
        "7))\n";
    TestTempDir::WriteFile(dir / "make.py", py);
    ASSERT_EQ(
        RunCommand("python3 " + ShellQuote(dir / "make.py") + " " + ShellQuote(dir / "many.zip"))
            .status,
        0);
    expectSameNames(dir / "many.zip", dir / "many.zip");
    // -qql is included so the quiet form, which drops header and totals, is compared as well.
    for (const char* mode : {"-l", "-v", "-qql"}) {
        SCOPED_TRACE(mode);
        const std::string args = std::string(" ") + mode + " " + ShellQuote(dir / "many.zip");
        // Both outputs are read line by line, so a difference is reported by its first line and
        // its number instead of by two whole listings.
        std::istringstream mine(stdoutOf(KorvellaUnzip() + args)), info(stdoutOf("unzip" + args));
        std::string a, b;
        int line = 0;
        bool more = true;
        while (more) {
            ++line;
            more = static_cast<bool>(std::getline(mine, a));
            // A mismatch is one stream ending before the other or two lines that differ. When both
            // end together, more is false and the loop stops with no failure.
            if (more != static_cast<bool>(std::getline(info, b)) || (more && a != b)) {
                ADD_FAILURE() << "line " << line << ": ours \"" << (more ? a : "(end)")
                              << "\", Info-ZIP's \"" << b << "\"";
                break;
            }
        }
        // line counts every read, including the final one that met the end. It must pass 70000 for
        // the listing to hold at least one line per entry.
        EXPECT_GT(line, 70000);
    }
}

TEST(Listing, SplitSetsByTheirZipPartAndAsNumberedParts) {
    KV_REQUIRE_TOOLS("zip", "unzip", "python3");
    TestTempDir dir;
    makeTree(dir.Path());
    // Incompressible data so that the set needs several parts.
    ASSERT_EQ(RunCommand("python3 -c \"import os; open('" + dir / "book/files/noise.bin" +
                         "', 'wb').write(os.urandom(200000))\"")
                  .status,
              0);
    ASSERT_EQ(RunCommand("cd " + ShellQuote(dir.Path()) + " && zip -qr -s 64k set.zip book").status,
              0);
    // set.z03 existing shows there are at least three parts before set.zip.
    ASSERT_TRUE(fs::exists(dir / "set.z03"));
    expectSameNames(dir / "set.zip", dir / "set.zip");

    // The same parts as set.001, set.002, ...: given any part, the last one is found.
    int parts = 0;
    // Parts set.z01, set.z02 and onward are copied to numbered.001, numbered.002 and so on until
    // the first missing name, and parts counts how many were copied.
    for (int n = 1; fs::exists(dir / ("set.z0" + std::to_string(n))); ++n, ++parts)
        fs::copy_file(dir / ("set.z0" + std::to_string(n)),
                      dir / ("numbered.00" + std::to_string(n)));
    // set.zip holds the end of the set and takes the next number. With set.z01 to set.z04, parts
    // is 4 and set.zip is copied to numbered.005.
    fs::copy_file(dir / "set.zip", dir / ("numbered.00" + std::to_string(parts + 1)));
    // The listing starts from the first numbered part and is compared with Info-ZIP's listing of
    // set.zip.
    expectSameNames(dir / "numbered.001", dir / "set.zip");
    // Given the middle part numbered.002 and --classic, the listing must still find the whole set
    // and match.
    EXPECT_EQ(stdoutOf(KorvellaUnzip() + " -1 --classic " + ShellQuote(dir / "numbered.002")),
              stdoutOf("unzip -Z1 " + ShellQuote(dir / "set.zip")));
}

TEST(Listing, SplitSetsWhoseDirectorySpansParts) {
    // Info-ZIP cannot list these from their parts, so the names are compared with the same set
    // joined into one file.
    KV_REQUIRE_TOOLS("zip", "unzip", "python3");
    struct Case {
        const char* what;
        int files;
        int bytesEach; // 0: empty files
    } cases[] = {
        {"directory from a middle part to the last", 1500, 300},
        {"directory from the first part to the last", 500, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestTempDir dir;
        const std::string py =
            "import os\n"
            "os.makedirs('src')\n"
            "for i in range(" +
            std::to_string(c.files) +
            "):\n"
            "    open('src/a_rather_long_file_name_%04d.txt' % i, 'w').write('x' * (i % " +
            std::to_string(c.bytesEach + 1) + "))\n";
        TestTempDir::WriteFile(dir / "make.py", py);
        ASSERT_EQ(
            RunCommand("cd " + ShellQuote(dir.Path()) +
                       " && python3 make.py && zip -qr -s 64k set.zip src && zip -q -s 0 set.zip "
                       "--out joined.zip")
                .status,
            0);
        // set.z01 existing shows that the set was split at all.
        ASSERT_TRUE(fs::exists(dir / "set.z01"));
        expectSameNames(dir / "set.zip", dir / "joined.zip");
    }
}

TEST(Listing, DirectoryFromTheSideFile) {
    KV_REQUIRE_TOOLS("zip", "unzip");
    TestTempDir dir;
    makeTree(dir.Path());
    ASSERT_EQ(RunCommand("cd " + ShellQuote(dir.Path()) + " && zip -qr full.zip book").status, 0);
    // Cut the archive before its directory and put the directory, with offset 0, beside it.
    std::string bytes = TestTempDir::ReadFile(dir / "full.zip");
    // rfind takes the last end-record signature, the one that closes the archive.
    size_t end = bytes.rfind(std::string("PK\x05\x06", 4));
    ASSERT_NE(end, std::string::npos);
    // Bytes 16 to 19 of the end record hold the directory's offset, little-endian. The top byte is
    // widened to uint32_t before the 24-bit shift so it is not shifted as an int.
    uint32_t dirOffset = static_cast<uint8_t>(bytes[end + 16]) |
                         static_cast<uint8_t>(bytes[end + 17]) << 8 |
                         static_cast<uint8_t>(bytes[end + 18]) << 16 |
                         static_cast<uint32_t>(static_cast<uint8_t>(bytes[end + 19])) << 24;
    std::string side = bytes.substr(dirOffset);
    // The offset field sits at end - dirOffset + 16 within side. With the directory at 1000 and
    // the end record at 1500, the field is at 516 and is set to zero there.
    side.replace(end - dirOffset + 16, 4, std::string(4, '\0'));
    // book.kvb keeps only the entries and their local headers, and book.zfc holds the directory
    // and end record. Listing book.kvb must reach the names through book.zfc.
    TestTempDir::WriteFile(dir / "book.kvb", bytes.substr(0, dirOffset));
    TestTempDir::WriteFile(dir / "book.zfc", side);
    expectSameNames(dir / "book.kvb", dir / "full.zip");
}

TEST(Listing, SelfExtractorAndCutDirectoryAreRebuilt) {
    KV_REQUIRE_TOOLS("zip", "unzip");
    TestTempDir dir;
    makeTree(dir.Path());
    ASSERT_EQ(RunCommand("cd " + ShellQuote(dir.Path()) + " && zip -qr plain.zip book").status, 0);
    std::string zip = TestTempDir::ReadFile(dir / "plain.zip");
    // Each filler byte is i * 7 % 61, always below 61, so the filler can never contain the "PK" of
    // a signature.
    std::string program(20000, '\0');
    for (size_t i = 0; i < program.size(); ++i)
        program[i] = static_cast<char>(i * 7 % 61);
    // The archive follows 20000 bytes of filler without its offsets adjusted. Both flag sets are
    // expected to list it like the plain archive.
    TestTempDir::WriteFile(dir / "setup.exe", program + zip);
    for (const char* flags : {"-1 ", "-1 --recover "})
        EXPECT_EQ(stdoutOf(KorvellaUnzip() + " " + flags + ShellQuote(dir / "setup.exe")),
                  stdoutOf("unzip -Z1 " + ShellQuote(dir / "plain.zip")));

    // Cut in the middle of the directory: every entry whose local header survived is listed.
    size_t central = zip.find(std::string("PK\x01\x02", 4));
    // Keeping 100 bytes past the first directory header cuts the directory partway through.
    TestTempDir::WriteFile(dir / "cut.zip", zip.substr(0, central + 100));
    TRunResult plain = RunCommand(KorvellaUnzip() + " -1 " + ShellQuote(dir / "cut.zip"));
    // Without --recover, the cut archive is refused with status 9 and Info-ZIP's message.
    EXPECT_EQ(plain.status, 9);
    EXPECT_NE(plain.out.find("Not a valid zip file!"), std::string::npos);
    // With --recover, the names come from the surviving local headers and match the full archive's
    // listing.
    EXPECT_EQ(stdoutOf(KorvellaUnzip() + " -1 --recover " + ShellQuote(dir / "cut.zip")),
              stdoutOf("unzip -Z1 " + ShellQuote(dir / "plain.zip")));
}

TEST(Listing, LongListingsMatchInfoZipWithTheComment) {
    KV_REQUIRE_TOOLS("zip", "unzip");
    TestTempDir dir;
    makeTree(dir.Path());
    // printf feeds two lines to zip -z, which reads the archive comment from standard input.
    ASSERT_EQ(RunCommand("cd " + ShellQuote(dir.Path()) +
                         " && printf 'first line\\nsecond line\\n' | zip -qr -z c.zip book")
                  .status,
              0);
    for (const char* mode : {"-l", "-v", "-z"}) {
        SCOPED_TRACE(mode);
        // The relative name c.zip makes both programs print the same archive line at the top.
        std::string cmd = std::string(" ") + mode + " c.zip";
        EXPECT_EQ(stdoutOf("cd " + ShellQuote(dir.Path()) + " && " + KorvellaUnzip() + cmd),
                  stdoutOf("cd " + ShellQuote(dir.Path()) + " && unzip" + cmd));
    }
}

TEST(Listing, PkzipFixturesAndTheirComments) {
    KV_REQUIRE_TOOLS("unzip");
    std::string fixtures = FixturesDir();
    if (fixtures.empty()) GTEST_SKIP() << "no fixtures";
    int seen = 0;
    for (const auto& f : fs::directory_iterator(fixtures + "/pkzip-dos")) {
        // The comparison is case-sensitive, so only files ending in the upper-case ".ZIP" are
        // listed.
        if (f.path().extension() != ".ZIP") continue;
        SCOPED_TRACE(f.path().filename().string());
        ++seen;
        std::string path = ShellQuote(f.path().string());
        EXPECT_EQ(stdoutOf(KorvellaUnzip() + " -1 " + path), stdoutOf("unzip -Z1 " + path));
        EXPECT_EQ(stdoutOf(KorvellaUnzip() + " -l " + path), stdoutOf("unzip -l " + path));
        EXPECT_EQ(stdoutOf(KorvellaUnzip() + " -v " + path), stdoutOf("unzip -v " + path));
        EXPECT_EQ(stdoutOf(KorvellaUnzip() + " -z " + path), stdoutOf("unzip -z " + path));
    }
    // Without this check, a folder with no matching files would pass with no comparisons made.
    EXPECT_GT(seen, 0);
}

TEST(Listing, SortModes) {
    TestTempDir dir;
    TestZipWriter w;
    // b.txt holds 10 stored bytes with the smallest stamp. A/z.txt holds 300 bytes deflated
    // (method 8) with the largest stamp. c.txt holds 50 stored bytes with a stamp in between.
    w.Add("b.txt", std::string(10, 'b')).dosStamp = 0x50000000;
    w.Add("A/z.txt", std::string(300, 'z'), 8).dosStamp = 0x5A000000;
    w.Add("c.txt", std::string(50, 'c')).dosStamp = 0x58000000;
    w.Write(dir / "s.zip");
    struct Case {
        const char* mode;
        const char* names;
    } cases[] = {
        {"ByNone", "b.txt\nA/z.txt\nc.txt\n"},
        {"ByName", "A/z.txt\nb.txt\nc.txt\n"},
        {"byfilename", "b.txt\nc.txt\nA/z.txt\n"},
        {"ByDate", "A/z.txt\nc.txt\nb.txt\n"},
        {"ByUnCompressedSize", "A/z.txt\nc.txt\nb.txt\n"},
        {"ByCompressedSize", "c.txt\nb.txt\nA/z.txt\n"},
        {"ByRate", "c.txt\nb.txt\nA/z.txt\n"}, // equal rates: the later one first
    };
    // ByDate lists the newest first, and ByUnCompressedSize lists the largest first.
    // ByCompressedSize puts A/z.txt last because 300 equal bytes deflate below 10. ByName puts A
    // before b by byte value, and byfilename sorts on the part after the last slash.
    for (const Case& c : cases)
        EXPECT_EQ(
            stdoutOf(KorvellaUnzip() + " -1 --sort " + c.mode + " " + ShellQuote(dir / "s.zip")),
            c.names)
            << c.mode;
    // An unknown sort mode ends with status 10, the same as the unknown option below.
    EXPECT_EQ(
        RunCommand(KorvellaUnzip() + " -1 --sort Sideways " + ShellQuote(dir / "s.zip")).status,
        10);
}

TEST(Listing, ExitStatusesAndMessages) {
    TestTempDir dir;
    // 3000 bytes of j contain no end record at all.
    TestTempDir::WriteFile(dir / "junk.zip", std::string(3000, 'j'));
    TestZipWriter w;
    w.Add("only.txt", "x");
    w.Write(dir / "one.zip");
    // An end record in front of nothing but junk: no directory, no local header to rebuild from.
    std::string ruined = w.Build().bytes;
    // All but the last 22 bytes become j. That keeps the end record while its directory and the
    // local header turn to junk.
    ruined.replace(0, ruined.size() - 22, ruined.size() - 22, 'j');
    TestTempDir::WriteFile(dir / "ruined.zip", ruined);
    struct Case {
        const char* what;
        std::string args;
        int status;
        std::string text;
    } cases[] = {
        {"no end record", "-1 " + ShellQuote(dir / "junk.zip"), 9, "Not a valid zip file!"},
        {"nothing to rebuild", "-1 --recover " + ShellQuote(dir / "junk.zip"), 3,
         "Not a valid zip file!"},
        {"directory ruined", "-1 " + ShellQuote(dir / "ruined.zip"), 3, "Not a valid zip file!"},
        {"missing archive", "-l " + ShellQuote(dir / "none.zip"), 9, "cannot find or open"},
        {"pattern matches nothing", "-l " + ShellQuote(dir / "one.zip") + " '*.doc'", 11,
         "filename not matched"},
        {"pattern matches", "-1 " + ShellQuote(dir / "one.zip") + " 'o*'", 0, "only.txt"},
        {"unknown option", "-Y " + ShellQuote(dir / "one.zip"), 10, "unknown option"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case checks the exit status and that the expected text appears in the returned
        // output.
        TRunResult r = RunCommand(KorvellaUnzip() + " " + c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.out.find(c.text), std::string::npos) << r.out;
    }
}

} // namespace
