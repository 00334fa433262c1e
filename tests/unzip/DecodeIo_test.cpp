// The decoders' input and output sides, and the stored and deflated methods.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "platform/Platform.h"
#include "unzip/DecodeTestSupport.h"
#include "unzip/UnZipErrors.h"

using namespace korvella;

namespace {

// Raw deflate data; with a preset dictionary the stream refers back to bytes the decoder never
// saw.
std::string Deflate(const std::string& Data, int Level = 6, const std::string& Dictionary = "") {
    // A window-bits value of -15 produces raw deflate with no zlib header or trailer, as a zip
    // entry stores it.
    z_stream z{};
    deflateInit2(&z, Level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // The dictionary must be set before any input is given to deflate.
    if (!Dictionary.empty())
        deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(Dictionary.data()),
                             static_cast<uInt>(Dictionary.size()));
    // The output is sized by deflateBound, so a single Z_FINISH call completes the stream, and the
    // string is then trimmed to total_out.
    std::string out(deflateBound(&z, Data.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Data.data()));
    z.avail_in = static_cast<uInt>(Data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// crc32 is seeded with 0, so empty data gives 0.
uint32_t ZlibCrc(const std::string& Data) {
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(Data.data()), static_cast<uInt>(Data.size())));
}

std::string RandomBytes(size_t N, unsigned Seed) {
    // The caller picks the seed so that different cases get different bytes. Each byte is the low
    // eight bits of one generator output.
    std::mt19937 gen(Seed);
    std::string s(N, '\0');
    for (char& c : s)
        c = static_cast<char>(gen());
    return s;
}

// Text-like data that deflate shrinks but does not flatten.
std::string Text(size_t N) {
    // Whole words are appended until the length reaches N, then the text is cut to N, so the last
    // word may be partial.
    static const char* words[] = {"page ", "turn ", "book ", "reader ", "movie ", "archive\n"};
    std::mt19937 gen(7);
    std::string s;
    while (s.size() < N)
        s += words[gen() % 6];
    s.resize(N);
    return s;
}

// Only an exception of type E is caught and turned into its message, and any other exception
// propagates. If nothing is thrown, the marker string makes the failing EXPECT_EQ show that.
template <class E> std::string MessageOf(const std::function<void()>& F) {
    try {
        F();
    } catch (const E& e) {
        return e.Message();
    }
    return "<no exception>";
}

} // namespace

TEST(DecodeStored, CopiesInPiecesWithTheEventsOfEachChunk) {
    // Written two chunks at a time, read a piece of eight at a time; the progress still goes
    // chunk by chunk, as the chunk-by-chunk copy of multi-disk data reports it.
    struct Case {
        // Writes lists the size of each write call on a single disk, and Chunks counts the
        // progress events. The chunk count is the size over 32768 rounded up, so 100000 gives 4
        // and 32769 gives 2.
        size_t Size;
        std::vector<int32_t> Writes;
        size_t Chunks;
    } cases[] = {
        {0, {}, 0},
        {1, {1}, 1},
        {32768, {32768}, 1},
        {32769, {32769}, 2},
        {100000, {65536, 34464}, 4},
        {kStoredPiece + 5, {65536, 65536, 65536, 65536, 5}, 9},
    };
    TDecodeRun run;
    std::vector<int> percents;
    run.Host.OnFilePercentDone = [&](int p) { percents.push_back(p); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Size);
        std::string data = RandomBytes(c.Size, 1);
        for (bool multiDisk : {false, true}) {
            // Prepare resets the run each time, so the two disk modes start from the same state.
            run.Prepare(data, 0, static_cast<int64_t>(c.Size));
            run.Host.MultiDisk = multiDisk;
            percents.clear();
            ASSERT_TRUE(run.Run());
            if (!multiDisk) {
                // On multi-disk data the copy goes chunk by chunk, so the write sizes are only
                // fixed on a single disk.
                EXPECT_EQ(run.Output.Writes, c.Writes);
            }
            EXPECT_EQ(percents.size(), c.Chunks);
            if (c.Chunks > 0) {
                EXPECT_EQ(percents.back(), 100);
            }
            EXPECT_EQ(run.Written(), data);
            EXPECT_EQ(run.Crc(), ZlibCrc(data)); // 0 for no data
            EXPECT_EQ(run.Host.Packed, 0);
        }
    }
}

