// The PPMd method (98): entries made by 7zz at test time from data of several kinds, at several
// model orders and memory sizes, both ways of going on when the model's memory is full, decoded
// byte for byte; the header's fields; damaged, cut and hostile data.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DecodeTestSupport.h"
#include "cli/CliTestSupport.h"
#include "support/TestTempDir.h"
#include "support/TestZipWriter.h"
#include "support/uzUtil.h"
#include "unzip/UnZipErrors.h"
#include "unzip/codecs/UnZipDecodePpmd.h"

using namespace korvella;

namespace {

// ---- Data of several kinds, made the same way on every run ------------------------------------

std::string textData(size_t Size, uint32_t Seed) {
    std::mt19937 rng(Seed);
    std::vector<std::string> words;
    std::uniform_int_distribution<int> len(1, 9), letter(0, 25);
    for (int i = 0; i < 3000; ++i) {
        std::string w;
        for (int n = len(rng); n > 0; --n)
            w += static_cast<char>('a' + letter(rng));
        words.push_back(w);
    }
    // Frequent words are much more frequent than rare ones, as in prose.
    std::geometric_distribution<int> pick(0.01);
    std::string out;
    while (out.size() < Size) {
        out += words[static_cast<size_t>(pick(rng)) % words.size()];
        const int r = static_cast<int>(rng() % 20);
        out += r == 0 ? ".\n" : r == 1 ? ", " : " ";
    }
    out.resize(Size);
    return out;
}

std::string randomData(size_t Size, uint32_t Seed) {
    std::mt19937 rng(Seed);
    std::string out(Size, '\0');
    for (char& c : out)
        c = static_cast<char>(rng());
    return out;
}

// Records of counters and small fields, runs of one byte, and stretches of noise: binary
// contexts, long runs and symbols over 0x40 in every mix.
std::string binaryData(size_t Size, uint32_t Seed) {
    std::mt19937 rng(Seed);
    std::string out;
    uint32_t counter = 0;
    while (out.size() < Size) {
        switch (rng() % 4) {
        case 0:
            for (int i = 0; i < 64; ++i, counter += 3) {
                out.append(reinterpret_cast<const char*>(&counter), 4);
                out += static_cast<char>(0xC0 | (rng() % 4));
            }
            break;
        case 1:
            out.append(rng() % 3000, static_cast<char>(rng() % 256));
            break;
        case 2:
            for (int i = static_cast<int>(rng() % 2000); i > 0; --i)
                out += static_cast<char>(rng());
            break;
        default:
            out += textData(rng() % 4000, rng());
            break;
        }
    }
    out.resize(Size);
    return out;
}

// Noise over 96 byte values: random enough to fill the model's memory quickly at low orders, yet
// compressible, so that 7zz keeps the entry as PPMd rather than storing it.
std::string noiseData(size_t Size, uint32_t Seed) {
    std::string out = randomData(Size, Seed);
    for (char& c : out)
        c = static_cast<char>(' ' + static_cast<uint8_t>(c) % 96);
    return out;
}

// Contexts with every number of followers from 1 to 40: a byte names how many symbols may follow
// it, one of them follows, and now and then a byte never seen there. The escapes from these
// contexts leave from one to forty symbols excluded in the shorter ones, where the decoder sums
// the counts of the open symbols in two ways depending on how many are excluded.
std::string ladderData(size_t Size, uint32_t Seed) {
    std::mt19937 rng(Seed);
    std::string out;
    while (out.size() < Size) {
        const unsigned k = 1 + rng() % 40;
        out += static_cast<char>(k);
        out += rng() % 16 == 0 ? static_cast<char>(rng()) : static_cast<char>(0x30 + rng() % k);
    }
    out.resize(Size);
    return out;
}

std::string makeData(const std::string& Kind, size_t Size, uint32_t Seed) {
    if (Kind == "text") return textData(Size, Seed);
    if (Kind == "ladder") return ladderData(Size, Seed);
    if (Kind == "noise") return noiseData(Size, Seed);
    return binaryData(Size, Seed);
}

// ---- 7zz's archives -------------------------------------------------------------------------

struct TMade {
    TLocalEntry Entry;
    uint16_t Header = 0;
};

// Compresses Data with 7zz into a ZIP of one PPMd entry and reads that entry back.
TMade makeWith7zz(const TestTempDir& Dir, const std::string& Data, const std::string& Options) {
    TestTempDir::WriteFile(Dir / "data.bin", Data);
    std::remove((Dir / "a.zip").c_str());
    const std::string command = "cd " + ShellQuote(Dir.Path()) + " && 7zz a -tzip -bd -mm=PPMd " +
                                Options + " a.zip data.bin";
    const TRunResult r = RunCommand(command);
    EXPECT_EQ(r.status, 0) << r.out;
    const auto entries = WalkLocalHeaders(TestTempDir::ReadFile(Dir / "a.zip"));
    TMade made;
    if (entries.size() != 1) {
        ADD_FAILURE() << "7zz made no single entry with " << Options;
        return made;
    }
    made.Entry = entries[0];
    EXPECT_EQ(made.Entry.Method, 98);
    if (made.Entry.Data.size() >= 2)
        made.Header = static_cast<uint16_t>(static_cast<uint8_t>(made.Entry.Data[0]) |
                                            static_cast<uint8_t>(made.Entry.Data[1]) << 8);
    return made;
}

struct TDecoded {
    std::string Out;
    TPpmdTrace Trace;
    std::string Error; // the exception's message, "" when the entry decoded
};

TDecoded decodePpmd(const std::string& Packed, int64_t Unpacked,
                    TPpmdOpenSum OpenSum = TPpmdOpenSum::Fastest) {
    TDecodeRun run;
    run.Prepare(Packed, 98, Unpacked);
    TDecoded d;
    d.Trace.OpenSum = OpenSum;
    try {
        DecodePpmd(*run.State, &d.Trace);
    } catch (const EUnZipException& e) {
        d.Error = e.Message();
    }
    d.Out = run.Written();
    return d;
}

// ---- Byte for byte against 7zz --------------------------------------------------------------

struct TDifferentialCase {
    const char* Kind;
    size_t Size;
    unsigned Order;
    unsigned MemoryMb;
    unsigned Restore;
    // Whether the data is long enough to fill the model's memory.
    bool Fills;
};

TEST(Ppmd, Decodes7zzEntriesByteForByte) {
    if (!HaveTool("7zz")) GTEST_SKIP() << "7zz is not installed";
    const TDifferentialCase cases[] = {
        {"text", 300000, 6, 16, 0, false},   {"binary", 200000, 16, 8, 1, false},
        {"noise", 1200000, 2, 1, 0, true},   {"text", 2000000, 4, 1, 0, true},
        {"binary", 2500000, 6, 1, 0, true},  {"text", 3000000, 8, 1, 1, true},
        {"binary", 3000000, 16, 2, 1, true}, {"binary", 2000000, 11, 1, 1, true},
        {"noise", 1500000, 3, 1, 1, true},   {"text", 1500000, 64 / 4, 1, 1, true},
        {"ladder", 400000, 2, 4, 0, false},  {"ladder", 1500000, 5, 1, 1, true},
    };
    TestTempDir dir;
    uint32_t seed = 1;
    for (const auto& c : cases) {
        const std::string label = std::string(c.Kind) + " o" + std::to_string(c.Order) + " " +
                                  std::to_string(c.MemoryMb) + " MB r" + std::to_string(c.Restore);
        SCOPED_TRACE(label);
        const std::string data = makeData(c.Kind, c.Size, seed++);
        const TMade made =
            makeWith7zz(dir, data,
                        "-mo=" + std::to_string(c.Order) + " -mmem=" + std::to_string(c.MemoryMb) +
                            "m -ma=" + std::to_string(c.Restore));
        ASSERT_EQ(made.Entry.Method, 98);
        const TPpmdParams params = ReadPpmdParams(made.Header);
        ASSERT_EQ(params.Order, c.Order);
        // 7zz gives a small input less memory than asked for.
        if (c.Fills)
            ASSERT_EQ(params.MemoryBytes, c.MemoryMb << 20);
        else
            ASSERT_LE(params.MemoryBytes, c.MemoryMb << 20);
        ASSERT_EQ(params.Restore, c.Restore);

        // Every way of summing the open states that this processor has.
        TDecoded d;
        for (const TPpmdOpenSum way :
             {TPpmdOpenSum::List, TPpmdOpenSum::Bits, TPpmdOpenSum::Table}) {
            SCOPED_TRACE("open states summed by way " + std::to_string(static_cast<int>(way)));
            d = decodePpmd(made.Entry.Data, static_cast<int64_t>(data.size()), way);
            if (d.Trace.OpenSum != way) continue;
            EXPECT_EQ(d.Error, "");
            ASSERT_EQ(d.Out.size(), data.size());
            if (d.Out != data) {
                size_t at = 0;
                while (d.Out[at] == data[at])
                    ++at;
                ADD_FAILURE() << "first difference at byte " << at;
            }
        }
        const int restores = d.Trace.Restarts + d.Trace.CutOffs;
        if (c.Fills) {
            EXPECT_GT(restores, 0);
            // Cut-off falls back to a restart when less than half the memory is in use.
            if (c.Restore == 1) {
                EXPECT_GT(d.Trace.CutOffs, 0);
            }
        } else {
            EXPECT_EQ(restores, 0);
        }
    }
}

// ---- The header ------------------------------------------------------------------------------

TEST(Ppmd, HeaderFieldsAndRejectedValues) {
    struct TCase {
        uint16_t Header;
        unsigned Order, MemoryMb, Restore;
        const char* Error; // "" when accepted, else "damaged" or "unsupported"
    };
    const TCase cases[] = {
        {0x0001, 2, 1, 0, ""},
        {0x00F7, 8, 16, 0, ""},
        {0x10FF, 16, 16, 1, ""},
        {0x1FFF, 16, 256, 1, ""},
        {0x0000, 1, 1, 0, "damaged"},   // order 1
        {0x1FF0, 1, 256, 1, "damaged"}, // order 1 whatever the rest says
        {0x2017, 8, 2, 2, "unsupported"},
        {0x3017, 8, 2, 3, "damaged"},
        {0xF017, 8, 2, 15, "damaged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Header);
        std::string error;
        TPpmdParams p;
        try {
            p = ReadPpmdParams(c.Header);
        } catch (const EDamagedData&) {
            error = "damaged";
        } catch (const EUnsupportedEntry&) {
            error = "unsupported";
        }
        EXPECT_EQ(error, c.Error);
        if (error.empty()) {
            EXPECT_EQ(p.Order, c.Order);
            EXPECT_EQ(p.MemoryBytes, c.MemoryMb << 20);
            EXPECT_EQ(p.Restore, c.Restore);
        }
    }
}

// ---- Damaged, cut and hostile data ----------------------------------------------------------

std::string header(unsigned Order, unsigned MemoryMb, unsigned Restore) {
    const unsigned h = (Order - 1) | ((MemoryMb - 1) << 4) | (Restore << 12);
    return std::string{static_cast<char>(h & 0xFF), static_cast<char>(h >> 8)};
}

// Whatever the bytes, the decoder stops: with the entry's size decoded or EDamagedData (or
// EUnsupportedEntry for a method of going on it does not have), never past the declared size,
// and never more than four bytes (the coder's own flush) past the data's end.
TEST(Ppmd, AnyBytesStopWithinTheEntryAndItsData) {
    struct TCase {
        const char* Label;
        std::string Packed;
        int64_t Unpacked;
    };
    std::vector<TCase> cases = {
        {"no data at all", "", 10},
        {"one byte of header", std::string(1, '\x07'), 10},
        {"the header alone", header(6, 1, 0), 10},
        {"the header and two bytes", header(6, 1, 0) + "ab", 1000},
        {"a coder that starts at its top", header(6, 1, 0) + std::string(8, '\xFF'), 1000},
        {"zeros", header(16, 1, 1) + std::string(4000, '\0'), 1 << 20},
        {"ones", header(2, 1, 0) + std::string(4000, '\xFF'), 1 << 20},
        // Damaged at once, while the large model's memory is still being mapped in.
        {"a large model's entry cut at once", header(6, 64, 0) + "ab", int64_t{1} << 30},
    };
    std::mt19937 rng(7);
    for (unsigned order : {2u, 5u, 16u})
        for (unsigned restore : {0u, 1u})
            for (size_t n : {16u, 5000u, 60000u})
                cases.push_back(
                    {"random", header(order, 1, restore) + randomData(n, rng()), 1 << 20});
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Label) + " " + std::to_string(c.Packed.size()));
        TDecodeRun run;
        run.Prepare(c.Packed, 98, c.Unpacked);
        bool whole = false;
        try {
            whole = run.Run();
        } catch (const EDamagedData&) {
        }
        EXPECT_LE(run.State->BytesWritten, c.Unpacked);
        // Read past the data: CompressedLeft keeps falling below 0 for every byte asked for.
        EXPECT_GE(run.State->CompressedLeft, -5);
        if (whole) {
            EXPECT_EQ(run.State->BytesWritten, c.Unpacked);
        }
    }
}

