// korvella-unzip on the newer methods: 7zz's Deflate64, bzip2, LZMA and xz archives and a zstd
// archive written from zstd's own frames are listed with Info-ZIP's method names where Info-ZIP
// knows them, tested, piped and extracted; damaged data ends with status 2 and names the entry.
#include "cli/CliTestSupport.h"
#include "support/TestTempDir.h"
#include "support/TestZipWriter.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace {

// Builds exactly Count bytes of numbered lines. The numbers vary from line to line, so the text
// compresses without being one repeated line, and resize trims the last line.
std::string textOf(size_t Count) {
    std::string s;
    for (size_t i = 0; s.size() < Count; ++i)
        s += "line " + std::to_string(i * 7919 % 1000) + " of a page\n";
    s.resize(Count);
    return s;
}

// The method column of each entry of a verbose listing.
std::vector<std::string> methodColumn(const std::string& Listing) {
    std::vector<std::string> out;
    std::istringstream in(Listing);
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        // Dash rulers open and close the block of entries. Lines between the first and second
        // ruler are entries, and the totals after the second are skipped.
        if (line.rfind("--------", 0) == 0) {
            inside = !inside;
            continue;
        }
        if (!inside) continue;
        std::istringstream fields(line);
        std::string length, method;
        // The method is the second whitespace-separated field, after the length.
        fields >> length >> method;
        out.push_back(method);
    }
    return out;
}

TEST(NewMethodsOnTheCommandLine, ListTestPipeAndExtract) {
    KV_REQUIRE_TOOLS("7zz", "unzip");
    TestTempDir dir;
    // 200000 bytes is enough that each method really compresses and decodes across many blocks.
    const std::string text = textOf(200000);
    TestTempDir::WriteFile(dir / "page.txt", text);
    struct TCase {
        const char* Method;
        const char* Listed;
        bool InfoZipKnows;
    } cases[] = {
        {"Deflate64", "Def64N", true}, {"BZip2", "BZip2", true}, {"LZMA", "LZMA", true},
        {"XZ", "xz", false},           {"zstd", "zstd", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Method);
        const std::string zip = dir / (std::string(c.Method) + ".zip");
        // The zstd entry is built here from the zstd library's own frame at level 3. It is stored
        // with method 93, which the listing is expected to call zstd.
        if (std::string(c.Method) == "zstd") {
            // ZSTD_compressBound leaves room for the worst case, and the string is then shrunk to
            // the size actually written.
            std::string packed(ZSTD_compressBound(text.size()), '\0');
            packed.resize(ZSTD_compress(packed.data(), packed.size(), text.data(), text.size(), 3));
            TestZipWriter w;
            TestZipEntry& e = w.Add("page.txt", text, 93);
            e.packed = packed;
            e.neededVersion = 63;
            w.Write(zip);
        } else {
            ASSERT_EQ(RunCommand("cd " + ShellQuote(dir.Path()) + " && 7zz a -tzip -bd -mm=" +
                                 c.Method + " " + ShellQuote(zip) + " page.txt")
                          .status,
                      0);
        }
        const TRunResult listed = RunCommand(KorvellaUnzip() + " -v " + ShellQuote(zip));
        EXPECT_EQ(listed.status, 0);
        EXPECT_EQ(methodColumn(listed.out), std::vector<std::string>{c.Listed}) << listed.out;
        // Info-ZIP is consulted only for the methods it lists, and it must show the same name.
        if (c.InfoZipKnows) {
            EXPECT_EQ(methodColumn(RunCommand("unzip -v " + ShellQuote(zip)).out),
                      std::vector<std::string>{c.Listed});
        }
        const TRunResult tested = RunCommand(KorvellaUnzip() + " -t " + ShellQuote(zip));
        EXPECT_EQ(tested.status, 0) << tested.out;
        const TRunResult piped = RunCommand(KorvellaUnzip() + " -p " + ShellQuote(zip));
        EXPECT_EQ(piped.status, 0);
        // Comparing with EXPECT_TRUE keeps a failure from printing both 200000-byte texts.
        EXPECT_TRUE(piped.out == text);
        const std::string out = dir / (std::string("out-") + c.Method);
        const TRunResult extracted =
            RunCommand(KorvellaUnzip() + " -q -d " + ShellQuote(out) + " " + ShellQuote(zip));
        EXPECT_EQ(extracted.status, 0) << extracted.out;
        EXPECT_TRUE(TestTempDir::ReadFile(out + "/page.txt") == text);

        // The same entry cut in half: damaged (2), named, and no file left.
        std::string bytes = TestTempDir::ReadFile(zip);
        // The data starts after the 30-byte local header, the 8-byte name page.txt and the extra
        // field, whose length is at bytes 28 to 29. With no extra field it starts at 38.
        const size_t data =
            30 + 8 + (static_cast<uint8_t>(bytes[28]) | static_cast<uint8_t>(bytes[29]) << 8);
        // The compressed size is read from bytes 18 to 20 of the local header, and half of it is
        // kept below.
        const uint32_t packedSize = static_cast<uint8_t>(bytes[18]) |
                                    static_cast<uint8_t>(bytes[19]) << 8 |
                                    static_cast<uint8_t>(bytes[20]) << 16;
        TestZipWriter w;
        // The method is copied from bytes 8 to 9 of the local header, so the cut entry is decoded
        // by the same method.
        TestZipEntry& e = w.Add("page.txt", text, static_cast<uint16_t>(bytes[8] | bytes[9] << 8));
        e.packed = bytes.substr(data, packedSize / 2);
        e.neededVersion = 63;
        const std::string cut = dir / (std::string("cut-") + c.Method + ".zip");
        w.Write(cut);
        const std::string cutOut = dir / (std::string("cut-") + c.Method);
        const TRunResult damaged =
            RunCommand(KorvellaUnzip() + " -q -d " + ShellQuote(cutOut) + " " + ShellQuote(cut));
        EXPECT_EQ(damaged.status, 2);
        EXPECT_NE(damaged.out.find("page.txt"), std::string::npos) << damaged.out;
        EXPECT_NE(damaged.out.find("data is damaged"), std::string::npos) << damaged.out;
        // A damaged entry must leave no partial file behind.
        EXPECT_FALSE(std::filesystem::exists(cutOut + "/page.txt"));
    }
}

} // namespace
