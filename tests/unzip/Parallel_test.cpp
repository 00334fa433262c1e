// Large entries decoded two at a time: the events, their order and numbers, the files
// and the failures are those of decoding one at a time; a cancel request stops at the next
// entry; a file of the entry's name replaced, or appearing meanwhile, is filled all the same.
#include "support/TestTempDir.h"
#include "support/TestZipWriter.h"
#include "unzip/ExtractTestSupport.h"
#include "unzip/UnZipInternals.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace korvella;

namespace {

// Raw deflate data of Data that breaks off after its first half: a block of the reserved type
// follows.
std::string brokenDeflate(const std::string& Data) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, Data.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Data.data()));
    z.avail_in = static_cast<uInt>(Data.size() / 2);
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_SYNC_FLUSH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out + "\x07";
}

// Large entries decoded in their turn, or ahead of it by the run's workers.
struct TParallelRun : TLoggedRun {
    TParallelRun(const std::string& Archive, const std::string& Dest, bool Parallel)
        : TLoggedRun(Archive, Dest) {
        Zip.DecodeInParallel = Parallel;
    }
};

// Every large entry goes to the workers: a first one about as large as all the others together,
// those that pass, a bad CRC, damaged deflate data, data that ends early, a broken local header,
// a file that is there already, one whose name a folder has, one whose name leaves the
// destination, a second entry of one name, and small entries between them.
TestZipWriter mixedArchive() {
    TestZipWriter w;
    w.Add("a/first.bin", TextBytes(3000000, 1), 8);
    w.Add("a/second.bin", TextBytes(300000, 2), 8);
    w.Add("a/small.txt", TextBytes(5000, 3), 8);
    w.Add("a/stored.bin", TextBytes(600000, 11));
    w.Add("a/badcrc.bin", TextBytes(280000, 4), 8).central.crc = 1234;
    TestZipEntry& bad = w.Add("a/damaged.bin", TextBytes(290000, 5), 99);
    bad.packed = brokenDeflate(bad.data);
    bad.local.method = 8;
    bad.central.method = 8;
    TestZipEntry& cut = w.Add("a/cut.bin", TextBytes(270000, 6), 8);
    cut.central.unpackedSize = 400000;
    cut.local.unpackedSize = 400000;
    w.Add("a/noheader.bin", TextBytes(270000, 7), 8).local.signature = 0x04034b51;
    w.Add("a/existing.bin", TextBytes(310000, 8), 8).dosStamp = 0x4A8F6C20;
    w.Add("a/blocked", TextBytes(320000, 9), 8);
    TestZipEntry& last = w.Add("b/last.sh", TextBytes(330000, 10), 8);
    last.madeBy = 3 << 8 | 20;
    last.externalAttr = 0100750u << 16;
    // A name that leaves the destination, and a second entry of a name already extracted.
    w.Add("../escape.bin", TextBytes(300000, 12), 8);
    w.Add("a/second.bin", TextBytes(350000, 13), 8);
    return w;
}

TEST(ParallelDecoding, EventsFilesAndFailuresAreThoseOfOneAtATime) {
    TestTempDir dir;
    mixedArchive().Write(dir / "a.zip");
    std::vector<std::string> logs[2];
    std::map<std::string, std::string> trees[2];
    for (bool parallel : {false, true}) {
        SCOPED_TRACE(parallel);
        const std::string out = dir / (parallel ? "two" : "one");
        std::filesystem::create_directories(out + "/a/blocked");
        { std::ofstream(out + "/a/existing.bin") << std::string(500000, 'x'); }
        TParallelRun run(dir / "a.zip", out, parallel);
        EXPECT_EQ(run.Zip.ExtractFiles(), 7);
        // The twelve large entries went to the workers; the one whose local header is broken
        // fails before it is waited for, and the one whose name leaves the destination is
        // given up in its turn.
        EXPECT_EQ(TUnZipInternals::DecodedInParallel(run.Zip), parallel ? 10 : 0);
        logs[parallel] = run.Log.Lines;
        trees[parallel] = TreeFactsOf(out);
        EXPECT_EQ(TestTempDir::ReadFile(out + "/a/existing.bin"), TextBytes(310000, 8));
        EXPECT_EQ(TestTempDir::ReadFile(out + "/b/last.sh"), TextBytes(330000, 10));
        EXPECT_EQ(TestTempDir::ReadFile(out + "/a/second.bin"), TextBytes(350000, 13));
    }
    EXPECT_EQ(logs[1], logs[0]);
    EXPECT_EQ(trees[1], trees[0]);
    std::vector<std::string> outcomes;
    for (const std::string& line : logs[1])
        if (line.rfind("Failed", 0) == 0 || line.rfind("Bad", 0) == 0 || line.rfind("Skip", 0) == 0)
            outcomes.push_back(line);
    EXPECT_EQ(outcomes,
              (std::vector<std::string>{
                  "BadCRC 77d44241 000004d2 4",
                  "Failed 5 D\\a\\damaged.bin the deflated data is damaged",
                  "Failed 6 D\\a\\cut.bin the data ends before the entry's size is reached",
                  "Failed 7 D\\a\\noheader.bin no local header where the directory says the entry "
                  "starts",
                  "Skip srCreateError D\\a\\blocked 9",
                  "Skip srCreateError ..\\escape.bin 11",
              }));
    EXPECT_EQ(
        TreeOf(dir / "two"),
        (std::set<std::string>{"a/", "a/first.bin", "a/second.bin", "a/small.txt", "a/stored.bin",
                               "a/existing.bin", "a/blocked/", "b/", "b/last.sh"}));
}

