// Every entry of the DOS-era PKZIP archives decodes to the expected contents: shrunk, reduced
// with all four factors, imploded in both variants, deflated and stored.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

#include "support/TestTempDir.h"
#include "unzip/DecodeTestSupport.h"

namespace {

// The digest is rendered as lowercase hex, high nibble first, so byte 0xAB becomes "ab". The
// buffer is sized for the largest digest OpenSSL can produce.
std::string Sha256Hex(const std::string& Data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(Data.data(), Data.size(), digest, &length, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// Reads whitespace-separated "sum name" pairs. A missing file gives an empty map, and a repeated
// name keeps its last sum.
std::map<std::string, std::string> ExpectedContents(const std::string& Dir) {
    std::map<std::string, std::string> sums;
    std::ifstream in(Dir + "/CONTENTS.sha256");
    std::string sum, name;
    while (in >> sum >> name)
        sums[name] = sum;
    return sums;
}

// Only names ending in an uppercase ".ZIP" are kept. They are sorted because readdir returns
// entries in no set order, and a folder that cannot be opened yields an empty list.
std::vector<std::string> ArchivesIn(const std::string& Dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(Dir.c_str())) {
        while (dirent* ent = readdir(d)) {
            std::string n = ent->d_name;
            if (n.size() > 4 && n.substr(n.size() - 4) == ".ZIP") names.push_back(n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(DecodeFixtures, EveryPkzipEntryMatchesItsContents) {
    const std::string root = FixturesDir();
    // An empty FixturesDir result means the fixtures are not available, so the test is skipped
    // rather than failed.
    if (root.empty()) GTEST_SKIP() << "fixtures folder absent";
    const std::string dir = root + "/pkzip-dos";
    const auto expected = ExpectedContents(dir);
    const auto archives = ArchivesIn(dir);
    ASSERT_FALSE(archives.empty());
    // The checksum list names 15 distinct files shared by all the archives.
    ASSERT_EQ(expected.size(), 15u);

    // One state serves the whole set, as one extraction run does.
    TDecodeRun run;
    std::set<std::string> variants;
    for (const std::string& archive : archives) {
        SCOPED_TRACE(archive);
        auto entries = WalkLocalHeaders(TestTempDir::ReadFile(dir + "/" + archive));
        // IMPLODE.ZIP holds five entries, and every other archive holds the full fifteen.
        EXPECT_EQ(entries.size(), archive == "IMPLODE.ZIP" ? 5u : 15u);
        for (const TLocalEntry& e : entries) {
            SCOPED_TRACE(e.Name);
            // Each entry is prepared and run on the same state, so anything left over from the
            // previous entry would show up as a wrong CRC or checksum.
            run.Prepare(e.Data, e.Method, e.Unpacked, e.Flags);
            ASSERT_TRUE(run.Run());
            EXPECT_EQ(run.Crc(), e.Crc);
            ASSERT_TRUE(expected.count(e.Name));
            EXPECT_EQ(Sha256Hex(run.Written()), expected.at(e.Name));
            std::string variant = std::to_string(e.Method);
            // For implode, flag bit 1 selects the 8K dictionary and bit 2 selects three trees, so
            // flags & 6 is 0 or 6 for the two variants.
            if (e.Method == 6) variant += "/" + std::to_string(e.Flags & 6);
            variants.insert(variant);
        }
    }
    // Shrunk, reduced 1-4, imploded 4K/2 trees and 8K/3 trees, deflated, stored.
    EXPECT_EQ(variants, (std::set<std::string>{"0", "1", "2", "3", "4", "5", "6/0", "6/6", "8"}));
}
