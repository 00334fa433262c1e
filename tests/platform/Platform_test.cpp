/*
 * Checks the platform layer against a real file system in a per-test temporary folder: folders
 * from environment variables, path and text conversion, DOS times, file modes, folders made and
 * removed beneath a root, raw file handles, putting an unnamed file in place of a name, drive
 * kinds from the mount table, and large zeroed blocks. Behaviour that cannot be set up on an
 * ordinary machine is steered through hooks (message boxes, removal, drive probe, drive tables).
 * Each test that sets a hook sets it back to empty before it ends, so the tests after it see the
 * default behaviour.
 */
#include "platform/Platform.h"
#include "support/TestEnvironment.h"
#include "support/TestTempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace korvella;

// TempDirectory adds a trailing slash and falls back to "/tmp/" when TMPDIR is unset.
// DataDirectory drops the trailing slash and, without XDG_DATA_HOME, uses HOME followed by
// "/.local/share".
TEST(Platform, FoldersFromTheEnvironment) {
    TestEnvironment environment;
    environment.Set("TMPDIR", "/var/tmp");
    EXPECT_EQ(platform::TempDirectory(), "/var/tmp/");
    environment.Unset("TMPDIR");
    EXPECT_EQ(platform::TempDirectory(), "/tmp/");
    environment.Set("XDG_DATA_HOME", "/srv/data/");
    EXPECT_EQ(platform::DataDirectory(), "/srv/data");
    environment.Unset("XDG_DATA_HOME");
    environment.Set("HOME", "/home/ann");
    EXPECT_EQ(platform::DataDirectory(), "/home/ann/.local/share");
}

// NativePath turns backslashes into slashes. AnsiLowerCase lowercases multibyte letters but leaves
// the backslash alone, and gives back text that is not valid UTF-8 unchanged.
TEST(Platform, PathsAndCodePages) {
    EXPECT_EQ(platform::NativePath("docs\\img\\a.png"), "docs/img/a.png");
    EXPECT_EQ(platform::OemToAnsi("caf\x82"), "caf\xC3\xA9");                   // é
    EXPECT_EQ(platform::OemToAnsi("\x84\x94\x81"), "\xC3\xA4\xC3\xB6\xC3\xBC"); // äöü
    EXPECT_EQ(platform::AnsiToOem("caf\xC3\xA9"), "caf\x82");
    EXPECT_TRUE(platform::IsValidUtf8("caf\xC3\xA9"));
    EXPECT_FALSE(platform::IsValidUtf8("caf\x82"));
    EXPECT_EQ(platform::AnsiLowerCase("DOCS\\\xC3\x84PFEL.TXT"), "docs\\\xC3\xA4pfel.txt");
    EXPECT_EQ(platform::AnsiLowerCase("bad\xFF"), "bad\xFF");
}

TEST(Platform, DosTimesRoundTripToTwoSeconds) {
    // The DOS layout: year minus 1980 (44) from bit 25, month 3 from bit 21, day 15 from bit 16,
    // hour 13 from bit 11, minute 45 from bit 5, and 58 / 2 = 29 in the lowest five bits.
    uint32_t dos = (uint32_t(2024 - 1980) << 25) | (3u << 21) | (15u << 16) | (13u << 11) |
                   (45u << 5) | (58u / 2);
    int64_t t = platform::DosDateTimeToUnix(dos);
    EXPECT_EQ(platform::UnixToDosDateTime(t), dos);
    // t + 1 falls on second 59, which halves down to 29 again.
    EXPECT_EQ(platform::UnixToDosDateTime(t + 1), dos); // odd seconds fall to the even one
}

