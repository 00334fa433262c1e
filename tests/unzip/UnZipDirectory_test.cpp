#include "platform/Platform.h"
#include "support/Exceptions.h"
#include "support/TestTempDir.h"
#include "support/TestZipWriter.h"
#include "unzip/UnZip.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <unistd.h>

using namespace korvella;

namespace {

using W = TestZipWriter;

std::vector<std::string> names(TUnZip& zip) {
    std::vector<std::string> out;
    for (int i = 0; i < zip.EntryCount(); ++i)
        out.push_back(zip.EntryAt(i)->FullName());
    return out;
}

TestZipWriter sample() {
    TestZipWriter w;
    w.Add("docs/", "");
    w.Add("docs/readme.txt", "read me, please", 8);
    w.Add("empty", "");
    w.Add("files/Main.swf", std::string(3000, 'S'), 8);
    return w;
}

const std::vector<std::string> kSampleNames = {"docs\\", "docs\\readme.txt", "empty",
                                               "files\\Main.swf"};

TEST(LoadZipDirectory, ReadsAWellFormedArchiveInArchiveOrder) {
    TestTempDir dir;
    sample().Write(dir / "book.kvb");
    TUnZip zip;
    zip.SetZipName(dir / "book.kvb");
    zip.LoadZipDirectory();
    EXPECT_EQ(names(zip), kSampleNames);
    EXPECT_EQ(zip.VolumeCount, 1);
    EXPECT_EQ(zip.SpanMode(), 0);
    EXPECT_FALSE(zip.DirectoryRebuilt);
    EXPECT_FALSE(zip.IrregularArchive);
    EXPECT_EQ(zip.EndRecord->CommentText, "");
    EXPECT_EQ(zip.ArchiveStream, nullptr); // closed unless KeepZipOpen
    EXPECT_EQ(zip.OperationMark, 0);
    EXPECT_EQ(zip.EntryAt(3)->UnpackedSize(), 3000u);
}

TEST(LoadZipDirectory, KeepZipOpenKeepsTheFileOpen) {
    TestTempDir dir;
    sample().Write(dir / "a.zip");
    TUnZip zip;
    zip.KeepZipOpen = true;
    zip.SetZipName(dir / "a.zip");
    zip.LoadZipDirectory();
    EXPECT_NE(zip.ArchiveStream, nullptr);
    zip.ResetArchive();
    EXPECT_EQ(zip.ArchiveStream, nullptr);
    EXPECT_EQ(zip.ZipName(), "");
}

// The failure rows: what each kind of bad file gives, and what is left afterwards.
TEST(LoadZipDirectory, FailuresGiveTheirExceptionAndMessage) {
    TestTempDir dir;
    std::string good = sample().Build().bytes;
    TestZipWriter startDisk = sample();
    startDisk.end.dirStartDisk = 2;
    TestZipWriter sameOffsets = sample();
    sameOffsets.entries[2].central.headerOffset = 0;
    sameOffsets.entries[2].central.startDisk = 0;
    struct Case {
        const char* what;
        std::string bytes;
        TIncompleteZipMode mode;
        std::string message; // "" when nothing is raised
        int entries;
        bool zipNameKept;
    } cases[] = {
        {"empty file", "", izAssumeMulti, "", 0, true},
        {"21 bytes, default mode", std::string(21, 'x'), izAssumeMulti, "", 0, true},
        {"21 bytes, not a zip", std::string(21, 'x'), izAssumeNotAZip, "Not a valid zip file!", 0,
         false},
        {"no end record, rebuild finds nothing", std::string(5000, 'x'), izAssumeBad,
         "Not a valid zip file!", 0, false},
        {"end record cut off, rebuilt", good.substr(0, good.size() - 10), izAssumeBad, "", 4, true},
        {"start disk above this disk", startDisk.Build().bytes, izAssumeNotAZip,
         "Not a valid zip file!", 0, false},
        // Both claim the same data, as a zip bomb's entries do: both are listed (and both fail
        // as overlapping when extracted).
        {"two entries at one offset", sameOffsets.Build().bytes, izAssumeNotAZip, "", 4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = dir / "case.zip";
        TestTempDir::WriteFile(path, c.bytes);
        TUnZip zip;
        zip.IncompleteZipMode = c.mode;
        zip.SetZipName(path);
        std::string message;
        try {
            zip.LoadZipDirectory();
        } catch (const EUnZipException& e) {
            message = e.Message();
        }
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(zip.EntryCount(), c.entries);
        EXPECT_EQ(zip.ZipName() == path, c.zipNameKept);
    }
}

TEST(LoadZipDirectory, ExceptionClassesOfTheFailures) {
    TestTempDir dir;
    std::string junk = dir / "junk.zip";
    TestTempDir::WriteFile(junk, std::string(100, 'j'));
    TUnZip zip;
    zip.IncompleteZipMode = izAssumeNotAZip;
    zip.SetZipName(junk);
    EXPECT_THROW(zip.LoadZipDirectory(), ENotAZipFile);
    EXPECT_EQ(zip.ZipName(), "");
    zip.IncompleteZipMode = izAssumeBad;
    zip.SetZipName(junk);
    EXPECT_THROW(zip.LoadZipDirectory(), EBadZipFile);
    zip.SetZipName(dir / "missing.zip");
    EXPECT_THROW(zip.LoadZipDirectory(), EFOpenError);
    EXPECT_EQ(zip.ZipName(), "");

    // A quietly swallowed incomplete archive raises at the next read of its directory.
    zip.IncompleteZipMode = izAssumeMulti;
    zip.SetZipName(junk);
    zip.LoadZipDirectory();
    EXPECT_EQ(zip.ZipName(), junk);
    try {
        zip.PrepareDirectory();
        ADD_FAILURE() << "nothing raised";
    } catch (const EIncompleteZip& e) {
        EXPECT_EQ(e.Message(), "Incomplete Zip File");
    }
}

TEST(LoadZipDirectory, IncompleteHandlerMayChangeTheMode) {
    TestTempDir dir;
    std::string bytes = sample().Build().bytes;
    TestTempDir::WriteFile(dir / "cut.zip", bytes.substr(0, bytes.size() - 30));
    TUnZip zip;
    int calls = 0;
    zip.OnInCompleteZip = [&](TObject*, TIncompleteZipMode& mode) {
        // First ask to try again (as after inserting the last disk), then rebuild.
        mode = ++calls == 1 ? izAssumeMulti : izAssumeBad;
    };
    zip.SetZipName(dir / "cut.zip");
    zip.LoadZipDirectory();
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(zip.EntryCount(), 4);
    EXPECT_TRUE(zip.IrregularArchive);
}

// An archive behind bytes its offsets do not count (a program or script put in front without
// adjusting them) is rebuilt from its local headers, and every central header still lends the
// entry its attributes and comment, found as far on as the directory lies past where the end
// record puts it: whatever the length in front, under any name, with the directory whole or cut.
TEST(LoadZipDirectory, SelfExtractorWithUnadjustedOffsetsIsRebuilt) {
    struct Case {
        const char* name;
        size_t prefix;
        bool cut; // inside the third central header: the first two still lend theirs
    } cases[] = {{"setup.exe", 20000, false},
                 {"install.sh", 5017, false},
                 {"one.bin", 1, false},
                 {"install.sh", 777, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.prefix));
        TestTempDir dir;
        TestZipWriter w = sample();
        for (auto& e : w.entries) {
            e.externalAttr = 0x81ED0000;
            e.madeBy = 0x031E;
        }
        w.entries[1].comment = "lent by the directory";
        w.prefix = std::string(c.prefix, '\x90');
        w.offsetsIgnorePrefix = true;
        TestZipArchive a = w.Build();
        if (c.cut) {
            w.cutAt = a.centralOffset + (46 + 5) + (46 + 15 + 21) + 20;
            a = w.Build();
        }
        TestTempDir::WriteFile(dir / c.name, a.bytes);
        for (TIncompleteZipMode mode : {izAssumeMulti, izAssumeBad, izAssumeNotAZip}) {
            if (c.cut && mode != izAssumeBad) continue; // no end record: rebuilt when asked
            TUnZip zip;
            zip.IncompleteZipMode = mode;
            zip.SetZipName(dir / c.name);
            zip.LoadZipDirectory();
            ASSERT_EQ(names(zip), kSampleNames);
            EXPECT_TRUE(zip.DirectoryRebuilt);
            EXPECT_TRUE(zip.IrregularArchive);
            for (int k = 0; k < 4; ++k) {
                SCOPED_TRACE(k);
                const bool lent = !c.cut || k < 2;
                EXPECT_EQ(zip.EntryAt(k)->HeaderOffset(), a.localOffsets[static_cast<size_t>(k)]);
                EXPECT_EQ(zip.EntryAt(k)->ExternalAttr, lent ? 0x81ED0000u : 0u);
                EXPECT_EQ(zip.EntryAt(k)->CreatorVersion, lent ? 0x031E : 0);
            }
            EXPECT_EQ(zip.EntryComment(1), "lent by the directory");
        }
    }
}

TEST(LoadZipDirectory, RebuildMergesWhatTheDirectoryStillHolds) {
    // Cut inside the central directory: the headers before the cut lend their attributes.
    TestTempDir dir;
    TestZipWriter w = sample();
    for (auto& e : w.entries)
        e.externalAttr = 0x81A40000, e.madeBy = 0x031E;
    w.cutAt = w.Build().centralOffset + (46 + 5) + (46 + 15) / 2; // inside the second header
    w.Write(dir / "cut.zip");
    TUnZip zip;
    zip.IncompleteZipMode = izAssumeBad;
    zip.SetZipName(dir / "cut.zip");
    zip.LoadZipDirectory();
    ASSERT_EQ(names(zip), kSampleNames);
    EXPECT_EQ(zip.EntryAt(0)->ExternalAttr, 0x81A40000u); // merged from its central header
    EXPECT_EQ(zip.EntryAt(0)->CreatorVersion, 0x031E);
    EXPECT_EQ(zip.EntryAt(1)->ExternalAttr, 0u); // its central header was cut
}

// A rebuild steps over a streamed entry (zero sizes in its local header, the sizes in a data
// descriptor after the data) by the first descriptor signature whose compressed size is the
// distance from the data's start: in either form, after stored or deflated data, and past
// bytes in the data that look like a descriptor but are none (a false signature, a whole
// streamed archive stored inside). Every entry then reads byte for byte. Data that runs to the
// end of the file leaves its entry the last one found.
TEST(LoadZipDirectory, RebuildStepsOverStreamedEntries) {
    const std::string nested = [] {
        TestZipWriter inner;
        inner.Add("inner/a.txt", "inside text, inside text", 8).descriptor = true;
        inner.Add("inner/b.bin", std::string(40, 'b')).descriptor = true;
        return inner.Build().bytes;
    }();
    struct Case {
        const char* what;
        std::function<void(TestZipWriter&)> change;
        std::vector<std::string> names; // found, in archive order
        size_t cutBefore = 0;           // bytes cut off before the directory, with it
    };
    const std::vector<std::string> all = {"docs\\", "docs\\readme.txt", "empty", "files\\Main.swf",
                                          "after.txt"};
    const Case cases[] = {
        {"deflated and empty entries streamed",
         [](TestZipWriter& w) {
             w.entries[1].descriptor = true;
             w.entries[2].descriptor = true;
             w.entries[3].descriptor = true;
         },
         all},
        {"ZIP64 descriptors",
         [](TestZipWriter& w) {
             for (size_t k : {1, 2, 3}) {
                 w.entries[k].descriptor = true;
                 w.entries[k].zip64 = true;
             }
         },
         all},
        {"a false signature in stored data",
         [](TestZipWriter& w) {
             std::string data = "before PK\x07\x08" + W::U32(1) + W::U32(3) + W::U32(9) + "after";
             w.entries[3] = TestZipEntry{};
             w.entries[3].name = "files/Main.swf";
             w.entries[3].data = data + data;
             w.entries[3].descriptor = true;
         },
         all},
        {"a streamed archive stored in a streamed entry",
         [&nested](TestZipWriter& w) {
             w.entries[3] = TestZipEntry{};
             w.entries[3].name = "files/Main.swf";
             w.entries[3].data = nested;
             w.entries[3].descriptor = true;
         },
         all},
        {"descriptors after sizes the local headers hold too: signed, unsigned, ZIP64",
         [](TestZipWriter& w) {
             for (size_t k : {1, 2, 3}) {
                 TestZipEntry& e = w.entries[k];
                 e.descriptor = true;
                 e.descriptorSigned = k != 1;
                 e.zip64 = k == 3;
                 const std::string packed = e.method == 8 ? W::Deflate(e.data) : e.data;
                 e.local.crc = W::Crc32(e.data);
                 e.local.packedSize = e.zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(packed.size());
                 e.local.unpackedSize = e.zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(e.data.size());
             }
         },
         all},
        {"the last streamed entry cut in its data",
         [](TestZipWriter& w) {
             w.entries[3].descriptor = true;
             w.entries.pop_back();
         },
         {"docs\\", "docs\\readme.txt", "empty", "files\\Main.swf"},
         20},
        {"the last streamed entry, stored, cut in its data",
         [](TestZipWriter& w) {
             w.entries[3].method = 0;
             w.entries[3].descriptor = true;
             w.entries.pop_back();
         },
         {"docs\\", "docs\\readme.txt", "empty", "files\\Main.swf"},
         20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestTempDir dir;
        TestZipWriter w = sample();
        w.Add("after.txt", "reached after the streamed entries");
        c.change(w);
        w.omitEnd = true;
        TestZipArchive a = w.Build();
        // The directory is lost: the sizes can come from the descriptors alone.
        TestTempDir::WriteFile(dir / "stream.zip",
                               a.bytes.substr(0, a.centralOffset - c.cutBefore));
        TUnZip zip;
        zip.IncompleteZipMode = izAssumeBad;
        zip.SetZipName(dir / "stream.zip");
        zip.LoadZipDirectory();
        EXPECT_TRUE(zip.DirectoryRebuilt);
        ASSERT_EQ(names(zip), c.names);
        zip.SetDestDir(dir / "out");
        zip.RecreateDirs = true;
        zip.DoAll = true;
        std::vector<std::string> failed;
        zip.OnEntryFailed = [&failed](TObject*, int, const std::string& Entry, const std::string&) {
            failed.push_back(Entry);
        };
        const int extracted = zip.ExtractFiles();
        for (size_t k = 0; k < c.names.size(); ++k) {
            const TestZipEntry& e = w.entries[k];
            if (e.name.back() == '/') continue;
            if (c.cutBefore != 0 && k + 1 == c.names.size()) {
                // Its sizes never came: nothing of it is left as though whole.
                EXPECT_FALSE(std::filesystem::exists(dir / ("out/" + e.name))) << e.name;
                continue;
            }
            EXPECT_EQ(TestTempDir::ReadFile(dir / ("out/" + e.name)), e.data) << e.name;
            EXPECT_EQ(zip.EntryAt(static_cast<int>(k))->UnpackedSize(), e.data.size()) << e.name;
        }
        EXPECT_EQ(extracted, static_cast<int>(c.names.size()) - (c.cutBefore != 0 ? 1 : 0));
        EXPECT_EQ(failed.size(), c.cutBefore != 0 ? 1u : 0u);
    }
}

TEST(LoadZipDirectory, OneCorruptExtraLengthIsSteppedOver) {
    TestTempDir dir;
    TestZipWriter w = sample();
    w.entries[1].central.extraLen = 12; // the 12 bytes are not there
    w.Write(dir / "extra.zip");
    TUnZip zip;
    zip.SetZipName(dir / "extra.zip");
    zip.LoadZipDirectory();
    EXPECT_EQ(names(zip), kSampleNames);
    EXPECT_EQ(zip.EntryAt(1)->CentralExtraLen, 0);
    EXPECT_FALSE(zip.DirectoryRebuilt);
}

TEST(LoadZipDirectory, ADirectoryThatCannotBeReadOrRebuiltIsBad) {
    // A split archive's directory cannot be rebuilt from one part.
    TestTempDir dir;
    TestZipWriter w = sample();
    w.end.thisDisk = 1;
    w.end.dirStartDisk = 1;
    w.end.dirOffset = 7;
    w.Write(dir / "split.zip");
    TUnZip zip;
    zip.SetZipName(dir / "split.zip");
    try {
        zip.LoadZipDirectory();
        ADD_FAILURE() << "nothing raised";
    } catch (const EBadZipFile& e) {
        EXPECT_EQ(e.Message(), "Not a valid zip file!");
    }
    EXPECT_EQ(zip.ZipName(), "");
}

TEST(LoadZipDirectory, HostileCountsAndOffsetsEndCleanly) {
    struct Case {
        const char* what;
        std::function<void(TestZipWriter&)> spoil;
    } cases[] = {
        {"count far above the headers", [](TestZipWriter& w) { w.end.totalEntries = 60000; }},
        {"directory offset past the end", [](TestZipWriter& w) { w.end.dirOffset = 0xFFFFFFF0; }},
        {"zip64 locator to nowhere",
         [](TestZipWriter& w) {
             w.zip64End = true;
             w.end.dirOffset = 0xFFFFFFFF;
         }},
        {"name length past the end",
         [](TestZipWriter& w) { w.entries[3].central.nameLen = 60000; }},
        {"huge local sizes",
         [](TestZipWriter& w) {
             w.entries[0].local.packedSize = 0xFFFFFFFE;
             w.end.dirOffset = 3;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestTempDir dir;
        TestZipWriter w = sample();
        c.spoil(w);
        w.Write(dir / "h.zip");
        TUnZip zip;
        zip.SetZipName(dir / "h.zip");
        try {
            zip.LoadZipDirectory();
        } catch (const EUnZipException&) {
        }
        EXPECT_LE(zip.EntryCount(), 4);
    }
}

// The end record's count of entries is not all there is: headers that follow the counted ones
// within the directory's size are entries too. Old jar tools kept the count in 16 bits with no
// ZIP64 end record, so an archive of 70,000 entries says 4,464. A count short by a multiple of
// 65,536 is such a wrap; any other shortfall reads every entry and says the archive is
// irregular. Headers past the directory's size stay unread.
TEST(LoadZipDirectory, EntriesPastAWrappedCountAreRead) {
    auto many = [](int count) {
        TestZipWriter w;
        for (int i = 0; i < count; ++i)
            w.Add("d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".txt",
                  std::to_string(i) + "\n");
        return w;
    };
    struct Case {
        const char* what;
        std::function<TestZipWriter()> make;
        int entries;
        bool irregular;
    } cases[] = {
        {"70000 entries counted as 4464", [&] { return many(70000); }, 70000, false},
        {"the same, with extra fields and comments on the headers past the count",
         [&] {
             TestZipWriter w = many(70000);
             for (int i : {4463, 4464, 65536, 69999}) {
                 w.entries[static_cast<size_t>(i)].centralExtra = W::Block(0x7875, "abc");
                 w.entries[static_cast<size_t>(i)].comment = "note " + std::to_string(i);
             }
             return w;
         },
         70000, false},
        {"two counted of four",
         [] {
             TestZipWriter w = sample();
             w.end.totalEntries = 2;
             w.end.diskEntries = 2;
             return w;
         },
         4, true},
        {"a ZIP64 end record counting all four",
         [] {
             TestZipWriter w = sample();
             w.zip64End = true;
             return w;
         },
         4, false},
        {"two counted, the directory's size ending after them",
         [] {
             TestZipWriter w = sample();
             w.end.totalEntries = 2;
             w.end.diskEntries = 2;
             // The first two central headers: 46 bytes each and their names.
             w.end.dirSize = static_cast<uint32_t>(46 * 2 + w.entries[0].name.size() +
                                                   w.entries[1].name.size());
             return w;
         },
         2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestTempDir dir;
        c.make().Write(dir / "many.zip");
        TUnZip zip;
        zip.SetZipName(dir / "many.zip");
        zip.LoadZipDirectory();
        ASSERT_EQ(zip.EntryCount(), c.entries);
        EXPECT_EQ(zip.IrregularArchive, c.irregular) << zip.IrregularNote;
        EXPECT_FALSE(zip.DirectoryRebuilt);
        if (c.entries == 70000) {
            EXPECT_EQ(zip.EntryAt(69999)->FullName(), "d6\\f69999.txt");
            const bool noted = std::string(c.what).find("comments") != std::string::npos;
            EXPECT_EQ(zip.EntryComment(69999), noted ? "note 69999" : "");
            // The last entry is extracted from its own local header.
            zip.SetDestDir(dir / "out");
            zip.RecreateDirs = true;
            zip.SetFilesList({"d6\\f69999.txt"});
            EXPECT_EQ(zip.ExtractFiles(), 1);
            EXPECT_EQ(TestTempDir::ReadFile(dir / "out/d6/f69999.txt"), "69999\n");
        }
    }
}

TEST(LoadZipDirectory, SideFileStandsInForAMissingDirectory) {
    TestTempDir dir;
    TestZipWriter w = sample();
    w.comment = "from the side file";
    w.entries[1].comment = "entry note";
    TestZipArchive a = w.Build();
    // The archive without its directory, the directory alone in the side file.
    TestTempDir::WriteFile(dir / "book.kvb", a.bytes.substr(0, a.centralOffset));
    std::string side = a.bytes.substr(a.centralOffset);
    // Directory offset 0: it starts the side file.
    side.replace(a.endOffset - a.centralOffset + 16, 4, W::U32(0));
    TestTempDir::WriteFile(dir / "book.zfc", side);
    TUnZip zip;
    zip.IncompleteZipMode = izAssumeNotAZip;
    zip.SetZipName(dir / "book.kvb");
    zip.LoadZipDirectory();
    EXPECT_EQ(names(zip), kSampleNames);
    EXPECT_EQ(zip.ArchiveComment(), "from the side file");
    EXPECT_EQ(zip.EntryComment(1), "entry note");
    EXPECT_EQ(zip.EntryAt(3)->HeaderOffset(), a.localOffsets[3]);
    EXPECT_FALSE(zip.EndRecord->Modified);
}

TEST(LoadZipDirectory, CommentsAreReadOnDemand) {
    TestTempDir dir;
    TestZipWriter w = sample();
    w.comment = "archive comment";
    w.entries[2].comment = "about empty";
    w.Write(dir / "c.zip");
    TUnZip zip;
    zip.SetZipName(dir / "c.zip");
    zip.LoadZipDirectory();
    EXPECT_EQ(zip.EndRecord->CommentText, "");
    EXPECT_EQ(zip.EntryAt(2)->CommentText, "");
    EXPECT_EQ(zip.ArchiveComment(), "archive comment");
    EXPECT_EQ(zip.EntryComment(2), "about empty");
    EXPECT_EQ(zip.EntryComment(1), "");
    EXPECT_FALSE(zip.EndRecord->Modified);
    EXPECT_EQ(zip.ArchiveStream, nullptr);
    zip.SetEntryComment(1, "new");
    EXPECT_TRUE(zip.EndRecord->Modified);
    EXPECT_EQ(zip.EntryComment(1), "new");
    zip.SetArchiveComment("changed");
    EXPECT_EQ(zip.ArchiveComment(), "changed");
}

TEST(LoadZipDirectory, ReadsAgainOnlyWhenTheFileChanged) {
    for (bool keepOpen : {false, true}) {
        SCOPED_TRACE(keepOpen ? "kept open" : "closed between reads");
        TestTempDir dir;
        std::string path = dir / "s.zip";
        sample().Write(path);
        ASSERT_TRUE(platform::SetFileModified(path, 1'700'000'000));
        TUnZip zip;
        zip.KeepZipOpen = keepOpen;
        zip.SetZipName(path);
        zip.LoadZipDirectory();
        ASSERT_EQ(zip.EntryCount(), 4);
        // Other contents, same time: the directory already read stays.
        TestZipWriter more = sample();
        more.Add("fifth", "5");
        more.comment = "longer now";
        more.Write(path);
        ASSERT_TRUE(platform::SetFileModified(path, 1'700'000'000));
        zip.LoadZipDirectory();
        EXPECT_EQ(zip.EntryCount(), 4);
        ASSERT_TRUE(platform::SetFileModified(path, 1'700'000'010));
        zip.LoadZipDirectory();
        EXPECT_EQ(zip.EntryCount(), 5);
        EXPECT_EQ(zip.ArchiveComment(), "longer now");
    }
}

TEST(LoadZipDirectory, SeventyThousandEntries) {
    TestTempDir dir;
    TestZipWriter w;
    w.entries.reserve(70000);
    for (int i = 0; i < 70000; ++i)
        w.Add("d/" + std::to_string(i), "");
    w.zip64End = true;
    w.Write(dir / "many.zip");
    TUnZip zip;
    zip.SetZipName(dir / "many.zip");
    zip.LoadZipDirectory();
    ASSERT_EQ(zip.EntryCount(), 70000);
    EXPECT_EQ(zip.EntryAt(69999)->FullName(), "d\\69999");
    EXPECT_EQ(zip.EndRecord->TotalEntries16, 0xFFFF);
}

TEST(LoadZipDirectory, RebuildKeepsOffsetsBeyondFourGiB) {
    // A sparse file: one stored entry claiming 4 GiB of data, then a second local header.
    TestTempDir dir;
    std::string path = dir / "big.zip";
    const uint32_t size1 = 0xFFFFFFF0;
    std::string first = W::U32(0x04034B50) + W::U16(20) + W::U16(0) + W::U16(0) + W::U32(0) +
                        W::U32(0) + W::U32(size1) + W::U32(size1) + W::U16(5) + W::U16(0) + "first";
    std::string second = W::U32(0x04034B50) + W::U16(20) + W::U16(0) + W::U16(0) + W::U32(0) +
                         W::U32(0) + W::U32(1) + W::U32(1) + W::U16(6) + W::U16(0) + "second" + "x";
    const uint64_t secondAt = first.size() + static_cast<uint64_t>(size1);
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    bool written =
        ::pwrite(fd, first.data(), first.size(), 0) == static_cast<ssize_t>(first.size()) &&
        ::pwrite(fd, second.data(), second.size(), static_cast<off_t>(secondAt)) ==
            static_cast<ssize_t>(second.size());
    ::close(fd);
    if (!written) GTEST_SKIP() << "no room for a sparse file here";
    TUnZip zip;
    zip.IncompleteZipMode = izAssumeBad;
    zip.SetZipName(path);
    zip.LoadZipDirectory();
    ASSERT_EQ(zip.EntryCount(), 2);
    EXPECT_EQ(zip.EntryAt(1)->HeaderOffset(), secondAt);
}

// A streamed archive past 4 GiB from a writer without ZIP64 (sizes and offsets kept modulo
// 2^32, as some desktop archivers write them): the end record's directory offset misses, so it
// is rebuilt; the stored entry keeps the size its descriptor's place measures, the entry after it
// still takes its attributes from the directory and tests good.
TEST(LoadZipDirectory, StreamedEntriesPastFourGiBWithoutZip64ReadWhole) {
    TestTempDir dir;
    const std::string path = dir / "wrapped.zip";
    const uint64_t big = (uint64_t{1} << 32) + 12345;
    const uint32_t crcZeros = W::Crc32OfZeros(big);
    const auto low = static_cast<uint32_t>(big);
    const std::string small = "after the big one\n";
    const uint32_t smallCrc = W::Crc32(small);
    auto local = [](const std::string& name) {
        return W::U32(0x04034B50) + W::U16(20) + W::U16(8) + W::U16(0) + W::U32(0) + W::U32(0) +
               W::U32(0) + W::U32(0) + W::U16(static_cast<uint16_t>(name.size())) + W::U16(0) +
               name;
    };
    const std::string first = local("big.bin");
    const std::string firstEnd = W::U32(0x08074B50) + W::U32(crcZeros) + W::U32(low) + W::U32(low);
    const uint64_t secondAt = first.size() + big + firstEnd.size();
    std::string tail = local("small.txt") + small + W::U32(0x08074B50) + W::U32(smallCrc) +
                       W::U32(static_cast<uint32_t>(small.size())) +
                       W::U32(static_cast<uint32_t>(small.size()));
    const uint64_t dirAt = secondAt + tail.size();
    auto central = [](const std::string& name, uint32_t crc, uint32_t size, uint64_t at) {
        return W::U32(0x02014B50) + W::U16(0x031E) + W::U16(20) + W::U16(8) + W::U16(0) +
               W::U32(0) + W::U32(crc) + W::U32(size) + W::U32(size) +
               W::U16(static_cast<uint16_t>(name.size())) + W::U16(0) + W::U16(0) + W::U16(0) +
               W::U16(0) + W::U32(0100755u << 16) + W::U32(static_cast<uint32_t>(at)) + name;
    };
    const std::string directory =
        central("big.bin", crcZeros, low, 0) +
        central("small.txt", smallCrc, static_cast<uint32_t>(small.size()), secondAt);
    tail += directory + W::U32(0x06054B50) + W::U16(0) + W::U16(0) + W::U16(2) + W::U16(2) +
            W::U32(static_cast<uint32_t>(directory.size())) + W::U32(static_cast<uint32_t>(dirAt)) +
            W::U16(0);
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const bool written =
        ::pwrite(fd, first.data(), first.size(), 0) == static_cast<ssize_t>(first.size()) &&
        ::pwrite(fd, firstEnd.data(), firstEnd.size(), static_cast<off_t>(first.size() + big)) ==
            static_cast<ssize_t>(firstEnd.size()) &&
        ::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(secondAt)) ==
            static_cast<ssize_t>(tail.size());
    ::close(fd);
    if (!written) GTEST_SKIP() << "no room for a sparse file here";

    TUnZip zip;
    zip.SetZipName(path);
    zip.LoadZipDirectory();
    ASSERT_EQ(names(zip), (std::vector<std::string>{"big.bin", "small.txt"}));
    EXPECT_TRUE(zip.DirectoryRebuilt);
    EXPECT_EQ(zip.EntryAt(0)->PackedSize(), big);
    EXPECT_EQ(zip.EntryAt(0)->UnpackedSize(), big);
    EXPECT_EQ(zip.EntryAt(1)->HeaderOffset(), secondAt);
    EXPECT_EQ(zip.EntryAt(1)->UnpackedSize(), small.size());
    for (int k = 0; k < 2; ++k)
        EXPECT_EQ(zip.EntryAt(k)->ExternalAttr, 0100755u << 16) << k;
    // Reading the 4 GiB back takes long from a sparse file: the entry after it is tested.
    zip.SetFilesList({"small.txt"});
    EXPECT_EQ(zip.TestFiles(), 1);
}

} // namespace

namespace {

// Damaged copies of an archive that uses every record the reader knows: no damage may crash the
// reader or make it read outside its buffers (the sanitizer build checks the latter).
TEST(LoadZipDirectory, RandomDamageNeverCrashes) {
    TestTempDir dir;
    TestZipWriter w = sample();
    w.comment = "comment";
    w.zip64End = true;
    w.entries[1].zip64 = true;
    w.entries[1].comment = "note";
    w.entries[2].descriptor = true;
    w.entries[3].centralExtra = W::UnicodePathBlock("files/Main-\xC3\xA9.swf") + W::AesBlock(8, 3);
    w.entries[3].central.method = 99;
    const std::string original = w.Build().bytes;
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    const std::string path = dir / "damaged.zip";
    for (int round = 0; round < 600; ++round) {
        std::string bytes = original;
        switch (round % 3) {
        case 0: // a few random bytes
            for (uint32_t k = 0, n = 1 + next() % 8; k < n; ++k)
                bytes[next() % bytes.size()] = static_cast<char>(next());
            break;
        case 1: // a field forced to its escape value
            for (uint32_t k = 0, at = next() % (bytes.size() - 4); k < 2 + next() % 3; ++k)
                bytes[at + k] = '\xFF';
            break;
        default: // cut short
            bytes.resize(next() % bytes.size());
            break;
        }
        TestTempDir::WriteFile(path, bytes);
        TUnZip zip;
        zip.IncompleteZipMode = static_cast<TIncompleteZipMode>(round % 3);
        zip.SetZipName(path);
        try {
            zip.LoadZipDirectory();
            for (int i = 0; i < zip.EntryCount(); ++i)
                zip.EntryComment(i);
            zip.ArchiveComment();
        } catch (const Exception&) {
        }
        EXPECT_LE(zip.EntryCount(), 4) << "round " << round;
    }
}

} // namespace

// Files held in memory stand in for the file system by name: the archive, and the side file
// that holds the directory of an archive without one. A name that is not there cannot be
// opened, as a missing file cannot.
TEST(LoadZipDirectory, MemoryFilesStandInForTheFileSystem) {
    TestZipArchive whole = sample().Build();
    auto files = std::make_shared<TMemoryFiles>();
    (*files)["book.kvb"] = whole.bytes;
    (*files)["cut.kvb"] = whole.bytes.substr(0, whole.centralOffset);
    (*files)["cut.zfc"] = whole.bytes.substr(whole.centralOffset);
    for (const char* name : {"book.kvb", "cut.kvb"}) {
        SCOPED_TRACE(name);
        TUnZip zip;
        zip.MemoryFiles = files;
        zip.IncompleteZipMode = izAssumeNotAZip;
        zip.SetZipName(name);
        zip.LoadZipDirectory();
        EXPECT_EQ(names(zip), kSampleNames);
        zip.DoAll = true;
        EXPECT_EQ(zip.TestFiles(), 3); // the three files; the folder is passed over
    }
    TUnZip missing;
    missing.MemoryFiles = files;
    missing.SetZipName("other.kvb");
    EXPECT_THROW(missing.LoadZipDirectory(), EFOpenError);
}

// A cancel asked for while a directory is read stops the read; the next read goes ahead.
TEST(LoadZipDirectory, ACancelStopsTheReadAndIsThenForgotten) {
    TestTempDir dir;
    TestZipWriter w;
    for (int i = 0; i < 2000; ++i)
        w.Add("f" + std::to_string(i), "");
    w.Write(dir / "a.zip");
    TUnZip zip;
    zip.SetZipName(dir / "a.zip");
    zip.RequestCancel();
    EXPECT_THROW(zip.LoadZipDirectory(), EUserCanceled);
    EXPECT_EQ(zip.EntryCount(), 0);
    zip.SetZipName(dir / "a.zip");
    zip.LoadZipDirectory();
    EXPECT_EQ(zip.EntryCount(), 2000);
}

// Entries listed in any order are read into the same order: the directory is sorted once.
TEST(LoadZipDirectory, EntriesListedBackwardsReadInArchiveOrder) {
    TestTempDir dir;
    TestZipWriter forward;
    for (int i = 0; i < 3000; ++i)
        forward.Add("f" + std::to_string(i), std::string(static_cast<size_t>(i % 7), 'x'));
    const TestZipArchive layout = forward.Build();
    TestZipWriter backward;
    for (int i = 2999; i >= 0; --i) {
        TestZipEntry& e = backward.Add("f" + std::to_string(i), "");
        e.central.headerOffset = static_cast<uint32_t>(layout.localOffsets[static_cast<size_t>(i)]);
    }
    forward.Write(dir / "f.zip");
    backward.Write(dir / "b.zip");
    TUnZip f, b;
    f.SetZipName(dir / "f.zip");
    b.SetZipName(dir / "b.zip");
    f.LoadZipDirectory();
    b.LoadZipDirectory();
    ASSERT_EQ(b.EntryCount(), 3000);
    for (int i = 0; i < 3000; ++i)
        EXPECT_EQ(b.EntryAt(i)->FullName(), f.EntryAt(i)->FullName());
}
