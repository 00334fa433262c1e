/*
 * Tests a buffered stream over a file: reads served from one buffered block, a logical position
 * kept across reads, writes and seeks, pending bytes counted in the size and written out at
 * destruction, short writes, and errors. CountingFile wraps a real file stream and counts the
 * Read, Write and Seek calls that reach it, so each test can check how often the buffer goes to
 * the file.
 */
#include "support/Exceptions.h"
#include "support/TestTempDir.h"
#include "support/uzSStrm.h"

#include <gtest/gtest.h>

#include <string>

using namespace korvella;

namespace {

// A file stream that counts the calls reaching the file.
struct CountingFile : TFileStream {
    using TFileStream::TFileStream;
    int32_t Read(void* b, int32_t n) override {
        ++reads;
        return TFileStream::Read(b, n);
    }
    int32_t Write(const void* b, int32_t n) override {
        ++writes;
        return TFileStream::Write(b, n);
    }
    int64_t Seek(int64_t o, int origin) override {
        ++seeks;
        return TFileStream::Seek(o, origin);
    }
    // The counters only grow, so tests compare them against totals or against a count taken
    // earlier.
    int reads = 0, writes = 0, seeks = 0;
};

// Sizes the string to n, then cuts it to the count Read returns: asking 10 of the five-byte
// "abcde" gives 5 bytes, and asking again at the end gives "".
std::string readAll(TStream& s, int32_t n) {
    std::string out(static_cast<size_t>(n), '\0');
    out.resize(static_cast<size_t>(s.Read(out.data(), n)));
    return out;
}

// Each byte is its offset mod 10 as a digit, so digits(14) ends in "...9 0123".
std::string digits(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += static_cast<char>('0' + i % 10);
    return s;
}

} // namespace

TEST(BufferStream, ReadingThenAskingThePositionTouchesTheFileOnce) {
    TestTempDir dir;
    TestTempDir::WriteFile(dir / "f", digits(100));
    CountingFile file(dir / "f", fmOpenRead);
    TBufferStream s(&file, 16);
    EXPECT_EQ(readAll(s, 10), "0123456789");
    int seeksBefore = file.seeks;
    // The answer is the logical position 10, although the one file read has already taken in the
    // rest of the block.
    EXPECT_EQ(s.Seek(0, soFromCurrent), 10);
    // Offsets 10 to 13 hold "0123" because the digits repeat every ten bytes; they come from the
    // buffered block, so file.reads stays 1.
    EXPECT_EQ(readAll(s, 4), "0123");
    EXPECT_EQ(file.reads, 1);
    EXPECT_LE(file.seeks - seeksBefore, 1); // at most the one look at the file's own position
    EXPECT_EQ(s.Position(), 14);
    EXPECT_EQ(s.Position(), 14);
    EXPECT_EQ(file.reads, 1);
}

TEST(BufferStream, ReadingPastTheEnd) {
    TestTempDir dir;
    TestTempDir::WriteFile(dir / "f", "abcde");
    TBufferedFileStream s(dir / "f", fmOpenRead | fmShareDenyWrite, true, 4);
    // The 4-byte buffer is smaller than the 5-byte file, so this read crosses a block boundary.
    EXPECT_EQ(readAll(s, 10), "abcde");
    EXPECT_EQ(readAll(s, 10), "");
}