// A test run decodes on the two threads the same way; entries skipped in their turn are not
// waited for.
TEST(ParallelDecoding, TestRunsAndSkippedEntries) {
    TestTempDir dir;
    mixedArchive().Write(dir / "a.zip");
    std::vector<std::string> logs[2];
    for (bool parallel : {false, true}) {
        TParallelRun run(dir / "a.zip", dir / "out", parallel);
        EXPECT_EQ(run.Zip.TestFiles(), 9);
        EXPECT_EQ(TUnZipInternals::DecodedInParallel(run.Zip), parallel ? 11 : 0);
        logs[parallel] = run.Log.Lines;
    }
    EXPECT_EQ(logs[1], logs[0]);
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));

    // The files there already are kept: only the three entries that failed before (and left no
    // file) are decoded again.
    TParallelRun first(dir / "a.zip", dir / "out", true);
    first.Zip.ExtractFiles();
    const auto before = TreeFactsOf(dir / "out");
    TParallelRun again(dir / "a.zip", dir / "out", true);
    again.Zip.OverwriteMode = TUZOverwriteMode::Never;
    EXPECT_EQ(again.Zip.ExtractFiles(), 0);
    EXPECT_EQ(TUnZipInternals::DecodedInParallel(again.Zip), 3);
    EXPECT_EQ(TreeFactsOf(dir / "out"), before);
}

// WinZip AES entries (made by 7zz) decode by the workers the same way: with the right
// password, with a wrong one answered by the right one when asked, with a wrong one and no
// answer, and with an entry whose data was tampered with.
TEST(ParallelDecoding, AesEntriesAreThoseOfOneAtATime) {
    if (!HaveTool("7zz")) GTEST_SKIP() << "7zz is not installed";
    TestTempDir dir;
    TestTempDir::WriteFile(dir / "first.bin", TextBytes(2000000, 1));
    for (const char* name : {"a.bin", "b.bin", "c.bin", "d.bin"})
        TestTempDir::WriteFile(dir / name, TextBytes(300000, name[0]));
    ASSERT_EQ(std::system(("cd '" + dir.Path() +
                           "' && 7zz a -tzip -bd -mem=AES256 -pright a.zip first.bin a.bin b.bin "
                           "c.bin >/dev/null && 7zz a -tzip -bd -mx0 -mem=AES128 -pright a.zip "
                           "d.bin >/dev/null")
                              .c_str()),
              0);
    // The same archive with a byte of b.bin's encrypted data changed.
    std::string tampered = TestTempDir::ReadFile(dir / "a.zip");
    const size_t at = tampered.find("b.bin");
    ASSERT_NE(at, std::string::npos);
    tampered[at + 3000] = static_cast<char>(tampered[at + 3000] ^ 1);
    TestTempDir::WriteFile(dir / "tampered.zip", tampered);

    struct TCase {
        const char* Name;
        const char* Archive;
        const char* Password;
        const char* Answer; // given when a password is asked for; "" gives none
        int Extracted;
    } cases[] = {
        {"right password", "a.zip", "right", "", 5},
        {"wrong, then the right one", "a.zip", "wrong", "right", 5},
        {"wrong, no answer", "a.zip", "wrong", "", 0},
        {"tampered", "tampered.zip", "right", "", 4},
    };
    int outputs = 0;
    for (const TCase& c : cases) {
        std::vector<std::string> logs[2];
        std::map<std::string, std::string> trees[2];
        for (bool parallel : {false, true}) {
            SCOPED_TRACE(std::string(c.Name) + (parallel ? " parallel" : ""));
            const std::string out = dir / ("out" + std::to_string(outputs++));
            TParallelRun run(dir / c.Archive, out, parallel);
            run.Zip.Password = c.Password;
            const std::string answer = c.Answer;
            run.Zip.OnBadPassword = [&](TObject*, int i, std::string& password) {
                run.Log.Lines.push_back("BadPassword " + std::to_string(i));
                if (!answer.empty()) password = answer;
            };
            EXPECT_EQ(run.Zip.ExtractFiles(), c.Extracted);
            if (parallel && c.Extracted > 0) {
                EXPECT_GT(TUnZipInternals::DecodedInParallel(run.Zip), 0);
            }
            logs[parallel] = run.Log.Lines;
            trees[parallel] = TreeFactsOf(out);
        }
        EXPECT_EQ(logs[1], logs[0]) << c.Name;
        EXPECT_EQ(trees[1], trees[0]) << c.Name;
    }
}

