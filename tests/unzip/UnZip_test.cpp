/*
 * Checks the TUnZip component's behavior around extraction: its defaults, what Assign copies, how
 * setting the zip name keeps or drops a loaded directory, the "?" prompts for the archive and
 * destination, index checks, sorted views, how engine messages are routed, split-part names and
 * switching volumes on a disk set. Hooks set through members and the platform layer take the place
 * of file dialogs, message boxes and drive queries, and each test that sets a platform hook clears
 * it again at the end.
 */
#include "platform/Platform.h"
#include "support/Exceptions.h"
#include "support/TestTempDir.h"
#include "support/TestZipWriter.h"
#include "unzip/UnZip.h"

#include <gtest/gtest.h>

#include <functional>

using namespace korvella;

namespace {

// Returns the message of the library Exception that f throws, or "(nothing raised)", so a missing
// throw shows up as a string mismatch; other exception types pass through to the test.
std::string messageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const Exception& e) {
        return e.Message();
    }
    return "(nothing raised)";
}

// The entries hold 5, 5 and 7 bytes, and only the middle one is deflated; the sort test relies on
// "charlie" being the largest.
std::string threeEntryArchive(const TestTempDir& dir, const std::string& name = "three.zip") {
    TestZipWriter w;
    w.Add("docs/a.txt", "alpha");
    w.Add("docs/b.txt", "bravo", 8);
    w.Add("c.txt", "charlie");
    std::string path = dir / name;
    w.Write(path);
    return path;
}

TEST(TUnZip, StartsWithItsDefaults) {
    TUnZip zip;
    // The version, build and release level are fixed, and the setters below leave them unchanged.
    EXPECT_EQ(zip.ThisVersion(), 451);
    EXPECT_EQ(zip.ThisBuild(), 1);
    EXPECT_EQ(zip.ThisReleaseLevel(), "Release");
    zip.SetThisVersion(500);
    zip.SetThisReleaseLevel("Beta");
    EXPECT_EQ(zip.ThisVersion(), 451);
    EXPECT_EQ(zip.ThisReleaseLevel(), "Release");
    EXPECT_EQ(zip.SortMode, ByNone);
    EXPECT_EQ(zip.OverwriteMode, TUZOverwriteMode::Prompt);
    EXPECT_EQ(zip.IncompleteZipMode, izAssumeMulti);
    EXPECT_EQ(zip.OEMConvert, oemAlways);
    EXPECT_EQ(zip.BlockMode, bmStandard);
    EXPECT_TRUE(zip.DoProcessMessages);
    EXPECT_TRUE(zip.RetainAttributes);
    EXPECT_TRUE(zip.CheckVolumeLabels());
    EXPECT_EQ(zip.StreamBufferSize, 8192);
    EXPECT_EQ(zip.VolumeCount, 1);
    EXPECT_EQ(zip.EntryCount(), 0);
    // CurrentEntry exists right after construction, and its name conversion starts at the same
    // oemAlways default as OEMConvert.
    EXPECT_EQ(zip.CurrentEntry->NameConversion, oemAlways);
}

// The handler and block mode set on a are the exceptions to what Assign copies.
TEST(TUnZip, AssignCopiesSettingsAndMostHandlers) {
    TUnZip a, b;
    a.DestDir = "/out";
    a.FilesList() = {"*.txt"};
    a.DoAll = true;
    a.OnBadCRC = [](TObject*, uint32_t, uint32_t, int) {};
    a.OnHandleMessage = [](TObject*, int, const std::string&, const std::string&, uint32_t, int&) {
    };
    a.BlockMode = bmClassic;
    b.Assign(&a);
    EXPECT_EQ(b.DestDir, "/out");
    EXPECT_EQ(b.FilesList(), TStrings{"*.txt"});
    EXPECT_TRUE(b.DoAll);
    EXPECT_TRUE(static_cast<bool>(b.OnBadCRC));
    // OnHandleMessage is not carried over by Assign, unlike OnBadCRC.
    EXPECT_FALSE(static_cast<bool>(b.OnHandleMessage));
    // BlockMode keeps b's own default rather than taking a's bmClassic.
    EXPECT_EQ(b.BlockMode, bmStandard);
}

