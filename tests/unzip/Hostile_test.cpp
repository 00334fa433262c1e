// Archives made to hurt: entries that name the destination itself, overlapping entries, data
// that ends early, sizes and counts the file cannot hold, a stored CRC of 0, NULs in names,
// symbolic links in the destination, a full disk. Each is extracted (and tested) as a caller
// would, and what is on disk afterwards is checked.
#include "platform/Platform.h"
#include "support/TestTempDir.h"
#include "support/TestZipWriter.h"
#include "unzip/ExtractTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace korvella;

namespace {

struct TFailure {
    int Index;
    std::string Name;
    std::string Reason;
};

// A component set up as korvella-unzip sets it up, recording every failed entry.
struct TRun {
    TUnZip Zip;
    std::vector<TFailure> Failures;
    std::vector<std::string> BadCrc;
    std::vector<std::string> Skipped;

    TRun(const std::string& Archive, const std::string& Dest) {
        Zip.SetZipName(Archive);
        Zip.SetDestDir(Dest);
        Zip.DoAll = true;
        Zip.RecreateDirs = true;
        Zip.OverwriteMode = TUZOverwriteMode::Always;
        Zip.OEMConvert = oemFlexible;
        Zip.OnEntryFailed = [this](TObject*, int Index, const std::string& Name,
                                   const std::string& Reason) {
            Failures.push_back({Index, platform::NativePath(Name), Reason});
        };
        Zip.OnBadCRC = [this](TObject*, uint32_t, uint32_t, int Index) {
            BadCrc.push_back(Zip.EntryAt(Index)->FullName());
        };
        Zip.OnSkippingFile = [this](TObject*, TSkipReason, const std::string& Name, int, bool&) {
            Skipped.push_back(platform::NativePath(Name));
        };
    }
};

// The local header of the only entry of a one-entry archive, with its data.
std::string entryBytes(const std::string& Name, const std::string& Data) {
    TestZipWriter w;
    w.Add(Name, Data);
    TestZipArchive a = w.Build();
    return a.bytes.substr(0, a.centralOffset);
}

uint32_t modeOf(const std::string& Path) {
    struct stat sb {};
    EXPECT_EQ(lstat(Path.c_str(), &sb), 0) << Path;
    return sb.st_mode & 07777;
}

} // namespace

TEST(Hostile, EntriesNamingTheDestinationLeaveItAsItIs) {
    for (const char* name : {"./", "", "/", "././"}) {
        SCOPED_TRACE(std::string("entry \"") + name + "\"");
        TestTempDir dir;
        ASSERT_TRUE(platform::ForceDirectories(dir / "out"));
        ASSERT_EQ(chmod((dir / "out").c_str(), 0750), 0);
        TestZipWriter w;
        TestZipEntry& e = w.Add(name, "");
        e.madeBy = 3 << 8 | 20; // Unix: the mode in the high bits applies
        e.externalAttr = (040777u << 16) | 0x10;
        w.Add("docs/", "").madeBy = 3 << 8 | 20;
        w.entries.back().externalAttr = (040777u << 16) | 0x10;
        w.Write(dir / "a.zip");
        TRun run(dir / "a.zip", dir / "out");
        run.Zip.ExtractFiles();
        EXPECT_TRUE(run.Failures.empty());
        EXPECT_EQ(modeOf(dir / "out"), 0750u);
        // A real folder below it still takes its mode.
        EXPECT_EQ(modeOf(dir / "out/docs"), 0777u);
    }
}

