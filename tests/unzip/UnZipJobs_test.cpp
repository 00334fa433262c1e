// The one-call jobs for programs that use the engine: what each chosen entry became, and the
// settings they take from the command line (folders, links kept inside, names, overwriting).
#include "support/TestTempDir.h"
#include "support/TestZipWriter.h"
#include "unzip/ExtractTestSupport.h"
#include "unzip/UnZipJobs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

using namespace korvella;

namespace {

// Turns a report into a map keyed by entry name, so a check can find an entry without knowing its
// position; if a name appeared twice only its last outcome would remain, which is why the tests
// also check Entries.size().
std::map<std::string, std::pair<TEntryResult, std::string>> outcomes(const TJobReport& Report) {
    std::map<std::string, std::pair<TEntryResult, std::string>> out;
    for (const TEntryOutcome& e : Report.Entries)
        out[e.Name] = {e.Result, e.Reason};
    return out;
}

// Puts one entry to be made beside one entry for each kind of problem: deflated (method 8) and
// stored files in nested folders, a link that resolves inside the destination, a link that climbs
// out, a file whose central CRC is overwritten with a value that won't match its data, one with
// general-purpose flag bit 0 (encryption) set, and a name that starts with "..".
TestZipWriter mixedArchive() {
    TestZipWriter w;
    w.Add("book/", "");
    w.Add("book/page 1.txt", "first page", 8);
    w.Add("book/deep/er/page 2.txt", "second page");
    w.AddLink("book/inside", "page 1.txt");
    w.AddLink("book/outside", "../../etc/passwd");
    w.Add("book/damaged.txt", TextBytes(5000, 3), 8).central.crc = 7;
    w.Add("book/locked.txt", "secret").flags = 1;
    w.Add("../escape.txt", "out");
    return w;
}

} // namespace

TEST(UnZipJobs, EveryChosenEntryComesBackWithWhatBecameOfIt) {
    TestTempDir dir;
    mixedArchive().Write(dir / "a.zip");
    // Each job call in this file passes the archive path and the destination as plain strings, and
    // the report it returns lists entries in the archive's order.
    const std::string out = dir / "out";
    const TJobReport report = ExtractArchive(dir / "a.zip", out);
    // Eight entries were added, so eight outcomes means entries that are skipped or fail are
    // reported too, not only the ones that are made.
    ASSERT_EQ(report.Entries.size(), 8u);
    EXPECT_EQ(report.Entries.front().Name, "book/"); // in the archive's order
    const auto got = outcomes(report);
    // The four entries that can be made must come back as Made with an empty reason.
    for (const char* made :
         {"book/", "book/page 1.txt", "book/deep/er/page 2.txt", "book/inside"}) {
        SCOPED_TRACE(made);
        ASSERT_EQ(got.count(made), 1u);
        EXPECT_EQ(got.at(made).first, TEntryResult::Made);
        EXPECT_EQ(got.at(made).second, "");
    }
    // Each problem is matched by its result and by a key phrase inside the reason, so the rest of
    // the wording can change without breaking the test.
    const struct {
        const char* name;
        TEntryResult result;
        const char* says;
    } problems[] = {
        {"book/outside", TEntryResult::Skipped, "symbolic link"},
        {"book/damaged.txt", TEntryResult::Failed, "CRC"},
        {"book/locked.txt", TEntryResult::Skipped, "no password"},
        {"../escape.txt", TEntryResult::Skipped, "leaves the destination"},
    };
    for (const auto& p : problems) {
        SCOPED_TRACE(p.name);
        ASSERT_EQ(got.count(p.name), 1u);
        EXPECT_EQ(got.at(p.name).first, p.result);
        EXPECT_NE(got.at(p.name).second.find(p.says), std::string::npos) << got.at(p.name).second;
    }
    // The eight entries split into 4 made and 4 skipped or failed, and one problem is enough to
    // make Ok() false.
    EXPECT_EQ(report.Done(), 4u);
    EXPECT_EQ(report.Problems(), 4u);
    EXPECT_FALSE(report.Ok());
    // (A link is listed under the name of what it leads to.)
    EXPECT_EQ(TreeOf(out), (std::set<std::string>{"book/", "book/page 1.txt", "book/deep/",
                                                  "book/deep/er/", "book/deep/er/page 2.txt"}));
    EXPECT_TRUE(std::filesystem::is_symlink(out + "/book/inside"));
    // The link that points out of the destination is not created in any form, not even as a
    // dangling link.
    EXPECT_FALSE(std::filesystem::is_symlink(out + "/book/outside"));
    EXPECT_EQ(TestTempDir::ReadFile(out + "/book/inside"), "first page");
    // The "../escape.txt" entry would have landed in dir, beside out, so checking there shows the
    // containment rule held.
    EXPECT_FALSE(std::filesystem::exists(dir / "escape.txt"));
}