// The base name ends at the first dot of the file part: "story.final.zip" gives "story", a dot in
// a folder such as "books.d" is ignored, and a file part without a dot keeps the whole name. Both
// "/" and "\" end a folder part.
TEST(TUnZip, ZipBaseNameIsTheNameBeforeTheFirstDotOfTheFilePart) {
    struct Case {
        const char* name;
        const char* base;
    } cases[] = {
        {"/books/story.final.zip", "/books/story"},
        {"story.zip", "story"},
        {"/books.d/story", "/books.d/story"},
        {"C:\\books\\story.final.zip", "C:\\books\\story"},
    };
    for (const Case& c : cases) {
        TUnZip zip;
        zip.SetZipName(c.name);
        EXPECT_EQ(zip.ZipBaseName, c.base) << c.name;
    }
}

// KeepZipOpen keeps the archive stream open after LoadZipDirectory, which the pointer checks below
// depend on.
TEST(TUnZip, WritingTheSameZipNameKeepsTheDirectoryAnotherForgetsIt) {
    TestTempDir dir;
    std::string path = threeEntryArchive(dir);
    TUnZip zip;
    zip.KeepZipOpen = true;
    zip.SetZipName(path);
    zip.LoadZipDirectory();
    ASSERT_EQ(zip.EntryCount(), 3);
    TArchiveStream* open = zip.ArchiveStream.get();
    ASSERT_NE(open, nullptr);
    // Setting the identical name keeps both the loaded entries and the very same stream object.
    zip.SetZipName(path);
    EXPECT_EQ(zip.EntryCount(), 3);
    EXPECT_EQ(zip.ArchiveStream.get(), open);
    // Letter case makes another file here.
    std::string other = dir / "THREE.zip";
    // A different name, even one that differs only in letter case, clears the entries, closes the
    // stream and resets DirectoryStamp to 0.
    zip.SetZipName(other);
    EXPECT_EQ(zip.EntryCount(), 0);
    EXPECT_EQ(zip.ArchiveStream, nullptr);
    EXPECT_EQ(zip.DirectoryStamp, 0);
}

// A zip name ending in "?" asks for the file through ChooseFileHook; with no hook, or a hook that
// returns an empty string, the result is EUserCanceled, and the name and loaded directory stay as
// they were.
TEST(TUnZip, ZipNameEndingInAQuestionMarkAsksForTheFile) {
    TestTempDir dir;
    std::string path = threeEntryArchive(dir);
    TUnZip zip;
    zip.SetZipName(path);
    zip.LoadZipDirectory();
    // No way to ask, or the user cancels: nothing changes.
    EXPECT_EQ(messageOf([&] { zip.SetZipName(dir.Path() + "/?"); }),
              "User canceled setting zip file name.");
    zip.ChooseFileHook = [](const std::string&, const std::string&, const std::string&) {
        return std::string();
    };
    EXPECT_THROW(zip.SetZipName("?"), EUserCanceled);
    EXPECT_EQ(zip.ZipName(), path);
    EXPECT_EQ(zip.EntryCount(), 3);

    // The hook receives a title, a filter and a start folder; the folder is the part before "?"
    // with its trailing "/" kept.
    std::string title, filter, folder;
    zip.ChooseFileHook = [&](const std::string& t, const std::string& f, const std::string& d) {
        title = t, filter = f, folder = d;
        return dir / "chosen.zip";
    };
    zip.SetZipName(dir.Path() + "/?");
    EXPECT_EQ(zip.ZipName(), dir / "chosen.zip");
    EXPECT_EQ(title, "Open a Zip File");
    EXPECT_EQ(filter.substr(0, 20), "Zip Files (*.ZIP)|*.");
    EXPECT_EQ(folder, dir.Path() + "/");
    // When the part before "?" does not exist, the start folder is "/" instead.
    zip.SetZipName("/no/such/folder/?");
    EXPECT_EQ(folder, "/");
}

// DestDir "?" follows the same pattern through ChooseFolderHook, and an empty answer or no hook
// leaves the destination unchanged.
TEST(TUnZip, DestDirQuestionMarkAsksForAFolder) {
    TUnZip zip;
    zip.SetDestDir("/kept");
    // No way to ask, or the user cancels: the destination stays.
    EXPECT_EQ(messageOf([&] { zip.SetDestDir("?"); }), "User canceled Set Desination Directory");
    EXPECT_EQ(zip.DestDir, "/kept");
    std::string start;
    zip.ChooseFolderHook = [&](const std::string& initial) {
        start = initial;
        return std::string();
    };
    EXPECT_THROW(zip.SetDestDir("?"), EUserCanceled);
    EXPECT_EQ(zip.DestDir, "/kept");
    // The dialog opens at the destination when it exists, else at the current folder.
    EXPECT_EQ(start, ".");
    // Once the destination exists, the dialog opens there and the folder it returns becomes
    // DestDir.
    TestTempDir dir;
    zip.SetDestDir(dir.Path());
    zip.ChooseFolderHook = [&](const std::string& initial) {
        start = initial;
        return dir / "chosen";
    };
    zip.SetDestDir("?");
    EXPECT_EQ(start, dir.Path());
    EXPECT_EQ(zip.DestDir, dir / "chosen");
}