TEST(Hostile, OverlappingEntriesAreRefusedInExtractionAndTest) {
    // "bomb" lies inside the data of "carrier", as in a zip bomb whose entries share data; a
    // second table repeats one local header 250 times.
    TestZipWriter inside;
    const std::string carrierData = entryBytes("bomb", std::string(5000, 'b'));
    inside.Add("carrier", carrierData);
    inside.Add("bomb", std::string(5000, 'b')).central.headerOffset = 30 + 7;
    inside.Add("after", "fine");
    TestZipWriter repeated;
    for (int i = 0; i < 250; ++i)
        repeated.Add("kernel" + std::to_string(i), std::string(1000, 'k')).central.headerOffset = 0;
    struct Case {
        const char* What;
        TestZipWriter* Writer;
        std::set<std::string> Tree;
        int Failed;
    } cases[] = {
        {"header inside another entry's data", &inside, {"carrier", "after"}, 1},
        {"250 entries at one local header", &repeated, {}, 250},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        TestTempDir dir;
        c.Writer->Write(dir / "a.zip");
        for (bool test : {false, true}) {
            TRun run(dir / "a.zip", dir / "out");
            int n = test ? run.Zip.TestFiles() : run.Zip.ExtractFiles();
            EXPECT_EQ(n, static_cast<int>(c.Tree.size()));
            ASSERT_EQ(static_cast<int>(run.Failures.size()), c.Failed);
            EXPECT_NE(run.Failures[0].Reason.find("overlaps another entry"), std::string::npos);
            if (!test) {
                EXPECT_EQ(TreeOf(dir / "out"), c.Tree);
            }
        }
    }
}

// Each damaged entry fails by itself, with its reason; no file of it is left and the entries
// after it are extracted. The same holds in a test run.
TEST(Hostile, DamagedEntriesFailAloneAndLeaveNoFile) {
    TestZipWriter w;
    w.Add("first.txt", "first");
    // Reduced data of three bytes declaring 200 MB: the decoder stops where the data ends.
    TestZipEntry& reduced = w.Add("reduced.bin", "", 2);
    reduced.packed = std::string("\x01\x02\x03", 3);
    reduced.central.unpackedSize = 200u << 20;
    reduced.central.crc = 0x12345678;
    // 100 real bytes stored, 4 GB declared.
    w.Add("declared-4g.bin", std::string(100, 'x')).central.unpackedSize = 0xFFFFFFF0u;
    // Deflated data cut in the middle of its stream.
    TestZipEntry& cut = w.Add("cut.txt", "", 8);
    cut.packed = TestZipWriter::Deflate(std::string(20000, 'c') + "end").substr(0, 20);
    cut.central.unpackedSize = 20003;
    // A stored CRC of 0 does not turn the check off.
    w.Add("zero-crc.txt", "garbage").central.crc = 0;
    // An empty entry's CRC is 0 by definition.
    w.Add("empty.txt", "");
    // The directory points at something that is not a local header.
    w.Add("nowhere.txt", "x").central.headerOffset = 3;
    w.Add("last.txt", "last");
    const std::set<std::string> survivors = {"first.txt", "empty.txt", "last.txt"};
    // In archive order, which is the order of the local headers.
    const std::vector<std::pair<std::string, std::string>> failures = {
        {"nowhere.txt", "no local header where the directory says the entry starts"},
        {"reduced.bin", "the compressed data ends early"},
        {"declared-4g.bin", "the data ends before the entry's size is reached"},
        {"cut.txt", "the data ends before the entry's size is reached"},
    };
    TestTempDir dir;
    w.Write(dir / "a.zip");
    for (bool test : {false, true}) {
        SCOPED_TRACE(test ? "test" : "extract");
        TRun run(dir / "a.zip", dir / "out");
        EXPECT_EQ(test ? run.Zip.TestFiles() : run.Zip.ExtractFiles(), 3);
        ASSERT_EQ(run.Failures.size(), failures.size());
        for (size_t i = 0; i < failures.size(); ++i) {
            EXPECT_NE(run.Failures[i].Name.find(failures[i].first), std::string::npos);
            EXPECT_EQ(run.Failures[i].Reason, failures[i].second);
        }
        EXPECT_EQ(run.BadCrc, std::vector<std::string>{"zero-crc.txt"});
        if (!test) {
            EXPECT_EQ(TreeOf(dir / "out"), survivors);
        }
    }
}