// A cancel request raised in the events of an entry the workers decoded stops the run
// before the next entry, as it does one at a time; what the thread had decoded further on is
// never seen.
TEST(ParallelDecoding, ACancelStopsAtTheNextEntry) {
    struct TCase {
        const char* During; // "End" or "File%"
        int Entry;
        std::set<std::string> Tree;
    };
    const TCase cases[] = {
        {"File%", 1, {"first.bin"}},
        {"End", 1, {"first.bin", "a.bin"}},
        {"File%", 2, {"first.bin", "a.bin"}},
    };
    TestTempDir dir;
    TestZipWriter w;
    w.Add("first.bin", TextBytes(2000000, 1), 8);
    for (const char* name : {"a.bin", "b.bin", "c.bin"})
        w.Add(name, TextBytes(300000, 2), 8);
    w.Write(dir / "a.zip");
    int run = 0;
    for (const TCase& c : cases) {
        for (bool parallel : {false, true}) {
            SCOPED_TRACE(std::string(c.During) + " " + std::to_string(c.Entry) +
                         (parallel ? " parallel" : ""));
            const std::string out = dir / ("out" + std::to_string(run++));
            TParallelRun r(dir / "a.zip", out, parallel);
            int current = -1;
            r.Zip.OnStartUnZip = [&](TObject*, int i, std::string&, bool&) { current = i; };
            const std::string during = c.During;
            r.Zip.OnEndUnZip = [&](TObject*, int i, const std::string&) {
                if (during == "End" && i == c.Entry) r.Zip.RequestCancel();
            };
            r.Zip.OnFilePercentDone = [&](TObject*, int) {
                if (during == "File%" && current == c.Entry) r.Zip.RequestCancel();
            };
            EXPECT_EQ(MessageOf([&] { r.Zip.ExtractFiles(); }), "User Aborted Operation");
            EXPECT_EQ(TreeOf(out), c.Tree);
        }
    }
}

// A file given the entry's name while the entry's events are raised (after the look for one)
// is filled from the decoded data all the same.
TEST(ParallelDecoding, AFileNamedMeanwhileIsFilled) {
    TestTempDir dir;
    TestZipWriter w;
    w.Add("first.bin", TextBytes(1000000, 1), 8);
    w.Add("second.bin", TextBytes(300000, 2), 8);
    w.Write(dir / "a.zip");
    TParallelRun r(dir / "a.zip", dir / "out", true);
    int current = -1;
    r.Zip.OnStartUnZip = [&](TObject*, int i, std::string&, bool&) { current = i; };
    r.Zip.OnFilePercentDone = [&](TObject*, int) {
        if (current == 1 && !std::filesystem::exists(dir / "out/second.bin"))
            std::ofstream(dir / "out/second.bin") << std::string(400000, 'x');
    };
    EXPECT_EQ(r.Zip.ExtractFiles(), 2);
    EXPECT_EQ(TUnZipInternals::DecodedInParallel(r.Zip), 2);
    EXPECT_EQ(TestTempDir::ReadFile(dir / "out/second.bin"), TextBytes(300000, 2));
}

} // namespace