// EntryName returns only the file-name part ("docs/a.txt" reads "a.txt"); any index outside
// 0..count-1, negative ones included, raises EListError with the text "Index %d is out of range".
TEST(TUnZip, EntryAccessChecksTheIndex) {
    TestTempDir dir;
    TUnZip zip;
    zip.SetZipName(threeEntryArchive(dir));
    zip.LoadZipDirectory();
    EXPECT_EQ(zip.EntryName(0), "a.txt");
    EXPECT_EQ(zip.EntryName(2), "c.txt");
    for (int bad : {3, -1}) {
        EXPECT_THROW(zip.EntryName(bad), EListError);
        EXPECT_EQ(messageOf([&] { zip.EntryName(bad); }), Format("Index %d is out of range", bad));
        EXPECT_THROW(zip.EntryComment(bad), EListError);
    }
}

TEST(TUnZip, SortModeChangesTheViewAtTheNextRead) {
    TestTempDir dir;
    TUnZip zip;
    zip.SetZipName(threeEntryArchive(dir));
    zip.LoadZipDirectory();
    zip.SortMode = ByFileName;
    EXPECT_EQ(zip.EntryName(0), "a.txt");
    EXPECT_EQ(zip.EntryName(2), "c.txt");
    zip.ApplySortMode(ByUnCompressedSize); // charlie (7) before alpha and bravo (5)
    EXPECT_EQ(zip.EntryName(0), "c.txt");
    // The sorted view does not own its entries; they remain owned by Entries.
    EXPECT_EQ(zip.SortedEntries->Owning(), false);
    zip.ApplySortMode(ByNone);
    // ByNone makes the view the unsorted list itself rather than a copy.
    EXPECT_EQ(zip.SortedEntries, zip.Entries.get());
}

// With no OnHandleMessage set, HandleEngineMessage shows the platform message box with the given
// text and caption and returns its answer.
TEST(TUnZip, HandleEngineMessageAsksTheHandlerElseTheMessageBox) {
    TUnZip zip;
    std::string seen;
    platform::SetMessageBoxHook([&](const std::string& text, const std::string& caption, unsigned) {
        seen = text + "|" + caption;
        return platform::IDNO;
    });
    EXPECT_EQ(zip.HandleEngineMessage(196, "Replace existing file x?", "File Exists Alert",
                                      platform::MB_YESNO),
              platform::IDNO);
    EXPECT_EQ(seen, "Replace existing file x?|File Exists Alert");
    seen.clear();
    int gotId = 0;
    // Once a handler is set, it receives the component as sender along with the id and flags
    // unchanged, its result is returned, and the message box is not shown.
    zip.OnHandleMessage = [&](TObject* sender, int id, const std::string&, const std::string&,
                              uint32_t flags, int& result) {
        EXPECT_EQ(sender, &zip);
        EXPECT_EQ(flags, platform::MB_YESNO);
        gotId = id;
        result = platform::IDYES;
    };
    EXPECT_EQ(zip.HandleEngineMessage(196, "t", "c", platform::MB_YESNO), platform::IDYES);
    EXPECT_EQ(gotId, 196);
    EXPECT_EQ(seen, "");
    // Clears the hook so that later tests get the default message box back.
    platform::SetMessageBoxHook({});
}

// bmStandard names first and middle parts ".z" plus at least two digits and gives the last part
// ".zip"; bmClassic uses three-digit numbers for every part, the last included.
TEST(TUnZip, SplitPartNames) {
    struct Case {
        TBlockMode mode;
        int number;
        TSplitPartType type;
        const char* name;
    } cases[] = {
        {bmStandard, 1, spFirst, "story.z01"},     {bmStandard, 2, spMiddle, "story.z02"},
        {bmStandard, 3, spLast, "story.zip"},      {bmStandard, 10, spMiddle, "story.z10"},
        {bmStandard, 100, spMiddle, "story.z100"}, {bmClassic, 1, spFirst, "story.001"},
        {bmClassic, 3, spLast, "story.003"},
    };
    TUnZip zip;
    for (const Case& c : cases) {
        zip.BlockMode = c.mode;
        std::string name = "story";
        zip.SplitPartName(name, c.number, c.type);
        EXPECT_EQ(name, c.name);
    }
    // When OnFileNameForSplitPart is set, the name it writes replaces the generated one entirely.
    zip.OnFileNameForSplitPart = [](TObject*, std::string& name, int part, TSplitPartType) {
        name = "part" + std::to_string(part);
    };
    std::string name = "story";
    zip.SplitPartName(name, 4, spMiddle);
    EXPECT_EQ(name, "part4");
}