TEST(Hostile, CountsBeyondTheArchiveAreErrors) {
    TestZipWriter w;
    w.zip64End = true;
    w.Add("a.txt", "a");
    std::string bytes = w.Build().bytes;
    // The ZIP64 end record's two entry counts (this disk, all disks) say 2^63.
    size_t at = bytes.find(std::string("PK\x06\x06", 4));
    ASSERT_NE(at, std::string::npos);
    const std::string huge = TestZipWriter::U64(uint64_t{1} << 63);
    bytes.replace(at + 24, 8, huge);
    bytes.replace(at + 32, 8, huge);
    TestTempDir dir;
    // Rebuilding from the local headers finds the one entry there is, whatever the mode.
    TestTempDir::WriteFile(dir / "a.zip", bytes);
    for (TIncompleteZipMode mode : {izAssumeNotAZip, izAssumeBad}) {
        TUnZip rebuilt;
        rebuilt.IncompleteZipMode = mode;
        rebuilt.SetZipName(dir / "a.zip");
        rebuilt.LoadZipDirectory();
        EXPECT_EQ(rebuilt.EntryCount(), 1);
        EXPECT_TRUE(rebuilt.DirectoryRebuilt);
    }
    // With no local header to rebuild from, the count is an error, not an empty archive.
    std::string headless = bytes;
    headless[0] = 'X';
    TestTempDir::WriteFile(dir / "b.zip", headless);
    TUnZip zip;
    zip.IncompleteZipMode = izAssumeNotAZip;
    zip.SetZipName(dir / "b.zip");
    EXPECT_EQ(MessageOf([&] { zip.LoadZipDirectory(); }),
              "Not a valid zip file! (the directory claims 9223372036854775808 entries, more "
              "than the archive can hold)");
    EXPECT_EQ(zip.EntryCount(), 0);
}

// A ZIP64 end record that is not where its locator says, or is not there at all, leaves the
// escaped counts unknown: the entries are found from their own headers, as bsdtar finds them.
TEST(Hostile, ALostZip64EndRecordRebuildsFromTheEntries) {
    TestZipWriter w;
    w.zip64End = true;
    w.Add("a.txt", "a");
    w.Add("b.txt", "bb", 8);
    const std::string bytes = w.Build().bytes;
    const size_t locator = bytes.find(std::string("PK\x06\x07", 4));
    const size_t record = bytes.find(std::string("PK\x06\x06", 4));
    ASSERT_NE(locator, std::string::npos);
    ASSERT_NE(record, std::string::npos);
    std::string pastTheEnd = bytes;
    pastTheEnd.replace(locator + 8, 8, TestZipWriter::U64(uint64_t{1} << 40));
    std::string noRecord = bytes;
    noRecord.replace(record, 4, "XXXX");
    TestTempDir dir;
    for (const std::string* damaged : {&pastTheEnd, &noRecord}) {
        TestTempDir::WriteFile(dir / "a.zip", *damaged);
        TUnZip zip;
        zip.IncompleteZipMode = izAssumeNotAZip;
        zip.SetZipName(dir / "a.zip");
        zip.LoadZipDirectory();
        ASSERT_EQ(zip.EntryCount(), 2);
        EXPECT_EQ(zip.EntryAt(0)->FullName(), "a.txt");
        EXPECT_EQ(zip.EntryAt(1)->FullName(), "b.txt");
        zip.SetDestDir(dir / "out");
        zip.DoAll = true;
        zip.OverwriteMode = TUZOverwriteMode::Always;
        EXPECT_EQ(zip.ExtractFiles(), 2);
        EXPECT_EQ(TestTempDir::ReadFile(dir / "out/b.txt"), "bb");
    }
}

TEST(Hostile, ANulEndsTheNameBeforeItIsChecked) {
    TestTempDir dir;
    TestZipWriter w;
    w.Add(std::string("sub/a\0/../../../../escape", 25), "a");
    w.Add(std::string("b.txt\0.exe", 10), "b");
    w.Write(dir / "a.zip");
    TRun run(dir / "a.zip", dir / "out");
    EXPECT_EQ(run.Zip.ExtractFiles(), 2);
    EXPECT_EQ(TreeOf(dir / "out"), (std::set<std::string>{"sub/", "sub/a", "b.txt"}));
    EXPECT_EQ(TreeOf(dir.Path()),
              (std::set<std::string>{"a.zip", "out/", "out/sub/", "out/sub/a", "out/b.txt"}));
}

