// Symbolic-link entries: which links a run makes, and that none of them leads out of the
// destination whatever the order of the entries and whatever links stood there before.
#include "platform/Platform.h"
#include "support/TestLinks.h"
#include "support/TestTempDir.h"
#include "support/TestZipWriter.h"
#include "unzip/ExtractTestSupport.h"
#include "unzip/UnZip.h"
#include "unzip/archive/uzZipObj.h"
#include "unzip/extract/UnZipLinks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <unistd.h>

using namespace korvella;

namespace fs = std::filesystem;

TEST(Links, TargetsThatStayInsideTheDestination) {
    TestTempDir dir;
    const std::string d = dir / "dest";
    fs::create_directories(d + "/real/deeper");
    TestTempDir::WriteFile(d + "/real/afile", "a file");
    // Links already there: a target may neither pass through them nor name them, wherever
    // they point.
    ASSERT_EQ(symlink("/", (d + "/elsewhere").c_str()), 0);
    ASSERT_EQ(symlink("real", (d + "/inner").c_str()), 0);
    // A '\' belongs to a name on this system: "x\y" is one name, and a link of that name counts.
    ASSERT_EQ(symlink("/", (d + "/x\\y").c_str()), 0);
    struct Case {
        const char* link; // below the destination
        const char* target;
        bool inside;
    } cases[] = {
        {"l", "x", true},
        {"l", ".", true},
        {"l", "real/deeper/x", true},
        {"l", "real/deeper/", true},
        {"l", ".//real//./deeper//x", true},
        {"real/l", "../x", true},
        {"real/deeper/l", "../../x", true},
        {"real/deeper/l", "./.././../real/./x", true},
        {"l", "..", false},
        {"l", "../dest/x", false},
        {"l", "./..", false},
        {"real/l", "../../x", false},
        {"real/deeper/l", "..//..//..//x", false},
        {"l", "real/../../x", false},
        {"l", "missing/../../x", false},
        // A ".." only after a real folder: what is not there yet may be a link later.
        {"l", "real/deeper/../x", true},
        {"l", "real/missing/../x", false},
        {"l", "real/afile/../x", false},
        {"missing/l", "../x", false},
        {"l", "/etc/passwd", false},
        {"l", "//etc", false},
        {"l", "", false},
        {"l", "elsewhere/etc", false},
        {"l", "elsewhere", false},
        {"l", "./elsewhere/", false},
        {"l", "real/../elsewhere", false},
        {"l", "inner", false},
        {"l", "inner/deeper", false},
        {"l", "x\\y", false},
        {"l", "x\\y/etc", false},
        {"l", "..\\x", true}, // one name, not a climb
        {"real\\l", "../x", true},
        // The link's own place: never through a link, never above the destination.
        {"inner/l", "x", false},
        {"elsewhere/l", "x", false},
        {"real/../l", "x", true},
        {"../dest/l", "x", false},
        {"real/deeper/../../../l", "x", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.link) + " -> " + c.target);
        EXPECT_EQ(LinkTargetStaysInside(d, d + "/" + c.link, c.target), c.inside);
    }
    EXPECT_FALSE(LinkTargetStaysInside(d, d + "/l", std::string("x\0/../..", 8)));
    // A link outside the destination is never inside, whatever it points at; nor is one named
    // as the destination itself, or beside it with the same beginning.
    EXPECT_FALSE(LinkTargetStaysInside(d, dir / "l", "dest/x"));
    EXPECT_FALSE(LinkTargetStaysInside(d, d, "x"));
    EXPECT_FALSE(LinkTargetStaysInside(d, d + "2/l", "x"));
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

// Extracts an archive into Out; the names (below Out) of the entries skipped.
std::set<std::string> extractAll(const std::string& Zip, const std::string& Out,
                                 bool Links = true) {
    TUnZip zip;
    SetUpWholeExtraction(zip, Zip, Out);
    zip.RestoreSymbolicLinks = Links;
    std::set<std::string> skipped;
    zip.OnSkippingFile = [&](TObject*, TSkipReason Reason, const std::string& Name, int, bool&) {
        EXPECT_EQ(Reason, srCreateError);
        skipped.insert(platform::NativePath(Name).substr(Out.size() + 1));
    };
    zip.ExtractFiles();
    return skipped;
}