TEST(Platform, AttributesAndTimes) {
    TestTempDir dir;
    std::string f = dir / "f";
    TestTempDir::WriteFile(f, "x");
    ASSERT_TRUE(platform::SetFileModified(f, 1000000000));
    EXPECT_EQ(platform::StatPath(f).modified, 1000000000);

    // A Unix entry's permission bits, never set-user-id; read-only takes every write bit.
    ASSERT_TRUE(platform::ApplyFileAttributes(f, (04755u << 16), 3));
    // The upper 16 bits carry the Unix mode, so 04755 comes back as 0755, without set-user-id.
    EXPECT_EQ(platform::StatPath(f).mode & 07777, 0755u);
    ASSERT_TRUE(platform::ApplyFileAttributes(f, (0664u << 16) | platform::faReadOnly, 3));
    // faReadOnly together with 0664 gives 0444: every write bit is cleared.
    EXPECT_EQ(platform::StatPath(f).mode & 07777, 0444u);
    EXPECT_TRUE(platform::GetFileAttributes(f) & static_cast<int32_t>(platform::faReadOnly));
    ASSERT_TRUE(platform::ClearReadOnly(f));
    EXPECT_FALSE(platform::GetFileAttributes(f) & static_cast<int32_t>(platform::faReadOnly));
    // -1 marks a path that does not exist.
    EXPECT_EQ(platform::GetFileAttributes(dir / "missing"), -1);
}

TEST(Platform, FoldersAndRemovalHook) {
    TestTempDir dir;
    // A trailing slash is accepted, and every missing level is made.
    ASSERT_TRUE(platform::ForceDirectories(dir / "a/b/c/"));
    EXPECT_TRUE(platform::DirectoryExists(dir / "a/b/c"));
    EXPECT_TRUE(platform::ForceDirectories(dir / "a\\b")); // already there, backslashes too
    TestTempDir::WriteFile(dir / "a/b/c/f", "x");
    platform::SetRemoveHook(
        [](const std::string& p, bool) { return p.find("/c/f") == std::string::npos; });
    EXPECT_FALSE(platform::RemoveFile(dir / "a/b/c/f"));
    EXPECT_TRUE(platform::FileExists(dir / "a/b/c/f"));
    // An empty hook brings back real removal.
    platform::SetRemoveHook({});
    EXPECT_TRUE(platform::RemoveFile(dir / "a/b/c/f"));
    EXPECT_TRUE(platform::RemoveDirectory(dir / "a/b/c"));
}

TEST(Platform, FoldersMadeBeneathARootAreToldAndRemovedOnlyWhenEmpty) {
    TestTempDir dir;
    ASSERT_TRUE(platform::ForceDirectories(dir / "a"));
    std::vector<std::string> made;
    // With creation on, only the folders made are reported, spelled as in the given path
    // ("a/b/./c"); "a" was already there, so it is not reported.
    const int fd = platform::OpenFolderBeneath(dir.Path(), "a/b/./c", true, &made);
    ASSERT_GE(fd, 0);
    platform::CloseHandle(fd);
    EXPECT_EQ(made, (std::vector<std::string>{"a/b", "a/b/./c"}));
    made.clear();
    platform::CloseHandle(platform::OpenFolderBeneath(dir.Path(), "a/b/c", true, &made));
    EXPECT_TRUE(made.empty()); // all there already

    TestTempDir::WriteFile(dir / "a/b/c/f", "x");
    ASSERT_EQ(symlink((dir / "a").c_str(), (dir / "link").c_str()), 0);
    // The relative target resolves inside a/b, so this link points to no existing folder.
    ASSERT_EQ(symlink("a", (dir / "a/b/up").c_str()), 0);
    struct Case {
        const char* path;
        bool removed;
    } cases[] = {
        {"a/b/c", false},   // not empty
        {"a/b/c/f", false}, // a file
        {"link", false},    // a link to a folder is not removed, nor followed
        {"link/b", false},  // nor passed through
        {"a/b/up", false},  {"a/..", false}, {"", false}, {"missing", false},
    };
    // Every case is refused: a folder with content, a file, a link or a path through one, "..",
    // the root itself ("") and a name that does not exist.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(platform::RemoveEmptyFolderBeneath(dir.Path(), c.path), c.removed);
    }
    EXPECT_TRUE(platform::FileExists(dir / "a/b/c/f"));
    EXPECT_TRUE(platform::StatPath(dir / "link").isSymlink);
    platform::RemoveFile(dir / "a/b/c/f");
    // Once empty, only the last level is removed; its parent stays.
    EXPECT_TRUE(platform::RemoveEmptyFolderBeneath(dir.Path(), "a/b/c"));
    EXPECT_FALSE(platform::DirectoryExists(dir / "a/b/c"));
    EXPECT_TRUE(platform::DirectoryExists(dir / "a/b"));
}