TEST(Hostile, NothingIsWrittenThroughALinkInTheDestination) {
    TestTempDir dir;
    ASSERT_TRUE(platform::ForceDirectories(dir / "out"));
    ASSERT_TRUE(platform::ForceDirectories(dir / "elsewhere"));
    TestTempDir::WriteFile(dir / "elsewhere/target.txt", "keep me");
    ASSERT_EQ(symlink((dir / "elsewhere").c_str(), (dir / "out/link").c_str()), 0);
    ASSERT_EQ(symlink((dir / "elsewhere/target.txt").c_str(), (dir / "out/file-link").c_str()), 0);
    TestZipWriter w;
    w.Add("link/x.txt", "through a folder link");
    w.Add("link/deeper/y.txt", "and below it");
    w.Add("link/made/", "");
    w.Add("file-link", "through a file link");
    w.Add("docs/fine.txt", "fine");
    w.Write(dir / "a.zip");
    TRun run(dir / "a.zip", dir / "out");
    EXPECT_EQ(run.Zip.ExtractFiles(), 2); // docs/fine.txt, and the folder entry passed over
    EXPECT_EQ(run.Skipped.size(), 3u);
    EXPECT_EQ(TreeOf(dir / "elsewhere"), std::set<std::string>{"target.txt"});
    EXPECT_EQ(TestTempDir::ReadFile(dir / "elsewhere/target.txt"), "keep me");
    EXPECT_EQ(TestTempDir::ReadFile(dir / "out/docs/fine.txt"), "fine");
}

// The disk fills up (a file size limit stands in for it): the file is named with the system's
// reason, nothing of it is left, and the entries that still fit are extracted.
TEST(Hostile, AFullDiskFailsTheFileAndTheRunGoesOn) {
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const rlim_t limit = 64 * 1024;
    if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < limit)
        GTEST_SKIP() << "the file size limit cannot be set";
    TestTempDir dir;
    TestZipWriter w;
    w.Add("small.txt", std::string(1000, 's'));
    w.Add("big.bin", std::string(300000, 'b'), 8);
    w.Add("stored-big.bin", std::string(100000, 'B'));
    w.Add("small2.txt", std::string(2000, 't'), 8);
    w.Write(dir / "a.zip");
    TRun run(dir / "a.zip", dir / "out");
    struct rlimit small = saved;
    small.rlim_cur = limit;
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    int n = run.Zip.ExtractFiles();
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(n, 2);
    ASSERT_EQ(run.Failures.size(), 2u);
    EXPECT_EQ(run.Failures[0].Name, dir / "out/big.bin");
    EXPECT_EQ(run.Failures[0].Reason, "Cant write uncompressed file: File too large");
    EXPECT_EQ(run.Failures[1].Name, dir / "out/stored-big.bin");
    EXPECT_EQ(TreeOf(dir / "out"), (std::set<std::string>{"small.txt", "small2.txt"}));
}

TEST(Hostile, AnInterruptedEntryLeavesNoFile) {
    TestTempDir dir;
    TestZipWriter w;
    w.Add("first.bin", std::string(100000, 'a'), 8);
    w.Add("second.bin", std::string(400000, 'b'));
    w.Write(dir / "a.zip");
    TRun run(dir / "a.zip", dir / "out");
    run.Zip.OnFilePercentDone = [&](TObject*, int) {
        if (run.Zip.CurrentEntry->BaseName == "second.bin") run.Zip.RequestCancel();
    };
    EXPECT_EQ(MessageOf([&] { run.Zip.ExtractFiles(); }), "User Aborted Operation");
    EXPECT_EQ(TreeOf(dir / "out"), std::set<std::string>{"first.bin"});
}

// Without an OnEntryFailed handler every failure still names its entry: the first one reaches
// the caller when the run is over.
TEST(Hostile, WithoutAHandlerTheFirstFailureReachesTheCaller) {
    TestTempDir dir;
    TestZipWriter w;
    w.Add("ok.txt", "ok");
    w.Add("bad.bin", std::string(10, 'x')).central.unpackedSize = 1000;
    w.Add("worse.bin", std::string(10, 'y')).central.unpackedSize = 2000;
    w.Write(dir / "a.zip");
    TUnZip zip;
    zip.SetZipName(dir / "a.zip");
    zip.DoAll = true;
    EXPECT_EQ(MessageOf([&] { zip.TestFiles(); }),
              "bad.bin: the data ends before the entry's size is reached");
}

