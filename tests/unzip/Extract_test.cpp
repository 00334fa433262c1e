// The extraction run: which entries are chosen, the events of each entry in their order, the
// output paths and the containment rule, the overwrite policy, dates and attributes.
#include "support/TestTempDir.h"
#include "support/TestZipWriter.h"
#include "unzip/ExtractTestSupport.h"
#include "unzip/UnZipInternals.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <functional>
#include <thread>

#include <zlib.h>

using namespace korvella;

namespace {

using Lines = std::vector<std::string>;

// Formats a CRC as eight lowercase hex digits with leading zeros, the same "%08x" form the event
// log uses for OnBadCRC, so expected lines compare as text.
std::string hex8(uint32_t v) {
    char t[9];
    std::snprintf(t, sizeof t, "%08x", v);
    return t;
}

// Packs a DOS date and time: the year less 1980 from bit 25, the month from bit 21, the day from
// bit 16, the hour from bit 11, the minute from bit 5 and the seconds halved in the low five bits.
// For example, 10:00:02 puts 1 in the seconds field, and an odd second such as 59 drops to 58.
// Values are not range-checked, so a minute of 61 still fits its six bits and reaches the engine
// as stored.
uint32_t dosStamp(int y, int mo, int d, int h, int mi, int s) {
    return (uint32_t(y - 1980) << 25) | (uint32_t(mo) << 21) | (uint32_t(d) << 16) |
           (uint32_t(h) << 11) | (uint32_t(mi) << 5) | uint32_t(s / 2);
}

// The same local time in seconds since 1970, by the C library alone.
int64_t localSeconds(int y, int mo, int d, int h, int mi, int s) {
    // Setting tm_isdst to -1 lets mktime decide whether daylight saving applies on that date, so
    // the expected seconds follow the same local rules as a file date set from a local DOS stamp.
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&tm));
}

// The book layout: a folder entry and two files, one without a dot in its name.
void bookArchive(TestZipWriter& w) {
    // The folder entry carries the DOS directory bit (0x10). The sizes are 9 bytes for book.swf
    // and 7 for readme, 16 in all, which is where "Info 2 16" and "Total% 56" (9/16 = 56.25) in
    // the cases below come from.
    w.Add("files/", "").externalAttr = 0x10;
    w.Add("files/book.swf", "FWS-movie", 8);
    w.Add("files/readme", "read me");
}

// One extraction scenario: build fills the archive, and setup runs after the log is attached, so
// any handler it sets or clears replaces the logging one. events is the whole expected log, and
// result is what ExtractFiles returns.
struct RunCase {
    const char* name;
    std::function<void(TestZipWriter&)> build;
    std::function<void(TUnZip&)> setup;
    Lines events;
    int result;
    std::set<std::string> tree; // what DestDir holds afterwards
};

} // namespace