TEST(Platform, OpenFiles) {
    TestTempDir dir;
    const std::string name = dir / "f";
    int fd = platform::CreateFileHandle(name);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(platform::WriteHandle(fd, "0123456789", 10), 10);
    EXPECT_EQ(platform::SeekHandle(fd, 2, platform::SeekOrigin::Begin), 2);
    char got[8] = {};
    // A read at an offset leaves the position where it was.
    EXPECT_EQ(platform::ReadHandleAt(fd, got, 3, 7), 3);
    EXPECT_EQ(std::string(got, 3), "789");
    EXPECT_EQ(platform::ReadHandle(fd, got, 2), 2);
    EXPECT_EQ(std::string(got, 2), "23");
    // One byte before the end is offset 9, leaving one byte to read and then 0 at the end.
    EXPECT_EQ(platform::SeekHandle(fd, -1, platform::SeekOrigin::End), 9);
    EXPECT_EQ(platform::ReadHandle(fd, got, 8), 1);
    EXPECT_EQ(platform::ReadHandle(fd, got, 8), 0); // the end of the file
    // Shrinks the file to 4 bytes, which the file read after closing confirms.
    ASSERT_TRUE(platform::SetHandleSize(fd, 4));
    const platform::FileStatus st = platform::StatHandle(fd);
    EXPECT_TRUE(st.exists && st.isRegular);
    EXPECT_EQ(st.size, 4u);
    platform::CloseHandle(fd);
    EXPECT_EQ(TestTempDir::ReadFile(name), "0123");
    // A closed handle no longer stats as existing.
    EXPECT_FALSE(platform::StatHandle(fd).exists);

    fd = platform::OpenFileHandle(name, platform::FileAccess::Read);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(platform::WriteHandle(fd, "x", 1), -1); // opened for reading only
    platform::CloseHandle(fd);
    const struct {
        std::string path;
        int error;
    } refused[] = {{dir.Path(), EISDIR}, {dir / "missing", ENOENT}};
    for (const auto& r : refused) {
        // errno is cleared first so that a value left from earlier cannot pass the check.
        errno = 0;
        EXPECT_EQ(platform::OpenFileHandle(r.path, platform::FileAccess::Read), -1) << r.path;
        EXPECT_EQ(errno, r.error) << r.path;
    }
}

// Tree deletion reads folders by native names: a '\' stays part of a name, and a link put in
// place of a folder is not followed.
TEST(Platform, AFileTakesAnotherOnesNameWithoutWritingIt) {
    // Both ways of giving an unnamed file a name that is taken, and the named way for file
    // systems without unnamed files: what had the name is never written through, its other
    // names keep it, a folder is never replaced, and nothing else is left in the folder.
    enum Thing { Nothing, HardLink, Pipe, Link, Folder };
    for (bool oneStep : {false, true})
        for (Thing thing : {Nothing, HardLink, Pipe, Link, Folder}) {
            SCOPED_TRACE(std::to_string(oneStep) + " " + std::to_string(thing));
            TestTempDir dir;
            ASSERT_TRUE(platform::CreateDirectory(dir / "in"));
            TestTempDir::WriteFile(dir / "other", "old");
            const std::string name = dir / "in/name";
            // What stands at "name" before the swap: nothing, a second name of "other", a pipe, a
            // link to "other", or a folder.
            if (thing == HardLink) ASSERT_EQ(link((dir / "other").c_str(), name.c_str()), 0);
            if (thing == Pipe) ASSERT_EQ(mkfifo(name.c_str(), 0644), 0);
            if (thing == Link) ASSERT_EQ(symlink("../other", name.c_str()), 0);
            if (thing == Folder) ASSERT_TRUE(platform::CreateDirectory(name));
            // An empty path opens the root folder itself, and false means nothing is created.
            const int folder = platform::OpenFolderBeneath(dir / "in", "", false);
            ASSERT_GE(folder, 0);
            const int fd = platform::CreateUnnamedFileIn(folder, 0600);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(write(fd, "new", 3), 3);
            const bool placed = platform::ReplaceWithUnnamedFileIn(fd, folder, "name", oneStep);
            platform::CloseHandle(fd);
            // "other" keeps "old", so neither the hard link nor the symbolic link was written
            // through.
            EXPECT_EQ(TestTempDir::ReadFile(dir / "other"), "old");
            if (thing == Folder) {
                EXPECT_FALSE(placed);
                EXPECT_TRUE(platform::DirectoryExists(name));
            } else {
                EXPECT_TRUE(placed);
                EXPECT_EQ(TestTempDir::ReadFile(name), "new");
                // The mode given when the unnamed file was made survives the swap.
                EXPECT_EQ(platform::StatPath(name).mode & 0777, 0600u);
            }
            std::vector<std::string> names;
            for (const auto& e : std::filesystem::directory_iterator(dir / "in"))
                names.push_back(e.path().filename().string());
            // No temporary name is left behind next to "name".
            EXPECT_EQ(names, std::vector<std::string>{"name"});

            std::string first, second;
            // Two calls give different names, both starting with '.'.
            const int a = platform::CreateTemporaryFileIn(folder, first, 0644);
            const int b = platform::CreateTemporaryFileIn(folder, second, 0644);
            ASSERT_GE(a, 0);
            ASSERT_GE(b, 0);
            EXPECT_NE(first, second);
            EXPECT_EQ(first[0], '.');
            platform::CloseHandle(a);
            platform::CloseHandle(b);
            // Renaming over "name" works unless a folder stands there.
            EXPECT_EQ(platform::RenameIn(folder, first, "name"), thing != Folder);
            EXPECT_TRUE(platform::RemoveFileIn(folder, second));
            EXPECT_EQ(TestTempDir::ReadFile(dir / "other"), "old");
            platform::CloseHandle(folder);
        }
}