// The walk without links guards the paths the archive names; a path an event handler gives is
// used as given, its missing folders made.
TEST(Hostile, AHandlerMayStillChooseItsOwnPath) {
    TestTempDir dir;
    TestZipWriter w;
    w.Add("a.txt", "moved");
    w.Write(dir / "a.zip");
    TRun run(dir / "a.zip", dir / "out");
    run.Zip.OnStartUnZip = [&](TObject*, int, std::string& FName, bool&) {
        FName = dir / "chosen/new/place.txt";
    };
    EXPECT_EQ(run.Zip.ExtractFiles(), 1);
    EXPECT_EQ(TestTempDir::ReadFile(dir / "chosen/new/place.txt"), "moved");
}

// A volume of a split set that is missing fails the entries that start on it; the entries of
// the volumes that are there are still read (found by fuzzing: the next entry read from no
// volume at all). The set is read from memory, as the fuzz targets read it.
TEST(Hostile, AMissingVolumeFailsOnlyItsEntries) {
    TestZipWriter w;
    w.end.thisDisk = 1;
    w.end.dirStartDisk = 1;
    w.Add("on-the-missing-volume.txt", "gone").central.startDisk = 0;
    w.Add("here.txt", "here").central.startDisk = 1;
    TUnZip zip;
    zip.MemoryFiles = std::make_shared<TMemoryFiles>(TMemoryFiles{{"f.zip", w.Build().bytes}});
    zip.SetZipName("f.zip");
    zip.DoAll = true;
    std::vector<std::string> failed;
    zip.OnEntryFailed = [&](TObject*, int, const std::string& Name, const std::string&) {
        failed.push_back(Name);
    };
    EXPECT_EQ(zip.TestFiles(), 1);
    EXPECT_EQ(failed, std::vector<std::string>{"on-the-missing-volume.txt"});
}

namespace {

// A one-entry archive's local header for hand-made layouts.
std::string localHeader(const std::string& Name, uint16_t Method, uint32_t Crc, uint32_t Packed,
                        uint32_t Unpacked, uint16_t ExtraLen) {
    using W = TestZipWriter;
    return W::U32(0x04034B50) + W::U16(20) + W::U16(0) + W::U16(Method) + W::U32(0x5A8F6C20) +
           W::U32(Crc) + W::U32(Packed) + W::U32(Unpacked) +
           W::U16(static_cast<uint16_t>(Name.size())) + W::U16(ExtraLen) + Name;
}

// What the runs of an archive decoded: the entries that passed, extracting and testing.
struct TDecoded {
    int Extracted;
    int Tested;
    std::set<std::string> Tree;
};

TDecoded decodeBoth(const TestZipWriter& W) {
    TestTempDir dir;
    W.Write(dir / "a.zip");
    TDecoded d{};
    {
        TRun run(dir / "a.zip", dir / "out");
        d.Extracted = run.Zip.ExtractFiles();
        d.Tree = TreeOf(dir / "out");
    }
    TRun run(dir / "a.zip", dir / "out2");
    d.Tested = run.Zip.TestFiles();
    return d;
}

} // namespace