// Data cut short can only decode to garbage for a while: it is damaged once the coder needs
// bytes the entry does not have, long before a large declared size.
TEST(Ppmd, CutDataIsDamagedNotDecodedToTheDeclaredSize) {
    for (unsigned order : {2u, 8u}) {
        SCOPED_TRACE(order);
        const std::string packed = header(order, 1, 0) + randomData(3000, order);
        const TDecoded d = decodePpmd(packed, 100 << 20);
        EXPECT_NE(d.Error, "");
        EXPECT_LT(d.Out.size(), size_t{10} << 20);
    }
}

TEST(Ppmd, AnEmptyEntryReadsOnlyItsHeader) {
    const TDecoded d = decodePpmd(header(6, 16, 0), 0);
    EXPECT_EQ(d.Error, "");
    EXPECT_EQ(d.Out, "");
}

// ---- Through the command line -------------------------------------------------------------

// A damaged PPMd entry is reported with its name, leaves no file, and the entries around it are
// extracted.
TEST(Ppmd, ADamagedEntryIsNamedAndLeavesNoFile) {
    TestTempDir dir;
    TestZipWriter w;
    w.Add("before.txt", "first");
    w.Add("pages/broken.bin", std::string(200000, 'p'), 98).packed =
        header(6, 1, 0) + randomData(2000, 11);
    w.Add("after.txt", "last");
    w.Write(dir / "a.zip");
    const TRunResult r = RunCommand(KorvellaUnzip() + " -o -d " + ShellQuote(dir / "out") + " " +
                                    ShellQuote(dir / "a.zip"));
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("pages/broken.bin"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("PPMd"), std::string::npos) << r.out;
    EXPECT_EQ(TestTempDir::ReadFile(dir / "out/before.txt"), "first");
    EXPECT_EQ(TestTempDir::ReadFile(dir / "out/after.txt"), "last");
    EXPECT_FALSE(platform::FileExists(dir / "out/pages/broken.bin"));
}

} // namespace