// The links below Out, relative to it.
std::set<std::string> linksIn(const std::string& Out) {
    std::set<std::string> links;
    for (const auto& e : fs::recursive_directory_iterator(Out))
        if (e.is_symlink()) links.insert(e.path().lexically_relative(Out).string());
    return links;
}

struct TItem {
    std::string name;
    std::string data;
    bool link = false;
};

TItem fileItem(const std::string& Name) {
    return {Name, "data of " + Name, false};
}
TItem linkItem(const std::string& Name, const std::string& Target) {
    return {Name, Target, true};
}

void writeItems(const std::vector<TItem>& Items, const std::string& Path) {
    TestZipWriter w;
    for (const TItem& item : Items) {
        if (item.link)
            w.AddLink(item.name, item.data);
        else
            w.Add(item.name, item.data);
    }
    w.Write(Path);
}

// The twenty-level climb: d/B points at the destination, L1 through d/B/.. at its parent, each
// next one through the one before at the parent of that, and pw through the last of them at the
// system's password file. Each one alone stays inside.
std::vector<TItem> twentyLevels() {
    std::vector<TItem> items = {fileItem("d/f"), linkItem("d/B", "..")};
    items.push_back(linkItem("L1", "d/B/.."));
    for (int k = 2; k <= 20; ++k)
        items.push_back(linkItem("L" + std::to_string(k), "L" + std::to_string(k - 1) + "/.."));
    items.push_back(linkItem("pw", "L20/etc/passwd"));
    return items;
}

} // namespace