TEST(UnZipJobs, OptionsPatternsAndTests) {
    TestTempDir dir;
    TestZipWriter w;
    w.Add("a/one.txt", "one", 8);
    w.Add("a/two.log", "two", 8);
    w.Add("b/three.txt", "three");
    w.Write(dir / "a.zip");
    const std::string out = dir / "out";

    TExtractOptions only;
    only.Patterns = {"*.txt"};
    only.Excludes = {"b/*"};
    TJobReport report = ExtractArchive(dir / "a.zip", out, only);
    ASSERT_EQ(report.Entries.size(), 1u);
    EXPECT_EQ(report.Entries[0].Name, "a/one.txt");
    EXPECT_TRUE(report.Ok());

    // A file that is there is kept when asked, and said so.
    TestTempDir::WriteFile(out + "/a/one.txt", "mine");
    // With Folders false, each entry is written under its file-name part directly in the
    // destination, so the three files land flat; the flat folder is new, so Overwrite false has
    // nothing to keep.
    TExtractOptions keep;
    keep.Overwrite = false;
    keep.Folders = false;
    report = ExtractArchive(dir / "a.zip", out + "/flat", keep);
    EXPECT_TRUE(report.Ok());
    EXPECT_EQ(TreeOf(out + "/flat"), (std::set<std::string>{"one.txt", "two.log", "three.txt"}));
    // Back in out, a/one.txt already holds "mine", so with Overwrite false that entry is reported
    // as Skipped and the file is left as it was.
    keep.Folders = true;
    report = ExtractArchive(dir / "a.zip", out, keep);
    EXPECT_EQ(outcomes(report).at("a/one.txt").first, TEntryResult::Skipped);
    EXPECT_EQ(TestTempDir::ReadFile(out + "/a/one.txt"), "mine");

    // A test writes nothing and finds the damaged entry.
    mixedArchive().Write(dir / "m.zip");
    // TestArchive decodes and checks each entry without a destination; Passed is its counterpart
    // to Made, and an encrypted entry is still skipped.
    report = TestArchive(dir / "m.zip");
    EXPECT_EQ(outcomes(report).at("book/page 1.txt").first, TEntryResult::Passed);
    EXPECT_EQ(outcomes(report).at("book/damaged.txt").first, TEntryResult::Failed);
    EXPECT_EQ(outcomes(report).at("book/locked.txt").first, TEntryResult::Skipped);

    // The listing, and an archive that cannot be read.
    const std::vector<TArchiveEntry> entries = ListArchive(dir / "a.zip");
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].Name, "a/one.txt");
    EXPECT_EQ(entries[0].Method, 8);
    EXPECT_EQ(entries[0].Size, 3u);
    EXPECT_EQ(entries[2].Method, 0);
    EXPECT_EQ(entries[2].Crc, TestZipWriter::Crc32("three"));
    EXPECT_FALSE(entries[2].Folder);
    // A missing file and a file that is not an archive both throw instead of returning a report.
    EXPECT_THROW(ListArchive(dir / "missing.zip"), std::exception);
    TestTempDir::WriteFile(dir / "not.zip", "not an archive at all");
    EXPECT_THROW(ExtractArchive(dir / "not.zip", out), std::exception);
}
