// korvella-unzip extracting and testing: real archives from PKZIP, zip, 7zz and Python, the
// options, and the exit statuses.
#include "cli/CliTestSupport.h"
#include "platform/Platform.h"
#include "support/TestLinks.h"
#include "support/TestTempDir.h"
#include "support/TestZipWriter.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

using namespace korvella;

namespace fs = std::filesystem;

namespace {

std::string q(const std::string& s) {
    return ShellQuote(s);
}

struct stat statOf(const std::string& path) {
    struct stat sb {};
    lstat(path.c_str(), &sb);
    return sb;
}

} // namespace

TEST(CliExtract, PkzipArchivesExtractAndTestGood) {
    const std::string root = FixturesDir();
    if (root.empty()) GTEST_SKIP() << "fixtures folder absent";
    const std::string fixtures = root + "/pkzip-dos";
    TestTempDir dir;
    int archives = 0;
    for (const auto& item : fs::directory_iterator(fixtures)) {
        const std::string name = item.path().filename().string();
        if (item.path().extension() != ".ZIP") continue;
        SCOPED_TRACE(name);
        ++archives;
        const std::string out = dir / name;
        TRunResult r = RunCommand(KorvellaUnzip() + " -q -d " + q(out) + " " + q(item.path()));
        ASSERT_EQ(r.status, 0) << r.out;
        // IMPLODE.ZIP holds five of the fifteen files.
        const bool all = name != "IMPLODE.ZIP";
        r = RunCommand("cd " + q(out) + " && sha256sum -c " + (all ? "" : "--ignore-missing ") +
                       q(fixtures + "/CONTENTS.sha256"));
        EXPECT_EQ(r.status, 0) << r.out;
        size_t ok = static_cast<size_t>(std::count(r.out.begin(), r.out.end(), '\n'));
        EXPECT_EQ(ok, all ? 15u : 5u);

        r = RunCommand(KorvellaUnzip() + " -t " + q(item.path()));
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("No errors detected in compressed data of"), std::string::npos);
    }
    EXPECT_EQ(archives, 26);
}

TEST(CliExtract, ArchivesOfOtherToolsExtractByteForByteWithTimesAndModes) {
    KV_REQUIRE_TOOLS("zip", "7zz", "python3");
    TestTempDir dir;
    const std::string src = dir / "src";
    fs::create_directories(src + "/book/files/img");
    fs::create_directories(src + "/book/empty-folder");
    std::string noise;
    for (int i = 0; i < 300000; ++i)
        noise += static_cast<char>((i * 7919) ^ (i >> 5));
    TestTempDir::WriteFile(src + "/book/files/Main.swf", noise);
    TestTempDir::WriteFile(src + "/book/files/img/page1.txt", std::string(20000, 'p'));
    TestTempDir::WriteFile(src + "/book/empty.txt", "");
    TestTempDir::WriteFile(src + "/book/run.sh", "#!/bin/sh\necho hi\n");
    chmod((src + "/book/run.sh").c_str(), 0750);
    chmod((src + "/book/files/img/page1.txt").c_str(), 0604);
    // An odd second: the archive keeps it to two seconds.
    ASSERT_EQ(RunCommand("find " + q(src) + " -exec touch -d '2021-03-04 05:06:07' {} +").status,
              0);
    TestTempDir::WriteFile(dir / "make.py",
                           "import sys, zipfile, os\n"
                           "os.chdir(sys.argv[2])\n"
                           "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                           "    for root, dirs, files in os.walk('book'):\n"
                           "        z.write(root)\n"
                           "        for f in files: z.write(os.path.join(root, f))\n");
    struct Case {
        const char* maker;
        std::string command;
    } cases[] = {
        {"zip -r", "cd " + q(src) + " && zip -qr ../a.zip book"},
        {"7zz", "cd " + q(src) + " && 7zz a -tzip -bd ../a.zip book >/dev/null"},
        {"python zipfile", "python3 " + q(dir / "make.py") + " " + q(dir / "a.zip") + " " + q(src)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maker);
        fs::remove(dir / "a.zip");
        fs::remove_all(dir / "out");
        ASSERT_EQ(RunCommand(c.command).status, 0);
        TRunResult r =
            RunCommand(KorvellaUnzip() + " -d " + q(dir / "out") + " " + q(dir / "a.zip"));
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(RunCommand("diff -r " + q(src) + " " + q(dir / "out")).status, 0);
        for (const auto& item : fs::recursive_directory_iterator(src)) {
            std::string rel = fs::relative(item.path(), src).string();
            SCOPED_TRACE(rel);
            struct stat a = statOf(item.path()), b = statOf(dir / ("out/" + rel));
            ASSERT_EQ(S_ISDIR(a.st_mode), S_ISDIR(b.st_mode));
            EXPECT_EQ(a.st_mode & 0777, b.st_mode & 0777);
            if (!S_ISDIR(a.st_mode)) {
                // Two-second steps: makers round the odd second up or down.
                EXPECT_LE(std::abs(static_cast<long>(a.st_mtime - b.st_mtime)), 1L);
            }
        }
        r = RunCommand(KorvellaUnzip() + " -t " + q(dir / "a.zip"));
        EXPECT_EQ(r.status, 0) << r.out;
    }
}

