// Sets of removable disks: each disk holds its volume under the archive's own name, and the
// engine asks for the next one. Detection goes through the platform's drive lookup.
#include "platform/Platform.h"
#include "support/Exceptions.h"
#include "support/TestTempDir.h"
#include "unzip/UnZip.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace korvella;

namespace fs = std::filesystem;

namespace {

std::string q(const std::string& s) {
    return "'" + s + "'";
}

// A set made by zip -s from files that do not compress, its parts copied as disk1/set.zip,
// disk2/set.zip, ...; returns the number of disks, 0 when zip is not installed.
int makeDiskSet(TestTempDir& dir) {
    if (std::system("command -v zip >/dev/null 2>&1") != 0) return 0;
    fs::create_directories(dir / "src/book");
    const std::string noise = TestTempDir::Noise(200000, 5);
    TestTempDir::WriteFile(dir / "src/book/noise.bin", noise);
    for (int i = 0; i < 12; ++i)
        TestTempDir::WriteFile(dir / ("src/book/f" + std::to_string(i) + ".txt"),
                               std::string(static_cast<size_t>(i) * 700 + 1, char('a' + i)));
    const std::string cmd = "cd " + q(dir / "src") + " && zip -qr -s 64k ../split/set.zip book";
    fs::create_directories(dir / "split");
    if (std::system(cmd.c_str()) != 0) return 0;
    int disks = 0;
    for (int n = 1;; ++n) {
        char part[16];
        std::snprintf(part, sizeof part, "set.z%02d", n);
        const fs::path from = dir / (std::string("split/") + part);
        const fs::path disk = dir / ("disk" + std::to_string(n));
        fs::create_directories(disk);
        if (!fs::exists(from)) {
            fs::copy_file(dir / "split/set.zip", disk / "set.zip");
            return n;
        }
        fs::copy_file(from, disk / "set.zip");
        disks = n;
    }
    return disks;
}

// Every path is on a removable drive whose label is the disk folder's number ("DISK 002" for
// .../disk2/...), or has no label when Labelled is false.
struct RemovableDisks {
    explicit RemovableDisks(bool Labelled) {
        platform::SetDriveProbe({[](const std::string&) { return platform::DriveType::Removable; },
                                 [Labelled](const std::string& path) -> std::string {
                                     const size_t at = path.rfind("/disk");
                                     if (!Labelled || at == std::string::npos) return {};
                                     char label[32];
                                     std::snprintf(label, sizeof label, "DISK %03d",
                                                   std::atoi(path.c_str() + at + 5));
                                     return label;
                                 }});
    }
    ~RemovableDisks() { platform::SetDriveProbe({}); }
};

std::string readAll(const fs::path& p) {
    return TestTempDir::ReadFile(p.string());
}

TEST(DiskSets, ExtractedByAnsweringEachRequestWithAPath) {
    TestTempDir dir;
    const int disks = makeDiskSet(dir);
    if (disks == 0) GTEST_SKIP() << "zip is not installed";
    ASSERT_GE(disks, 3);
    for (bool labelled : {false, true}) {
        SCOPED_TRACE(labelled ? "labelled disks" : "disks without labels");
        RemovableDisks drive(labelled);
        TUnZip zip;
        zip.SetZipName(dir / ("disk" + std::to_string(disks) + "/set.zip"));
        zip.LoadZipDirectory();
        EXPECT_EQ(zip.SpanMode(), 1);
        EXPECT_EQ(zip.EntryCount(), 14);
        // The first answer to the request for disk 2 names disk 3: with labels it is refused
        // and asked for again; a disk of the wrong number without labels cannot be told apart.
        std::vector<int> asked;
        bool wrongGiven = false;
        zip.OnGetNextDisk = [&](TObject*, int n, std::string& name) {
            asked.push_back(n);
            const int give = n == 2 && labelled && !wrongGiven ? 3 : n;
            wrongGiven = wrongGiven || give != n;
            name = dir / ("disk" + std::to_string(give) + "/set.zip");
        };
        zip.SetDestDir(dir / (labelled ? "out-l" : "out"));
        zip.DoAll = true;
        zip.RecreateDirs = true;
        EXPECT_EQ(zip.ExtractFiles(), 14); // the folder too
        for (const auto& e : fs::recursive_directory_iterator(dir / "src/book")) {
            if (!e.is_regular_file()) continue;
            const fs::path rel = fs::relative(e.path(), dir / "src");
            EXPECT_EQ(readAll(fs::path(zip.DestDir) / rel), readAll(e.path())) << rel;
        }
        if (labelled) {
            ASSERT_GE(asked.size(), 3u);
            EXPECT_EQ(asked[0], 1);
            EXPECT_EQ(asked[1], 2);
            EXPECT_EQ(asked[2], 2); // asked again after the wrong disk
        }
    }
}

TEST(DiskSets, SplitPartsBesideTheLastStaySplitFilesAndNobodyToAskCancels) {
    TestTempDir dir;
    const int disks = makeDiskSet(dir);
    if (disks == 0) GTEST_SKIP() << "zip is not installed";
    RemovableDisks drive(false);
    {
        // The parts side by side on a memory card: split files, read without a question.
        TUnZip zip;
        zip.SetZipName(dir / "split/set.zip");
        zip.LoadZipDirectory();
        EXPECT_EQ(zip.SpanMode(), 2);
        zip.OnGetNextDisk = [](TObject*, int, std::string&) { ADD_FAILURE() << "asked"; };
        zip.DoAll = true;
        EXPECT_EQ(zip.TestFiles(), 13);
    }
    {
        // No handler and no way to show a message: the run is canceled instead of asking
        // round and round.
        TUnZip zip;
        zip.SetZipName(dir / ("disk" + std::to_string(disks) + "/set.zip"));
        zip.LoadZipDirectory();
        EXPECT_EQ(zip.SpanMode(), 1);
        zip.SetDestDir(dir / "out");
        zip.DoAll = true;
        EXPECT_THROW(zip.ExtractFiles(), EUserCanceled);
    }
    // Not on removable media: the same lone last disk is a split set whose parts are missing.
    platform::SetDriveProbe({});
    TUnZip zip;
    zip.SetZipName(dir / ("disk" + std::to_string(disks) + "/set.zip"));
    zip.LoadZipDirectory();
    EXPECT_EQ(zip.SpanMode(), 2);
    EXPECT_TRUE(zip.IrregularArchive);
}

} // namespace
