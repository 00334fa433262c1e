// Small files decoded ahead of their events and made on their own (on the writer's thread when
// the pipeline is on): the events keep their order and numbers, a cancel request stops at the
// next entry, and a file that cannot be made or written leaves nothing behind.
#include "platform/Platform.h"
#include "support/TestTempDir.h"
#include "support/TestZipWriter.h"
#include "unzip/ExtractTestSupport.h"
#include "unzip/UnZipInternals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

using namespace korvella;

namespace {

// The file size limit lowered to Bytes (standing for a full disk) while it lives; the signal
// the limit raises is ignored, so the write that meets it fails instead.
class TFileSizeLimit {
public:
    explicit TFileSizeLimit(rlim_t Bytes) {
        getrlimit(RLIMIT_FSIZE, &FSaved);
        struct rlimit limit = FSaved;
        limit.rlim_cur = Bytes;
        FSignal = std::signal(SIGXFSZ, SIG_IGN);
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    ~TFileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &FSaved);
        std::signal(SIGXFSZ, FSignal);
    }
    TFileSizeLimit(const TFileSizeLimit&) = delete;
    TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

private:
    struct rlimit FSaved {};
    void (*FSignal)(int) = nullptr;
};

// Files that pass, a bad CRC, data that ends early, a large entry between small ones, and a
// file that cannot be made because a folder has its name: the events in archive order, and
// where the file could not be made, its progress is taken out of the totals again.
TEST(SmallFiles, EventsKeepTheirOrderAndNumbers) {
    TestTempDir dir;
    TestZipWriter w;
    w.Add("a/one.txt", TextBytes(5000, 1), 8);
    w.Add("a/two.bin", TextBytes(40000, 2));
    w.Add("a/bad.txt", TextBytes(3000, 3), 8).central.crc = 1234;
    TestZipEntry& cut = w.Add("a/cut.txt", TextBytes(3000, 4), 8);
    cut.central.unpackedSize = 4000;
    cut.local.unpackedSize = 4000;
    w.Add("a/big.bin", TextBytes(300000, 5), 8);
    w.Add("a/blocked", TextBytes(100, 6), 8);
    w.Add("a/last.txt", TextBytes(70000, 7), 8);
    w.Write(dir / "a.zip");
    std::filesystem::create_directories(dir / "out/a/blocked");

    TLoggedRun run(dir / "a.zip", dir / "out");
    EXPECT_EQ(run.Zip.ExtractFiles(), 4);
    // The entry whose file could not be made has shown its progress before it is reported;
    // the totals after it are as if it had been skipped at its start.
    const std::vector<std::string> expected = {
        "Info 7 422100",
        "Start 0 D\\a\\one.txt",
        "File% 100",
        "Total% 1",
        "End 0 D\\a\\one.txt",
        "Start 1 D\\a\\two.bin",
        "File% 82",
        "Total% 9",
        "File% 100",
        "Total% 11",
        "End 1 D\\a\\two.bin",
        "Start 2 D\\a\\bad.txt",
        "File% 100",
        "Total% 11",
        "BadCRC 7582ebd7 000004d2 2",
        "Start 3 D\\a\\cut.txt",
        "File% 75",
        "Total% 12",
        "Failed 3 D\\a\\cut.txt the data ends before the entry's size is reached",
        "Start 4 D\\a\\big.bin",
        "File% 11",
        "Total% 20",
        "File% 22",
        "Total% 28",
        "File% 33",
        "Total% 35",
        "File% 44",
        "Total% 43",
        "File% 55",
        "Total% 51",
        "File% 66",
        "Total% 59",
        "File% 76",
        "Total% 66",
        "File% 87",
        "Total% 74",
        "File% 98",
        "Total% 82",
        "File% 100",
        "Total% 83",
        "End 4 D\\a\\big.bin",
        "Start 5 D\\a\\blocked",
        "File% 100",
        "Total% 83",
        "Skip srCreateError D\\a\\blocked 5",
        "Start 6 D\\a\\last.txt",
        "File% 47",
        "Total% 91",
        "File% 94",
        "Total% 99",
        "File% 100",
        "Total% 100",
        "End 6 D\\a\\last.txt",
        "Complete 4",
    };
    EXPECT_EQ(run.Log.Lines, expected);
    EXPECT_EQ(TestTempDir::ReadFile(dir / "out/a/last.txt"), TextBytes(70000, 7));
    EXPECT_EQ(TreeOf(dir / "out"),
              (std::set<std::string>{"a/", "a/one.txt", "a/two.bin", "a/big.bin", "a/blocked/",
                                     "a/last.txt"}));
}