TEST(Extraction, EventSequences) {
    const RunCase cases[] = {
        {"reader settings",
         bookArchive,
         [](TUnZip& z) {
             // "*.*" needs a dot, so readme is not chosen; only book.swf's 9 bytes are counted
             // ("Info 1 9"), yet its folder is still made because RecreateDirs is on.
             z.SetFilesList({"*.*"});
             z.RecreateDirs = true;
         },
         {"Info 1 9", "Start 1 D\\files\\book.swf", "File% 100", "Total% 100",
          "End 1 D\\files\\book.swf", "Complete 1"},
         1,
         {"files/", "files/book.swf"}},
        {"DoAll without folders",
         bookArchive,
         [](TUnZip& z) { z.DoAll = true; },
         {"Info 2 16", "Start 1 D\\book.swf", "File% 100", "Total% 56", "End 1 D\\book.swf",
          "Start 2 D\\readme", "File% 100", "Total% 100", "End 2 D\\readme", "Complete 2"},
         2,
         {"book.swf", "readme"}},
        {"DoAll with folders",
         bookArchive,
         [](TUnZip& z) {
             // With folders recreated, the folder entry is counted in Info and Complete (3), but
             // it raises no Start or End events; file indices stay archive positions, so book.swf
             // is entry 1.
             z.DoAll = true;
             z.RecreateDirs = true;
         },
         {"Info 3 16", "Start 1 D\\files\\book.swf", "File% 100", "Total% 56",
          "End 1 D\\files\\book.swf", "Start 2 D\\files\\readme", "File% 100", "Total% 100",
          "End 2 D\\files\\readme", "Complete 3"},
         3,
         {"files/", "files/book.swf", "files/readme"}},
        {"nothing chosen", bookArchive, [](TUnZip&) {}, {"Info 0 0", "Complete 0"}, 0, {}},
        {"StopNow",
         bookArchive,
         [](TUnZip& z) {
             // Replacing OnStartUnZipInfo removes its log line. Asking to stop there ends the run
             // before any entry, with only the completion event.
             z.DoAll = true;
             z.OnStartUnZipInfo = [](TObject*, int, int64_t, bool& stop) { stop = true; };
         },
         {"Complete 0"},
         0,
         {}},
        {"Skip the second of three",
         [](TestZipWriter& w) {
             w.Add("a.txt", "aaa");
             w.Add("b.txt", "bbb");
             w.Add("c.txt", "ccc");
         },
         [](TUnZip& z) {
             // Clearing OnFilePercentDone leaves only total percentages. The skipped entry's 3
             // bytes stay in the total, so after c.txt the total is 6/9 = 67, not 100. Because the
             // skip handler replaces the logging one, no Start lines appear.
             z.DoAll = true;
             z.OnFilePercentDone = nullptr;
             z.OnStartUnZip = [](TObject*, int i, std::string&, bool& skip) { skip = i == 1; };
         },
         {"Info 3 9", "Total% 33", "End 0 D\\a.txt", "Total% 67", "End 2 D\\c.txt", "Complete 2"},
         2,
         {"a.txt", "c.txt"}},
        {"bad CRC",
         [](TestZipWriter& w) {
             // Only the central header's CRC is altered. The BadCRC line gives the computed value
             // first and the stored one second, and the damaged file is not left in the
             // destination.
             w.Add("ok.txt", "fine", 8);
             auto& e = w.Add("bad.txt", "damaged", 8);
             e.central.crc = 0x12345678;
         },
         [](TUnZip& z) {
             z.DoAll = true;
             z.OnFilePercentDone = z.OnTotalPercentDone = nullptr;
         },
         {"Info 2 11", "Start 0 D\\ok.txt", "End 0 D\\ok.txt", "Start 1 D\\bad.txt",
          "BadCRC " + hex8(TestZipWriter::Crc32("damaged")) + " 12345678 1", "Complete 1"},
         1,
         {"ok.txt"}},
        {"methods without a decoder",
         [](TestZipWriter& w) {
             // Tokenizing, the reserved 11, IBM TERSE and WavPack.
             for (uint16_t m : {7, 11, 18, 97})
                 w.Add("m" + std::to_string(m), "payload", m).packed = "xx";
             // Each entry of an unsupported method is counted at its unpacked size of 7, so 4 × 7
             // + 4 = 32. Each then raises message 197 followed by a BadCRC with a computed value
             // of zero, and none is counted as extracted.
             w.Add("good.txt", "good", 8);
         },
         [](TUnZip& z) {
             z.DoAll = true;
             z.OnFilePercentDone = z.OnTotalPercentDone = nullptr;
             z.OnStartUnZip = nullptr;
         },
         [] {
             // Builds the expected lines in an immediately invoked lambda, because the four
             // failing entries repeat the same pair of lines with only the index changing.
             Lines l{"Info 5 32"};
             for (int i = 0; i < 4; ++i) {
                 l.push_back("Msg 197 Unknown Compression Method | Zip Error 0");
                 l.push_back("BadCRC 00000000 " + hex8(TestZipWriter::Crc32("payload")) + " " +
                             std::to_string(i));
             }
             l.push_back("End 4 D\\good.txt");
             l.push_back("Complete 1");
             return l;
         }(),
         1,
         {"good.txt"}},
        {"percentages round halves to even",
         [](TestZipWriter& w) {
             // Sizes 1, 2 and 5 make a total of 8. After "one" the total is 1/8 = 12.5, which
             // rounds to 12; after "two" it is 3/8 = 37.5, which rounds to 38. Both halves go to
             // the even neighbour.
             w.Add("one", "1");
             w.Add("two", "22");
             w.Add("five", "55555");
         },
         [](TUnZip& z) {
             z.DoAll = true;
             z.OnStartUnZip = nullptr;
             z.OnEndUnZip = nullptr;
         },
         {"Info 3 8", "File% 100", "Total% 12", "File% 100", "Total% 38", "File% 100", "Total% 100",
          "Complete 3"},
         3,
         {"one", "two", "five"}},
        {"empty entry raises no percentage",
         [](TestZipWriter& w) { w.Add("empty", ""); },
         [](TUnZip& z) { z.DoAll = true; },
         {"Info 1 0", "Start 0 D\\empty", "End 0 D\\empty", "Complete 1"},
         1,
         {"empty"}},
    };
    // Each case gets a fresh temporary folder and archive. The log is attached before setup so the
    // case can override single handlers. The final check shows that every run leaves FilesList
    // empty, whatever was chosen.
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestTempDir dir;
        TestZipWriter w;
        c.build(w);
        w.Write(dir / "a.zip");
        TUnZip zip;
        zip.SetZipName(dir / "a.zip");
        zip.LoadZipDirectory();
        zip.SetDestDir(dir / "out");
        TEventLog log;
        log.Attach(zip);
        c.setup(zip);
        EXPECT_EQ(zip.ExtractFiles(), c.result);
        EXPECT_EQ(log.Lines, c.events);
        EXPECT_EQ(TreeOf(dir / "out"), c.tree);
        EXPECT_TRUE(zip.FilesList().empty());
    }
}

