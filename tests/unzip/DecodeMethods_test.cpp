// The newer methods: Deflate64 (our own decoder), bzip2, LZMA, xz and zstd. Archives made by
// 7zz (zstd's written here from libzstd's frames) extract byte for byte on every path of the
// engine; damaged and cut data is reported with the entry's name and leaves no file; no decoder
// writes past an entry's size; headers that ask for more memory than an entry may have are
// refused before anything is allocated; and our Deflate64 decodes what 7zz writes at every
// level on a seeded corpus.
#include "support/TestTempDir.h"
#include "support/TestZipWriter.h"
#include "unzip/DecodeTestSupport.h"
#include "unzip/ExtractTestSupport.h"
#include "unzip/UnZipErrors.h"
#include "unzip/UnZipInternals.h"

#include <gtest/gtest.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

using namespace korvella;

namespace {

struct TMethod {
    const char* Name;   // as 7zz's -mm takes it, or "zstd"
    int Number;         // ZIP's method number
    const char* Damage; // the word the damage report uses
};

const TMethod kMethods[] = {
    {"Deflate64", 9, "Deflate64"}, {"BZip2", 12, "bzip2"}, {"LZMA", 14, "LZMA"}, {"XZ", 95, "xz"},
    {"zstd", 93, "zstd"},
};

// Files that exercise what a decoder must get right: text, incompressible bytes, long runs
// (matches longer than deflate's 258), repeats far back (past deflate's 32 KiB window), an
// empty file and a one-byte file.
std::vector<std::pair<std::string, std::string>> corpusFiles(uint32_t Seed, size_t Scale) {
    std::mt19937 rng(Seed);
    std::string noise(Scale / 4, '\0');
    for (char& c : noise)
        c = static_cast<char>(rng());
    std::string far = TextBytes(40000, Seed + 1);
    far += TextBytes(20000, Seed + 2) + far.substr(0, 30000) + noise.substr(0, 5000) + far;
    std::string runs;
    for (size_t i = 0; runs.size() < Scale; ++i)
        runs += std::string(1000 + (rng() % 90000), static_cast<char>('a' + i % 3)) +
                TextBytes(rng() % 500, Seed + static_cast<uint32_t>(i));
    return {
        {"text.txt", TextBytes(Scale, Seed)},
        {"noise.bin", noise},
        {"runs.txt", runs},
        {"far.bin", far},
        {"empty.txt", ""},
        {"one.txt", "x"},
    };
}

std::string quoted(const std::string& S) {
    return "'" + S + "'";
}

// The files of corpusFiles in a ZIP archive whose entries are in Method: made by 7zz, or for
// zstd (which 7zz does not write into ZIP archives) by the test writer from libzstd's frames.
// "" when 7zz is not there.
std::string archiveOf(const TestTempDir& Dir, const TMethod& Method,
                      const std::vector<std::pair<std::string, std::string>>& Files,
                      const std::string& Level = "-mx5") {
    if (Method.Number == 93) {
        TestZipWriter w;
        for (const auto& [name, data] : Files) {
            std::string packed(ZSTD_compressBound(data.size()), '\0');
            packed.resize(ZSTD_compress(packed.data(), packed.size(), data.data(), data.size(), 3));
            TestZipEntry& e = w.Add(name, data, 93);
            e.packed = packed;
            e.neededVersion = 63;
        }
        return w.Build().bytes;
    }
    if (!HaveTool("7zz")) return "";
    const std::string src = Dir / ("src-" + std::string(Method.Name));
    std::filesystem::create_directories(src);
    std::string names;
    for (const auto& [name, data] : Files) {
        TestTempDir::WriteFile(src + "/" + name, data);
        names += " " + quoted(name);
    }
    const std::string zip = Dir / (std::string(Method.Name) + Level + ".zip");
    std::filesystem::remove(zip);
    const std::string command = "cd " + quoted(src) + " && 7zz a -tzip -bd -mm=" + Method.Name +
                                " " + Level + " " + quoted(zip) + names + " >/dev/null";
    if (std::system(command.c_str()) != 0) return "";
    return TestTempDir::ReadFile(zip);
}

// The entry of Zip named Name.
TLocalEntry entryNamed(const std::string& Zip, const std::string& Name) {
    for (TLocalEntry& e : WalkLocalHeaders(Zip))
        if (e.Name == Name) return e;
    ADD_FAILURE() << "no entry " << Name;
    return {};
}

// Decodes Packed as an entry of Method and Size into an output that keeps nothing; the bytes
// decoded.
int64_t decodeIntoNothing(const std::string& Packed, int Method, int64_t Size) {
    TPlainDecodeHost host;
    host.Method = Method;
    host.Packed = static_cast<int64_t>(Packed.size());
    TMemoryStream archive;
    archive.Data() = Packed;
    TDiscardStream out;
    out.SetSize(Size);
    TDecodeState state(host);
    state.ArchiveStream = &archive;
    state.OutputStream = &out;
    state.StartEntry(host.Packed, Size);
    DecodeByMethod(state, Method);
    return state.BytesWritten;
}

class NewMethods : public ::testing::TestWithParam<TMethod> {};

// Extracted and tested one by one with every event, in batches with none, and with the large
// entries by the workers: the same bytes every way, the new method each time.
TEST_P(NewMethods, ArchivesExtractByteForByteOnEveryPath) {
    const TMethod& m = GetParam();
    TestTempDir dir;
    auto files = corpusFiles(7, 600000);
    // Small entries are decoded ahead in memory, large ones by the workers.
    files.emplace_back("small.txt", TextBytes(20000, 99));
    const std::string zip = archiveOf(dir, m, files);
    if (zip.empty()) GTEST_SKIP() << "7zz is not installed";
    EXPECT_EQ(entryNamed(zip, "text.txt").Method, m.Number);
    TestTempDir::WriteFile(dir / "a.zip", zip);

    struct TWay {
        const char* Name;
        bool Events;
        bool Parallel;
    } ways[] = {{"events", true, false}, {"batches", false, true}, {"two threads", true, true}};
    for (const TWay& way : ways) {
        SCOPED_TRACE(way.Name);
        const std::string out = dir / way.Name;
        TUnZip zip;
        SetUpWholeExtraction(zip, dir / "a.zip", out);
        zip.DecodeInParallel = way.Parallel;
        TEventLog log;
        if (way.Events) log.Attach(zip);
        EXPECT_EQ(zip.ExtractFiles(), static_cast<int>(files.size()));
        if (way.Parallel && way.Events) {
            EXPECT_GT(TUnZipInternals::DecodedInParallel(zip), 0);
        }
        for (const auto& [name, data] : files)
            EXPECT_EQ(TestTempDir::ReadFile(out + "/" + name), data) << name;
    }

    // A test run, and one that hands the bytes to a stream of the caller's, as -p does.
    TUnZip test;
    SetUpWholeExtraction(test, dir / "a.zip", dir / "none");
    int bad = 0;
    test.OnBadCRC = [&](TObject*, uint32_t, uint32_t, int) { ++bad; };
    EXPECT_EQ(test.TestFiles(), static_cast<int>(files.size()));
    EXPECT_EQ(bad, 0);
    TMemoryStream piped;
    test.TestOutput = &piped;
    test.FilesList().push_back("text.txt");
    test.DoAll = false;
    EXPECT_EQ(test.TestFiles(), 1);
    EXPECT_EQ(piped.Data(), files[0].second);
}

// Data cut short inside its stream, and data with bytes changed, are reported with the entry's
// name; neither leaves a file, and the other entries are extracted.
TEST_P(NewMethods, DamagedDataIsReportedAndLeavesNothing) {
    const TMethod& m = GetParam();
    TestTempDir dir;
    const std::string text = TextBytes(300000, 3);
    const std::string zip = archiveOf(dir, m, {{"text.txt", text}});
    if (zip.empty()) GTEST_SKIP() << "7zz is not installed";
    const std::string packed = entryNamed(zip, "text.txt").Data;
    ASSERT_GT(packed.size(), 100u);

    std::string changed = packed;
    for (size_t i = packed.size() / 3; i < packed.size() / 3 + 40; ++i)
        changed[i] = static_cast<char>(changed[i] ^ 0x5A);
    struct TCase {
        const char* Name;
        std::string Packed;
        bool MustSayDamaged;
    } cases[] = {
        {"cut in half", packed.substr(0, packed.size() / 2), true},
        {"no data at all", "", true},
        {"bytes changed", changed, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        for (bool parallel : {false, true}) {
            TestZipWriter w;
            w.Add("before.txt", "before", 0);
            TestZipEntry& e = w.Add("text.txt", text, static_cast<uint16_t>(m.Number));
            e.packed = c.Packed;
            e.neededVersion = 63;
            w.Add("after.txt", "after", 0);
            const std::string out = dir / (std::string("out-") + c.Name + (parallel ? "2" : "1"));
            w.Write(out + ".zip");
            TLoggedRun run(out + ".zip", out);
            run.Zip.DecodeInParallel = parallel;
            EXPECT_EQ(run.Zip.ExtractFiles(), 2);
            std::string failure;
            for (const std::string& line : run.Log.Lines)
                if (line.rfind("Failed", 0) == 0 || line.rfind("BadCRC", 0) == 0) failure = line;
            EXPECT_NE(failure, "") << "the damage was not reported";
            if (c.MustSayDamaged) {
                EXPECT_EQ(failure,
                          "Failed 1 D\\text.txt the " + std::string(m.Damage) + " data is damaged");
            }
            EXPECT_EQ(TreeOf(out), (std::set<std::string>{"before.txt", "after.txt"}));
        }
    }
}

// Whatever an entry's size says, no decoder writes past it: data that decodes to more is
// refused at the flush that would pass the size, and the bytes before it stay within it.
TEST_P(NewMethods, NoDecoderWritesPastTheEntrysSize) {
    const TMethod& m = GetParam();
    TestTempDir dir;
    const std::string text = TextBytes(200000, 4);
    const std::string zip = archiveOf(dir, m, {{"text.txt", text}});
    if (zip.empty()) GTEST_SKIP() << "7zz is not installed";
    const std::string packed = entryNamed(zip, "text.txt").Data;
    for (int64_t declared :
         {int64_t{0}, int64_t{1}, int64_t{32768}, int64_t{100000}, int64_t{199999}}) {
        SCOPED_TRACE(declared);
        TDecodeRun run;
        run.Prepare(packed, m.Number, declared);
        bool refused = false;
        try {
            run.Run();
        } catch (const EUnZipException&) {
            refused = true;
        }
        EXPECT_LE(run.State->BytesWritten, declared);
        // LZMA stops at the size it is given: what follows is then not its end.
        EXPECT_TRUE(refused || run.State->BytesWritten < static_cast<int64_t>(text.size()));
        EXPECT_EQ(run.Written(), text.substr(0, static_cast<size_t>(run.State->BytesWritten)));
    }
    // The archive holds the whole stream, but the entry only its first half: no decoder reads
    // on into the bytes that would complete it.
    for (size_t part : {packed.size() / 2, packed.size() - 1}) {
        SCOPED_TRACE(part);
        TDecodeRun run;
        run.Prepare(packed, m.Number, static_cast<int64_t>(text.size()), 0,
                    static_cast<int64_t>(part));
        EXPECT_EQ(MessageOf([&] { run.Run(); }),
                  "the " + std::string(m.Damage) + " data is damaged");
        EXPECT_EQ(run.Archive.Position(), static_cast<int64_t>(part));
    }
    // Declared larger than the data: decoded whole, and short of the size.
    TDecodeRun run;
    run.Prepare(packed, m.Number, 300000);
    try {
        run.Run();
    } catch (const EUnZipException&) {
    }
    EXPECT_LE(run.State->BytesWritten, 200000);
}

// WinZip AES entries whose real method is the new one (one by one and by the workers),
// and a split set made by zip from 7zz's archive, which reads on across the volumes.
TEST_P(NewMethods, AesEntriesAndSplitSets) {
    const TMethod& m = GetParam();
    if (m.Number == 93) GTEST_SKIP() << "7zz does not write zstd into ZIP archives";
    if (!HaveTool("7zz") || !HaveTool("zip")) GTEST_SKIP() << "7zz or zip is not installed";
    TestTempDir dir;
    std::mt19937 rng(11);
    std::string big = TextBytes(900000, 12);
    // Noise between the text keeps the packed data large enough for several volumes.
    for (size_t i = 0; i < big.size(); i += 7)
        big[i] = static_cast<char>(rng());
    const std::vector<std::pair<std::string, std::string>> files = {
        {"big.bin", big},
        {"small.txt", TextBytes(3000, 13)},
        {"mid.txt", TextBytes(400000, 14)},
        {"more.txt", TextBytes(300000, 15)}};
    for (const auto& [name, data] : files)
        TestTempDir::WriteFile(dir / name, data);
    const std::string aes = "cd " + quoted(dir.Path()) +
                            " && 7zz a -tzip -bd -mem=AES256 -pright -mm=" + m.Name +
                            " aes.zip big.bin small.txt mid.txt more.txt >/dev/null";
    ASSERT_EQ(std::system(aes.c_str()), 0);
    const std::string split =
        "cd " + quoted(dir.Path()) + " && 7zz a -tzip -bd -mm=" + m.Name +
        " whole.zip big.bin small.txt mid.txt more.txt >/dev/null && zip -q -s 64k "
        "whole.zip --out split.zip";
    ASSERT_EQ(std::system(split.c_str()), 0);
    ASSERT_TRUE(std::filesystem::exists(dir / "split.z01"));
    struct TCase {
        const char* Archive;
        const char* Password;
        bool Parallel;
    } cases[] = {{"aes.zip", "right", false}, {"aes.zip", "right", true}, {"split.zip", "", true}};
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Archive) + (c.Parallel ? " parallel" : ""));
        const std::string out = dir / ("out" + std::to_string(n++));
        TLoggedRun run(dir / c.Archive, out);
        run.Zip.Password = c.Password;
        run.Zip.DecodeInParallel = c.Parallel;
        EXPECT_EQ(run.Zip.ExtractFiles(), 4);
        if (c.Parallel && std::string(c.Password) != "") {
            EXPECT_GT(TUnZipInternals::DecodedInParallel(run.Zip), 0);
        }
        for (const auto& [name, data] : files)
            EXPECT_TRUE(TestTempDir::ReadFile(out + "/" + name) == data) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Methods, NewMethods, ::testing::ValuesIn(kMethods),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// Our Deflate64 against 7zz's, on files from a seeded generator at the fastest, the usual and
// the strongest level: every entry decodes to the file it was made from.
TEST(Deflate64, DecodesWhat7zzWritesOnASeededCorpus) {
    if (!HaveTool("7zz")) GTEST_SKIP() << "7zz is not installed";
    TestTempDir dir;
    for (uint32_t seed = 1; seed <= 3; ++seed) {
        const auto files = corpusFiles(seed, 150000 * seed);
        for (const char* level : {"-mx1", "-mx5", "-mx9"}) {
            SCOPED_TRACE(std::to_string(seed) + " " + level);
            const std::string zip = archiveOf(dir, kMethods[0], files, level);
            ASSERT_FALSE(zip.empty());
            for (const auto& [name, data] : files) {
                const TLocalEntry e = entryNamed(zip, name);
                if (e.Method != 9) continue; // 7zz stores an empty file
                TDecodeRun run;
                run.Prepare(e.Data, 9, static_cast<int64_t>(data.size()));
                run.Run();
                EXPECT_TRUE(run.Written() == data) << name;
                EXPECT_EQ(run.Crc(), e.Crc) << name;
            }
        }
    }
}

// Hand-made Deflate64 streams: the length code 285 with its 16 extra bits and the distance codes
// 30 and 31, and the faults a decoder must catch.
TEST(Deflate64, HandMadeStreams) {
    // A fixed-code block: literal 'a', then length code 285 with extra bits E (length 3 + E) at
    // distance 1, then the end of the block.
    auto fixedBlock = [](uint32_t Extra, unsigned DistanceCode, uint32_t DistanceExtra,
                         unsigned DistanceExtraBits) {
        TBitWriter w;
        w.Put(1, 1); // last block
        w.Put(1, 2); // fixed codes
        // 'a' is 0x30 + 0x61 in 8 bits, sent most significant bit first.
        w.PutCodeMsbFirst(0x30 + 'a', 8);
        // 285 is code 0xC5 (280-287: 0xC0 + n, 8 bits).
        w.PutCodeMsbFirst(0xC0 + 5, 8);
        w.Put(Extra, 16);
        w.PutCodeMsbFirst(DistanceCode, 5);
        w.Put(DistanceExtra, DistanceExtraBits);
        w.PutCodeMsbFirst(0, 7); // end of block (256)
        return w.Bytes();
    };
    {
        // 1 + 3 + 65535 = 65539 bytes of 'a'.
        TDecodeRun run;
        run.Prepare(fixedBlock(65535, 0, 0, 0), 9, 65539);
        run.Run();
        EXPECT_EQ(run.Written(), std::string(65539, 'a'));
    }
    {
        // 40000 literal-and-copy bytes, then a copy from 49153 + 100 back (distance code 31).
        TBitWriter w;
        w.Put(1, 1);
        w.Put(1, 2);
        std::string expect;
        for (int i = 0; i < 50000; ++i) {
            const char c = static_cast<char>('a' + (i * 7 + i / 13) % 26);
            w.PutCodeMsbFirst(0x30 + static_cast<uint8_t>(c), 8);
            expect += c;
        }
        w.PutCodeMsbFirst(0xC0 + 5, 8); // length 3 + 97 = 100
        w.Put(97, 16);
        w.PutCodeMsbFirst(31, 5);
        w.Put(100, 14); // distance 49253
        w.PutCodeMsbFirst(0, 7);
        expect += expect.substr(expect.size() - 49253, 100);
        TDecodeRun run;
        run.Prepare(w.Bytes(), 9, static_cast<int64_t>(expect.size()));
        run.Run();
        EXPECT_TRUE(run.Written() == expect);
    }
    struct TFault {
        const char* Name;
        std::string Data;
    } faults[] = {
        {"a distance before the first byte", fixedBlock(0, 4, 1, 1)},
        {"the reserved block type", std::string("\x07", 1)},
        {"a stored block whose length fails its complement",
         std::string("\x01\x05\x00\x05\x00", 5)},
        {"a stored block cut short", std::string("\x01\x05\x00\xFA\xFFxy", 7)},
        {"no final block", std::string("\x02\x00", 2)},
        {"data ending inside a block", fixedBlock(0, 0, 0, 0).substr(0, 3)},
    };
    for (const TFault& f : faults) {
        SCOPED_TRACE(f.Name);
        TDecodeRun run;
        run.Prepare(f.Data, 9, 100000);
        EXPECT_EQ(MessageOf([&] { run.Run(); }), "the Deflate64 data is damaged");
    }
}

// The dispatch and the question the extraction paths ask agree for every method number.
TEST(NewMethods, EveryDispatchedMethodHasADecoder) {
    for (int method = 0; method < 256; ++method) {
        TDecodeRun run;
        run.Prepare("", method, 0);
        bool dispatched = true;
        try {
            dispatched = run.Run();
        } catch (const Exception&) {
        }
        EXPECT_EQ(dispatched, HasDecoder(method)) << method;
    }
    for (int method : {9, 12, 14, 93, 95})
        EXPECT_TRUE(DecodesOffSequence(method)) << method;
}

// Dictionaries and windows come from the archive: one larger than an entry may have is refused
// before it is allocated, whatever the entry's size says; one larger than the entry itself
// costs only the entry's size.
TEST(NewMethods, HeadersCannotAskForGigabytes) {
    const std::string text = TextBytes(5000, 5);
    // LZMA: ZIP's header with a 4 GiB - 1 dictionary, the raw stream from liblzma.
    lzma_options_lzma options{};
    lzma_lzma_preset(&options, 1);
    options.dict_size = 1 << 16;
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    std::string raw(10000, '\0');
    size_t rawSize = 0;
    ASSERT_EQ(lzma_raw_buffer_encode(filters, nullptr,
                                     reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                                     reinterpret_cast<uint8_t*>(raw.data()), &rawSize, raw.size()),
              LZMA_OK);
    raw.resize(rawSize);
    const std::string lzma = std::string("\x10\x02\x05\x00\x5D\xFF\xFF\xFF\xFF", 9) + raw;
    {
        // The entry's own size bounds the dictionary: it decodes.
        TDecodeRun run;
        run.Prepare(lzma, 14, static_cast<int64_t>(text.size()), 2);
        run.Run();
        EXPECT_EQ(run.Written(), text);
    }
    // An entry that claims 3 GB would need the whole dictionary: refused as unsupported.
    EXPECT_THROW(decodeIntoNothing(lzma, 14, int64_t{3} << 30), EUnsupportedEntry);

    // xz: a block header whose LZMA2 dictionary is 4 GiB - 1 (its CRC made good).
    std::string xz(10000, '\0');
    size_t xzSize = 0;
    ASSERT_EQ(lzma_easy_buffer_encode(0, LZMA_CHECK_CRC32, nullptr,
                                      reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                                      reinterpret_cast<uint8_t*>(xz.data()), &xzSize, xz.size()),
              LZMA_OK);
    xz.resize(xzSize);
    // After the 12-byte stream header: the size byte, the flags, the sizes the flags announce,
    // then the filter: id 0x21, 1 property byte, the dictionary's size.
    size_t at = 14;
    for (uint8_t sizes = static_cast<uint8_t>(xz[13]) >> 6; sizes != 0; sizes >>= 1)
        if (sizes & 1)
            while (static_cast<uint8_t>(xz[at++]) & 0x80) {
            }
    ASSERT_EQ(static_cast<uint8_t>(xz[at]), 0x21);
    xz[at + 2] = 40;
    const size_t headerSize = (static_cast<uint8_t>(xz[12]) + 1) * 4;
    const uint32_t crc = TestZipWriter::Crc32(xz.substr(12, headerSize - 4));
    xz.replace(12 + headerSize - 4, 4, TestZipWriter::U32(crc));
    EXPECT_THROW(decodeIntoNothing(xz, 95, int64_t{3} << 30), EUnsupportedEntry);

    // zstd: a frame whose window descriptor says 2 GiB (a frame with no content size has one
    // right after its header's descriptor byte).
    ZSTD_CCtx* c = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, 0);
    std::string frame(ZSTD_compressBound(text.size()), '\0');
    frame.resize(ZSTD_compress2(c, frame.data(), frame.size(), text.data(), text.size()));
    ZSTD_freeCCtx(c);
    ASSERT_EQ(static_cast<uint8_t>(frame[4]) & 0x20, 0); // not a single segment
    EXPECT_EQ(decodeIntoNothing(frame, 93, static_cast<int64_t>(text.size())),
              static_cast<int64_t>(text.size()));
    frame[5] = static_cast<char>(21 << 3);
    EXPECT_THROW(decodeIntoNothing(frame, 93, int64_t{3} << 30), EUnsupportedEntry);
}