TEST(Links, LinkEntriesAreMadeAfterTheFilesOnlyWhenTheyStayInside) {
    TestTempDir dir;
    TestZipWriter w;
    w.AddLink("lnk", "d");
    w.Add("d/f", "hi");
    w.AddLink("d/good", "f");
    w.AddLink("d/up", "../top.txt");
    w.AddLink("d/bad", "../../outside");
    w.AddLink("abs", "/etc/passwd");
    w.AddLink("long", std::string(5000, 'a'));
    // Comes after the link of the same folder name: it goes into a real folder.
    w.Add("lnk/x", "in a real folder");
    w.Add("top.txt", "top", 8);
    w.Write(dir / "a.zip");
    const char* const links[] = {"lnk", "d/good", "d/up", "d/bad", "abs", "long"};

    for (bool on : {true, false}) {
        SCOPED_TRACE(on ? "links on" : "links off");
        const std::string out = dir / (on ? "on" : "off");
        const std::set<std::string> skipped = extractAll(dir / "a.zip", out, on);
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

// The rule holds for the run as a whole: after it, no link it made leads outside, whichever
// order the links come in, through folders, through links already there, with "." and "//",
// twenty levels deep. Every refused link is reported, and every link that is not refused is
// made.
TEST(Links, NoLinkOfARunLeadsOutsideWhateverTheOrder) {
    struct Attack {
        const char* what;
        std::vector<TItem> items;
        // Links in the destination before the run: name -> target ("@" stands for the folder
        // outside the destination).
        std::map<std::string, std::string> before;
        std::set<std::string> made;
        // The link entries reported, when not simply those whose names were not made.
        std::set<std::string> refused = {};
        // Where made links point, where it matters.
        std::map<std::string, std::string> pointsAt = {};
    };
    std::vector<Attack> attacks = {
        {"a link through one listed after it",
         {fileItem("d/f"), linkItem("A", "d/B/.."), linkItem("d/B", "..")},
         {},
         {"d/B"}},
        {"the same listed the other way round",
         {fileItem("d/f"), linkItem("d/B", ".."), linkItem("A", "d/B/..")},
         {},
         {"d/B"}},
        {"through folders, with . and //",
         {fileItem("x/y/z/f"), linkItem("x/y/z/A", ".//..//.//up//..//..//..//"),
          linkItem("x/y/up", "../..")},
         {},
         {"x/y/up"}},
        {"a link to a link of the run, inside as it is",
         {fileItem("f"), linkItem("a", "b"), linkItem("b", "f")},
         {},
         {"b"}},
        {"twenty levels, the last link first", {}, {}, {"d/B"}},
        {"twenty levels in archive order", twentyLevels(), {}, {"d/B"}},
        {"to a link that was there, by every spelling",
         {fileItem("sub/f"), linkItem("x", "pre"), linkItem("y", "./pre"),
          linkItem("z", "sub/../pre/etc"), linkItem("w", ".//pre//"), linkItem("sub/v", "../pre"),
          linkItem("ok", "sub/f")},
         {{"pre", "@"}},
         {"ok"}},
        {"through a link that was there and points inside",
         {fileItem("sub/f"), linkItem("v", "in/f"), linkItem("u", "in")},
         {{"in", "sub"}},
         {}},
        {"a link placed beneath a link",
         {fileItem("sub/f"), linkItem("s", "sub"), linkItem("s/e", "f"), linkItem("pre/e", "x")},
         {{"pre", "@"}},
         {"s"}},
        {"climbing at depth",
         {fileItem("a/b/c/f"), linkItem("a/b/c/in", "../../../a/b/c/f"),
          linkItem("a/b/c/out", "../../../../x"), linkItem("a/b/c/abs", "/etc/passwd")},
         {},
         {"a/b/c/in"}},
        {"a target the run makes later, and a trailing /",
         {linkItem("l", "later.txt"), linkItem("m", "sub/"), fileItem("later.txt"),
          fileItem("sub/f")},
         {},
         {"l", "m"}},
        {"one link name twice, the bad one last",
         {fileItem("f"), linkItem("l", "f"), linkItem("l", "../../x")},
         {},
         {"l"},
         {"l"},
         {{"l", "f"}}},
        {"one link name twice, the bad one first",
         {fileItem("f"), linkItem("l", "../../x"), linkItem("l", "f")},
         {},
         {"l"},
         {"l"},
         {{"l", "f"}}},
        {"through a link of the run where a file of its name stands",
         {fileItem("d/B"), linkItem("d/B", ".."), linkItem("A", "d/B/..")},
         {},
         {"d/B"}},
    };
    // The twenty levels with the last link first: no link is there yet when one is checked
    // that goes through it.
    std::vector<TItem> reversed = twentyLevels();
    std::reverse(reversed.begin(), reversed.end());
    attacks[4].items = reversed;

    TestTempDir dir;
    const std::string outside = dir / "outside";
    fs::create_directories(outside);
    int n = 0;
    for (const Attack& a : attacks) {
        SCOPED_TRACE(a.what);
        const std::string zipPath = dir / ("a" + std::to_string(n) + ".zip");
        const std::string out = dir / ("out" + std::to_string(n++));
        writeItems(a.items, zipPath);
        std::set<std::string> linkNames;
        for (const TItem& item : a.items)
            if (item.link) linkNames.insert(item.name);
        fs::create_directories(out);
        std::set<std::string> before;
        for (const auto& [name, target] : a.before) {
            fs::create_symlink(target == "@" ? outside : target, out + "/" + name);
            before.insert(name);
        }

        const std::set<std::string> skipped = extractAll(zipPath, out);
        EXPECT_EQ(LinksLeadingOutside(out, before), std::set<std::string>{});
        std::set<std::string> made = linksIn(out);
        for (const std::string& name : before)
            made.erase(name);
        EXPECT_EQ(made, a.made);
        // Every link entry not made is reported, and nothing else is.
        std::set<std::string> refused = a.refused;
        if (refused.empty())
            for (const std::string& name : linkNames)
                if (a.made.count(name) == 0) refused.insert(name);
        EXPECT_EQ(skipped, refused);
        for (const auto& [name, target] : a.pointsAt)
            EXPECT_EQ(fs::read_symlink(out + "/" + name).string(), target) << name;
        // Nothing reached the folder outside.
        EXPECT_TRUE(fs::is_empty(outside));
    }
}

// A link made now is not turned outward by one that a later run makes where nothing stood.
TEST(Links, ALaterRunCannotTurnALinkOutward) {
    TestTempDir dir;
    const std::string out = dir / "out";
    const std::vector<std::vector<TItem>> runs = {
        {fileItem("d/f"), linkItem("A", "d/B/.."), linkItem("C", "d/B/x/../..")},
        {linkItem("d/B", "..")},
    };
    const std::vector<std::set<std::string>> refused = {{"A", "C"}, {}};
    for (size_t k = 0; k < runs.size(); ++k) {
        SCOPED_TRACE("run " + std::to_string(k + 1));
        const std::string zipPath = dir / ("r" + std::to_string(k) + ".zip");
        writeItems(runs[k], zipPath);
        EXPECT_EQ(extractAll(zipPath, out), refused[k]);
        EXPECT_EQ(LinksLeadingOutside(out), std::set<std::string>{});
    }
}
