// Decoding beside writing: large entries are written on the run's writer thread, while what the
// engine reports stays as it was, on the engine's thread; a write that fails there reaches the
// engine's thread.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <random>
#include <thread>

#include "support/TestTempDir.h"
#include "support/TestZipWriter.h"
#include "unzip/UnZip.h"
#include "unzip/UnZipErrors.h"
#include "unzip/workers/BlockWriter.h"

using namespace korvella;

namespace {

// Text that deflates to about a third: a few MiB of it take a while to decode.
std::string Text(size_t N, unsigned Seed) {
    static const char* words[] = {"page ", "turn ", "book ", "reader ", "movie ", "archive\n"};
    std::mt19937 gen(Seed);
    std::string s;
    while (s.size() < N)
        s += (gen() % 8 == 0) ? std::string(1, static_cast<char>('a' + gen() % 26))
                              : words[gen() % 6];
    s.resize(N);
    return s;
}

// A stream that takes Limit bytes and then fails as a full disk does.
class TFillingStream : public TMemoryStream {
public:
    explicit TFillingStream(int64_t Limit) : FLimit(Limit) {}
    int32_t Write(const void* Buffer, int32_t Count) override {
        const int64_t room = FLimit - static_cast<int64_t>(Data().size());
        if (room < Count) {
            errno = ENOSPC;
            return 0;
        }
        return TMemoryStream::Write(Buffer, Count);
    }

private:
    int64_t FLimit;
};

} // namespace

TEST(DecodingBesideWriting, ReportsTheSamePercentagesOnTheEnginesThread) {
    TestTempDir dir;
    TestZipWriter w;
    w.Add("big.txt", Text(3 * 1048576 + 123, 1), 8);
    w.Add("stored.bin", Text(1048576 + 7, 2), 0);
    w.Add("small.txt", Text(100, 3), 8);
    w.Add("empty", "", 0);
    w.Add("exact.txt", Text(2 * 1048576, 4), 8);
    w.Write(dir / "a.zip");

    // What the engine reports for these entries: one step per flush of at most 32768 bytes,
    // each entry's percentage and the run's.
    std::vector<std::string> expected;
    int64_t total = 0, runDone = 0;
    for (const TestZipEntry& e : w.entries)
        total += static_cast<int64_t>(e.data.size());
    for (const TestZipEntry& e : w.entries) {
        const int64_t size = static_cast<int64_t>(e.data.size());
        for (int64_t done = 0; done < size;) {
            const int64_t n = std::min<int64_t>(32768, size - done);
            done += n;
            runDone += n;
            expected.push_back("file " + std::to_string(PercentOf(done, size)));
            expected.push_back("total " + std::to_string(PercentOf(runDone, total)));
        }
    }

    TUnZip zip;
    zip.SetZipName(dir / "a.zip");
    zip.SetDestDir(dir / "out");
    zip.DoAll = true;
    std::vector<std::string> seen;
    bool elsewhere = false;
    const std::thread::id engine = std::this_thread::get_id();
    zip.OnFilePercentDone = [&](TObject*, int p) {
        seen.push_back("file " + std::to_string(p));
        elsewhere |= std::this_thread::get_id() != engine;
    };
    zip.OnTotalPercentDone = [&](TObject*, int p) {
        seen.push_back("total " + std::to_string(p));
        elsewhere |= std::this_thread::get_id() != engine;
    };
    EXPECT_EQ(zip.ExtractFiles(), 5);
    EXPECT_EQ(seen, expected);
    EXPECT_FALSE(elsewhere);
    for (const TestZipEntry& e : w.entries)
        EXPECT_EQ(TestTempDir::ReadFile(dir / ("out/" + e.name)), e.data) << e.name;
}

TEST(DecodingBesideWriting, AFailedWriteShowsOnTheEnginesThread) {
    struct Case {
        const char* Name;
        int64_t Limit; // bytes the target takes before it fails
        size_t Blocks; // whole blocks handed over
        size_t Tail;   // and a last partial one
    } cases[] = {
        {"fails at the first block", 0, 3, 100},
        {"fails in the middle", 2 * static_cast<int64_t>(TBlockWriter::kBlockSize), 6, 0},
        {"fails at the last, partial block", 5 * static_cast<int64_t>(TBlockWriter::kBlockSize), 5,
         4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TBlockWriter writer;
        auto target = std::make_unique<TFillingStream>(c.Limit);
        TFillingStream& file = *target;
        auto out = writer.Wrap(std::move(target), 1 << 30, true);
        auto* queued = dynamic_cast<TWriterStream*>(out.get());
        ASSERT_NE(queued, nullptr);

        // The engine hands blocks over until a handover reports the failure (errno telling why),
        // or the finish does.
        bool failed = false;
        for (size_t i = 0; i < c.Blocks && !failed; ++i) {
            for (size_t at = 0; at < TBlockWriter::kBlockSize && !failed; at += 32768) {
                size_t room = 0;
                std::memset(queued->Reserve(room), static_cast<int>('a' + i), 32768);
                errno = 0;
                failed = !queued->Commit(32768);
                if (failed) {
                    EXPECT_EQ(errno, ENOSPC);
                }
            }
        }
        if (!failed && c.Tail > 0) {
            std::string tail(c.Tail, 't');
            failed = queued->Write(tail.data(), static_cast<int32_t>(tail.size())) == 0;
        }
        if (!failed) {
            errno = 0;
            failed = !queued->Finish();
            if (failed) {
                EXPECT_EQ(errno, ENOSPC);
            }
        }
        EXPECT_TRUE(failed);
        // What reached the file is the blocks before the failure, in order, and nothing after.
        EXPECT_EQ(static_cast<int64_t>(file.Data().size()), c.Limit);
        for (size_t at = 0; at < file.Data().size(); at += TBlockWriter::kBlockSize)
            EXPECT_EQ(file.Data()[at], static_cast<char>('a' + at / TBlockWriter::kBlockSize));
        out.reset(); // drops what is still queued and closes the target
    }
}

TEST(DecodingBesideWriting, AFullDiskFailsTheEntry) {
    // The process may write files of at most 1.5 MiB; a larger write fails with EFBIG.
    struct sigaction ignore {};
    struct sigaction before {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &before);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);

    TestTempDir dir;
    TestZipWriter w;
    w.Add("first.txt", Text(1000, 5), 8);
    w.Add("big.txt", Text(3 * 1048576, 6), 8);
    w.Write(dir / "a.zip");
    TUnZip zip;
    zip.SetZipName(dir / "a.zip");
    zip.SetDestDir(dir / "out");
    zip.DoAll = true;
    std::vector<int> ended;
    zip.OnEndUnZip = [&](TObject*, int i, const std::string&) { ended.push_back(i); };

    rlimit small = saved;
    small.rlim_cur = 3 * 524288;
    setrlimit(RLIMIT_FSIZE, &small);
    int extracted = -1;
    try {
        extracted = zip.ExtractFiles();
    } catch (const EUnZipException&) {
    }
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &before, nullptr);

    // The large entry never passes for extracted, whether the run ends or goes on.
    EXPECT_EQ(ended, std::vector<int>{0});
    EXPECT_LE(extracted, 1);
}