// Several streams one after the other in one entry are decoded while the entry's size is not
// reached; bytes after the last one are not decoded.
TEST(NewMethods, StreamsFollowingEachOther) {
    const std::string a = TextBytes(70000, 1), b = TextBytes(50000, 2);
    auto zstdOf = [](const std::string& Data) {
        std::string out(ZSTD_compressBound(Data.size()), '\0');
        out.resize(ZSTD_compress(out.data(), out.size(), Data.data(), Data.size(), 1));
        return out;
    };
    auto xzOf = [](const std::string& Data) {
        std::string out(Data.size() + 1000, '\0');
        size_t n = 0;
        lzma_easy_buffer_encode(1, LZMA_CHECK_CRC64, nullptr,
                                reinterpret_cast<const uint8_t*>(Data.data()), Data.size(),
                                reinterpret_cast<uint8_t*>(out.data()), &n, out.size());
        out.resize(n);
        return out;
    };
    for (int method : {93, 95}) {
        SCOPED_TRACE(method);
        auto of = method == 93 ? zstdOf : xzOf;
        TDecodeRun two;
        two.Prepare(of(a) + of(b), method, static_cast<int64_t>(a.size() + b.size()));
        two.Run();
        EXPECT_TRUE(two.Written() == a + b);
        TDecodeRun trailing;
        trailing.Prepare(of(a) + "not a stream", method, static_cast<int64_t>(a.size()));
        trailing.Run();
        EXPECT_TRUE(trailing.Written() == a);
    }
}

} // namespace
