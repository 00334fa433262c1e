#include "platform/Platform.h"
#include "support/Exceptions.h"
#include "support/TestTempDir.h"
#include "support/uzSStrm.h"
#include "unzip/archive/ArchiveSource.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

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

    struct Case {
        const char* what;
        const TArchiveSource& source;
        int64_t lastWrite;
    };
    const Case cases[] = {{"file system", FileArchiveSource(), 1'600'000'000},
                          {"memory", *memory, 0}};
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