TEST(CliExtract, OptionsAndExitStatuses) {
    struct Case {
        const char* what;
        std::function<void(TestZipWriter&)> build;
        std::string args; // after the options: {A} is the archive, {D} the destination
        int status;
        std::set<std::string> tree; // the destination afterwards
        std::string output;         // a piece of the output
    } cases[] = {
        {"everything, folders kept",
         [](TestZipWriter& w) {
             w.Add("docs/a.txt", "a", 8);
             w.Add("b.txt", "b");
         },
         "-d {D} {A}",
         0,
         {"docs/", "docs/a.txt", "b.txt"},
         "  inflating: "},
        {"a pattern with '/' and -j",
         [](TestZipWriter& w) {
             w.Add("docs/a.txt", "a", 8);
             w.Add("docs/sub/c.txt", "c");
             w.Add("b.txt", "b");
         },
         "-j -d {D} {A} 'docs/*.txt'",
         0,
         {"a.txt", "c.txt"},
         ""},
        {"no entry matches",
         [](TestZipWriter& w) { w.Add("a.txt", "a"); },
         "-d {D} {A} '*.jpg'",
         11,
         {},
         "caution: filename not matched:  *.jpg"},
        {"archive missing", [](TestZipWriter&) {}, "-d {D} {A}.not-there", 9, {}, "cannot find"},
        {"bad CRC",
         [](TestZipWriter& w) {
             w.Add("good.txt", "good");
             w.Add("bad.txt", "bad").central.crc = 7;
         },
         "-d {D} {A}",
         2,
         {"good.txt"},
         "bad CRC"},
        {"quiet: only the problems, each named",
         [](TestZipWriter& w) {
             w.Add("good.txt", "good");
             w.Add("bad.txt", "bad").central.crc = 7;
             w.Add("d/x.txt", "x", 8);
         },
         "-q -o -d {D} {A}",
         2,
         {"good.txt", "d/", "d/x.txt"},
         "/out/bad.txt  bad CRC 822b39fb  (should be 00000007)"},
        {"entry climbing out of the destination",
         [](TestZipWriter& w) {
             w.Add("../evil.txt", "evil");
             w.Add("fine.txt", "fine");
         },
         "-d {D} {A}",
         1,
         {"fine.txt"},
         "skipping: ../evil.txt"},
        {"a damaged entry is named with its reason, the run goes on",
         [](TestZipWriter& w) {
             w.Add("one.txt", "1");
             w.Add("two.txt", "22");
             w.Add("three.txt", "333").central.packedSize = 500000;
             w.Add("four.txt", "4444");
         },
         "-d {D} {A}",
         2,
         {"one.txt", "two.txt", "four.txt"},
         "three.txt  the entry's data would run past the end of the archive"},
        {"test mode writes nothing",
         [](TestZipWriter& w) {
             w.Add("good.txt", "good", 8);
             w.Add("bad.txt", "bad").central.crc = 7;
         },
         "-t -d {D} {A}",
         2,
         {},
         "At least one error was detected in"},
        {"test mode names each failing entry and counts them",
         [](TestZipWriter& w) {
             w.Add("good.txt", "good", 8);
             w.Add("cut.txt", std::string(3000, 'c'), 8).central.unpackedSize = 5000;
             w.Add("zero-crc.txt", "garbage").central.crc = 0;
             w.Add("also-good.txt", "fine");
         },
         "-t -d {D} {A}",
         2,
         {},
         "testing: cut.txt                  the data ends before the entry's size is reached\n"
         "    testing: zero-crc.txt             bad CRC 5c99346d  (should be 00000000)\n"
         "    testing: also-good.txt            OK\n"
         "At least one error was detected in"},
        // What the engine cannot read is unsupported (81), as with Info-ZIP; the rest goes on.
        {"an unknown compression method",
         [](TestZipWriter& w) {
             w.Add("a.txt", "a");
             w.Add("m.bin", "m", 15);
         },
         "-t -d {D} {A}",
         81,
         {},
         "m.bin                   compression method 15 is not supported"},
        {"strong encryption",
         [](TestZipWriter& w) {
             w.Add("a.txt", "a");
             w.Add("s.bin", "s").flags = 0x41;
         },
         "-d {D} {A}",
         81,
         {"a.txt"},
         "strong encryption, which is not supported"},
        {"a newer version of the format",
         [](TestZipWriter& w) {
             w.Add("a.txt", "a");
             w.Add("v.bin", "v").neededVersion = 90;
         },
         "-t -d {D} {A}",
         81,
         {},
         "needs version 9.0 of the format"},
        // Damage in the directory's own records is damage, not a good archive.
        {"a ZIP64 field the header leaves out",
         [](TestZipWriter& w) {
             w.Add("a.txt", "a");
             w.Add("z.bin", "z").central.unpackedSize = 0xFFFFFFFF;
         },
         "-t -d {D} {A}",
         2,
         {},
         "z.bin                   the entry's header leaves a size or offset to a ZIP64 field"},
        {"a central header without its signature, read from the local headers",
         [](TestZipWriter& w) {
             w.Add("a.txt", "a");
             w.Add("b.txt", "b").central.signature = 0x02014B51;
         },
         "-t -d {D} {A}",
         1,
         {},
         "warning: " /* the archive's name */},
        {"an end record counting no entries in a directory with bytes",
         [](TestZipWriter& w) {
             w.Add("a.txt", "a");
             w.end.totalEntries = 0;
             w.end.diskEntries = 0;
         },
         "-d {D} {A}",
         1,
         {"a.txt"},
         "the central directory is damaged or missing"},
        {"an end record on a disk of a set that is not here",
         [](TestZipWriter& w) {
             w.Add("a.txt", "a");
             w.end.thisDisk = 4999;
             w.end.dirStartDisk = 4999;
         },
         "-t -d {D} {A}",
         2,
         {},
         "no other disk of it is here"},
        // An entry with no name is tested like any other, and never extracted.
        {"a nameless entry with a bad CRC, tested",
         [](TestZipWriter& w) {
             w.Add("a.txt", "a");
             w.Add("", "x").central.crc = 7;
         },
         "-t -d {D} {A}",
         2,
         {},
         "bad CRC"},
        {"a nameless entry, extracted",
         [](TestZipWriter& w) {
             w.Add("a.txt", "a");
             w.Add("", "x");
         },
         "-d {D} {A}",
         1,
         {"a.txt"},
         "the entry has no name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestTempDir dir;
        TestZipWriter w;
        c.build(w);
        if (!w.entries.empty()) w.Write(dir / "a.zip");
        std::string args = c.args;
        args.replace(args.find("{D}"), 3, q(dir / "parent/out"));
        args.replace(args.find("{A}"), 3, q(dir / "a.zip"));
        TRunResult r = RunCommand(KorvellaUnzip() + " " + args + " </dev/null");
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_NE(r.out.find(c.output), std::string::npos) << r.out;
        std::set<std::string> tree;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(dir / "parent", ec);
             it != fs::recursive_directory_iterator(); it.increment(ec)) {
            std::string rel = fs::relative(it->path(), dir / "parent/out").generic_string();
            if (rel == ".") continue;
            tree.insert(it->is_directory() ? rel + "/" : rel);
        }
        EXPECT_EQ(tree, c.tree);
    }
}

