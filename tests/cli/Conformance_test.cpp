// Other projects' own ZIP test archives, as Debian ships them with those projects' sources and
// test suites: each is read as those suites expect, side by side with Info-ZIP's listing. Skipped
// when the packages are not installed.
#include "cli/CliTestSupport.h"
#include "support/TestTempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> archivesIn(const fs::path& Folder) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(Folder, ec))
        if (entry.path().extension() == ".zip" || entry.path().extension() == ".notzip")
            found.push_back(entry.path());
    return found;
}

// Names as listed, one per line, standard output only.
std::string namesOf(const std::string& Command) {
    return RunCommand("(" + Command + " 2>/dev/null)").out;
}

} // namespace

// Every archive of Go's archive/zip test data tests good, names the entries Info-ZIP names, and
// the one that is not an archive is refused as none. One carries a prefix its offsets do not
// count: read, and said so.
TEST(Conformance, GoArchiveZipTestData) {
    const fs::path folder = "/usr/share/go-1.19/src/archive/zip/testdata";
    if (!fs::is_directory(folder)) GTEST_SKIP() << "golang-1.19-src is not installed";
    const std::map<std::string, int> statuses = {{"readme.notzip", 9}, {"test-prefix.zip", 1}};
    int seen = 0;
    for (const fs::path& archive : archivesIn(folder)) {
        SCOPED_TRACE(archive.filename().string());
        ++seen;
        const auto known = statuses.find(archive.filename().string());
        const int expected = known == statuses.end() ? 0 : known->second;
        TRunResult test = RunCommand(KorvellaUnzip() + " -t " + ShellQuote(archive.string()));
        EXPECT_EQ(test.status, expected) << test.out;
        if (expected == 9 || !HaveTool("unzip")) continue;
        EXPECT_EQ(namesOf(KorvellaUnzip() + " -1 " + ShellQuote(archive.string())),
                  namesOf("unzip -Z1 " + ShellQuote(archive.string())));
    }
    EXPECT_GT(seen, 20);
}

// Python's zipfile test archives: a name in code page 437 without the UTF-8 flag, and folders.
TEST(Conformance, PythonZipfileTestData) {
    const fs::path folder = "/usr/lib/python3.11/test";
    if (!fs::exists(folder / "zipdir.zip"))
        GTEST_SKIP() << "libpython3.11-testsuite is not installed";
    struct Case {
        const char* archive;
        std::string names;
    } cases[] = {
        {"zip_cp437_header.zip", "filename_with_\xC3\xA6o\xC3\xA5.txt\nfilename_without.txt\n"},
        {"zipdir.zip", "a/\na/b/\na/b/c\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        const std::string path = (folder / c.archive).string();
        EXPECT_EQ(namesOf(KorvellaUnzip() + " -1 " + ShellQuote(path)), c.names);
        EXPECT_EQ(RunCommand(KorvellaUnzip() + " -t " + ShellQuote(path)).status, 0);
        TestTempDir dir;
        EXPECT_EQ(RunCommand(KorvellaUnzip() + " -q -d " + ShellQuote(dir / "out") + " " +
                             ShellQuote(path))
                      .status,
                  0);
    }
}
