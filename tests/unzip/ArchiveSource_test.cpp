#include "platform/Platform.h"
#include "support/Exceptions.h"
#include "support/TestTempDir.h"
#include "support/uzSStrm.h"
#include "unzip/archive/ArchiveSource.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace korvella;

// The two sources the engine reads archives from answer alike: what exists, a stream over a
// file, reads at offsets (within the file only), and when the file changed.
TEST(ArchiveSource, FileSystemAndMemoryAnswerAlike) {
    TestTempDir dir;
    const std::string data = "0123456789abcdef";
    const std::string name = dir / "a.zip";
    TestTempDir::WriteFile(name, data);
    ASSERT_TRUE(platform::SetFileModified(name, 1'600'000'000));
    auto memory = MemoryArchiveSource(std::make_shared<TMemoryFiles>(TMemoryFiles{{name, data}}));
    // The same bytes cut into pieces (one of them empty), read as one under the same name; the
    // newest piece gives the time.
    const std::vector<std::string> pieces = {dir / "p.001", dir / "p.002", dir / "p.003"};
    TestTempDir::WriteFile(pieces[0], data.substr(0, 5));
    TestTempDir::WriteFile(pieces[1], "");
    TestTempDir::WriteFile(pieces[2], data.substr(5));
    ASSERT_TRUE(platform::SetFileModified(pieces[0], 1'500'000'000));
    ASSERT_TRUE(platform::SetFileModified(pieces[1], 1'600'000'000));
    ASSERT_TRUE(platform::SetFileModified(pieces[2], 1'400'000'000));
    auto joined = JoinedArchiveSource(name, pieces);

    struct Case {
        const char* what;
        const TArchiveSource& source;
        int64_t lastWrite;
    };
    const Case cases[] = {{"file system", FileArchiveSource(), 1'600'000'000},
                          {"memory", *memory, 0},
                          {"pieces", *joined, 1'600'000'000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(c.source.Exists(name));
        EXPECT_FALSE(c.source.Exists(dir / "b.zip"));
        EXPECT_THROW(c.source.Open(dir / "b.zip", fmOpenRead), EFOpenError);
        EXPECT_EQ(c.source.OpenPositional(dir / "b.zip"), nullptr);

        std::unique_ptr<TStream> stream = c.source.Open(name, fmOpenRead | fmShareDenyWrite);
        char got[32] = {};
        EXPECT_EQ(stream->Seek(10, soFromBeginning), 10);
        EXPECT_EQ(stream->Read(got, 32), 6);
        EXPECT_STREQ(got, "abcdef");
        EXPECT_EQ(stream->Size(), 16);
        EXPECT_EQ(c.source.LastWrite(*stream), c.lastWrite);

        // Reads at offsets leave the stream where it was, and never run past the end.
        std::unique_ptr<TPositionalReader> reader = c.source.OpenPositional(name);
        ASSERT_NE(reader, nullptr);
        char part[4] = {};
        EXPECT_TRUE(reader->ReadAt(2, part, 3));
        EXPECT_STREQ(part, "234");
        EXPECT_TRUE(reader->ReadAt(16, part, 0));
        EXPECT_FALSE(reader->ReadAt(14, part, 3));
        EXPECT_FALSE(reader->ReadAt(17, part, 1));
        EXPECT_EQ(stream->Seek(0, soFromCurrent), 16);
    }
}

// Pieces joined end to end read exactly as the whole they were cut from, however the cuts fall
// (empty pieces, one-byte pieces, cuts next to each other) and however the reads cross them:
// in a run of reads of any length, after a seek, and at any offset from another reader.
TEST(ArchiveSource, PiecesReadAsTheWholeTheyWereCutFrom) {
    std::string whole(1000, '\0');
    for (size_t i = 0; i < whole.size(); ++i)
        whole[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    const std::vector<std::vector<size_t>> layouts = {
        {1000},                // one piece
        {500, 500},            // two halves
        {0, 1000},             // an empty first piece
        {999, 1},              // a one-byte last piece
        {300, 0, 0, 700},      // empty pieces in the middle
        {1, 1, 1, 1, 996},     // one-byte pieces in a row
        {333, 333, 333, 1, 0}, // an empty last piece
    };
    for (const auto& layout : layouts) {
        TestTempDir dir;
        std::vector<std::string> pieces;
        size_t at = 0;
        for (size_t size : layout) {
            pieces.push_back(dir / ("w.zip." + std::to_string(100 + pieces.size())));
            TestTempDir::WriteFile(pieces.back(), whole.substr(at, size));
            at += size;
        }
        ASSERT_EQ(at, whole.size());
        const std::string name = dir / "w.zip";
        auto source = JoinedArchiveSource(name, pieces);
        SCOPED_TRACE(::testing::PrintToString(layout));

        std::unique_ptr<TStream> stream = source->Open(name, fmOpenRead);
        EXPECT_EQ(stream->Size(), 1000);
        for (int32_t chunk : {1, 7, 64, 333, 2000}) {
            SCOPED_TRACE(chunk);
            stream->Seek(0, soFromBeginning);
            std::string got;
            std::string buf(static_cast<size_t>(chunk), '\0');
            for (int32_t n; (n = stream->Read(buf.data(), chunk)) > 0;)
                got.append(buf.data(), static_cast<size_t>(n));
            EXPECT_EQ(got, whole);
        }
        char tail[8] = {};
        EXPECT_EQ(stream->Seek(-5, soFromEnd), 995);
        EXPECT_EQ(stream->Read(tail, 8), 5);
        EXPECT_EQ(std::string(tail, 5), whole.substr(995));

        std::unique_ptr<TPositionalReader> reader = source->OpenPositional(name);
        ASSERT_NE(reader, nullptr);
        for (size_t offset = 0; offset <= 1000; offset += 37) {
            for (size_t count : {size_t{0}, size_t{1}, size_t{2}, size_t{300}}) {
                std::string got(count, '\0');
                const bool inside = offset + count <= 1000;
                EXPECT_EQ(reader->ReadAt(static_cast<int64_t>(offset), got.data(), count), inside)
                    << offset << " " << count;
                if (inside) EXPECT_EQ(got, whole.substr(offset, count));
            }
        }
        // Every other name is a file of the file system.
        EXPECT_TRUE(source->Exists(pieces[0]));
        EXPECT_FALSE(source->Exists(dir / "other.zip"));
    }
}

namespace {

size_t openFiles() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

} // namespace

// A set of many pieces is read with a few of them open at a time, by readers that take turns
// across the whole set. A piece that is opened again must be the file first seen: one replaced
// by another (a different size, or the same size written later) fails the read instead of
// mixing two files' bytes.
TEST(ArchiveSource, ManyPiecesReadWithFewFilesOpen) {
    TestTempDir dir;
    std::string whole;
    std::vector<std::string> pieces;
    for (int k = 0; k < 300; ++k) {
        const std::string piece(10, static_cast<char>('A' + k % 26));
        pieces.push_back(dir / ("m.zip." + std::to_string(1000 + k)));
        TestTempDir::WriteFile(pieces.back(), piece);
        ASSERT_TRUE(platform::SetFileModified(pieces.back(), 1'500'000'000));
        whole += piece;
    }
    const std::string name = dir / "m.zip";
    const size_t before = openFiles();
    auto source = JoinedArchiveSource(name, pieces);
    std::unique_ptr<TStream> stream = source->Open(name, fmOpenRead);
    std::unique_ptr<TPositionalReader> reader = source->OpenPositional(name);
    ASSERT_NE(reader, nullptr);
    // The stream from the start, the reader from the end, a piece each in turn.
    std::string forward, backward(whole.size(), '\0');
    for (size_t k = 0; k < pieces.size(); ++k) {
        char buf[10];
        ASSERT_EQ(stream->Read(buf, 10), 10);
        forward.append(buf, 10);
        const size_t at = (pieces.size() - 1 - k) * 10;
        ASSERT_TRUE(reader->ReadAt(static_cast<int64_t>(at), &backward[at], 10));
        ASSERT_LE(openFiles(), before + 20) << k;
    }
    EXPECT_EQ(forward, whole);
    EXPECT_EQ(backward, whole);

    // The middle piece was read longest ago, so it has been closed since: each replacement
    // fails its read, the pieces around it still read.
    struct Case {
        const char* what;
        std::string bytes;
        int64_t modified;
    };
    const Case cases[] = {{"shorter", std::string(9, 'x'), 1'500'000'000},
                          {"the same size, written later", std::string(10, 'x'), 1'600'000'000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestTempDir::WriteFile(pieces[150], c.bytes);
        ASSERT_TRUE(platform::SetFileModified(pieces[150], c.modified));
        char buf[10];
        EXPECT_FALSE(reader->ReadAt(1500, buf, 10));
        EXPECT_FALSE(reader->ReadAt(1495, buf, 10));
        EXPECT_TRUE(reader->ReadAt(1510, buf, 10));
        EXPECT_EQ(std::string(buf, 10), whole.substr(1510, 10));
        EXPECT_TRUE(reader->ReadAt(1490, buf, 10));
        EXPECT_EQ(std::string(buf, 10), whole.substr(1490, 10));
    }
}
