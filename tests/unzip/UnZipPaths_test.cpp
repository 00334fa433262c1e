/*
 * Checks the path helpers the extractor relies on: building the output folder from a destination,
 * a stored folder and prefixes to strip; deciding whether a folder plus name stays inside the
 * destination; and turning DOS date stamps into seconds. Folder strings use backslashes, and the
 * helpers add backslashes even after a forward-slash destination.
 */
#include "support/Exceptions.h"
#include "unzip/extract/UnZipPaths.h"

#include <gtest/gtest.h>

using namespace korvella;

TEST(OutputPaths, FolderFromStoredPathDestinationAndPrefixes) {
    using List = std::vector<std::string>;
    // A drive letter, a leading backslash or a drive-relative "C:docs" is dropped, so the stored
    // folder always lands under the destination, and recreate false discards the folder
    // altogether. Prefixes match regardless of case, a folder equal to its prefix maps to the
    // destination itself, only one prefix is removed ("a\b\" with "a\" and "a\b\" listed gives
    // "b\"), and an empty prefix removes nothing.
    struct Case {
        const char* folder;
        bool recreate;
        List prefixes;
        const char* expected;
    } cases[] = {
        {"docs\\", true, {}, "C:\\out\\docs\\"},
        {"docs\\", false, {}, "C:\\out\\"},
        {"", true, {}, "C:\\out\\"},
        {"\\docs\\", true, {}, "C:\\out\\docs\\"},
        {"C:\\docs\\", true, {}, "C:\\out\\docs\\"},
        {"C:docs\\", true, {}, "C:\\out\\docs\\"},
        {"C:", true, {}, "C:\\out\\"},
        {"Docs\\img\\", true, {"docs\\"}, "C:\\out\\img\\"},
        {"other\\", true, {"docs\\"}, "C:\\out\\other\\"},
        {"docs\\", true, {"docs\\"}, "C:\\out\\"},
        {"a\\b\\", true, {"a\\", "a\\b\\"}, "C:\\out\\b\\"},
        {"a\\b\\", true, {""}, "C:\\out\\a\\b\\"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BuildOutputFolder("C:\\out", c.folder, c.recreate, c.prefixes), c.expected)
            << "'" << c.folder << "'";
    // A Linux destination works the same way.
    EXPECT_EQ(BuildOutputFolder("/tmp/out", "docs\\img\\", true, {}), "/tmp/out\\docs\\img\\");
    // Matching ignores letter case: "A\" matches the prefix "a\" and leaves "b\".
    EXPECT_EQ(StripRelativePath("A\\b\\", {"a\\"}), "b\\");
}

// Containment is judged after "." and ".." segments are resolved and repeated separators
// collapsed, with "/" also treated as a separator. One ".." from "C:\out\docs\" returns to
// "C:\out" and stays inside, while two climb above it; the name counts as well, so ".." is fine
// from docs but leaves from "C:\out\". A sibling folder "C:\other\" is outside.
TEST(OutputPaths, ContainmentRule) {
    struct Case {
        const char* folder;
        const char* name;
        bool inside;
    } cases[] = {
        {"C:\\out\\", "a.txt", true},
        {"C:\\out\\..\\", "a.txt", false},
        {"C:\\out\\docs\\..\\..\\", "a.txt", false},
        {"C:\\out\\docs\\..\\", "a.txt", true},
        {"C:\\out\\.\\docs\\.\\", "a.txt", true},
        {"C:\\out\\\\\\docs\\", "a.txt", true},
        {"C:\\out\\docs\\", "..", true},
        {"C:\\out\\", "..", false},
        {"C:\\out\\docs/../../", "a.txt", false},
        {"C:\\other\\", "a.txt", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsInsideDestination("C:\\out", c.folder, c.name), c.inside) << c.folder << c.name;
}

TEST(OutputPaths, DosDatesCompareInTwoSecondStepsAndBadDatesRaise) {
    // Packs a DOS date and time: the year minus 1980 in bits 25–31, the month in bits 21–24, the
    // day in bits 16–20, the hour in bits 11–15, the minute in bits 5–10 and half the seconds in
    // bits 0–4.
    auto stamp = [](int y, int mo, int d, int h, int mi, int s) {
        return (uint32_t(y - 1980) << 25) | (uint32_t(mo) << 21) | (uint32_t(d) << 16) |
               (uint32_t(h) << 11) | (uint32_t(mi) << 5) | uint32_t(s / 2);
    };
    // 10:00:02 stores 1 in the seconds field and 10:00:00 stores 0, and that one step converts to
    // 2 seconds.
    EXPECT_EQ(DosStampToSeconds(stamp(2020, 1, 1, 10, 0, 2)) -
                  DosStampToSeconds(stamp(2020, 1, 1, 10, 0, 0)),
              2);
    // An odd second is halved down by integer division, so 10:00:01 packs to the same stamp as
    // 10:00:00.
    EXPECT_EQ(DosStampToSeconds(stamp(2020, 1, 1, 10, 0, 1)),
              DosStampToSeconds(stamp(2020, 1, 1, 10, 0, 0)));
    // Feb 28 to Mar 1 of 2000 crosses Feb 29, which makes two days.
    EXPECT_EQ(DosStampToSeconds(stamp(2000, 3, 1, 0, 0, 0)) -
                  DosStampToSeconds(stamp(2000, 2, 28, 0, 0, 0)),
              2 * 86400); // 2000 is a leap year
    // April 31, month 13 and Feb 29 of 2021 (not a leap year) are rejected with EConvertError
    // rather than rolled over into the next month or year.
    EXPECT_THROW(DosStampToSeconds(stamp(2020, 4, 31, 0, 0, 0)), EConvertError);
    EXPECT_THROW(DosStampToSeconds(stamp(2020, 13, 1, 0, 0, 0)), EConvertError);
    EXPECT_THROW(DosStampToSeconds(stamp(2021, 2, 29, 0, 0, 0)), EConvertError);
}