TEST(CliExtract, ExistingFilesAreReplacedOnlyWhenSaidSo) {
    TestTempDir dir;
    TestZipWriter w;
    w.Add("a.txt", "from the archive");
    w.Write(dir / "a.zip");
    const std::string file = dir / "out/a.txt";
    struct Case {
        const char* option;
        int status;
        const char* contents;
    } cases[] = {
        // Keeping the file is what was asked for: not an error, as with Info-ZIP.
        {"-n", 0, "mine"},
        // Nobody to ask (input ends): the file is kept, said so, and the status is 1, as with
        // Info-ZIP.
        {"", 1, "mine"},
        {"-o", 0, "from the archive"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        fs::create_directories(dir / "out");
        TestTempDir::WriteFile(file, "mine");
        TRunResult r = RunCommand(KorvellaUnzip() + " " + c.option + " -d " + q(dir / "out") + " " +
                                  q(dir / "a.zip") + " </dev/null");
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_EQ(TestTempDir::ReadFile(file), c.contents);
    }
}

// Every file under a folder, with its contents, for comparing two extractions.
std::map<std::string, std::string> treeWithContents(const std::string& root) {
    std::map<std::string, std::string> tree;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::string rel = fs::relative(it->path(), root).generic_string();
        tree[it->is_directory() ? rel + "/" : rel] =
            it->is_directory() ? "" : TestTempDir::ReadFile(it->path().string());
    }
    return tree;
}

TEST(CliExtract, SelectionAndRefreshOptionsAsInfoZip) {
    KV_REQUIRE_TOOLS("unzip");
    TestTempDir dir;
    TestZipWriter w;
    constexpr uint32_t stamp2020 = (40u << 25) | (6u << 21) | (1u << 16) | (12u << 11);
    for (const char* name : {"docs/a.txt", "docs/B.TXT", "c.dat", "d1.txt", "d2.txt", "<x>.txt"})
        w.Add(name, std::string("new ") + name, 8).dosStamp = stamp2020;
    w.Write(dir / "arch.zip");
    // Before each run the destination holds an older c.dat and a newer d1.txt.
    auto prepare = [&](const std::string& out) {
        fs::remove_all(out);
        fs::create_directories(out);
        TestTempDir::WriteFile(out + "/c.dat", "old c");
        TestTempDir::WriteFile(out + "/d1.txt", "newer d1");
        RunCommand("touch -d '2001-01-01' " + q(out + "/c.dat") + " && touch -d '2031-01-01' " +
                   q(out + "/d1.txt"));
    };
    const char* cases[] = {
        "-o {A} -x 'docs/*'",
        "-o {A} 'd[12].txt'",
        "-o {A} '[!cd]*'",
        "-o {A} 'd[!1].txt'",
        "-o {A} '*.txt'",
        "-o -C {A} '*.txt'",
        "-o {A} '<x>.txt'",
        "-u -o {A}",
        "-f -o {A}",
        "-n {A}",
        "-o {N}",
        "-o {A} '*' -x '*.txt' 'c*'",
        "-o {A} 'docs/[a-b].*'",
        "-o -C {A} 'docs/[a-b].*'",
    };
    for (const char* args : cases) {
        SCOPED_TRACE(args);
        TRunResult results[2];
        std::map<std::string, std::string> trees[2];
        const std::string tools[2] = {"unzip", KorvellaUnzip()};
        for (int t = 0; t < 2; ++t) {
            const std::string out = dir / (t == 0 ? "peer" : "ours");
            prepare(out);
            std::string a = args;
            if (size_t at = a.find("{A}"); at != std::string::npos)
                a.replace(at, 3, q(dir / "arch.zip"));
            // Named without its extension.
            if (size_t at = a.find("{N}"); at != std::string::npos)
                a.replace(at, 3, q(dir / "arch"));
            results[t] = RunCommand(tools[t] + " -q -d " + q(out) + " " + a + " </dev/null");
            trees[t] = treeWithContents(out);
        }
        EXPECT_EQ(results[1].status, results[0].status) << results[1].out << results[0].out;
        EXPECT_EQ(trees[1], trees[0]);
    }
}

// Names and times as Unix zip tools store them, extracted in another time zone: the names keep
// their bytes, and every file and folder gets the time the extended-timestamp block gives, as
// with Info-ZIP. The listing shows those times too.
TEST(CliExtract, UnixNamesAndTimesAsInfoZip) {
    KV_REQUIRE_TOOLS("zip", "unzip");
    TestTempDir dir;
    const std::string src = dir / "src";
    fs::create_directories(src + "/book/sub");
    TestTempDir::WriteFile(src + "/book/caf\xE9.txt", "latin-1 name");
    TestTempDir::WriteFile(src + "/book/caf\xC3\xA9 utf8.txt", "utf-8 name");
    TestTempDir::WriteFile(src + "/book/sub/odd.txt", "odd second");
    ASSERT_EQ(RunCommand("cd " + q(src) +
                         " && TZ=UTC0 touch -d '2019-07-08 09:10:11' book/*.txt "
                         "&& TZ=UTC0 touch -d '2018-01-02 03:04:05' book/sub/odd.txt book/sub book"
                         " && TZ=UTC0 zip -qr ../a.zip book")
                  .status,
              0);
    // Seven hours west of where the archive was made.
    const std::string zone = "TZ=UTC+7 ";
    for (const char* mode : {"-l", "-v"}) {
        const std::string args = std::string(" ") + mode + " " + q(dir / "a.zip");
        EXPECT_EQ(RunCommand(zone + KorvellaUnzip() + args).out,
                  RunCommand(zone + "unzip" + args).out);
    }
    for (const char* tool : {"peer", "ours"}) {
        const std::string program = std::string(tool) == "peer" ? "unzip" : KorvellaUnzip();
        ASSERT_EQ(
            RunCommand(zone + program + " -q -d " + q(dir / tool) + " " + q(dir / "a.zip")).status,
            0);
    }
    std::map<std::string, int64_t> times[2];
    int index = 0;
    for (const char* tool : {"peer", "ours"}) {
        for (const auto& item : fs::recursive_directory_iterator(dir / tool))
            times[index][fs::relative(item.path(), dir / tool).string()] =
                statOf(item.path().string()).st_mtime;
        ++index;
    }
    EXPECT_EQ(times[1], times[0]);
    EXPECT_EQ(times[1].count("book/caf\xE9.txt"), 1u);
    EXPECT_EQ(times[1]["book/sub/odd.txt"], 1514862245); // 2018-01-02 03:04:05 UTC
    EXPECT_EQ(times[1]["book/sub"], 1514862245);
}