// A cancel request made in an entry's events stops the run before the next entry; the entry
// being decoded when it came leaves no file.
TEST(SmallFiles, ACancelStopsAtTheNextEntry) {
    struct TCase {
        const char* During; // "End" or "File%"
        int Entry;
        std::set<std::string> Tree;
        const char* LastEnd;
    };
    const TCase cases[] = {
        {"End", 1, {"one.txt", "two.txt"}, "End 1 D\\two.txt"},
        {"File%", 1, {"one.txt"}, "End 0 D\\one.txt"},
        {"End", 0, {"one.txt"}, "End 0 D\\one.txt"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.During) + " " + std::to_string(c.Entry));
        TestTempDir dir;
        TestZipWriter w;
        w.Add("one.txt", TextBytes(3000, 1), 8);
        w.Add("two.txt", TextBytes(70000, 2), 8); // three chunks: a pause after the first
        w.Add("three.txt", TextBytes(5000, 3));
        w.Write(dir / "a.zip");
        TLoggedRun run(dir / "a.zip", dir / "out");
        int current = -1;
        run.Zip.OnStartUnZip = [&](TObject*, int i, std::string&, bool&) { current = i; };
        const std::string during = c.During;
        auto onEnd = run.Zip.OnEndUnZip;
        run.Zip.OnEndUnZip = [&](TObject* sender, int i, const std::string& name) {
            onEnd(sender, i, name);
            if (during == "End" && i == c.Entry) run.Zip.RequestCancel();
        };
        run.Zip.OnFilePercentDone = [&](TObject*, int) {
            if (during == "File%" && current == c.Entry) run.Zip.RequestCancel();
        };
        EXPECT_EQ(MessageOf([&] { run.Zip.ExtractFiles(); }), "User Aborted Operation");
        EXPECT_EQ(TreeOf(dir / "out"), c.Tree);
        std::string lastEnd;
        for (const std::string& line : run.Log.Lines)
            if (line.rfind("End ", 0) == 0) lastEnd = line;
        EXPECT_EQ(lastEnd, c.LastEnd);
    }
}

// A file that cannot be written whole (the file size limit stands for a full disk) is
// removed, named with the system's reason, and the run goes on.
TEST(SmallFiles, AFailedWriteLeavesNoFileAndTheRunGoesOn) {
    TestTempDir dir;
    TestZipWriter w;
    w.Add("s1.txt", TextBytes(1000, 1), 8);
    w.Add("s2.txt", TextBytes(5000, 2), 8);
    w.Add("s3.txt", TextBytes(2000, 3));
    w.Write(dir / "a.zip");
    TLoggedRun run(dir / "a.zip", dir / "out");
    const int n = [&] {
        TFileSizeLimit limit(3000);
        return run.Zip.ExtractFiles();
    }();
    EXPECT_EQ(n, 2);
    EXPECT_EQ(TreeOf(dir / "out"), (std::set<std::string>{"s1.txt", "s3.txt"}));
    const std::vector<std::string> tail(run.Log.Lines.end() - 6, run.Log.Lines.end());
    EXPECT_EQ(tail, (std::vector<std::string>{
                        "Failed 1 D\\s2.txt Cant write uncompressed file: File too large",
                        "Start 2 D\\s3.txt", "File% 100", "Total% 100", "End 2 D\\s3.txt",
                        "Complete 2"}));
}