// NativeFolderNames gives the raw names, '\' included, while StatPath reads '\' as a separator. A
// linked folder and a missing one both give an empty list.
TEST(Platform, NativeFolderNames) {
    TestTempDir dir;
    ASSERT_TRUE(platform::CreateDirectory(dir / "d"));
    TestTempDir::WriteFile(dir / "d/a\\b", "x");
    TestTempDir::WriteFile(dir / "d/c", "y");
    std::vector<std::string> names = platform::NativeFolderNames(dir / "d");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a\\b", "c"}));
    EXPECT_TRUE(platform::StatNativePath(dir / "d/a\\b").isRegular);
    EXPECT_FALSE(platform::StatPath(dir / "d/a\\b").exists); // there '\' is a separator
    ASSERT_EQ(symlink((dir / "d").c_str(), (dir / "link").c_str()), 0);
    EXPECT_TRUE(platform::NativeFolderNames(dir / "link").empty());
    EXPECT_TRUE(platform::NativeFolderNames(dir / "missing").empty());
    ASSERT_TRUE(platform::SetPermissions(dir / "d", 0700));
    EXPECT_EQ(platform::StatPath(dir / "d").mode & 0777, 0700u);
}

TEST(Platform, MessageBoxesAndDrives) {
    using namespace platform;
    // Without a hook the call answers without asking: IDNO for a yes/no box whose second button is
    // the default, IDOK for OK/Cancel.
    EXPECT_EQ(ShowMessageBox("t", "c", MB_YESNO | MB_DEFBUTTON2), IDNO);
    EXPECT_EQ(ShowMessageBox("t", "c", MB_OKCANCEL), IDOK);
    SetMessageBoxHook([](const std::string&, const std::string&, unsigned) { return IDCANCEL; });
    EXPECT_EQ(ShowMessageBox("t", "c", MB_OKCANCEL), IDCANCEL);
    SetMessageBoxHook({});

    // The folder of temporary files is no removable medium (it may be memory or a disk).
    EXPECT_NE(GetDriveType("/tmp/x.zip"), DriveType::Removable);
    EXPECT_NE(GetDriveType("/tmp/x.zip"), DriveType::CDRom);
    // The probe pair answers for the drive type and the volume label of every path until it is
    // cleared with {}.
    SetDriveProbe({[](const std::string&) { return DriveType::Removable; },
                   [](const std::string&) { return std::string("BACKUP 3"); }});
    EXPECT_EQ(GetDriveType("/media/a.zip"), DriveType::Removable);
    EXPECT_EQ(GetVolumeLabel("/media/a.zip"), "BACKUP 3");
    SetDriveProbe({});
}