// Symbolic links made by zip -y: those that stay inside the destination are made as Info-ZIP
// makes them; those that leave it are named and skipped (status 1), where Info-ZIP makes them.
// Links come out as links and modes as they were, also from an archive put behind a script
// without its offsets adjusted (it is rebuilt from its local headers, and its directory still
// gives each entry its Unix mode).
TEST(CliExtract, SymbolicLinks) {
    KV_REQUIRE_TOOLS("zip", "unzip");
    TestTempDir dir;
    const std::string src = dir / "src";
    fs::create_directories(src + "/book/pages");
    TestTempDir::WriteFile(src + "/book/pages/one.txt", "one");
    TestTempDir::WriteFile(src + "/book/run.sh", "#!/bin/sh\necho run\n");
    fs::permissions(src + "/book/run.sh", fs::perms(0755));
    fs::create_symlink("one.txt", src + "/book/pages/first");
    fs::create_symlink("pages", src + "/book/all");
    fs::create_symlink("../../secret", src + "/book/away");
    ASSERT_EQ(RunCommand("cd " + q(src) + " && zip -qry ../links.zip book").status, 0);
    ASSERT_EQ(RunCommand("unzip -q -d " + q(dir / "peer") + " " + q(dir / "links.zip")).status, 0);
    TestTempDir::WriteFile(dir / "links.sh", "#!/bin/sh\necho an installer\nexit 0\n" +
                                                 std::string(3000, '#') +
                                                 TestTempDir::ReadFile(dir / "links.zip"));
    for (const char* archive : {"links.zip", "links.sh"}) {
        SCOPED_TRACE(archive);
        const std::string ours = dir / ("ours-" + std::string(archive));
        TRunResult r = RunCommand(KorvellaUnzip() + " -q -d " + q(ours) + " " + q(dir / archive) +
                                  " </dev/null");
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find("book/away"), std::string::npos) << r.out;
        for (const char* link : {"book/pages/first", "book/all"}) {
            SCOPED_TRACE(link);
            ASSERT_TRUE(fs::is_symlink(ours + "/" + link));
            EXPECT_EQ(fs::read_symlink(ours + "/" + link), fs::read_symlink(dir / "peer/" + link));
        }
        EXPECT_EQ(TestTempDir::ReadFile(ours + "/book/all/first"), "one");
        EXPECT_FALSE(fs::exists(fs::symlink_status(ours + "/book/away")));
        EXPECT_EQ(fs::status(ours + "/book/run.sh").permissions(), fs::perms(0755));
    }
}

// However the links of an archive are ordered and whatever links the destination holds, no
// link korvella-unzip makes leads out of it: each refused link is named and the status is 1.
TEST(CliExtract, NoLinkLeadsOutOfTheDestination) {
    TestTempDir dir;
    auto linkEntry = [](TestZipWriter& w, const std::string& name, const std::string& target) {
        TestZipEntry& e = w.Add(name, target);
        e.madeBy = 0x031E;
        e.externalAttr = 0120777u << 16;
    };
    // Twenty levels: d/B leads to the destination, each L through the one before one folder
    // higher, and pw through the last to the password file. Alone, each stays inside.
    std::vector<std::pair<std::string, std::string>> chain = {{"d/B", ".."}, {"L1", "d/B/.."}};
    for (int k = 2; k <= 20; ++k)
        chain.push_back({"L" + std::to_string(k), "L" + std::to_string(k - 1) + "/.."});
    chain.push_back({"pw", "L20/etc/passwd"});
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> links;
        bool preExisting;
        int status;
        std::set<std::string> made;
    } cases[] = {
        {"twenty levels, the last first", {chain.rbegin(), chain.rend()}, false, 1, {"d/B"}},
        {"twenty levels in order", chain, false, 1, {"d/B"}},
        {"to a link that was there",
         {{"x", "pre"}, {"y", "./pre"}, {"z", ".//pre//etc"}},
         true,
         1,
         {}},
        {"every link inside", {{"d/B", ".."}, {"up", "d/f"}}, true, 0, {"d/B", "up"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestZipWriter w;
        w.Add("d/f", "file");
        for (const auto& [name, target] : c.links)
            linkEntry(w, name, target);
        const std::string zip = dir / ("l" + std::to_string(n) + ".zip");
        const std::string out = dir / ("out" + std::to_string(n++));
        w.Write(zip);
        fs::create_directories(out);
        if (c.preExisting) fs::create_symlink("/", out + "/pre");
        TRunResult r = RunCommand(KorvellaUnzip() + " -q -d " + q(out) + " " + q(zip));
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_EQ(LinksLeadingOutside(out, {"pre"}), std::set<std::string>{});
        for (const auto& [name, target] : c.links) {
            const bool made = c.made.count(name) != 0;
            EXPECT_EQ(fs::is_symlink(out + "/" + name), made) << name;
            EXPECT_EQ(r.out.find(out + "/" + name + " ") != std::string::npos, !made)
                << name << r.out;
        }
    }
}

// The questions korvella-unzip asks on the terminal quote names from the archive: shown as
// every other message shows them, never as controls.
TEST(CliExtract, QuestionsShowHostileNamesEscaped) {
    KV_REQUIRE_TOOLS("script");
    TestTempDir dir;
    const struct {
        const char* what;
        std::string stored;
        std::string shown;
    } names[] = {
        {"colour and title", "e\x1b[31mvil\x1b]0;owned\x07", "e^[[31mvil^[]0;owned^G"},
        {"C1 as UTF-8 and as bytes",
         "e\xc2\x9b"
         "31mvil\x9b"
         "2J",
         "e<U+009B>31mvil<9B>2J"},
        {"a forged line", "e\rvil\nReplace x? ", "e^Mvil^JReplace x? "},
    };
    for (const auto& n : names) {
        SCOPED_TRACE(n.what);
        const std::string out = dir / "out";
        fs::remove_all(out);
        TestZipWriter w;
        w.Add(n.stored + ".txt", "plain").madeBy = 0x031E;
        // Encrypted in name only: no password passes its check, so one is asked for.
        TestZipEntry& locked = w.Add("locked-" + n.stored, std::string(12, '\x5a') + "x");
        locked.madeBy = 0x031E;
        locked.flags = 1;
        w.Write(dir / "q.zip");
        ASSERT_EQ(RunCommand(KorvellaUnzip() + " -q -d " + q(out) + " " + q(dir / "q.zip") +
                             " -x 'locked-*'")
                      .status,
                  0);
        // The file is there: the next run asks whether to replace it, then for a password.
        TRunResult r =
            RunOnTerminal(KorvellaUnzip() + " -d " + q(out) + " " + q(dir / "q.zip"), "n\nwrong\n");
        ExpectNoControls(r.out, "\r\n");
        EXPECT_NE(r.out.find("replace " + out + "/" + n.shown +
                             ".txt? [y]es, [n]o, [A]ll, [N]one, [r]ename: "),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("locked-" + n.shown + " password: "), std::string::npos) << r.out;
        EXPECT_EQ(TestTempDir::ReadFile(out + "/" + n.stored + ".txt"), "plain");
    }
}

TEST(CliExtract, PipeVersionAndHelp) {
    TestTempDir dir;
    TestZipWriter w;
    w.Add("one.txt", "first\n", 8);
    w.Add("two.txt", std::string(100000, 'z'), 8);
    w.Add("three.txt", "third\n");
    w.Write(dir / "a.zip");
    // Only the bytes reach standard output, in archive order.
    TRunResult r =
        RunCommand(KorvellaUnzip() + " -p " + q(dir / "a.zip") + " 'o*' 'th*' 2>/dev/null");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "first\nthird\n");
    r = RunCommand(KorvellaUnzip() + " -p " + q(dir / "a.zip") + " two.txt 2>/dev/null");
    EXPECT_EQ(r.out, std::string(100000, 'z'));
    EXPECT_FALSE(fs::exists(dir / "one.txt"));

    for (const char* args : {"--version", "-v"}) {
        r = RunCommand(KorvellaUnzip() + " " + args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.rfind("korvella-unzip ", 0), 0u) << r.out;
    }
    r = RunCommand(KorvellaUnzip() + " --help");
    EXPECT_EQ(r.status, 0);
    const char* const options[] = {
        "-l",         "-v",          "-1",         "-t",         "-p", "-c",     "-Z",
        "-d DIR",     "-j",          "-o",         "-n",         "-u", "-f",     "-C",
        "-x PATTERN", "-P PASSWORD", "-q",         "-a",         "-b", "-L",     "-X",
        "-K",         "-U",          "-O CHARSET", "-I CHARSET", "-:", "--sort", "--classic",
        "--recover",  "--version",   "-h, --help"};
    for (const char* option : options)
        EXPECT_NE(r.out.find(std::string("  ") + option), std::string::npos) << option;
    // Help asked for after other options, and the extended help.
    for (const char* args : {"-l --help", "-q -h", "-hh"}) {
        SCOPED_TRACE(args);
        TRunResult again = RunCommand(KorvellaUnzip() + " " + args);
        EXPECT_EQ(again.status, 0);
        EXPECT_EQ(again.out.rfind(r.out, 0), 0u) << again.out;
    }
    EXPECT_NE(RunCommand(KorvellaUnzip() + " -hh").out.find("names that leave the destination"),
              std::string::npos);

    // The manual page renders cleanly and describes the same options.
    KV_REQUIRE_TOOLS("man");
    const std::string page = std::string(KV_SOURCE_DIR) + "/resources/man/korvella-unzip.1";
    r = RunCommand("MANWIDTH=100 man --warnings -E UTF-8 -l " + q(page) + " 2>&1 >/dev/null");
    EXPECT_EQ(r.out, "");
    r = RunCommand("MANWIDTH=100 man -E UTF-8 -l " + q(page) + " 2>/dev/null");
    for (std::string option : options) {
        for (char& c : option)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string shown = r.out;
        for (char& c : shown)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_NE(shown.find(option), std::string::npos) << option;
    }
}