TEST(DecodeDeflated, RoundTripsZlibData) {
    struct Case {
        const char* Name;
        std::string Data;
        int Level;
        std::string Trailing; // bytes after the deflate stream inside the entry, ignored
    } cases[] = {
        {"empty", "", 6, ""},
        {"one byte", "a", 9, ""},
        {"32768 zeros", std::string(32768, '\0'), 9, ""},
        {"32769 of text", Text(32769), 6, ""},
        {"1 MiB of text", Text(1 << 20), 1, ""},
        {"incompressible", RandomBytes(200000, 2), 6, ""},
        {"trailing bytes", Text(70000), 6, "junk after the stream"},
        {"trailing chunk", Text(5000), 6, RandomBytes(40000, 3)},
    };
    TDecodeRun run;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Zip method 8 is given the deflate stream, with the trailing bytes appended inside the
        // entry's data.
        run.Prepare(Deflate(c.Data, c.Level) + c.Trailing, 8, static_cast<int64_t>(c.Data.size()));
        ASSERT_TRUE(run.Run());
        EXPECT_EQ(run.Written(), c.Data);
        EXPECT_EQ(run.Crc(), ZlibCrc(c.Data));
        // No single write exceeds one 32768-byte flush.
        for (int32_t w : run.Output.Writes)
            EXPECT_LE(w, 32768);
    }
}

TEST(DecodeDeflated, BadStreamsRaiseCompressionError) {
    const std::string good = Deflate(RandomBytes(100000, 6));
    struct Case {
        const char* Name;
        std::string Data;
    } cases[] = {
        {"cut short", good.substr(0, good.size() - 20)},
        {"cut at a chunk edge", good.substr(0, 32768)},
        {"no data at all", ""},
        {"reserved block type", std::string("\x07\x00\x00\x00", 4)},
        {"distance too far back", Deflate(Text(1000), 9, Text(1000))},
    };
    TDecodeRun run;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // The declared size is the same for every case, so only the stream itself decides the
        // failure.
        run.Prepare(c.Data, 8, 100000);
        EXPECT_EQ(MessageOf<EZCompressionError>([&] { run.Run(); }), "error");
    }
}

// With 40000 bytes against 35000 or 39999 declared, the first 32768-byte flush fits and the second
// would pass the size, so nothing of it is written. With 100 declared, even the first flush is
// refused.
TEST(DecodeOutput, DataPastTheSizeIsRefusedWithNothingOfThatFlushWritten) {
    struct Case {
        int Method;
        int64_t Declared;
        std::vector<int32_t> Writes;
    } cases[] = {
        {8, 35000, {32768}},
        {8, 39999, {32768}},
        {8, 100, {}},
        {0, 35000, {32768}},
    };
    const std::string data = Text(40000);
    TDecodeRun run;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Declared);
        run.Prepare(c.Method == 8 ? Deflate(data) : data, c.Method, c.Declared);
        EXPECT_EQ(MessageOf<EBiggerThanUncompressed>([&] { run.Run(); }),
                  "File is larger than uncompressed size!");
        EXPECT_EQ(run.Output.Writes, c.Writes);
    }
}

TEST(DecodeOutput, ShortWriteRaisesCantWrite) {
    class TFullDisk : public TMemoryStream {
    public:
        int32_t Write(const void* Buffer, int32_t Count) override {
            // Each write stores only half of what it is given, so the shorter count returned makes
            // the decoder raise the error.
            return TMemoryStream::Write(Buffer, Count / 2);
        }
    } full;
    TDecodeRun run;
    run.Prepare("some stored data", 0, 16);
    // The output stream is replaced after Prepare so that the decoder writes into the stream that
    // falls short.
    run.State->OutputStream = &full;
    EXPECT_EQ(MessageOf<ECantWriteUCF>([&] { run.Run(); }), "Cant write uncompressed file");
}