// Five 100-byte files; only the third is made unreadable, so the other four are still extracted
// and counted in "Complete 4".
TEST(Extraction, AFailedEntryReachesTheCallerAfterTheRest) {
    TestTempDir dir;
    TestZipWriter w;
    for (int i = 1; i <= 5; ++i)
        w.Add("f" + std::to_string(i), std::string(100, char('0' + i)));
    // The third entry claims more data than the file holds.
    w.entries[2].central.packedSize = 1000000;
    w.Write(dir / "a.zip");
    TUnZip zip;
    zip.SetZipName(dir / "a.zip");
    zip.SetDestDir(dir / "out");
    // Entries are chosen through a file mask rather than DoAll; FilesList is still expected to be
    // empty afterwards, even though the run ends in an exception.
    zip.SetFilesList({"f*"});
    TEventLog log;
    // No OnEntryFailed handler is set, so the failure has nowhere to go but the caller as an
    // exception; its message is the output path followed by the reason.
    log.Attach(zip, false);
    zip.OnStartUnZip = nullptr;
    // Without an OnEntryFailed handler the failure, naming the entry, reaches the caller once
    // the other entries are done and the end steps are carried out.
    EXPECT_EQ(MessageOf([&] { zip.ExtractFiles(); }),
              dir / "out/f3: the entry's data would run past the end of the archive");
    EXPECT_EQ(log.Lines.back(), "Complete 4");
    EXPECT_TRUE(zip.FilesList().empty());
    EXPECT_EQ(TestTempDir::ReadFile(dir / "out/f2"), std::string(100, '2'));
    EXPECT_EQ(TestTempDir::ReadFile(dir / "out/f5"), std::string(100, '5'));
    EXPECT_FALSE(platform::StatPath(dir / "out/f3").exists);
    // After the raised failure, KeepZipOpen and OperationMark are expected back at false and zero,
    // so the end steps of the run did happen.
    EXPECT_EQ(zip.KeepZipOpen, false);
    EXPECT_EQ(zip.OperationMark, 0);
}

TEST(Extraction, CancellationRequestEndsTheRunFromAnotherThread) {
    TestTempDir dir;
    TestZipWriter w;
    // Four 100000-byte deflated entries, so the request lands while work remains.
    for (int i = 0; i < 4; ++i)
        w.Add("f" + std::to_string(i), std::string(100000, 'x'), 8);
    w.Write(dir / "a.zip");
    TUnZip zip;
    zip.SetZipName(dir / "a.zip");
    zip.SetDestDir(dir / "out");
    zip.DoAll = true;
    int completed = -1;
    zip.OnUnZipComplete = [&](TObject*, int n) { completed = n; };
    // The request comes from elsewhere while the second entry is being written.
    zip.OnStartUnZip = [&](TObject*, int i, std::string&, bool&) {
        // The cancel request is made on a separate thread but joined at once, so it is certain to
        // be pending before entry 1's data is written, which makes the outcome repeatable.
        if (i == 1) std::thread([&] { zip.RequestCancel(); }).join();
    };
    EXPECT_EQ(MessageOf([&] { zip.ExtractFiles(); }), "User Aborted Operation");
    // The completion event still fires during a cancelled run and reports the one entry finished
    // before the request.
    EXPECT_EQ(completed, 1);
    // The request was honoured once; the next run goes through.
    zip.OnStartUnZip = nullptr;
    // DoAll is set again before the second run, and OverwriteMode is set to Always because the
    // first run already wrote f0. The count of 4 shows the pending request was cleared by the
    // cancelled run.
    zip.DoAll = true;
    zip.OverwriteMode = TUZOverwriteMode::Always;
    EXPECT_EQ(zip.ExtractFiles(), 4);
}

