// Symbolic-link entries: which targets stay inside the destination, and links made only then.
#include "platform/Platform.h"
#include "support/TestTempDir.h"
#include "support/TestZipWriter.h"
#include "unzip/UnZip.h"
#include "unzip/UnZipLinks.h"
#include "unzip/uzZipObj.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <unistd.h>

TEST(Links, TargetsThatStayInsideTheDestination) {
    TestTempDir dir;
    const std::string d = dir / "dest";
    std::filesystem::create_directories(d + "/real/deeper");
    // A link already there that nobody checked: a target may not pass through it.
    ASSERT_EQ(symlink("/", (d + "/elsewhere").c_str()), 0);
    struct Case {
        const char* link; // below the destination
        const char* target;
        bool inside;
    } cases[] = {
        {"l", "x", true},
        {"l", ".", true},
        {"l", "real/deeper/x", true},
        {"real/l", "../x", true},
        {"real/deeper/l", "../../x", true},
        {"l", "..", false},
        {"l", "../dest/x", false},
        {"real/l", "../../x", false},
        {"l", "real/../../x", false},
        {"l", "/etc/passwd", false},
        {"l", "", false},
        {"l", "elsewhere/etc", false},
        {"l", "elsewhere", true}, // the last part is only named, never passed through
        {"real\\l", "..\\x", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.link) + " -> " + c.target);
        EXPECT_EQ(LinkTargetStaysInside(d, d + "/" + c.link, c.target), c.inside);
    }
    // A link outside the destination is never inside, whatever it points at.
    EXPECT_FALSE(LinkTargetStaysInside(d, dir / "l", "dest/x"));
}

TEST(Links, OnlyUnixEntriesWithTheLinkModeAreLinks) {
    TZipHeaderInfo e;
    struct Case {
        uint16_t madeBy;
        uint32_t mode;
        bool link;
    } cases[] = {
        {0x031E, 0120777, true},  {0x031E, 0100644, false},
        {0x031E, 0040755, false}, {0x001E, 0120777, false}, // DOS has no links
        {0x0B1E, 0120777, false},
    };
    for (const Case& c : cases) {
        e.CreatorVersion = c.madeBy;
        e.ExternalAttr = c.mode << 16;
        EXPECT_EQ(IsSymbolicLinkEntry(e), c.link) << std::oct << c.mode;
    }
}

namespace {

// Entries as a Unix zip tool stores symbolic links: the target is the data.
TestZipEntry& addLink(TestZipWriter& w, const std::string& Name, const std::string& Target) {
    TestZipEntry& e = w.Add(Name, Target);
    e.madeBy = 0x031E;
    e.externalAttr = 0120777u << 16;
    return e;
}

} // namespace

TEST(Links, LinkEntriesAreMadeAfterTheFilesOnlyWhenTheyStayInside) {
    TestTempDir dir;
    TestZipWriter w;
    addLink(w, "lnk", "d");
    w.Add("d/f", "hi");
    addLink(w, "d/good", "f");
    addLink(w, "d/up", "../top.txt");
    addLink(w, "d/bad", "../../outside");
    addLink(w, "abs", "/etc/passwd");
    addLink(w, "long", std::string(5000, 'a'));
    // Comes after the link of the same folder name: it goes into a real folder.
    w.Add("lnk/x", "in a real folder");
    w.Add("top.txt", "top", 8);
    w.Write(dir / "a.zip");
    const char* const links[] = {"lnk", "d/good", "d/up", "d/bad", "abs", "long"};

    for (bool on : {true, false}) {
        SCOPED_TRACE(on ? "links on" : "links off");
        const std::string out = dir / (on ? "on" : "off");
        TUnZip zip;
        zip.SetZipName(dir / "a.zip");
        zip.SetDestDir(out);
        zip.DoAll = true;
        zip.RecreateDirs = true;
        zip.RestoreSymbolicLinks = on;
        std::set<std::string> skipped;
        zip.OnSkippingFile = [&](TObject*, TSkipReason Reason, const std::string& Name, int,
                                 bool&) {
            EXPECT_EQ(Reason, srCreateError);
            skipped.insert(platform::NativePath(Name).substr(out.size() + 1));
        };
        zip.ExtractFiles();
        EXPECT_EQ(TestTempDir::ReadFile(out + "/lnk/x"), "in a real folder");
        EXPECT_EQ(TestTempDir::ReadFile(out + "/d/f"), "hi");
        std::set<std::string> made;
        for (const char* link : links) {
            const platform::FileStatus st = platform::StatPath(out + "/" + link);
            // A link's data never becomes a file.
            EXPECT_FALSE(st.exists && st.isRegular) << link;
            if (st.isSymlink) made.insert(link);
        }
        if (on) {
            EXPECT_EQ(made, (std::set<std::string>{"d/good", "d/up"}));
            EXPECT_EQ(skipped, (std::set<std::string>{"lnk", "d/bad", "abs", "long"}));
            EXPECT_EQ(TestTempDir::ReadFile(out + "/d/good"), "hi");
            EXPECT_EQ(TestTempDir::ReadFile(out + "/d/up"), "top");
        } else {
            EXPECT_TRUE(made.empty());
            EXPECT_EQ(skipped,
                      (std::set<std::string>{"lnk", "d/good", "d/up", "d/bad", "abs", "long"}));
        }
    }
}
