// --disks: a multi-volume archive taken for a set of disks, each asked for in turn.
#include "CliTestSupport.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// A set made by zip -s whose parts are copied as disk1/a.zip, disk2/a.zip, ...; returns the
// number of disks.
int makeDisks(TestTempDir& dir) {
    fs::create_directories(dir / "src/book");
    const std::string noise = TestTempDir::Noise(180000, 3);
    TestTempDir::WriteFile(dir / "src/book/noise.bin", noise);
    TestTempDir::WriteFile(dir / "src/book/last.txt", "the last file\n");
    if (RunCommand("cd " + ShellQuote(dir / "src") + " && zip -qr -s 64k ../a.zip book").status)
        return 0;
    int n = 1;
    for (; fs::exists(dir / ("a.z0" + std::to_string(n))); ++n) {
        fs::create_directories(dir / ("disk" + std::to_string(n)));
        fs::copy_file(dir / ("a.z0" + std::to_string(n)),
                      dir / ("disk" + std::to_string(n) + "/a.zip"));
    }
    fs::create_directories(dir / ("disk" + std::to_string(n)));
    fs::copy_file(dir / "a.zip", dir / ("disk" + std::to_string(n) + "/a.zip"));
    return n;
}

TEST(CliDisks, EachDiskIsAskedForAndAnsweredByPath) {
    KV_REQUIRE_TOOLS("zip");
    TestTempDir dir;
    const int disks = makeDisks(dir);
    ASSERT_GE(disks, 3);
    const std::string last = ShellQuote(dir / ("disk" + std::to_string(disks) + "/a.zip"));
    // Answers: disk 1 by its folder, the others by their files; the last one again for the
    // entry that lies on it.
    std::string answers;
    for (int n = 1; n <= disks; ++n)
        answers += n == 1 ? dir / "disk1\n" : dir / ("disk" + std::to_string(n) + "/a.zip\n");
    TestTempDir::WriteFile(dir / "answers", answers);
    const std::string in = " < " + ShellQuote(dir / "answers");

    TRunResult r = RunCommand(KorvellaUnzip() + " -l --disks " + last + in);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("book/last.txt"), std::string::npos) << r.out;

    r = RunCommand(KorvellaUnzip() + " -t --disks " + last + in);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Please insert disk 1 of the multi-disk set."), std::string::npos);
    EXPECT_NE(r.out.find("Please insert disk 2 of the multi-disk set."), std::string::npos);
    EXPECT_NE(r.out.find("No errors detected"), std::string::npos) << r.out;

    r = RunCommand(KorvellaUnzip() + " -q --disks -d " + ShellQuote(dir / "out") + " " + last + in);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(
        RunCommand("diff -r " + ShellQuote(dir / "src") + " " + ShellQuote(dir / "out")).status, 0);

    // A path that does not exist is asked for again; q, or the end of the answers, cancels as a
    // user's abort.
    for (const char* answers2 : {"nowhere\nq\n", "", "q\n"}) {
        SCOPED_TRACE(answers2);
        TestTempDir::WriteFile(dir / "answers2", answers2);
        r = RunCommand(KorvellaUnzip() + " -t --disks " + last + " < " +
                       ShellQuote(dir / "answers2"));
        EXPECT_EQ(r.status, 80) << r.out;
        EXPECT_NE(r.out.find("User canceled loading new disk."), std::string::npos) << r.out;
    }
    EXPECT_NE(r.out.find("Please insert disk 1"), std::string::npos);

    // Without --disks, the lone last disk on a fixed drive is a split set whose parts are
    // missing: nothing is asked.
    r = RunCommand(KorvellaUnzip() + " -t " + last + " </dev/null");
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out.find("Please insert"), std::string::npos) << r.out;
}

} // namespace