TEST(Extraction, OutputPathsAndContainment) {
    // Each row gives a stored name and settings, and either where the file must land or, when
    // expected is null, that the entry must be refused as a path that escapes the destination.
    struct Case {
        const char* stored;
        bool recreate;
        const char* rootDir; // nullptr: not set
        std::vector<std::string> relative;
        const char* expected; // relative to DestDir; nullptr: skipped with srCreateError
    } cases[] = {
        {"docs/a.txt", true, nullptr, {}, "docs/a.txt"},
        {"docs/a.txt", false, nullptr, {}, "a.txt"},
        {"/docs/a.txt", true, nullptr, {}, "docs/a.txt"},
        {"C:/docs/a.txt", true, nullptr, {}, "docs/a.txt"},
        {"C:docs/a.txt", true, nullptr, {}, "docs/a.txt"},
        {"Docs/img/a.jpg", true, "docs", {}, "img/a.jpg"},
        {"other/b.txt", true, "docs", {}, "other/b.txt"},
        {"a/b/c.txt", true, nullptr, {"a\\", "a\\b\\"}, "b/c.txt"},
        {"docs/../a.txt", true, nullptr, {}, "a.txt"},
        {"../a.txt", true, nullptr, {}, nullptr},
        {"docs/../../a.txt", true, nullptr, {}, nullptr},
        {"../a.txt", false, nullptr, {}, "a.txt"},
        {"docs\\..\\..\\a.txt", true, nullptr, {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        TestTempDir dir;
        TestZipWriter w;
        w.Add(c.stored, "data");
        w.Write(dir / "a.zip");
        // The destination sits one level down, so that anything climbing out of it is seen.
        std::string dest = dir / "parent/out";
        TUnZip zip;
        zip.SetZipName(dir / "a.zip");
        zip.SetDestDir(dest + "/");
        zip.RecreateDirs = c.recreate;
        // RootDir is stripped without regard to case ("Docs/" matches "docs"), and names outside
        // it, such as other/b.txt, keep their whole path.
        if (c.rootDir) zip.SetRootDir(c.rootDir);
        // With both "a\\" and "a\\b\\" listed, a/b/c.txt lands at b/c.txt: only the "a\\" prefix
        // is removed.
        if (!c.relative.empty()) zip.RelativePathList = c.relative;
        zip.DoAll = true;
        TEventLog log;
        log.Attach(zip, false);
        // Entries whose ".." would climb out of DestDir are skipped. Without RecreateDirs the
        // folders are dropped first, so "../a.txt" becomes a harmless "a.txt". A ".." that stays
        // inside, as in docs/../a.txt, resolves normally.
        int n = zip.ExtractFiles();
        if (c.expected) {
            EXPECT_EQ(n, 1);
            EXPECT_EQ(TestTempDir::ReadFile(dest + "/" + c.expected), "data");
        } else {
            EXPECT_EQ(n, 0);
            // The skip event reports the stored name with backslashes, so the expected line is
            // built the same way. The parent folder must then hold only the empty out/, which
            // shows nothing was written beside it.
            std::string stored = c.stored;
            std::replace(stored.begin(), stored.end(), '/', '\\');
            EXPECT_EQ(log.Lines,
                      (Lines{"Info 1 4", "Skip srCreateError " + stored + " 0", "Complete 0"}));
            EXPECT_EQ(TreeOf(dir / "parent"), (std::set<std::string>{"out/"}));
        }
    }
}

TEST(Extraction, RootDirAndDestDirAreNormalisedWhenWritten) {
    TUnZip zip;
    // The destination loses its trailing separator, while RootDir gains one and becomes the single
    // prefix in RelativePathList. An empty RootDir leaves a list with one empty string rather than
    // an empty list.
    zip.SetDestDir("C:\\out\\");
    EXPECT_EQ(zip.DestDir, "C:\\out");
    zip.SetRootDir("docs");
    EXPECT_EQ(zip.RootDir, "docs\\");
    EXPECT_EQ(zip.RelativePathList, (TStrings{"docs\\"}));
    zip.SetRootDir("");
    EXPECT_EQ(zip.RelativePathList, (TStrings{""}));
}

namespace {

// Shared setup for the overwrite tests: one entry a.txt, and an existing a.txt with old contents
// whose modified time is set from a DOS stamp, so both sides compare at DOS precision.
struct OverwriteFixture {
    TestTempDir dir;
    std::string file;
    TUnZip zip;
    TEventLog log;

    // An archive with one entry a.txt dated Entry, and an existing a.txt last written at
    // Existing (local time).
    OverwriteFixture(uint32_t Entry, uint32_t Existing) {
        TestZipWriter w;
        w.Add("a.txt", "new contents").dosStamp = Entry;
        w.Write(dir / "a.zip");
        file = dir / "out/a.txt";
        platform::ForceDirectories(dir / "out");
        TestTempDir::WriteFile(file, "old");
        platform::SetFileModified(file, platform::DosDateTimeToUnix(Existing));
        zip.SetZipName(dir / "a.zip");
        zip.SetDestDir(dir / "out");
        zip.DoAll = true;
        log.Attach(zip, false);
        // Silencing the start, info and completion handlers leaves only the lines that matter
        // here, so a kept file logs exactly one Skip line.
        zip.OnStartUnZip = nullptr;
        zip.OnUnZipComplete = nullptr;
        zip.OnStartUnZipInfo = nullptr;
    }
    std::string contents() { return TestTempDir::ReadFile(file); }
};

} // namespace

TEST(Extraction, OverwriteModes) {
    // These two stamps differ by one DOS time step of 2 seconds.
    const uint32_t at0 = dosStamp(2020, 1, 1, 10, 0, 0);
    const uint32_t at2 = dosStamp(2020, 1, 1, 10, 0, 2);
    struct Case {
        const char* name;
        TUZOverwriteMode mode;
        uint32_t entry, existing;
        int existingExtraSecond; // added to the existing file's time
        bool replaced;
    } cases[] = {
        {"Always", TUZOverwriteMode::Always, at0, at2, 0, true},
        {"Never", TUZOverwriteMode::Never, at2, at0, 0, false},
        {"ifNewer, entry 2 s later", TUZOverwriteMode::ifNewer, at2, at0, 0, true},
        {"ifOlder, entry 2 s later", TUZOverwriteMode::ifOlder, at2, at0, 0, false},
        {"ifOlder, entry 2 s earlier", TUZOverwriteMode::ifOlder, at0, at2, 0, true},
        {"ifNewer, equal within the 2 s step", TUZOverwriteMode::ifNewer, at0, at0, 1, false},
        {"ifOlder, equal within the 2 s step", TUZOverwriteMode::ifOlder, at0, at0, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OverwriteFixture f(c.entry, c.existing);
        // The existing file's time is set again, here with the extra second added, after the
        // fixture first set it from the stamp alone.
        platform::SetFileModified(f.file,
                                  platform::DosDateTimeToUnix(c.existing) + c.existingExtraSecond);
        // In the last two rows the existing file is 1 second after the entry, which counts as
        // equal under the 2-second resolution, so neither ifNewer nor ifOlder replaces it.
        f.zip.OverwriteMode = c.mode;
        EXPECT_EQ(f.zip.ExtractFiles(), c.replaced ? 1 : 0);
        EXPECT_EQ(f.contents(), c.replaced ? "new contents" : "old");
        if (!c.replaced) {
            EXPECT_EQ(f.log.Lines, (Lines{"Skip srNoOverwrite D\\a.txt 0"}));
        }
    }
}

TEST(Extraction, OverwritePromptAsksTheHandlerOrTheMessageRoutine) {
    // The entry and the existing file have the same date, and no OverwriteMode is set here, so the
    // engine asks before replacing the file.
    const uint32_t at = dosStamp(2020, 1, 1, 10, 0, 0);
    {
        // A handler that agrees and renames.
        OverwriteFixture f(at, at);
        std::string renamed = f.dir / "out/a(2).txt";
        // The handler receives the native path of the existing file. Changing the name sends the
        // new data to a(2).txt and leaves a.txt untouched, and the entry still counts as
        // extracted.
        f.zip.OnPromptForOverwrite = [&](TObject*, bool& ok, int i, std::string& name) {
            EXPECT_EQ(i, 0);
            EXPECT_EQ(platform::NativePath(name), f.file);
            ok = true;
            name = renamed;
        };
        EXPECT_EQ(f.zip.ExtractFiles(), 1);
        EXPECT_EQ(f.contents(), "old");
        EXPECT_EQ(TestTempDir::ReadFile(renamed), "new contents");
    }
    {
        // No handler: the question goes through the message routine; No keeps the file.
        OverwriteFixture f(at, at);
        // Without a prompt handler, the question arrives as message 196 with Yes/No buttons and No
        // as the default button; answering IDNO skips the entry as srNoOverwrite.
        f.zip.OnHandleMessage = [&](TObject*, int id, const std::string& text,
                                    const std::string& caption, uint32_t flags, int& ret) {
            EXPECT_EQ(id, 196);
            EXPECT_EQ(text, "Replace existing file a.txt?");
            EXPECT_EQ(caption, "File Exists Alert");
            EXPECT_EQ(flags, platform::MB_YESNO | platform::MB_DEFBUTTON2);
            ret = platform::IDNO;
        };
        EXPECT_EQ(f.zip.ExtractFiles(), 0);
        EXPECT_EQ(f.contents(), "old");
        EXPECT_EQ(f.log.Lines, (Lines{"Skip srNoOverwrite D\\a.txt 0"}));
    }
    {
        // Nobody installed a way to ask: the question's default answer keeps the file.
        OverwriteFixture f(at, at);
        // An empty hook removes the message routine that the log's handler would otherwise not
        // reach either (the fixture's log attaches OnHandleMessage, though, so this case relies on
        // the hook's default answer).
        platform::SetMessageBoxHook({});
        EXPECT_EQ(f.zip.ExtractFiles(), 0);
        EXPECT_EQ(f.contents(), "old");
    }
}

TEST(Extraction, ReadOnlyFilesAreReplacedOnlyWhenAllowed) {
    TestTempDir dir;
    TestZipWriter w;
    // 0x21 combines the DOS archive and read-only bits; the read-only bit makes the extracted file
    // lose all write permission.
    w.Add("ro.txt", "locked").externalAttr = 0x21;
    w.Write(dir / "a.zip");
    TUnZip zip;
    zip.SetZipName(dir / "a.zip");
    zip.SetDestDir(dir / "out");
    zip.OverwriteMode = TUZOverwriteMode::Always;
    TEventLog log;
    log.Attach(zip, false);
    zip.OnStartUnZip = nullptr;
    zip.OnStartUnZipInfo = nullptr;
    zip.OnUnZipComplete = nullptr;
    const std::string file = dir / "out/ro.txt";

    zip.DoAll = true;
    EXPECT_EQ(zip.ExtractFiles(), 1);
    EXPECT_EQ(platform::StatPath(file).mode & 0222, 0u);

    // The file is briefly made writable to change its contents, then made read-only again, so the
    // next run faces a read-only file holding different data.
    chmod(file.c_str(), 0644);
    TestTempDir::WriteFile(file, "changed");
    chmod(file.c_str(), 0444);
    zip.DoAll = true;
    log.Lines.clear();
    // Even with OverwriteMode Always, a read-only file is refused as srCreateError and keeps
    // "changed".
    EXPECT_EQ(zip.ExtractFiles(), 0);
    EXPECT_EQ(log.Lines, (Lines{"Skip srCreateError D\\ro.txt 0"}));
    EXPECT_EQ(TestTempDir::ReadFile(file), "changed");

    // With ReplaceReadOnly the file is replaced, and the entry's read-only attribute is applied
    // again.
    zip.ReplaceReadOnly = true;
    zip.DoAll = true;
    EXPECT_EQ(zip.ExtractFiles(), 1);
    EXPECT_EQ(TestTempDir::ReadFile(file), "locked");
    EXPECT_EQ(platform::StatPath(file).mode & 0222, 0u);
}

TEST(Extraction, AFileInTheWayIsReplacedNeverWrittenThrough) {
    // Whichever way an entry's file is made, what stands at its name is replaced only once the
    // new file is whole and checked. A file with another name outside the destination (a hard
    // link) keeps its data there, a pipe is neither written into nor waited on, a plain file
    // keeps its permissions when the entry brings none, and an entry that fails leaves the old
    // one as it was. Nothing else is left in the folder.
    enum Way { Written, Ahead, Batched, Workers };
    // The kinds of file placed where the entry's file goes: a second name of a file outside out/,
    // a named pipe, or an ordinary file with its own mode.
    enum Thing { HardLink, Pipe, Plain };
    struct Case {
        const char* what;
        Way way;
        Thing thing;
        bool damaged;
        bool flushed = false; // written through to the disk: the name passes in one step
    } cases[] = {
        {"decoded as written, hard link", Written, HardLink, false},
        {"decoded as written, hard link, bad CRC", Written, HardLink, true},
        {"decoded as written, pipe", Written, Pipe, false},
        {"decoded as written, plain file, bad CRC", Written, Plain, true},
        {"decoded ahead, hard link", Ahead, HardLink, false},
        {"decoded ahead, pipe", Ahead, Pipe, false},
        {"decoded ahead, plain file", Ahead, Plain, false},
        {"in batches, hard link", Batched, HardLink, false},
        {"in batches, pipe", Batched, Pipe, false},
        {"in batches, plain file", Batched, Plain, false},
        {"by the workers, hard link", Workers, HardLink, false},
        {"by the workers, hard link, bad CRC", Workers, HardLink, true},
        {"by the workers, pipe", Workers, Pipe, false},
        {"by the workers, plain file, bad CRC", Workers, Plain, true},
        {"flushed, decoded as written, hard link", Written, HardLink, false, true},
        {"flushed, decoded ahead, pipe", Ahead, Pipe, false, true},
        {"flushed, by the workers, plain file", Workers, Plain, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestTempDir dir;
        // The large entries (300000 bytes) go through the decode-as-written and worker paths, and
        // the small ones (3000 bytes) through decode-ahead and batching. The checks at the next
        // step confirm which path was taken.
        const bool large = c.way == Written || c.way == Workers;
        const std::string data = TextBytes(large ? 300000 : 3000, 7);
        TestZipWriter w;
        TestZipEntry& e = w.Add("in/doc.txt", data, 8);
        if (c.damaged) e.central.crc = 1;
        w.Write(dir / "a.zip");

        const std::string outside = dir / "outside.txt";
        const std::string file = dir / "out/in/doc.txt";
        ASSERT_TRUE(platform::ForceDirectories(dir / "out/in"));
        TestTempDir::WriteFile(outside, "outside");
        platform::SetFileModified(outside, 1000000000);
        // The outside file's inode, mode and time are recorded before anything is linked or
        // renamed, so they can be compared after the run.
        struct stat before {};
        ASSERT_EQ(stat(outside.c_str(), &before), 0);
        if (c.thing == HardLink) ASSERT_EQ(link(outside.c_str(), file.c_str()), 0);
        if (c.thing == Pipe) ASSERT_EQ(mkfifo(file.c_str(), 0644), 0);
        if (c.thing == Plain) {
            // For the plain case the outside file is moved into place, so before.st_ino is the
            // inode of the file that stands in the way, and it is given mode 0640 for the
            // permission check.
            ASSERT_EQ(rename(outside.c_str(), file.c_str()), 0);
            chmod(file.c_str(), 0640);
        }

        TUnZip zip;
        SetUpWholeExtraction(zip, dir / "a.zip", dir / "out");
        zip.DecodeInParallel = c.way != Written;
        // RetainAttributes is off only for the plain file, so the entry brings no mode, and the
        // old file's 0640 must carry over to the new one.
        zip.RetainAttributes = c.thing != Plain;
        zip.FlushFilesOnClose = c.flushed;
        // An empty OnStartUnZip handler is the only difference between the Ahead and Batched rows;
        // its presence alone keeps the run from making files in batches.
        if (c.way == Ahead) zip.OnStartUnZip = [](TObject*, int, std::string&, bool&) {};
        EXPECT_EQ(zip.ExtractFiles(), c.damaged ? 0 : 1);
        if (!c.damaged) {
            EXPECT_EQ(TUnZipInternals::DecodedInParallel(zip), c.way == Workers ? 1 : 0);
            EXPECT_EQ(TUnZipInternals::MadeInBatches(zip), c.way == Batched ? 1 : 0);
        }

        // The file that stood there, under its other name or its own.
        const std::string old = c.thing == Plain ? file : outside;
        struct stat after {};
        // The old file is checked whenever it should survive: always for a hard link, and for a
        // plain file only when the entry failed. A pipe is never opened, because reading it would
        // block.
        if (c.thing != Pipe && (c.thing == HardLink || c.damaged)) {
            ASSERT_EQ(stat(old.c_str(), &after), 0);
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(TestTempDir::ReadFile(old), "outside");
            EXPECT_EQ(after.st_mtime, 1000000000);
        }
        // lstat is used so a pipe or link left at the name is seen as itself. A damaged entry must
        // leave the same inode at the name. A good one must leave a new regular file with a single
        // link.
        ASSERT_EQ(lstat(file.c_str(), &after), 0);
        if (c.damaged) {
            EXPECT_EQ(after.st_ino, before.st_ino);
        } else {
            // (Reading a pipe would wait for a writer.)
            ASSERT_TRUE(S_ISREG(after.st_mode));
            EXPECT_EQ(after.st_nlink, 1u);
            EXPECT_EQ(TestTempDir::ReadFile(file), data);
            if (c.thing == Plain) EXPECT_EQ(after.st_mode & 07777, 0640u);
        }
        // Only the folder and the file may remain, so no temporary file from the replacement is
        // left behind.
        EXPECT_EQ(TreeOf(dir / "out"), (std::set<std::string>{"in/", "in/doc.txt"}));
    }
}

TEST(Extraction, DatesAndAttributes) {
    TestTempDir dir;
    TestZipWriter w;
    // 23:59:58 is an even second, so it survives the halving exactly.
    w.Add("y2k.txt", "party").dosStamp = dosStamp(1999, 12, 31, 23, 59, 58);
    // 61 minutes is repaired to 59.
    w.Add("minutes.txt", "x").dosStamp = dosStamp(2001, 2, 3, 4, 61, 0);
    // An empty file still gets its date and the read-only bit from 0x21.
    auto& empty = w.Add("empty.bin", "");
    empty.dosStamp = dosStamp(2010, 6, 7, 8, 9, 10);
    empty.externalAttr = 0x21;
    auto& script = w.Add("run.sh", "#!/bin/sh\n");
    // A high byte of 3 in madeBy marks the Unix host, so the upper 16 bits of externalAttr are
    // read as a Unix mode: 0104750 is a regular file with set-user-id and 0750.
    script.madeBy = 3 << 8 | 30;
    script.externalAttr = (0104750u << 16); // set-user-id is never given
    auto& link = w.Add("link", "target/file");
    link.madeBy = 3 << 8 | 30;
    link.externalAttr = (0120777u << 16);
    // A folder entry with Unix mode 0555 and the DOS directory bit.
    auto& folder = w.Add("locked/", "");
    folder.madeBy = 3 << 8 | 30;
    folder.externalAttr = (040555u << 16) | 0x10;
    w.Write(dir / "a.zip");

    TUnZip zip;
    zip.SetZipName(dir / "a.zip");
    zip.SetDestDir(dir / "out");
    zip.DoAll = true;
    zip.RecreateDirs = true;
    // Six entries, but the link entry is skipped, so five are counted; the folder counts as one of
    // them.
    EXPECT_EQ(zip.ExtractFiles(), 5);

    auto modified = [&](const char* name) {
        return platform::StatPath(dir / ("out/" + std::string(name))).modified;
    };
    EXPECT_EQ(modified("y2k.txt"), localSeconds(1999, 12, 31, 23, 59, 58));
    EXPECT_EQ(modified("minutes.txt"), localSeconds(2001, 2, 3, 4, 59, 0));
    EXPECT_EQ(modified("empty.bin"), localSeconds(2010, 6, 7, 8, 9, 10));
    platform::FileStatus e = platform::StatPath(dir / "out/empty.bin");
    EXPECT_EQ(e.size, 0u);
    EXPECT_EQ(e.mode & 0222, 0u);
    EXPECT_EQ(platform::StatPath(dir / "out/run.sh").mode & 07777, 0750u);
    // Links are off: a link entry is skipped, and never becomes a file.
    EXPECT_FALSE(platform::StatPath(dir / "out/link").exists);
    // A folder keeps what its owner needs to use it.
    EXPECT_EQ(platform::StatPath(dir / "out/locked").mode & 0777, 0755u);
}

TEST(Extraction, TestRunDecodesAndChecksWithoutWriting) {
    TestTempDir dir;
    TestZipWriter w;
    w.Add("docs/", "").externalAttr = 0x10;
    w.Add("docs/good.txt", std::string(70000, 'g'), 8);
    // The CRC is altered through the member reference returned by Add, with no local variable.
    w.Add("docs/bad.txt", "bad").central.crc = 1;
    w.Write(dir / "a.zip");
    TUnZip zip;
    zip.SetZipName(dir / "a.zip");
    zip.SetDestDir(dir / "out");
    zip.DoAll = true;
    zip.RecreateDirs = true;
    TEventLog log;
    log.Attach(zip, false);
    // Only good.txt passes. In a test run the folder entry is not counted in Info (2 entries,
    // 70000 + 3 bytes), unlike extraction with RecreateDirs, and names are logged as stored, not
    // joined to DestDir.
    EXPECT_EQ(zip.TestFiles(), 1);
    EXPECT_EQ(log.Lines,
              (Lines{"Info 2 70003", "Start 1 docs\\good.txt", "End 1 docs\\good.txt",
                     "Start 2 docs\\bad.txt",
                     "BadCRC " + hex8(TestZipWriter::Crc32("bad")) + " 00000001 2", "Complete 1"}));
    // A test run makes nothing, not even the destination folder; the temporary folder still holds
    // only the archive.
    EXPECT_FALSE(platform::DirectoryExists(dir / "out"));
    EXPECT_EQ(TreeOf(dir.Path()), (std::set<std::string>{"a.zip"}));
}

TEST(Extraction, SelfExtractorEntriesExtract) {
    TestTempDir dir;
    TestZipWriter w;
    // The archive sits after 20000 bytes of other data, and its header offsets count from the
    // archive's own start, so the engine has to find the shift itself.
    w.prefix = std::string(20000, '\x90');
    w.offsetsIgnorePrefix = true;
    w.Add("readme.txt", "hello from the self-extractor", 8);
    w.Add("data/blob.bin", std::string(50000, '\x42'));
    w.Write(dir / "setup.exe");
    TUnZip zip;
    zip.SetZipName(dir / "setup.exe");
    zip.SetDestDir(dir / "out");
    zip.DoAll = true;
    zip.RecreateDirs = true;
    EXPECT_EQ(zip.ExtractFiles(), 2);
    EXPECT_EQ(TestTempDir::ReadFile(dir / "out/readme.txt"), "hello from the self-extractor");
    EXPECT_EQ(TestTempDir::ReadFile(dir / "out/data/blob.bin"), std::string(50000, '\x42'));
}

namespace {

// Raw deflate of Count zero bytes, made fast: one 64 MiB block flushed to a byte boundary (it
// refers to nothing before it) repeated, then the rest as the final block.
std::string deflatedZeros(uint64_t Count) {
    // windowBits -15 gives raw deflate with no zlib wrapper, as zip entries hold. The output
    // buffer is deflateBound plus a margin, so one deflate call is enough for the whole input.
    auto deflateOf = [](size_t Size, int Flush) {
        z_stream z{};
        deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
        std::vector<Bytef> in(Size, 0), out(deflateBound(&z, Size) + 64);
        z.next_in = in.data();
        z.avail_in = static_cast<uInt>(Size);
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, Flush);
        std::string bytes(reinterpret_cast<const char*>(out.data()), out.size() - z.avail_out);
        deflateEnd(&z);
        return bytes;
    };
    constexpr size_t kBlock = size_t{64} << 20;
    // Z_FULL_FLUSH ends the block on a byte boundary and drops the history, so copies of these
    // bytes can follow one another and still decode as one valid stream.
    const std::string block = deflateOf(kBlock, Z_FULL_FLUSH);
    std::string stream;
    for (uint64_t i = 0; i < Count / kBlock; ++i)
        stream += block;
    // The remainder is finished with Z_FINISH to set the final-block bit. For 2^32 + 100000 bytes
    // that means 64 copies of the full block, then 100000 zeros; for exactly 64 MiB it is one copy
    // and an empty final block.
    return stream + deflateOf(static_cast<size_t>(Count % kBlock), Z_FINISH);
}

} // namespace

// A deflated entry of more than 4 GiB from a writer without ZIP64 keeps only the low 32 bits of
// its size: its data is read to the end of its deflate stream, and it passes when that end falls
// exactly 4 GiB (or a multiple) past the size it states. Nothing else may run past its size: a
// size off by one byte, a ZIP64 size (which is never cut), or data too short to reach 4 GiB.
TEST(Extraction, DeflatedSizesPastFourGiBWithoutZip64) {
    // The low 32 bits of 2^32 + 100000 are 100000, which is what a writer without ZIP64 would
    // store.
    const uint64_t real = (uint64_t{1} << 32) + 100000;
    const std::string big = deflatedZeros(real);
    const std::string bigger = deflatedZeros(real + 200000);
    const std::string small = deflatedZeros(uint64_t{64} << 20);
    struct Case {
        const char* what;
        const std::string& packed;
        uint64_t size; // the real size
        uint32_t stated;
        bool zip64;
        bool passes;
    } cases[] = {
        {"4 GiB and 100000 bytes, stated as 100000", big, real, 100000, false, true},
        {"4 GiB and 300000 bytes, stated as 300000: decoded by a worker", bigger, real + 200000,
         300000, false, true},
        {"stated one byte more", big, real, 100001, false, false},
        {"a ZIP64 size of 100000", big, real, 100000, true, false},
        {"64 MiB stated as 1000: too short to reach 4 GiB", small, uint64_t{64} << 20, 1000, false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestTempDir dir;
        TestZipWriter w;
        TestZipEntry& e = w.Add("zeros.bin", c.packed);
        e.zip64 = c.zip64;
        // Both headers state deflate and the CRC of the real count of zeros, so only the stated
        // size decides whether the entry passes.
        for (TestZipEntry::Fields* f : {&e.local, &e.central}) {
            f->method = 8;
            f->crc = TestZipWriter::Crc32OfZeros(c.size);
            if (!c.zip64) f->unpackedSize = c.stated;
        }
        // A hand-made ZIP64 extra replaces the writer's own: every header size field and the
        // central header offset are set to 0xFFFFFFFF so the extra is read, and the central
        // block's third value is that offset, zero.
        if (c.zip64) {
            const std::string block = TestZipWriter::Zip64Block({c.stated, c.packed.size()});
            e.localExtra = block;
            e.centralExtra = TestZipWriter::Zip64Block({c.stated, c.packed.size(), 0});
            e.zip64 = false;
            e.local.unpackedSize = e.central.unpackedSize = 0xFFFFFFFF;
            e.local.packedSize = e.central.packedSize = 0xFFFFFFFF;
            e.central.headerOffset = 0xFFFFFFFF;
        }
        w.Write(dir / "big.zip");
        TUnZip zip;
        zip.SetZipName(dir / "big.zip");
        zip.LoadZipDirectory();
        std::vector<std::string> failed;
        // Recording failures through a handler keeps a failed entry from being raised, so each
        // case checks the count of passes and the count of failures instead.
        zip.OnEntryFailed = [&failed](TObject*, int, const std::string&,
                                      const std::string& Reason) { failed.push_back(Reason); };
        zip.DoAll = true;
        EXPECT_EQ(zip.TestFiles(), c.passes ? 1 : 0);
        EXPECT_EQ(failed.size(), c.passes ? 0u : 1u);
    }
}