TEST(CliExtract, DefaultDestinationIsTheCurrentFolder) {
    TestTempDir dir;
    TestZipWriter w;
    w.Add("/abs/a.txt", "rooted");
    w.Write(dir / "a.zip");
    fs::create_directories(dir / "here");
    TRunResult r =
        RunCommand("cd " + q(dir / "here") + " && " + KorvellaUnzip() + " -q " + q(dir / "a.zip"));
    // A name from the root is extracted beneath the destination, with Info-ZIP's warning and
    // status.
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("warning:  stripped the leading / from the absolute path /abs/a.txt"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(TestTempDir::ReadFile(dir / "here/abs/a.txt"), "rooted");
}

TEST(CliExtract, EncryptedEntries) {
    KV_REQUIRE_TOOLS("zip", "unzip");
    TestTempDir dir;
    TestTempDir::WriteFile(dir / "secret.txt", std::string(10000, 's'));
    TestTempDir::WriteFile(dir / "plain.txt", "plain");
    ASSERT_TRUE(MakeArchiveRefusing(
        dir.Path(), "a.zip", "zip -q -P 'r1ght-Xq9' a.zip secret.txt && zip -q a.zip plain.txt",
        {"wr0ng-Zk7"}, 1));
    struct Case {
        const char* what;
        std::string options;
        int status;
        bool secretOut;
        std::string message;
    } cases[] = {
        {"right password", "-P 'r1ght-Xq9'", 0, true, ""},
        // Input ended where a password was needed: 5, as with Info-ZIP.
        {"no password and no terminal", "", 5, false,
         "skipping: secret.txt              unable to get password"},
        {"wrong password", "-P 'wr0ng-Zk7'", 1, false, "incorrect password"},
        {"testing with a wrong password", "-t -P 'wr0ng-Zk7'", 1, false, "secret.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir / "out");
        TRunResult r = RunCommand(KorvellaUnzip() + " " + c.options + " -d " + q(dir / "out") +
                                  " " + q(dir / "a.zip") + " </dev/null");
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        // A password is never shown.
        EXPECT_EQ(r.out.find("r1ght-Xq9"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("wr0ng-Zk7"), std::string::npos) << r.out;
        EXPECT_EQ(fs::exists(dir / "out/secret.txt"), c.secretOut);
        if (c.secretOut) {
            EXPECT_EQ(TestTempDir::ReadFile(dir / "out/secret.txt"), std::string(10000, 's'));
        }
        if (c.options.find("-t") == std::string::npos) {
            EXPECT_EQ(TestTempDir::ReadFile(dir / "out/plain.txt"), "plain");
        }
    }
    // Every chosen entry failing its password is a status of its own, as with Info-ZIP.
    for (const char* tool : {"unzip", "ours"}) {
        SCOPED_TRACE(tool);
        const std::string program = std::string(tool) == "unzip" ? "unzip" : KorvellaUnzip();
        TRunResult r = RunCommand(program + " -P 'wr0ng-Zk7' -d " + q(dir / "out82") + " " +
                                  q(dir / "a.zip") + " secret.txt </dev/null");
        EXPECT_EQ(r.status, 82) << r.out;
    }
}

TEST(CliExtract, SplitSetsFollowTheirParts) {
    KV_REQUIRE_TOOLS("zip");
    TestTempDir dir;
    fs::create_directories(dir / "src/book");
    // Data that does not compress, so that the set needs several parts.
    const std::string noise = TestTempDir::Noise(250000, 9);
    TestTempDir::WriteFile(dir / "src/book/noise.bin", noise);
    for (int i = 0; i < 20; ++i)
        TestTempDir::WriteFile(dir / ("src/book/f" + std::to_string(i) + ".txt"),
                               std::string(static_cast<size_t>(i) * 900, char('a' + i)));
    ASSERT_EQ(RunCommand("cd " + q(dir / "src") + " && zip -qr -s 64k ../set.zip book").status, 0);
    ASSERT_TRUE(fs::exists(dir / "set.z03"));
    TRunResult r =
        RunCommand(KorvellaUnzip() + " -q -d " + q(dir / "out") + " " + q(dir / "set.zip"));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(RunCommand("diff -r " + q(dir / "src") + " " + q(dir / "out")).status, 0);

    // Named by any other volume, the set is read from the volume that ends it.
    r = RunCommand(KorvellaUnzip() + " -q -d " + q(dir / "out2") + " " + q(dir / "set.z02"));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(RunCommand("diff -r " + q(dir / "src") + " " + q(dir / "out2")).status, 0);
    r = RunCommand(KorvellaUnzip() + " -t " + q(dir / "set.z01"));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(RunCommand(KorvellaUnzip() + " -Z -1 " + q(dir / "set.z01")).out,
              RunCommand(KorvellaUnzip() + " -Z -1 " + q(dir / "set.zip")).out);
    // A whole archive named like a volume, with no split set ending beside it, is itself.
    fs::create_directories(dir / "lone");
    ASSERT_EQ(RunCommand("cd " + q(dir / "src") + " && zip -q ../lone.z07 book/f3.txt").status, 0);
    ASSERT_EQ(RunCommand("cd " + q(dir / "src") + " && zip -q ../lone.zip book/f4.txt").status, 0);
    r = RunCommand(KorvellaUnzip() + " -q -d " + q(dir / "lone") + " " + q(dir / "lone.z07"));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(fs::exists(dir / "lone/book/f3.txt"));
    EXPECT_FALSE(fs::exists(dir / "lone/book/f4.txt"));
}

// An archive cut into pieces by size alone (NAME.001, NAME.002, ...: 7-Zip's volumes, file
// splitters) reads as the archive it was cut from, from its first part or any other, wherever
// the cuts fall: inside the end record, the ZIP64 end record, the comment or the directory.
TEST(CliExtract, ArchivesCutIntoPiecesBySizeReadAsOne) {
    KV_REQUIRE_TOOLS("zip");
    TestTempDir dir;
    fs::create_directories(dir / "src/book");
    const std::string noise = TestTempDir::Noise(150000, 5);
    TestTempDir::WriteFile(dir / "src/book/noise.bin", noise);
    for (int i = 0; i < 30; ++i)
        TestTempDir::WriteFile(dir / ("src/book/f" + std::to_string(i) + ".txt"),
                               std::string(static_cast<size_t>(i) * 700, char('a' + i % 26)));
    ASSERT_EQ(RunCommand("cd " + q(dir / "src") + " && zip -qr ../plain.zip book").status, 0);
    ASSERT_EQ(RunCommand("cd " + q(dir / "src") + " && zip -qr -fz ../wide.zip book").status, 0);
    ASSERT_EQ(RunCommand("cd " + q(dir / "src") + " && zip -qr ../commented.zip book && " +
                         "printf 'a comment of the archive\\n%.0s' $(seq 40) | zip -qz " +
                         "../commented.zip")
                  .status,
              0);

    struct Case {
        const char* what;
        const char* archive;
        const char* record;        // a record the cuts are placed around
        std::vector<int64_t> cuts; // from the record's start (negative: before it)
    };
    const std::string endRecord("PK\x05\x06", 4), wideEnd("PK\x06\x06", 4),
        central("PK\x01\x02", 4);
    const Case cases[] = {
        {"into the end record", "plain.zip", "end", {-70000, 10}},
        {"one byte after the end record's signature", "plain.zip", "end", {-30000, 1}},
        {"the last piece one byte", "plain.zip", "end", {-100000, -50000, 21}},
        {"into the ZIP64 end record and its locator", "wide.zip", "wide", {-90000, 30, 60}},
        {"into the comment", "commented.zip", "end", {-60000, 400}},
        {"into the directory, pieces of one byte", "plain.zip", "central", {-1, 0, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string whole = TestTempDir::ReadFile(dir / c.archive);
        const std::string& sig = std::string(c.record) == "end"    ? endRecord
                                 : std::string(c.record) == "wide" ? wideEnd
                                                                   : central;
        const size_t at = std::string(c.record) == "central" ? whole.find(sig) : whole.rfind(sig);
        ASSERT_NE(at, std::string::npos);
        const std::string set = dir / (std::string("cut-") + std::to_string(&c - cases));
        fs::create_directories(set);
        size_t from = 0;
        int part = 0;
        auto write = [&](size_t to) {
            char name[16];
            std::snprintf(name, sizeof name, "a.zip.%03d", ++part);
            TestTempDir::WriteFile(set + "/" + name, whole.substr(from, to - from));
            from = to;
        };
        for (int64_t cut : c.cuts)
            write(static_cast<size_t>(static_cast<int64_t>(at) + cut));
        write(whole.size());
        ASSERT_GE(part, 3);

        for (const char* given : {"a.zip.001", "a.zip.002"}) {
            TRunResult r = RunCommand(KorvellaUnzip() + " -t " + q(set + "/" + given));
            EXPECT_EQ(r.status, 0) << given << "\n" << r.out;
            EXPECT_NE(r.out.find("No errors detected"), std::string::npos) << r.out;
        }
        // zipinfo's listing too, but for the name of the archive and its size.
        const std::string zipInfo =
            RunCommand(KorvellaUnzip() + " -Z -1 " + q(set + "/a.zip.002")).out;
        EXPECT_EQ(zipInfo, RunCommand(KorvellaUnzip() + " -Z -1 " + q(dir / c.archive)).out);
        EXPECT_NE(zipInfo.find("book/noise.bin"), std::string::npos) << zipInfo;
        const std::string out = set + "/out";
        TRunResult r =
            RunCommand(KorvellaUnzip() + " -q -d " + q(out) + " " + q(set + "/a.zip.001"));
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(treeWithContents(out), treeWithContents(dir / "src"));
        if (std::string(c.archive) == "commented.zip") {
            r = RunCommand(KorvellaUnzip() + " -z " + q(set + "/a.zip.003"));
            EXPECT_EQ(r.status, 0);
            EXPECT_NE(r.out.find("a comment of the archive"), std::string::npos) << r.out;
            const std::string theirs =
                RunCommand(KorvellaUnzip() + " -z " + q(dir / c.archive)).out;
            // The same comment after the line that names the archive.
            EXPECT_EQ(r.out.substr(r.out.find('\n')), theirs.substr(theirs.find('\n')));
        }
    }

    // A piece missing in the middle: never read as a whole, nothing extracted.
    {
        const std::string set = dir / "cut-0";
        fs::remove(set + "/a.zip.002");
        fs::remove_all(set + "/out");
        TRunResult r =
            RunCommand(KorvellaUnzip() + " -q -d " + q(set + "/out") + " " + q(set + "/a.zip.001"));
        EXPECT_NE(r.status, 0) << r.out;
        EXPECT_TRUE(treeWithContents(set + "/out").empty()) << r.out;
    }

    // Whole archives of their own under numbered names are not joined: the end record is read
    // from the last one, as for the volumes of a split archive. Also when both archives are laid
    // out alike (the same names and sizes, stored), so that the last one's directory offset
    // lands on the first one's directory.
    {
        fs::create_directories(dir / "same/one/book");
        fs::create_directories(dir / "same/two/book");
        TestTempDir::WriteFile(dir / "same/one/book/a.txt", "first archive\n");
        TestTempDir::WriteFile(dir / "same/two/book/a.txt", "other archive\n");
        ASSERT_EQ(RunCommand("cd " + q(dir / "src") + " && zip -q ../small.zip book/f1.txt").status,
                  0);
        for (const char* which : {"one", "two"})
            ASSERT_EQ(RunCommand("cd " + q(dir / ("same/" + std::string(which))) +
                                 " && TZ=UTC touch -d " +
                                 "'2020-01-01 00:00' book book/a.txt && zip -q -0 -X -r ../" +
                                 which + ".zip book")
                          .status,
                      0);
        struct Pair {
            std::string first, last, expected;
        } pairs[] = {{dir / "small.zip", dir / "plain.zip", dir / "src"},
                     {dir / "same/one.zip", dir / "same/two.zip", dir / "same/two"}};
        for (const Pair& p : pairs) {
            SCOPED_TRACE(p.first);
            fs::remove_all(dir / "two");
            fs::create_directories(dir / "two");
            fs::copy_file(p.first, dir / "two/b.001");
            fs::copy_file(p.last, dir / "two/b.002");
            TRunResult r = RunCommand(KorvellaUnzip() + " -q -d " + q(dir / "two/out") + " " +
                                      q(dir / "two/b.001"));
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_EQ(treeWithContents(dir / "two/out"), treeWithContents(p.expected));
        }
    }

    // 7-Zip's own volumes of a ZIP archive.
    if (HaveTool("7zz")) {
        ASSERT_EQ(RunCommand("cd " + q(dir / "src") + " && 7zz a -tzip -v40k ../seven.zip book " +
                             ">/dev/null")
                      .status,
                  0);
        ASSERT_TRUE(fs::exists(dir / "seven.zip.003"));
        TRunResult r = RunCommand(KorvellaUnzip() + " -q -d " + q(dir / "seven") + " " +
                                  q(dir / "seven.zip.001"));
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(treeWithContents(dir / "seven"), treeWithContents(dir / "src"));
    }
}

// Archives written as a stream (sizes in data descriptors after the data) with their directory
// lost are rebuilt whole with --recover, from the writers people meet: zip writing descriptors,
// with and without its cipher, and Python's zipfile writing ZIP64 descriptors of stored data.
TEST(CliExtract, StreamedArchivesWithoutTheirDirectoryAreRebuiltWhole) {
    KV_REQUIRE_TOOLS("zip", "python3");
    TestTempDir dir;
    fs::create_directories(dir / "src/book");
    const std::string noise = TestTempDir::Noise(90000, 21);
    TestTempDir::WriteFile(dir / "src/book/noise.bin", noise);
    TestTempDir::WriteFile(dir / "src/book/empty.txt", "");
    for (int i = 0; i < 5; ++i)
        TestTempDir::WriteFile(dir / ("src/book/t" + std::to_string(i) + ".txt"),
                               std::string(static_cast<size_t>(i) * 3000 + 1, char('k' + i)));
    const std::string python =
        "import zipfile, io, os\n"
        "class Out(io.RawIOBase):\n"
        "    def __init__(self): self.b = bytearray()\n"
        "    def writable(self): return True\n"
        "    def write(self, d): self.b += d; return len(d)\n"
        "out = Out()\n"
        "with zipfile.ZipFile(out, 'w', zipfile.ZIP_STORED) as z:\n"
        "    for name in sorted(os.listdir('book')):\n"
        "        with open('book/' + name, 'rb') as f, z.open('book/' + name, 'w', "
        "force_zip64=True) as e:\n"
        "            e.write(f.read())\n"
        "open('../python.zip', 'wb').write(out.b)\n";
    TestTempDir::WriteFile(dir / "streamed.py", python);
    struct Case {
        const char* what;
        std::string make;
    } cases[] = {
        {"zip -fd", "zip -qr -fd ../zipfd.zip book"},
        {"zip -fd -P", "zip -qr -fd -P secret ../zipfd.zip book"},
        {"python", "python3 ../streamed.py"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(dir / "zipfd.zip");
        fs::remove(dir / "python.zip");
        ASSERT_EQ(RunCommand("cd " + q(dir / "src") + " && " + c.make).status, 0);
        const std::string made =
            fs::exists(dir / "zipfd.zip") ? dir / "zipfd.zip" : dir / "python.zip";
        const std::string whole = TestTempDir::ReadFile(made);
        const size_t central = whole.find(std::string("PK\x01\x02", 4));
        ASSERT_NE(central, std::string::npos);
        TestTempDir::WriteFile(dir / "lost.zip", whole.substr(0, central));
        const std::string out = dir / "out";
        fs::remove_all(out);
        TRunResult r = RunCommand(KorvellaUnzip() + " -q --recover -P secret -d " + q(out) + " " +
                                  q(dir / "lost.zip"));
        // Rebuilt, so not a clean run; but every entry is there, byte for byte.
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_EQ(treeWithContents(out), treeWithContents(dir / "src"));
    }
}

// A set of more than 999 pieces: 7-Zip goes on from NAME.999 to NAME.1000, NAME.1001, ... It
// reads as one from any piece, three digits or four, with fewer files allowed open than there
// are pieces. A lone archive with four digits in its name (and its neighbour) stays its own.
TEST(CliExtract, SetsOfThousandsOfPiecesReadAsOne) {
    TestTempDir dir;
    TestZipWriter w;
    const std::string noise = TestTempDir::Noise(400000, 11);
    w.Add("noise.bin", noise);
    w.Add("text.txt", std::string(300000, 't'), 8);
    w.Write(dir / "whole.zip");
    const std::string whole = TestTempDir::ReadFile(dir / "whole.zip");
    fs::create_directories(dir / "set");
    const size_t pieceSize = 350; // about 1150 pieces
    int count = 0;
    for (size_t at = 0; at < whole.size(); at += pieceSize) {
        char name[24];
        std::snprintf(name, sizeof name, "a.zip.%03d", ++count);
        TestTempDir::WriteFile(dir / ("set/" + std::string(name)), whole.substr(at, pieceSize));
    }
    ASSERT_GT(count, 1100);

    const std::string last = "a.zip." + std::to_string(count);
    for (const std::string& given :
         {std::string("a.zip.001"), std::string("a.zip.999"), std::string("a.zip.1000"), last}) {
        SCOPED_TRACE(given);
        const std::string out = dir / ("out-" + given);
        TRunResult r = RunCommand("ulimit -n 128 && " + KorvellaUnzip() + " -q -d " + q(out) + " " +
                                  q(dir / ("set/" + given)));
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(TestTempDir::ReadFile(out + "/noise.bin"), noise);
        EXPECT_EQ(TestTempDir::ReadFile(out + "/text.txt"), std::string(300000, 't'));
        r = RunCommand("ulimit -n 128 && " + KorvellaUnzip() + " -Z -1 " +
                       q(dir / ("set/" + given)));
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out, "noise.bin\ntext.txt\n");
    }

    // Archives of their own named backup.2024 and backup.2025, with no backup.999 beside them.
    TestZipWriter a, b;
    a.Add("a.txt", "this year\n");
    a.Write(dir / "backup.2024");
    b.Add("b.txt", "next year\n");
    b.Write(dir / "backup.2025");
    TRunResult r = RunCommand(KorvellaUnzip() + " -Z -1 " + q(dir / "backup.2024"));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "a.txt\n");
}

// A disk that fills up, through a file size limit (no privileges needed): the file is named with
// the system's reason and removed, the files that still fit are extracted, and the status says
// the archive was not extracted whole.
TEST(CliExtract, AFullDiskNamesTheFileAndGoesOn) {
    TestTempDir dir;
    TestZipWriter w;
    w.Add("small.txt", std::string(1000, 's'));
    w.Add("big.bin", std::string(300000, 'b'), 8);
    w.Add("small2.txt", std::string(2000, 't'), 8);
    w.Write(dir / "a.zip");
    // 128 blocks of 512 bytes.
    TRunResult r = RunCommand("ulimit -f 128 && " + KorvellaUnzip() + " -d " + q(dir / "out") +
                              " " + q(dir / "a.zip") + " </dev/null");
    if (r.out.find("ulimit") != std::string::npos) GTEST_SKIP() << "no file size limit: " << r.out;
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find("big.bin   Cant write uncompressed file: File too large"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(TestTempDir::ReadFile(dir / "out/small2.txt"), std::string(2000, 't'));
    EXPECT_TRUE(platform::StatPath(dir / "out/small.txt").exists);
    EXPECT_FALSE(platform::StatPath(dir / "out/big.bin").exists);
}

// Output that cannot be written (a full disk, a closed output) is an error, named as such, in
// every mode that writes to standard output; the same runs into /dev/null succeed.
TEST(CliExtract, StandardOutputThatCannotBeWrittenIsAnError) {
    if (!platform::StatPath("/dev/full").exists) GTEST_SKIP() << "no /dev/full";
    TestTempDir dir;
    TestZipWriter w;
    w.Add("a.txt", std::string(100000, 'a'), 8);
    w.comment = "a comment";
    w.Write(dir / "a.zip");
    struct Case {
        const char* options;
        const char* reason; // of the last write, when it is the one that failed
    } cases[] = {
        {"-l", "No space left on device"},
        {"-v", "No space left on device"},
        {"-z", "No space left on device"},
        {"-t", ""},
        {"-Z", ""},
        {"-p", "No space left on device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const std::string run = KorvellaUnzip() + " " + c.options + " " + q(dir / "a.zip");
        // Standard error goes where the result is read.
        TRunResult full = RunCommand("{ " + run + " </dev/null 2>&3 >/dev/full; } 3>&1");
        EXPECT_GE(full.status, 2) << full.out;
        EXPECT_NE(full.out.find(c.reason), std::string::npos) << full.out;
        if (std::string(c.options) != "-p")
            EXPECT_NE(full.out.find("error writing to the standard output"), std::string::npos)
                << full.out;
        EXPECT_NE(RunCommand(run + " </dev/null >&-").status, 0);
        EXPECT_EQ(RunCommand(run + " </dev/null >/dev/null").status, 0);
    }
}

// What is made of a file and a folder of one name does not depend on how the run is shown:
// quiet runs make small files in batches beside the decoding, the others one by one.
TEST(CliExtract, AFileAndAFolderOfOneNameAlikeWithAndWithoutQuiet) {
    const std::vector<std::vector<std::pair<std::string, std::string>>> orders = {
        {{"x", "file"}, {"x/", ""}, {"x/y", "inner"}},        {{"x", "file"}, {"x/y", "inner"}},
        {{"x/", ""}, {"x/y", "inner"}, {"x", "file"}},        {{"x/y", "inner"}, {"x", "file"}},
        {{"d/x", "file"}, {"d/x/y/z", "deep"}, {"d/x/", ""}},
    };
    for (const auto& order : orders) {
        TestTempDir dir;
        TestZipWriter w;
        std::string what;
        for (const auto& [name, data] : order) {
            w.Add(name, data);
            what += name + " ";
        }
        SCOPED_TRACE(what);
        w.Write(dir / "a.zip");
        std::vector<std::set<std::string>> trees;
        std::vector<int> statuses;
        for (const char* quiet : {"", "-q "}) {
            const std::string out = dir / (std::string("out") + quiet);
            statuses.push_back(RunCommand(KorvellaUnzip() + " " + quiet + "-o -d " + q(out) + " " +
                                          q(dir / "a.zip"))
                                   .status);
            std::set<std::string> tree;
            for (const auto& entry : fs::recursive_directory_iterator(out))
                tree.insert(fs::relative(entry.path(), out).generic_string() +
                            (entry.is_directory() ? "/" : ""));
            trees.push_back(tree);
        }
        EXPECT_EQ(trees[0], trees[1]);
        EXPECT_EQ(statuses[0], statuses[1]);
    }
}