// The drive kind and label of a path come from the mount table, sysfs and the folder of labels;
// a stand-in tree of all three shows each kind, the longest mount point winning, escaped names
// and a name that does not exist yet.
TEST(Platform, DrivesFromTheMountTable) {
    using namespace platform;
    TestTempDir dir;
    const std::string t = dir.Path();
    auto link = [](const std::string& target, const std::string& at) {
        ASSERT_EQ(symlink(target.c_str(), at.c_str()), 0) << at;
    };
    auto mkdirs = [](const std::string& p) {
        // The path is quoted because "cd drive" contains a space.
        ASSERT_EQ(std::system(("mkdir -p '" + p + "'").c_str()), 0);
    };
    // Devices: a fixed disk sda, a USB stick sdb, a CD drive sr0 and a disk of removable 0.
    const std::string dev = t + "/sys/devices/pci0/usb1";
    for (const char* d : {"/sda/sda1", "/sdb/sdb1", "/sr0", "/sdc/sdc1"})
        mkdirs(dev + d);
    mkdirs(t + "/sys/dev/block");
    mkdirs(dev + "/sr0/device");
    for (const char* part : {"/sda/sda1", "/sdb/sdb1", "/sdc/sdc1"})
        TestTempDir::WriteFile(dev + part + "/partition", "1\n");
    TestTempDir::WriteFile(dev + "/sda/removable", "0\n");
    TestTempDir::WriteFile(dev + "/sdb/removable", "1\n");
    TestTempDir::WriteFile(dev + "/sdc/removable", "0\n");
    TestTempDir::WriteFile(dev + "/sr0/removable", "1\n");
    TestTempDir::WriteFile(dev + "/sr0/device/type", "5\n");
    // block/<major:minor> links to the device folder. The partitions carry a "partition" file, the
    // disks a "removable" flag, and sr0 a device type of 5.
    link(dev + "/sda/sda1", t + "/sys/dev/block/8:1");
    link(dev + "/sdb/sdb1", t + "/sys/dev/block/8:17");
    link(dev + "/sr0", t + "/sys/dev/block/11:0");
    link(dev + "/sdc/sdc1", t + "/sys/dev/block/8:33");
    mkdirs(t + "/labels");
    // The label name is escaped, and the cases expect "BACKUP 003" back.
    link(dev + "/sdb/sdb1", t + "/labels/BACKUP\\x20003");
    link(dev + "/sda/sda1", t + "/labels/system");
    // Mount points.
    for (const char* m : {"/m/usb/inner", "/m/cd drive", "/m/net", "/m/ram", "/m/disk"})
        mkdirs(t + m);
    // Each line has the mountinfo fields id, parent id, major:minor, root, mount point, options,
    // optional fields, "-", file system type and source; "\040" is the escaped space in a mount
    // point.
    TestTempDir::WriteFile(t + "/mountinfo",
                           "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                           "40 22 8:17 / " +
                               t +
                               "/m/usb rw,nosuid shared:7 master:1 - vfat /dev/sdb1 rw\n"
                               "41 22 11:0 / " +
                               t +
                               "/m/cd\\040drive ro - iso9660 /dev/sr0 ro\n"
                               "42 22 0:50 / " +
                               t +
                               "/m/net rw - nfs4 server:/x rw\n"
                               "43 22 0:30 / " +
                               t +
                               "/m/ram rw - tmpfs tmpfs rw\n"
                               "44 22 8:33 / " +
                               t +
                               "/m/disk rw - ext4 /dev/sdc1 rw\n"
                               "45 40 8:1 / " +
                               t + "/m/usb/inner rw - ext4 /dev/sda1 rw\n");
    // The three tables in order: the mount table, the sysfs root and the folder of labels.
    SetDriveTables({t + "/mountinfo", t + "/sys", t + "/labels"});
    struct Case {
        const char* path;
        DriveType type;
        const char* label;
    };
    // /m/usb/inner is matched by the longer, nested mount. /m/usbx does not match /m/usb because
    // the match stops at a path boundary, so it falls to the root mount. A path not made yet takes
    // the drive of its mount. nfs4 gives Remote and tmpfs RamDisk.
    const Case cases[] = {
        {"/m/usb/a.zip", DriveType::Removable, "BACKUP 003"},
        {"/m/usb/not/yet/made.zip", DriveType::Removable, "BACKUP 003"},
        {"/m/usb", DriveType::Removable, "BACKUP 003"},
        {"/m/usb/inner/a.zip", DriveType::Fixed, "system"},
        {"/m/usbx/a.zip", DriveType::Fixed, "system"},
        {"/m/cd drive/a.zip", DriveType::CDRom, ""},
        {"/m/net/a.zip", DriveType::Remote, ""},
        {"/m/ram/a.zip", DriveType::RamDisk, ""},
        {"/m/disk/a.zip", DriveType::Fixed, ""},
        {"/elsewhere.zip", DriveType::Fixed, "system"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Only paths starting with "/m" are moved under the temporary tree; "/elsewhere.zip" stays
        // as given.
        const std::string path = c.path[1] == 'm' ? t + c.path : std::string(c.path);
        EXPECT_EQ(GetDriveType(path), c.type);
        EXPECT_EQ(GetVolumeLabel(path), c.label);
    }
    // Without a readable mount table every path is on a fixed drive with no label.
    SetDriveTables({t + "/missing", t + "/sys", t + "/labels"});
    EXPECT_EQ(GetDriveType(t + "/m/usb/a.zip"), DriveType::Fixed);
    EXPECT_EQ(GetVolumeLabel(t + "/m/usb/a.zip"), "");
    // Empty tables bring back the defaults for later tests.
    SetDriveTables({});
}

TEST(Platform, LargeBlocksAreZeroedAndWholeToTheirLastByte) {
    // Sizes below, at and past a huge page, and ones that end inside a small page.
    for (size_t size : {size_t{1}, size_t{4097}, size_t{2} << 20, (size_t{16} << 20) + 53}) {
        SCOPED_TRACE(size);
        auto* block = static_cast<uint8_t*>(platform::AllocateLargeBlock(size));
        ASSERT_NE(block, nullptr);
        size_t nonZero = 0;
        // The check samples every 509th byte and then adds the last one, which the stride may
        // skip.
        for (size_t i = 0; i < size; i += 509)
            nonZero += block[i] != 0;
        nonZero += block[size - 1] != 0;
        EXPECT_EQ(nonZero, 0u);
        // Every byte can be written, the last one included.
        std::memset(block, 0xA5, size);
        EXPECT_EQ(block[size - 1], 0xA5);
        platform::FreeLargeBlock(block, size);
    }
    // A zero size gives no block.
    EXPECT_EQ(platform::AllocateLargeBlock(0), nullptr);
}

TEST(Platform, APrefaultedBlockKeepsWhatAnotherThreadWritesMeanwhile) {
    // The decoder writes into the block while the system maps it in: every byte it wrote stays,
    // and every byte it did not stays zero, whichever comes first on each page.
    const size_t size = (size_t{8} << 20) + 4097;
    auto* block = static_cast<uint8_t*>(platform::AllocateLargeBlock(size));
    ASSERT_NE(block, nullptr);
    std::thread prefault(platform::PrefaultLargeBlock, block, size);
    // Stepping down from the last byte by 4093 while i is at least 4093 means the unsigned index
    // never wraps. i % 251 + 1 is never 0, so a written byte cannot look untouched.
    for (size_t i = size - 1; i >= 4093; i -= 4093)
        block[i] = static_cast<uint8_t>(i % 251 + 1);
    prefault.join();
    size_t wrong = 0;
    for (size_t i = 0; i < size; ++i) {
        // The same set of indexes the writing loop reached: counted from size - 1 in steps of
        // 4093, none below 4093.
        const bool written = i >= 4093 && (size - 1 - i) % 4093 == 0;
        wrong += block[i] != (written ? static_cast<uint8_t>(i % 251 + 1) : 0);
    }
    EXPECT_EQ(wrong, 0u);
    // Nothing to map in, and a size that ends inside a page, are taken as well.
    platform::PrefaultLargeBlock(nullptr, size);
    platform::PrefaultLargeBlock(block, 1);
    EXPECT_EQ(block[0], 0);
    platform::FreeLargeBlock(block, size);
}
