// Which symbolic-link targets stay inside the destination.
#include "support/TestTempDir.h"
#include "unzip/UnZipLinks.h"
#include "unzip/uzZipObj.h"

#include <gtest/gtest.h>

#include <filesystem>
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
        {0x031E, 0120777, true},
        {0x031E, 0100644, false},
        {0x031E, 0040755, false},
        {0x001E, 0120777, false}, // DOS has no links
        {0x0B1E, 0120777, false},
    };
    for (const Case& c : cases) {
        e.CreatorVersion = c.madeBy;
        e.ExternalAttr = c.mode << 16;
        EXPECT_EQ(IsSymbolicLinkEntry(e), c.link) << std::oct << c.mode;
    }
}