// No byte of the archive is decoded for two entries, whatever the entries' headers, disk
// numbers or order claim: entries sharing one body each with a disk number of its own, local
// headers hidden in another entry's extra field that reach a shared body through their own
// extra lengths (listed in either order), and an entry whose local extra field pushes its data
// over the next entry's header.
TEST(Hostile, NoByteIsDecodedForTwoEntries) {
    const std::string body(300000, 'z');
    const std::string deflated = TestZipWriter::Deflate(body);
    const uint32_t crc = TestZipWriter::Crc32(body);

    TestZipWriter disks;
    for (int i = 0; i < 250; ++i) {
        TestZipEntry& e = disks.Add("k" + std::to_string(i), body, 8);
        e.central.headerOffset = 0;
        e.central.startDisk = static_cast<uint16_t>(i);
    }

    // "a" carries, in its local extra field, headers whose extra lengths end where a's body starts.
    auto hidden = [&](bool reversed) {
        TestZipWriter w;
        const uint16_t extraLen = 20000;
        const uint64_t bodyAt = 30 + 1 + extraLen;
        std::string extra(extraLen, '\0');
        std::vector<uint64_t> offsets;
        for (uint64_t at = 31 + 4000; at + 40 < bodyAt; at += 40) {
            const std::string h = localHeader("b", 8, crc, static_cast<uint32_t>(deflated.size()),
                                              static_cast<uint32_t>(body.size()),
                                              static_cast<uint16_t>(bodyAt - at - 31));
            extra.replace(at - 31, h.size(), h);
            offsets.push_back(at);
        }
        if (reversed) std::reverse(offsets.begin(), offsets.end());
        w.Add("a", body, 8).localExtra = extra;
        for (size_t i = 0; i < offsets.size(); ++i)
            w.Add("b" + std::to_string(i), body, 8).central.headerOffset =
                static_cast<uint32_t>(offsets[i]);
        return w;
    };
    TestZipWriter forward = hidden(false), backward = hidden(true);

    // The local header says its data starts 600 bytes later than the central header implies.
    TestZipWriter pushed;
    pushed.Add("first", std::string(100, 'f')).local.extraLen = 600;
    pushed.Add("second", "second");

    struct Case {
        const char* What;
        const TestZipWriter* Writer;
        int AtMost;
    } cases[] = {
        {"250 entries at one header, each on a disk of its own", &disks, 0},
        {"headers hidden in an extra field", &forward, 1},
        {"the same listed backwards", &backward, 1},
        {"a local extra field over the next header", &pushed, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        const TDecoded d = decodeBoth(*c.Writer);
        EXPECT_LE(d.Extracted, c.AtMost);
        EXPECT_LE(d.Tested, c.AtMost);
        EXPECT_LE(d.Tree.size(), static_cast<size_t>(c.AtMost));
    }
    // The entry that stays is the one whose data lies before the next header.
    EXPECT_EQ(decodeBoth(pushed).Tree, std::set<std::string>{"second"});
}

// Every entry is accounted for: a folder marked by its maker's attributes alone is a folder,
// names that are not the UTF-8 they claim are still names, and an entry with no name is tested
// and reported, never passed over in silence.
TEST(Hostile, EveryEntryIsAccountedFor) {
    TestZipWriter w;
    TestZipEntry& dosFolder = w.Add("Pictures", "");
    dosFolder.madeBy = 0 << 8 | 20;
    dosFolder.externalAttr = 0x10;
    TestZipEntry& unixFolder = w.Add("src", "");
    unixFolder.madeBy = 3 << 8 | 20;
    unixFolder.externalAttr = (040755u << 16) | 0x10;
    w.Add("caf\x82.txt", "flagged utf-8, cp437 bytes").flags = 0x800;
    w.Add("n\xE9.txt", "ntfs maker, latin bytes").madeBy = 11 << 8 | 20;
    // A Unicode name field that is not UTF-8, or empty, leaves the header's name.
    w.Add("upath-invalid.txt", "u").centralExtra = TestZipWriter::UnicodePathBlock("\xFF\xFE");
    w.Add("upath-empty.txt", "u").centralExtra = TestZipWriter::UnicodePathBlock("");
    w.Add("", "nameless");
    TestZipEntry& nameless = w.Add("", "nameless, bad crc");
    nameless.central.crc = nameless.local.crc = 7;
    TestTempDir dir;
    w.Write(dir / "a.zip");

    TRun extract(dir / "a.zip", dir / "out");
    EXPECT_EQ(extract.Zip.ExtractFiles(), 6);
    EXPECT_EQ(TreeOf(dir / "out"),
              (std::set<std::string>{"Pictures/", "src/", "caf\xC3\xA9.txt", "n\xCE\x98.txt",
                                     "upath-invalid.txt", "upath-empty.txt"}));
    EXPECT_EQ(extract.Skipped.size(), 2u);

    TRun test(dir / "a.zip", dir / "out2");
    EXPECT_EQ(test.Zip.TestFiles(), 5);
    EXPECT_EQ(test.BadCrc, std::vector<std::string>{""});
}