TEST(DecodeInput, ArchiveThatEndsEarlyAndMultiDiskContinuation) {
    const std::string plain = Text(45000) + RandomBytes(45000, 8);
    const std::string deflated = Deflate(plain);
    // Shrunk data of 'a' 'b' 'c', nine bits a code; read byte by byte through the input side.
    TBitWriter shrunk;
    // Shrink codes start at nine bits, and codes below 256 are literal bytes. Three codes make 27
    // bits, which is four bytes.
    for (int code : {97, 98, 99})
        shrunk.Put(static_cast<uint32_t>(code), 9);

    enum Outcome { Decoded, Premature, Aborted };
    struct Case {
        const char* Name;
        int Method;
        bool MultiDisk;
        std::vector<size_t> Cuts; // volume boundaries inside the entry's data
        bool LastVolumeMissing;
        Outcome Expect;
    } cases[] = {
        {"stored, single disk cut", 0, false, {50000}, true, Premature},
        {"deflated, single disk cut", 8, false, {1000}, true, Premature},
        {"shrunk, single disk cut", 1, false, {2}, true, Premature},
        {"stored over three disks", 0, true, {10000, 60000}, false, Decoded},
        {"deflated over three disks", 8, true, {100, 33000}, false, Decoded},
        {"shrunk over three disks", 1, true, {1, 2}, false, Decoded},
        {"stored, next disk not supplied", 0, true, {40000}, true, Aborted},
        {"deflated, next disk not supplied", 8, true, {4000}, true, Aborted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string& data = c.Method == 0 ? plain : c.Method == 8 ? deflated : shrunk.Bytes();
        const std::string expected = c.Method == 1 ? std::string("abc") : plain;
        std::vector<std::unique_ptr<TMemoryStream>> volumes;
        size_t from = 0;
        // Each cut ends one volume and the next starts there. For stored data over three disks,
        // the volumes hold bytes 0–10000, 10000–60000 and 60000–90000.
        std::vector<size_t> ends = c.Cuts;
        ends.push_back(data.size());
        for (size_t end : ends) {
            volumes.push_back(std::make_unique<TMemoryStream>());
            volumes.back()->Data() = data.substr(from, end - from);
            from = end;
        }
        // Without multi-disk, the missing tail is simply the end of input, giving a premature end.
        // With multi-disk, the host has no next volume to give, and the run is aborted.
        if (c.LastVolumeMissing) volumes.pop_back();

        TDecodeRun run;
        // Only the first volume is the archive at the start, while the packed size covers all the
        // data, so the decoder knows more must follow.
        run.Prepare(volumes[0]->Data(), c.Method, static_cast<int64_t>(expected.size()), 0,
                    static_cast<int64_t>(data.size()));
        run.Host.MultiDisk = c.MultiDisk;
        for (size_t i = 1; i < volumes.size(); ++i)
            run.Host.FollowingVolumes.push_back(volumes[i].get());
        switch (c.Expect) {
        case Decoded:
            ASSERT_TRUE(run.Run());
            EXPECT_EQ(run.Written(), expected);
            // After decoding, the state's archive stream is the last volume, which shows it moved
            // on through the following volumes.
            EXPECT_EQ(run.State->ArchiveStream, volumes.back().get());
            break;
        case Premature:
            EXPECT_EQ(MessageOf<EFatalUnzipError>([&] { run.Run(); }),
                      "Premature end of file reached");
            break;
        case Aborted:
            EXPECT_EQ(MessageOf<EUserCanceled>([&] { run.Run(); }), "User Aborted Operation");
            break;
        }
    }
}

TEST(DecodeOutput, ProgressPerFlushForTheEntryAndTheRun) {
    const std::string a = Text(49152), b = RandomBytes(49152, 4);
    TDecodeRun run;
    std::vector<int> file, total;
    run.Host.OnFilePercentDone = [&](int p) { file.push_back(p); };
    run.Host.OnTotalPercentDone = [&](int p) { total.push_back(p); };
    run.Host.TotalBytes = 98304;

    run.Prepare(Deflate(a), 8, 49152);
    ASSERT_TRUE(run.Run());
    run.Prepare(b, 0, 49152);
    ASSERT_TRUE(run.Run());
    // Each 49152-byte entry flushes at 32768 and at 49152: 32768/49152 is 66.7%, reported as 67,
    // then 100. Against the 98304 total, the same flushes give 33, 50, 83 and 100.
    EXPECT_EQ(file, (std::vector<int>{67, 100, 67, 100}));
    EXPECT_EQ(total, (std::vector<int>{33, 50, 83, 100}));
    EXPECT_EQ(run.Host.BytesDone, 98304);

    // Without a total handler the run's counter stays where it was.
    run.Host.OnTotalPercentDone = nullptr;
    run.Host.BytesDone = 0;
    run.Prepare(b, 0, 49152);
    ASSERT_TRUE(run.Run());
    EXPECT_EQ(run.Host.BytesDone, 0);
}

TEST(DecodeInput, DecryptionTakesWholeChunksAtTheRightPlace) {
    // Stand-in ciphers: the event and the built-in one each undo their own XOR.
    const std::string plain = Text(50000);
    auto xorWith = [](std::string s, char k) {
        for (char& c : s)
            c = static_cast<char>(c ^ k);
        return s;
    };
    enum Who { None, Event, BuiltIn };
    struct Case {
        const char* Name;
        int Method;
        bool Encrypted;
        bool HasEvent;
        const char* Password;
        Who Expect;
        std::vector<int32_t> Chunks;
    } cases[] = {
        {"deflated, OnDecrypt assigned", 8, true, true, "pw", Event, {}},
        {"deflated, built-in cipher", 8, true, false, "pw", BuiltIn, {}},
        {"stored, built-in cipher on flush", 0, true, true, "pw", BuiltIn, {32768, 17232}},
        {"stored, empty password", 0, true, false, "", None, {}},
        {"not encrypted", 8, false, true, "pw", None, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string packed = c.Method == 8 ? Deflate(plain, 1) : plain;
        // Data is XORed with the key of the decryptor expected to run, so only that one restores
        // the plain text. A key of 0 leaves the data as it is when neither should run.
        const char key = c.Expect == Event ? '\xA5' : c.Expect == BuiltIn ? '\x5A' : 0;
        TDecodeRun run;
        run.Prepare(xorWith(packed, key), c.Method, static_cast<int64_t>(plain.size()));
        run.Host.Encrypted = c.Encrypted;
        run.Host.Password = c.Password;
        std::vector<int32_t> eventChunks, builtInChunks;
        if (c.HasEvent)
            run.Host.OnDecrypt = [&](uint8_t* p, int32_t n) {
                eventChunks.push_back(n);
                for (int32_t i = 0; i < n; ++i)
                    p[i] ^= 0xA5;
            };
        run.Host.OnBuiltInDecrypt = [&](uint8_t* p, int32_t n) {
            builtInChunks.push_back(n);
            for (int32_t i = 0; i < n; ++i)
                p[i] ^= 0x5A;
        };
        ASSERT_TRUE(run.Run());
        EXPECT_EQ(run.Written(), plain);
        const auto& used = c.Expect == Event ? eventChunks : builtInChunks;
        const auto& unused = c.Expect == Event ? builtInChunks : eventChunks;
        EXPECT_TRUE(unused.empty());
        if (c.Expect == None) {
            EXPECT_TRUE(used.empty());
        } else {
            // Every chunk but the last is a whole 32768 bytes.
            ASSERT_FALSE(used.empty());
            for (size_t i = 0; i + 1 < used.size(); ++i)
                EXPECT_EQ(used[i], 32768);
        }
        if (!c.Chunks.empty()) {
            // For stored data the built-in cipher runs on each flush, so its 50000 bytes arrive as
            // 32768 and then 17232.
            EXPECT_EQ(used, c.Chunks);
        }
    }
}

TEST(DecodeInput, MessagesArePumpedOncePerChunkWhenAsked) {
    int pumps = 0;
    // The hook only counts how often it is called.
    platform::SetPumpHook([&] {
        ++pumps;
        return false;
    });
    const std::string random = RandomBytes(100000, 5);
    struct Case {
        int Method;
        bool Pump;
        int Expect;
    } cases[] = {{0, true, 4}, {8, true, 4}, {0, false, 0}, {8, false, 0}};
    // 100000 random bytes make four 32768-byte chunks. Deflate barely shrinks random data, so the
    // deflated input spans four chunks as well.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Method);
        pumps = 0;
        TDecodeRun run;
        run.Prepare(c.Method == 8 ? Deflate(random) : random, c.Method, 100000);
        run.Host.ProcessMessages = c.Pump;
        ASSERT_TRUE(run.Run());
        EXPECT_EQ(pumps, c.Expect);
    }
    // The hook is cleared so that later tests do not count into this test's variable.
    platform::SetPumpHook(nullptr);
}

TEST(DecodeInput, EndOfDataReadsNoByteAndZeroBits) {
    TDecodeRun run;
    // The single byte is 0xA5, and an unpacked size of 0 is declared.
    run.Prepare(std::string("\xA5", 1), 1, 0);
    TDecodeState& s = *run.State;
    // Bits are taken low first, so the first four bits are the low nibble 5, and the next eight
    // are the high nibble 0xA followed by four missing bits read as 0.
    EXPECT_EQ(GetBits(s, 4), 0x5u);
    EXPECT_EQ(s.InputExhausted, 0);
    EXPECT_EQ(GetBits(s, 8), 0xAu); // four real bits, four missing ones read as 0
    EXPECT_EQ(s.InputExhausted, -1);
    EXPECT_EQ(GetBits(s, 16), 0u);
    EXPECT_EQ(s.BitCount, 0);
    int64_t left = s.CompressedLeft;
    // Each read past the end returns -1 and still counts one byte against CompressedLeft, so two
    // reads lower it by two.
    EXPECT_EQ(ReadCompressedByte(s), -1);
    EXPECT_EQ(ReadCompressedByte(s), -1);
    EXPECT_EQ(s.CompressedLeft, left - 2);
}

TEST(DecodeDispatch, MethodsWithoutADecoderReadAndWriteNothing) {
    TDecodeRun run;
    // For these methods, Run returns false without reading the archive or writing output, so both
    // the position and the writes stay untouched.
    for (int method : {7, 11, 18, 97, 99}) {
        SCOPED_TRACE(method);
        run.Prepare("data that must stay unread", method, 10);
        EXPECT_FALSE(run.Run());
        EXPECT_EQ(run.Archive.Position(), 0);
        EXPECT_TRUE(run.Output.Writes.empty());
    }
}