TEST(BufferStream, LogicalPositionRulesOnARealFile) {
    TestTempDir dir;
    const std::string path = dir / "f";

    // Writing after reading part of a block lands at the logical position.
    TestTempDir::WriteFile(path, digits(40));
    {
        TBufferedFileStream s(path, fmOpenReadWrite, false, 16);
        EXPECT_EQ(readAll(s, 5), "01234");
        // The write lands at logical position 5, not after the buffered block, and reading resumes
        // at 7.
        s.WriteBuffer("ab", 2);
        EXPECT_EQ(s.Position(), 7);
        // Reading after writing returns what follows the written bytes.
        EXPECT_EQ(readAll(s, 3), "789");
    }
    EXPECT_EQ(TestTempDir::ReadFile(path).substr(0, 10), "01234ab789");

    // The size counts bytes still waiting in the buffer.
    {
        TBufferedFileStream s(path + "2", fmCreate, false, 64);
        s.WriteBuffer("0123456789", 10);
        EXPECT_EQ(s.Mode(), TBufferStream::bmWriting);
        // Nothing has reached the file yet, yet the size is 10 because the 10 bytes waiting in the
        // buffer are counted.
        EXPECT_EQ(s.GetSize(), 10);
        // Seeking from the end ignores the offset's sign.
        EXPECT_EQ(s.Seek(5, soFromEnd), 5);
        // Both signs give 10 - 5 = 5.
        EXPECT_EQ(s.Seek(-5, soFromEnd), 5);
        EXPECT_EQ(readAll(s, 5), "56789");
    }
    EXPECT_EQ(TestTempDir::ReadFile(path + "2"), "0123456789");
}

TEST(BufferStream, AWholeBlockIsWrittenAtOnceAndLeavesNothingPending) {
    TestTempDir dir;
    auto* raw = new CountingFile(dir / "f", fmCreate);
    std::unique_ptr<CountingFile> file(raw);
    {
        TBufferStream s(file.get(), 8);
        // A write of exactly the buffer's size goes to the file in one call and leaves the stream
        // idle; the 2 bytes after it wait until the stream is destroyed.
        s.WriteBuffer("01234567", 8);
        EXPECT_EQ(file->writes, 1);
        EXPECT_EQ(s.Mode(), TBufferStream::bmIdle);
        s.WriteBuffer("89", 2);
        EXPECT_EQ(file->writes, 1);
    }
    EXPECT_EQ(file->writes, 2); // the rest at destruction
    // Closes the file before it is read back.
    file.reset();
    EXPECT_EQ(TestTempDir::ReadFile(dir / "f"), "0123456789");
}

TEST(BufferStream, Errors) {
    TestTempDir dir;
    TestTempDir::WriteFile(dir / "f", "abc");
    TBufferedFileStream s(dir / "f", fmOpenRead, false, 8);
    try {
        // 3 is no seek origin; the message carries the value given.
        s.Seek(0, 3);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Invalid seek origin (3)");
    }
    EXPECT_THROW(s.UnreadByte('x'), EStreamError); // nothing read yet
    EXPECT_EQ(readAll(s, 1), "a");
    // The unread byte takes the place of the 'a' just read, so the next read yields "zbc".
    s.UnreadByte('z');
    EXPECT_EQ(readAll(s, 3), "zbc");

    EXPECT_THROW(TBufferedFileStream(dir / "missing", fmOpenRead, false, 8), EFOpenError);
    EXPECT_THROW(TBufferedFileStream(dir / "no/such/folder/f", fmCreate, false, 8), EFCreateError);
    try {
        TBufferedFileStream(dir / "missing", fmOpenRead, false, 8);
    } catch (const EFOpenError& e) {
        EXPECT_NE(e.Message().find("missing"), std::string::npos);
    }
}

TEST(BufferStream, ShortWriteShowsInTheResult) {
    // A source that takes only its first 12 bytes.
    struct Full : TMemoryStream {
        int32_t Write(const void* b, int32_t n) override {
            // Room left below 12 bytes; a write past it is cut to that room, and to zero once the
            // position reaches 12.
            int32_t room = static_cast<int32_t>(12 - Position());
            return TMemoryStream::Write(b, std::max(0, std::min(n, room)));
        }
    } full;
    TBufferStream s(&full, 8);
    EXPECT_EQ(s.Write("01234567", 8), 8);
    // The first 8 bytes fit under 12, but the next 8 would reach 16, so only 4 of them fit and the
    // result falls below 8.
    EXPECT_LT(s.Write("89abcdef", 8), 8);
}
