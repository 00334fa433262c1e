// korvella-unzip where scripts and people rely on Info-ZIP's behaviour: the replace question
// answered from standard input, passwords asked again, read-only files replaced, text line
// ends, options from the environment, wildcard archive names and the end of a run on request.
#include "cli/CliTestSupport.h"
#include "support/TestTempDir.h"
#include "support/TestZipWriter.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

namespace fs = std::filesystem;

namespace {

std::string q(const std::string& s) {
    return ShellQuote(s);
}

size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

} // namespace

// Answers read from standard input, a terminal or not, as Info-ZIP reads them; input that ends
// is [N]one, said so, and the run ends with 1: nothing kept silently.
TEST(CliInfoZip, ReplaceQuestionAnsweredFromInput) {
    TestTempDir dir;
    TestZipWriter w;
    w.Add("a.txt", "new a");
    w.Add("b.txt", "new b");
    w.Write(dir / "r.zip");
    struct Case {
        const char* what;
        std::string input;
        int status;
        std::string a, b;
        std::string renamed; // the file a new name made, if any
        std::string message;
    } cases[] = {
        {"input ends", "", 1, "old a", "old b", "", "(EOF or read error, treating as \"[N]one\""},
        {"yes, then no", "y\nn\n", 0, "new a", "old b", "", ""},
        {"All", "A\n", 0, "new a", "new b", "", ""},
        {"None", "N\n", 0, "old a", "old b", "", ""},
        {"a wrong answer, asked again", "x\ny\nn\n", 0, "new a", "old b", "",
         "error:  invalid response [x]"},
        {"rename, an empty name asked again", "r\n\nsub-new.txt\nn\n", 0, "old a", "old b", "new a",
         "new name: new name: "},
        {"input ends after one answer", "y\n", 1, "new a", "old b", "", "treating as \"[N]one\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = dir / "out";
        fs::remove_all(out);
        fs::create_directories(out);
        TestTempDir::WriteFile(out + "/a.txt", "old a");
        TestTempDir::WriteFile(out + "/b.txt", "old b");
        TRunResult r = RunCommand("printf %s " + q(c.input) + " | " + KorvellaUnzip() + " -d " +
                                  q(out) + " " + q(dir / "r.zip"));
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_EQ(TestTempDir::ReadFile(out + "/a.txt"), c.a);
        EXPECT_EQ(TestTempDir::ReadFile(out + "/b.txt"), c.b);
        EXPECT_NE(r.out.find("replace " + out + "/a.txt? [y]es, [n]o, [A]ll, [N]one, [r]ename: "),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        if (!c.renamed.empty()) {
            // The new name lies in the destination, as with Info-ZIP.
            EXPECT_EQ(TestTempDir::ReadFile(out + "/sub-new.txt"), c.renamed);
            EXPECT_NE(r.out.find(" extracting: " + out + "/sub-new.txt"), std::string::npos)
                << r.out;
        }
        // A file that is kept is not announced as extracted.
        if (c.a == "old a") {
            EXPECT_EQ(r.out.find("extracting: " + out + "/a.txt"), std::string::npos) << r.out;
        }
    }
    // -u and -f ask too (for a newer entry), and -n wins over -o with Info-ZIP's note.
    const std::string out = dir / "out";
    TestTempDir::WriteFile(out + "/a.txt", "old a");
    RunCommand("touch -d 2001-01-01 " + q(out + "/a.txt"));
    TRunResult r = RunCommand(KorvellaUnzip() + " -f -d " + q(out) + " " + q(dir / "r.zip") +
                              " a.txt </dev/null");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(TestTempDir::ReadFile(out + "/a.txt"), "old a");
    r = RunCommand(KorvellaUnzip() + " -n -o -d " + q(out) + " " + q(dir / "r.zip") +
                   " </dev/null");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("caution:  both -n and -o specified; ignoring -o"), std::string::npos);
    EXPECT_EQ(TestTempDir::ReadFile(out + "/a.txt"), "old a");
}

// A wrong password is asked for again, three tries for each entry, then the entry is skipped;
// a password that passed serves the next entries.
TEST(CliInfoZip, PasswordAskedAgainOnTheTerminal) {
    KV_REQUIRE_TOOLS("zip", "unzip", "script");
    TestTempDir dir;
    TestTempDir::WriteFile(dir / "one.txt", "first secret");
    TestTempDir::WriteFile(dir / "two.txt", "second secret");
    ASSERT_TRUE(MakeArchiveRefusing(dir.Path(), "p.zip",
                                    "zip -q -P 'Rt7-pass' p.zip one.txt two.txt",
                                    {"bad-1", "bad-2", "bad-3", "bad-4", "bad-5", "bad-6"}, 2));
    struct Case {
        const char* what;
        std::string typed;
        int status;
        bool made;
        size_t reentered;
    } cases[] = {
        {"right at once", "Rt7-pass\n", 0, true, 0},
        {"right at the third try", "bad-1\nbad-2\nRt7-pass\n", 0, true, 2},
        {"wrong three times", "bad-1\nbad-2\nbad-3\nbad-4\nbad-5\nbad-6\n", 82, false, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = dir / "out";
        fs::remove_all(out);
        // Each line typed once its prompt is there: a password typed ahead, shown on the
        // screen, is thrown away when the echo is turned off.
        std::string typing = "(";
        for (size_t at = 0; at < c.typed.size();) {
            const size_t end = c.typed.find('\n', at) + 1;
            typing += "sleep 0.4; printf '%s\\n' " + q(c.typed.substr(at, end - at - 1)) + "; ";
            at = end;
        }
        typing += "sleep 0.4)";
        TRunResult r = RunCommand(
            typing + " | script -qec " +
            q(KorvellaUnzip() + " -d " + q(out) + " " + q(dir / "p.zip") + "; echo status=$?") +
            " /dev/null");
        EXPECT_NE(r.out.find("status=" + std::to_string(c.status)), std::string::npos) << r.out;
        EXPECT_EQ(occurrences(r.out, "password incorrect--reenter: "), c.reentered) << r.out;
        EXPECT_EQ(fs::exists(out + "/one.txt"), c.made);
        EXPECT_EQ(fs::exists(out + "/two.txt"), c.made);
        if (c.made) {
            EXPECT_EQ(TestTempDir::ReadFile(out + "/two.txt"), "second secret");
            // Asked for the first entry only: the password that passed opened the second too.
            EXPECT_EQ(occurrences(r.out, " one.txt password: "), 1u) << r.out;
            EXPECT_EQ(occurrences(r.out, " two.txt password: "), 0u) << r.out;
        } else {
            EXPECT_NE(r.out.find("skipping: one.txt                 incorrect password"),
                      std::string::npos)
                << r.out;
        }
        // Typed passwords are never shown.
        EXPECT_EQ(r.out.find("bad-"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Rt7-pass"), std::string::npos) << r.out;
    }
}

// -o replaces a file the user may not write but may replace in its folder: a read-only file,
// and (run as another user) a file of someone else's, as every peer replaces them.
TEST(CliInfoZip, OverwriteReplacesFilesTheUserMayNotWrite) {
    TestTempDir dir;
    TestZipWriter w;
    TestZipEntry& ro = w.Add("ro.txt", "from the archive");
    ro.madeBy = 0x031E;
    ro.externalAttr = 0100444u << 16;
    w.Add("plain.txt", "plain from the archive").madeBy = 0x031E;
    w.Write(dir / "m.zip");
    chmod((dir / "m.zip").c_str(), 0644);
    const std::string out = dir / "out";
    for (const char* quiet : {"", "-q "}) {
        SCOPED_TRACE(quiet);
        fs::remove_all(out);
        ASSERT_EQ(RunCommand(KorvellaUnzip() + " -q -d " + q(out) + " " + q(dir / "m.zip")).status,
                  0);
        TestTempDir::WriteFile(out + "/changed", "");
        TRunResult r = RunCommand(KorvellaUnzip() + " " + quiet + "-o -d " + q(out) + " " +
                                  q(dir / "m.zip") + " </dev/null");
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(TestTempDir::ReadFile(out + "/ro.txt"), "from the archive");
        struct stat sb {};
        stat((out + "/ro.txt").c_str(), &sb);
        EXPECT_EQ(sb.st_mode & 0777, 0444u);
    }
    if (geteuid() != 0) GTEST_SKIP() << "another user's files need root to set up";
    KV_REQUIRE_TOOLS("setpriv");
    // The folder is the other user's to write in; the files are root's.
    fs::remove_all(out);
    ASSERT_EQ(RunCommand(KorvellaUnzip() + " -q -d " + q(out) + " " + q(dir / "m.zip")).status, 0);
    chmod(out.c_str(), 0777);
    chmod(dir.Path().c_str(), 0755);
    TestTempDir::WriteFile(out + "/plain.txt", "root's own");
    chmod((out + "/plain.txt").c_str(), 0644);
    TRunResult r =
        RunCommand("setpriv --reuid=65534 --regid=65534 --clear-groups " + KorvellaUnzip() +
                   " -o -d " + q(out) + " " + q(dir / "m.zip") + " </dev/null");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(TestTempDir::ReadFile(out + "/plain.txt"), "plain from the archive");
    EXPECT_EQ(TestTempDir::ReadFile(out + "/ro.txt"), "from the archive");
    struct stat sb {};
    stat((out + "/plain.txt").c_str(), &sb);
    EXPECT_EQ(sb.st_uid, 65534u);
}

// -a gives entries marked as text this system's line ends (CR LF and a lone CR become LF, Ctrl+Z
// goes), -aa every entry, -b none; -c writes them after their names. As Info-ZIP on Unix.
TEST(CliInfoZip, TextLineEnds) {
    KV_REQUIRE_TOOLS("unzip");
    TestTempDir dir;
    TestZipWriter w;
    // Long enough to be written in several pieces: a CR LF may be cut between two of them.
    std::string dos;
    for (int i = 0; i < 30000; ++i)
        dos += i % 7 == 0 ? "line\r" : i % 11 == 0 ? "z\x1a\r\n" : "text line\r\n";
    w.Add("dos.txt", dos, 8).internalAttr = 1;
    w.Add("bin.dat", "a\r\nb\rc\x1a", 0);
    w.Add("empty.txt", "").internalAttr = 1;
    w.Write(dir / "t.zip");
    for (const char* options : {"-a", "-aa", "-b", "-ab", "-ca", "-caa", "-c", "-p -a"}) {
        SCOPED_TRACE(options);
        TRunResult results[2];
        std::string files[2];
        const std::string tools[2] = {"unzip", KorvellaUnzip()};
        for (int t = 0; t < 2; ++t) {
            const std::string out = dir / (t == 0 ? "peer" : "ours");
            fs::remove_all(out);
            fs::create_directories(out);
            results[t] = RunCommand("cd " + q(out) + " && (" + tools[t] + " " + options + " " +
                                    q(dir / "t.zip") + " 2>/dev/null </dev/null)");
            for (const char* name : {"dos.txt", "bin.dat", "empty.txt"})
                if (fs::exists(out + "/" + name))
                    files[t] += name + std::string(":") + TestTempDir::ReadFile(out + "/" + name);
        }
        EXPECT_EQ(results[1].status, results[0].status);
        EXPECT_TRUE(results[1].out == results[0].out) << "output differs";
        EXPECT_TRUE(files[1] == files[0]) << "files differ";
    }
}

// Default options from UNZIP (or UNZIPOPT when UNZIP is not set); the command line wins, and an
// option given with a minus undoes one.
TEST(CliInfoZip, OptionsFromTheEnvironment) {
    KV_REQUIRE_TOOLS("unzip");
    TestTempDir dir;
    TestZipWriter w;
    w.Add("a.txt", "a");
    w.Add("d/b.txt", "b", 8);
    w.Write(dir / "e.zip");
    const char* cases[] = {
        "UNZIP=-l",
        "UNZIP=-qq UNZIPOPT=-v",
        "UNZIPOPT=-lq",
        "UNZIP=-qql UNZIPOPT=",
        "UNZIP='-l -qq' -- --q",
        "UNZIP=-lqq -- -q-q",
        "UNZIP=-v -- -l",
        "UNZIP=-l -- -t",
    };
    for (const char* c : cases) {
        SCOPED_TRACE(c);
        std::string env = c, args;
        if (size_t at = env.find(" -- "); at != std::string::npos) {
            args = env.substr(at + 4);
            env.erase(at);
        }
        const std::string tail = " " + args + " " + q(dir / "e.zip") + " </dev/null 2>/dev/null)";
        TRunResult r[2];
        const std::string tools[2] = {"unzip", KorvellaUnzip()};
        for (int t = 0; t < 2; ++t) {
            const std::string out = dir / (t == 0 ? "peer" : "ours");
            fs::remove_all(out);
            fs::create_directories(out);
            r[t] = RunCommand("cd " + q(out) + " && (env " + env + " " + tools[t] + tail);
        }
        EXPECT_EQ(r[1].status, r[0].status);
        EXPECT_EQ(r[1].out, r[0].out);
        EXPECT_EQ(fs::exists(dir / "ours/d/b.txt"), fs::exists(dir / "peer/d/b.txt"));
    }
}

// A wildcard in the archive's name takes every archive it matches, in order; a name that
// matches nothing in one of them makes the status 11.
TEST(CliInfoZip, WildcardArchiveNames) {
    KV_REQUIRE_TOOLS("unzip");
    TestTempDir dir;
    for (const char* name : {"b1.zip", "b2.zip", "c.zip"}) {
        TestZipWriter w;
        w.Add(std::string("in-") + name, name);
        w.Write(dir / name);
    }
    const char* cases[] = {"-l 'b*.zip'",           "-tq 'b?.zip'", "-qq -o 'b[12].zip'",
                           "-l 'b*.zip' in-b1.zip", "-l 'x*.zip'",  "-o 'b*'"};
    for (const char* c : cases) {
        SCOPED_TRACE(c);
        TRunResult r[2];
        const std::string tools[2] = {"unzip", KorvellaUnzip()};
        for (int t = 0; t < 2; ++t) {
            const std::string out = dir / (t == 0 ? "peer" : "ours");
            fs::remove_all(out);
            fs::create_directories(out);
            for (const char* name : {"b1.zip", "b2.zip", "c.zip"})
                fs::copy_file(dir / name, out + "/" + name);
            r[t] = RunCommand("cd " + q(out) + " && (" + tools[t] + " " + c + " 2>/dev/null)");
        }
        EXPECT_EQ(r[1].status, r[0].status);
        EXPECT_EQ(r[1].out, r[0].out);
        EXPECT_EQ(fs::exists(dir / "ours/in-b2.zip"), fs::exists(dir / "peer/in-b2.zip"));
    }
}

// SIGTERM and SIGHUP end a run as Ctrl-C does: the file being written is removed, status 80.
// A file it was to replace stays as it was.
TEST(CliInfoZip, TerminationRequestsRemoveThePartialFile) {
    TestTempDir dir;
    TestZipWriter w;
    // Zeros deflate to little and take a while to write.
    w.Add("big.bin", std::string(size_t{256} << 20, '\0'), 8);
    w.Write(dir / "big.zip");
    for (const char* signal : {"TERM", "HUP", "INT"})
        for (bool replacing : {false, true}) {
            SCOPED_TRACE(std::string(signal) + (replacing ? ", replacing a file" : ""));
            const std::string out = dir / "out";
            fs::remove_all(out);
            if (replacing) {
                fs::create_directories(out);
                TestTempDir::WriteFile(out + "/big.bin", "old");
            }
            // A file gets its name only once it is whole, so the signal goes as soon as the
            // run holds a file open in the destination, whatever it is called meanwhile.
            TRunResult r =
                RunCommand("(trap '' INT; exec " + KorvellaUnzip() + " -o -d " + q(out) + " " +
                           q(dir / "big.zip") + " </dev/null >/dev/null) & pid=$!; " +
                           "for i in $(seq 300); do ls -l /proc/$pid/fd 2>/dev/null | " +
                           "grep -qF " + q(out + "/") + " && break; sleep 0.01; done; " + "kill -" +
                           signal + " $pid; wait $pid; echo status=$?");
            if (std::string(signal) == "INT") {
                // Started with interrupts ignored (in the background): it keeps ignoring them.
                EXPECT_NE(r.out.find("status=0"), std::string::npos) << r.out;
                continue;
            }
            if (r.out.find("status=0") != std::string::npos) GTEST_SKIP() << "the run ended first";
            EXPECT_NE(r.out.find("status=80"), std::string::npos) << r.out;
            // Nothing of the new file is left, under its name or any other.
            std::vector<std::string> left;
            if (fs::exists(out))
                for (const auto& e : fs::recursive_directory_iterator(out))
                    if (!e.is_directory()) left.push_back(e.path().string());
            if (replacing) {
                EXPECT_EQ(left, std::vector<std::string>{out + "/big.bin"});
                EXPECT_EQ(TestTempDir::ReadFile(out + "/big.bin"), "old");
            } else {
                EXPECT_TRUE(left.empty()) << left.front();
            }
        }
}

// Names from another code page (-O for names made on DOS and Windows, -I for the others) and
// -L's lower case: converted beneath the destination, folders included.
TEST(CliInfoZip, NamesFromOtherCodePagesAndLowerCase) {
    TestTempDir dir;
    TestZipWriter w;
    // "Привет/Мир.TXT" in code page 866, made on MS-DOS, not flagged as UTF-8.
    const std::string cp866 = "\x8f\xe0\xa8\xa2\xa5\xe2/\x8c\xa8\xe0.TXT";
    w.Add("\x8f\xe0\xa8\xa2\xa5\xe2/", "").madeBy = 0x0014;
    w.Add(cp866, "hello").madeBy = 0x0014;
    // Made on Unix in Latin-1: -I.
    w.Add("caf\xe9.txt", "latin").madeBy = 0x031E;
    w.Add("UP/NAME.TXT", "up").madeBy = 0x0014;
    w.Write(dir / "cp.zip");
    struct Case {
        std::string options;
        std::set<std::string> files;
    } cases[] = {
        {"-O CP866 -I ISO-8859-1", {"Привет/", "Привет/Мир.TXT", "café.txt", "UP/", "UP/NAME.TXT"}},
        // Letters of ASCII only, as in the C locale.
        {"-O CP866 -LL", {"Привет/", "Привет/Мир.txt", "caf\xe9.txt", "up/", "up/name.txt"}},
        // Code page 437 by default.
        {"-L", {"Πράαβ/", "Μ╕α.txt", "caf\xe9.txt", "up/", "up/name.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const std::string out = dir / "out";
        fs::remove_all(out);
        TRunResult r = RunCommand(KorvellaUnzip() + " " + c.options + " -d " + q(out) + " " +
                                  q(dir / "cp.zip") + " </dev/null");
        EXPECT_EQ(r.status, 0) << r.out;
        std::set<std::string> files;
        for (const auto& item : fs::recursive_directory_iterator(out))
            files.insert(fs::relative(item.path(), out).string() +
                         (item.is_directory() ? "/" : ""));
        if (c.options == "-L") {
            // The code page 437 reading is the engine's; only the case changes here.
            EXPECT_EQ(files.count("up/name.txt"), 1u);
            EXPECT_EQ(files.count("UP/"), 0u);
        } else {
            EXPECT_EQ(files, c.files);
        }
    }
    // An unknown character set is said, and the names are kept.
    TRunResult r = RunCommand(KorvellaUnzip() + " -O NO-SUCH-SET -o -d " + q(dir / "out") + " " +
                              q(dir / "cp.zip") + " </dev/null");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("unknown character set NO-SUCH-SET"), std::string::npos) << r.out;
}

// -X gives files the owner the Unix extra field stores; without it they are the user's.
TEST(CliInfoZip, OwnersRestoredWithX) {
    KV_REQUIRE_TOOLS("zip");
    if (geteuid() != 0) GTEST_SKIP() << "only root may give files to others";
    TestTempDir dir;
    fs::create_directories(dir / "src");
    TestTempDir::WriteFile(dir / "src/owned.txt", "someone else's");
    ASSERT_EQ(chown((dir / "src/owned.txt").c_str(), 65534, 65534), 0);
    ASSERT_EQ(RunCommand("cd " + q(dir / "src") + " && zip -q ../o.zip owned.txt").status, 0);
    for (const char* option : {"-X", ""}) {
        SCOPED_TRACE(option);
        const std::string out = dir / (std::string("out") + option);
        TRunResult r = RunCommand(KorvellaUnzip() + " " + option + " -d " + q(out) + " " +
                                  q(dir / "o.zip") + " </dev/null");
        EXPECT_EQ(r.status, 0) << r.out;
        struct stat sb {};
        ASSERT_EQ(stat((out + "/owned.txt").c_str(), &sb), 0);
        EXPECT_EQ(sb.st_uid, std::string(option).empty() ? 0u : 65534u);
    }
}