// New and replaced files take the entry's date and mode; nothing is written through a link
// that stands in the destination under an entry's name.
TEST(SmallFiles, FilesTakeTheirDateAndModeAndNoLinkIsFollowed) {
    TestTempDir dir;
    TestZipWriter w;
    const uint16_t unix = 3 << 8 | 20;
    TestZipEntry& fresh = w.Add("fresh.sh", TextBytes(300, 1), 8);
    fresh.madeBy = unix;
    fresh.externalAttr = 0100750u << 16;
    TestZipEntry& replaced = w.Add("replaced.txt", TextBytes(400, 2));
    replaced.madeBy = unix;
    replaced.externalAttr = 0100640u << 16;
    w.Add("readonly.txt", TextBytes(500, 3), 8).externalAttr = 0x21;
    w.Add("plain.txt", TextBytes(600, 4), 8);
    w.Add("evil.txt", TextBytes(700, 5), 8);
    w.Write(dir / "a.zip");
    std::filesystem::create_directories(dir / "out");
    { std::ofstream(dir / "out/replaced.txt") << "older and longer contents than the entry's"; }
    { std::ofstream(dir / "outside.txt") << "keep"; }
    std::filesystem::create_symlink(dir / "outside.txt", dir / "out/evil.txt");

    const mode_t savedMask = umask(022);
    TLoggedRun run(dir / "a.zip", dir / "out");
    const int n = run.Zip.ExtractFiles();
    umask(savedMask);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(TestTempDir::ReadFile(dir / "outside.txt"), "keep");
    EXPECT_EQ(TestTempDir::ReadFile(dir / "out/replaced.txt"), TextBytes(400, 2));
    EXPECT_NE(
        std::find(run.Log.Lines.begin(), run.Log.Lines.end(), "Skip srCreateError D\\evil.txt 4"),
        run.Log.Lines.end());
    const std::pair<const char*, mode_t> modes[] = {
        {"fresh.sh", 0750}, {"replaced.txt", 0640}, {"readonly.txt", 0444}, {"plain.txt", 0644}};
    const int64_t stamp = run.Zip.EntryAt(0)->ModifiedUnixTime();
    for (const auto& [name, mode] : modes) {
        SCOPED_TRACE(name);
        struct stat st {};
        ASSERT_EQ(stat((dir / "out/" + name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
        EXPECT_EQ(st.st_mtime, stamp);
    }
}

// ---- small files in batches -------------------------------------------------------------

// A run that follows no entry one by one: only its reports (skipped, failed and damaged
// entries) are logged, with the destination written D.
struct TReportRun {
    TUnZip Zip;
    std::vector<std::string> Reports;
    std::string Dest;

    TReportRun(const std::string& Archive, const std::string& ADest) : Dest(ADest) {
        SetUpWholeExtraction(Zip, Archive, Dest);
        Zip.OnSkippingFile = [this](TObject*, TSkipReason r, const std::string& name, int i,
                                    bool&) {
            Reports.push_back("Skip " + std::to_string(r) + " " + rel(name) + " " +
                              std::to_string(i));
        };
        Zip.OnBadCRC = [this](TObject*, uint32_t, uint32_t, int i) {
            Reports.push_back("BadCRC " + std::to_string(i));
        };
        Zip.OnEntryFailed = [this](TObject*, int i, const std::string& name,
                                   const std::string& reason) {
            Reports.push_back("Failed " + std::to_string(i) + " " + rel(name) + " " + reason);
        };
    }
    // A handler of the entries' starts makes the run follow them one by one.
    void OneByOne() {
        Zip.OnStartUnZip = [](TObject*, int, std::string&, bool&) {};
    }
    std::string rel(const std::string& Path) const {
        return Path.rfind(Dest, 0) == 0 ? "D" + Path.substr(Dest.size()) : Path;
    }
};

// Many small files in folders, with a bad CRC, data that ends early, a name a folder has, a
// link standing in the destination under an entry's name, two entries of one name (and one
// more in other letter case), modes, and a large entry between them.
TestZipWriter manySmallFiles() {
    TestZipWriter w;
    const uint16_t unix = 3 << 8 | 20;
    for (int f = 0; f < 6; ++f) {
        const std::string folder = "f" + std::to_string(f) + "/";
        w.Add(folder, "").externalAttr = 0x10;
        for (int i = 0; i < 120; ++i) {
            TestZipEntry& e =
                w.Add(folder + "n" + std::to_string(i) + ".txt",
                      TextBytes(100 + (i * 37 + f * 11) % 2900, f * 1000 + i), i % 5 == 0 ? 0 : 8);
            if (i % 7 == 0) {
                e.madeBy = unix;
                e.externalAttr = (i % 14 == 0 ? 0100750u : 0100600u) << 16;
            }
        }
        if (f == 1) w.Add(folder + "bad.txt", TextBytes(900, 1), 8).central.crc = 1234;
        if (f == 2) {
            TestZipEntry& cut = w.Add(folder + "cut.txt", TextBytes(3000, 2), 8);
            cut.central.unpackedSize = 4000;
            cut.local.unpackedSize = 4000;
        }
        if (f == 3) {
            w.Add(folder + "blocked", TextBytes(200, 3), 8);
            w.Add(folder + "large.bin", TextBytes(400000, 4), 8);
        }
        if (f == 4) {
            w.Add(folder + "dup.txt", TextBytes(700, 5), 8);
            w.Add(folder + "DUP.TXT", TextBytes(800, 6), 8);
            w.Add(folder + "dup.txt", TextBytes(900, 7), 8);
        }
        if (f == 5) w.Add(folder + "evil.txt", TextBytes(600, 8), 8);
    }
    return w;
}

void prepareDestination(const TestTempDir& Dir, const std::string& Out) {
    std::filesystem::create_directories(Out + "/f3/blocked");
    std::filesystem::create_directories(Out + "/f5");
    std::filesystem::create_symlink(Dir / "outside.txt", Out + "/f5/evil.txt");
}

TEST(Batches, FilesAndReportsAreThoseOfOneByOne) {
    TestTempDir dir;
    manySmallFiles().Write(dir / "a.zip");
    { std::ofstream(dir / "outside.txt") << "keep"; }
    // One by one because a handler follows the entries, or because batches are switched off.
    enum { kBatched, kFollowed, kSwitchedOff };
    std::vector<std::string> reports[3];
    std::map<std::string, std::string> trees[3];
    for (int mode : {kFollowed, kSwitchedOff, kBatched}) {
        const bool batched = mode == kBatched;
        SCOPED_TRACE(mode);
        const std::string out = dir / ("out" + std::to_string(mode));
        prepareDestination(dir, out);
        TReportRun run(dir / "a.zip", out);
        if (mode == kFollowed) run.OneByOne();
        if (mode == kSwitchedOff) run.Zip.MakeFilesInBatches = false;
        EXPECT_EQ(run.Zip.ExtractFiles(), 6 + 720 + 4);
        if (batched) {
            EXPECT_GT(TUnZipInternals::MadeInBatches(run.Zip), 700);
        } else {
            EXPECT_EQ(TUnZipInternals::MadeInBatches(run.Zip), 0);
        }
        reports[mode] = run.Reports;
        trees[mode] = TreeFactsOf(out);
        EXPECT_EQ(TestTempDir::ReadFile(out + "/f4/dup.txt"), TextBytes(900, 7));
    }
    for (int mode : {kSwitchedOff, kBatched}) {
        EXPECT_EQ(reports[mode], reports[kFollowed]);
        EXPECT_EQ(trees[mode], trees[kFollowed]);
    }
    EXPECT_EQ(reports[kBatched].size(), 4u);
    EXPECT_EQ(TestTempDir::ReadFile(dir / "outside.txt"), "keep");
}

// A cancel request stops the run at the next entry it starts; every file handed over before
// is made whole and reported, so what is there is the archive's files up to a point.
TEST(Batches, ACancelLeavesTheFilesUpToAPoint) {
    TestTempDir dir;
    TestZipWriter w = manySmallFiles();
    w.Write(dir / "a.zip");
    { std::ofstream(dir / "outside.txt") << "keep"; }
    const std::string out = dir / "out";
    prepareDestination(dir, out);
    TReportRun run(dir / "a.zip", out);
    // Asked for when the entry whose name a folder has is reported.
    auto report = run.Zip.OnSkippingFile;
    run.Zip.OnSkippingFile = [&](TObject* sender, TSkipReason r, const std::string& name, int i,
                                 bool& retry) {
        report(sender, r, name, i, retry);
        run.Zip.RequestCancel();
    };
    EXPECT_EQ(MessageOf([&] { run.Zip.ExtractFiles(); }), "User Aborted Operation");
    const std::set<std::string> tree = TreeOf(out);
    // The entries in archive order: those made come first, whole, then none.
    bool made = true;
    size_t count = 0;
    for (const TestZipEntry& e : w.entries) {
        if (e.name.back() == '/' || e.name.find("blocked") != std::string::npos ||
            e.name.find("bad.txt") != std::string::npos ||
            e.name.find("cut.txt") != std::string::npos)
            continue;
        const bool there = tree.count(e.name) != 0;
        if (there && !made) ADD_FAILURE() << e.name << " made after an entry that was not";
        if (there && e.name.find("dup") == std::string::npos) {
            EXPECT_EQ(TestTempDir::ReadFile(out + "/" + e.name), e.data) << e.name;
        }
        made = made && there;
        count += there;
    }
    EXPECT_GE(count, 3u * 120);
    EXPECT_LT(count, 6u * 120);
}

// A file that cannot be written whole (the file size limit stands for a full disk) is removed
// and reported in its place among the others; the run goes on.
TEST(Batches, AFailedWriteIsReportedInItsPlace) {
    TestTempDir dir;
    TestZipWriter w;
    for (int i = 0; i < 300; ++i)
        w.Add("s/n" + std::to_string(i) + ".txt", TextBytes(i == 150 ? 5000 : 1000, i), 8);
    w.Add("s/last.txt", TextBytes(100, 1)).central.crc = 1;
    w.Write(dir / "a.zip");
    TReportRun run(dir / "a.zip", dir / "out");
    const int n = [&] {
        TFileSizeLimit limit(3000);
        return run.Zip.ExtractFiles();
    }();
    EXPECT_EQ(n, 299);
    EXPECT_EQ(TUnZipInternals::MadeInBatches(run.Zip), 300);
    EXPECT_EQ(run.Reports,
              (std::vector<std::string>{
                  "Failed 150 D\\s\\n150.txt Cant write uncompressed file: File too large",
                  "BadCRC 300"}));
    EXPECT_EQ(TreeOf(dir / "out").size(), 1u + 299);
    EXPECT_FALSE(std::filesystem::exists(dir / "out/s/n150.txt"));
}

} // namespace