// Stands in for a removable drive labelled as given.
struct RemovableDrive {
    // Every drive is reported as removable, and its label is read through the pointer on each
    // query, so a test can change the label between calls; the string must outlive this object,
    // and the destructor restores the default probe.
    explicit RemovableDrive(std::string* label) {
        platform::SetDriveProbe({[](const std::string&) { return platform::DriveType::Removable; },
                                 [label](const std::string&) { return *label; }});
    }
    ~RemovableDrive() { platform::SetDriveProbe({}); }
};

TEST(TUnZip, VolumeLabelsAndThePromptForADisk) {
    TestTempDir dir;
    std::string path = threeEntryArchive(dir, "disk.zip");
    std::string label = "BACKUP 003";
    RemovableDrive drive(&label);
    TUnZip zip;
    zip.SetZipName(path);
    // Before SetSpanMode(1) the archive is not a disk set, so any volume number matches.
    EXPECT_TRUE(zip.VolumeLabelMatches(2)); // not a disk set
    zip.SetSpanMode(1);
    EXPECT_TRUE(zip.VolumeLabelMatches(3));
    // "BACKUP 02" is refused for disk 2 while "BACKUP 003" fits disk 3, so the number must match
    // in its three-digit form.
    label = "BACKUP 02";
    EXPECT_FALSE(zip.VolumeLabelMatches(2));

    // The prompt comes again until the label fits; Cancel gives up.
    int prompts = 0;
    std::string text;
    // Only on the second prompt does the label become "BACKUP 002", so OK alone does not end the
    // loop; the label has to fit before SwitchToVolume returns.
    zip.OnHandleMessage = [&](TObject*, int id, const std::string& t, const std::string&,
                              uint32_t flags, int& result) {
        EXPECT_EQ(id, 184);
        EXPECT_EQ(flags, platform::MB_OKCANCEL);
        text = t;
        if (++prompts == 2) label = "BACKUP 002";
        result = platform::IDOK;
    };
    // SwitchToVolume returns a stream once the label fits, after which CurrentVolume reads 1 and
    // DirectoryStamp is no longer 0.
    EXPECT_NE(zip.SwitchToVolume(2), nullptr);
    EXPECT_EQ(prompts, 2);
    EXPECT_EQ(text, "Please insert disk 2 of the multi-disk set.");
    EXPECT_EQ(zip.CurrentVolume, 1);
    EXPECT_NE(zip.DirectoryStamp, 0);

    zip.OnHandleMessage = [](TObject*, int, const std::string&, const std::string&, uint32_t,
                             int& result) { result = platform::IDCANCEL; };
    // Cancel raises an exception with this message and closes ArchiveStream.
    EXPECT_EQ(messageOf([&] { zip.SwitchToVolume(3); }), "User canceled loading new disk.");
    EXPECT_EQ(zip.ArchiveStream, nullptr);

    // Without label checks, any disk whose file exists will do.
    zip.SetCheckVolumeLabels(false);
    zip.OnHandleMessage = [](TObject*, int, const std::string&, const std::string&, uint32_t,
                             int& result) { result = platform::IDOK; };
    label = "WHATEVER";
    EXPECT_NE(zip.SwitchToVolume(5), nullptr);
}

// OnGetNextDisk receives the disk number and the current archive name, which it may change;
// clearing the name counts as a cancel and raises EUserCanceled.
TEST(TUnZip, GetNextDiskHandlerNamesTheVolume) {
    TestTempDir dir;
    std::string path = threeEntryArchive(dir, "disk.zip");
    TUnZip zip;
    zip.SetZipName(path);
    zip.SetSpanMode(1);
    zip.SetCheckVolumeLabels(false);
    int asked = 0;
    zip.OnGetNextDisk = [&](TObject*, int disk, std::string& name) {
        asked = disk;
        EXPECT_EQ(name, path);
    };
    zip.SwitchToVolume(2);
    EXPECT_EQ(asked, 2);
    zip.OnGetNextDisk = [](TObject*, int, std::string& name) { name.clear(); };
    EXPECT_THROW(zip.SwitchToVolume(2), EUserCanceled);
}

} // namespace
