// bzip2 (method 12), our own decoder: streams written by libbz2 at the smallest and largest block
// sizes decode byte for byte on a seeded corpus (runs of every length around the stages' limits,
// every byte value, noise, sizes on both sides of a block's end, several streams in one entry);
// a randomised block of the old encoders; damaged, cut and hostile streams are refused as
// damaged and never write past the entry's size.
#include <bzlib.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DecodeTestSupport.h"
#include "unzip/ExtractTestSupport.h"
#include "unzip/UnZipErrors.h"
#include "unzip/codecs/UnZipDecodeBzip2.h"

using namespace korvella;

namespace {

constexpr int kMethod = 12;

std::string compress(const std::string& Data, int BlockSize, int WorkFactor = 0) {
    unsigned size = static_cast<unsigned>(Data.size() + Data.size() / 50 + 1000);
    std::string out(size, '\0');
    const int r =
        BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(Data.data()),
                                 static_cast<unsigned>(Data.size()), BlockSize, 0, WorkFactor);
    EXPECT_EQ(r, BZ_OK);
    out.resize(size);
    return out;
}

std::string noise(size_t Size, uint32_t Seed) {
    std::mt19937 rng(Seed);
    std::string s(Size, '\0');
    for (char& c : s)
        c = static_cast<char>(rng());
    return s;
}

// Runs of one byte of every length around the places where the stages change: the 4 equal
// bytes and a count of the run stage (4, 5, 255 + 4 ...), and zero runs of the move-to-front
// stage of every length in base 2 (RUNA/RUNB).
std::string runs(uint32_t Seed) {
    std::mt19937 rng(Seed);
    std::string s;
    std::vector<size_t> lengths;
    for (size_t n = 1; n <= 12; ++n)
        lengths.push_back(n);
    for (size_t n = 250; n <= 270; ++n)
        lengths.push_back(n);
    for (size_t n : {510, 511, 512, 513, 514, 515, 1023, 1024, 1025, 4095, 4096, 65535, 65536})
        lengths.push_back(n);
    for (size_t n : lengths) {
        s.append(n, static_cast<char>(rng()));
        s += static_cast<char>(rng());
    }
    return s;
}

// Every byte value, in order, shuffled and in pairs.
std::string allBytes(uint32_t Seed) {
    std::string s;
    for (int i = 0; i < 256; ++i)
        s += static_cast<char>(i);
    std::string shuffled = s;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(Seed));
    s += shuffled;
    for (int i = 0; i < 256; ++i)
        s += std::string(2, static_cast<char>(255 - i));
    return s;
}

struct TSample {
    std::string Name;
    std::string Data;
};

std::vector<TSample> corpus() {
    std::vector<TSample> c = {
        {"empty", ""},
        {"one byte", "x"},
        {"text", TextBytes(250000, 11)},
        {"runs", runs(5)},
        {"all bytes", allBytes(6)},
        {"noise", noise(150000, 7)},
        {"one long run", std::string(1000000, 'a')},
        {"a short pattern",
         [] {
             std::string s;
             while (s.size() < 300000)
                 s += "abc";
             return s;
         }()},
    };
    for (size_t n : {4, 5, 259, 260, 264}) {
        c.push_back({"only a run of " + std::to_string(n), std::string(n, 'q')});
    }
    // Around the end of a block of the smallest size (100000 bytes less a few of the encoder's).
    for (size_t n : {99980, 99981, 99982, 99983, 100000, 100001, 200000})
        c.push_back({"noise of " + std::to_string(n), noise(n, static_cast<uint32_t>(n))});
    c.push_back({"runs across a block's end", noise(99970, 8) + std::string(100, 'r') + "s"});
    // A text that is one piece twice over: its rows form two cycles, not one.
    const std::string half = noise(70000, 9);
    c.push_back({"one piece twice", half + half});
    return c;
}

struct TOutcome {
    bool Damaged = false;
    bool OtherError = false;
    std::string Written;
};

// Decodes Packed as a bzip2 entry of Declared bytes; what came out and how it ended.
TOutcome decode(TDecodeRun& Run, const std::string& Packed, int64_t Declared) {
    Run.Prepare(Packed, kMethod, Declared);
    TOutcome o;
    try {
        Run.Run();
    } catch (const EDamagedData& e) {
        o.Damaged = true;
        EXPECT_STREQ(e.what(), "the bzip2 data is damaged");
    } catch (const EUnZipException&) {
        o.OtherError = true;
    }
    o.Written = Run.Written();
    EXPECT_LE(Run.State->BytesWritten, Declared);
    return o;
}

TEST(Bzip2, DecodesWhatLibbz2WritesByteForByte) {
    const std::vector<TSample> samples = corpus();
    // One decoder state for every case, so the block arrays are reused across sizes.
    TDecodeRun run;
    struct TSetting {
        int BlockSize;
        int WorkFactor;
    };
    for (const TSetting& setting : {TSetting{1, 0}, TSetting{9, 30}, TSetting{9, 1}}) {
        for (const TSample& s : samples) {
            SCOPED_TRACE(s.Name + " at block size " + std::to_string(setting.BlockSize) +
                         ", work factor " + std::to_string(setting.WorkFactor));
            const std::string packed = compress(s.Data, setting.BlockSize, setting.WorkFactor);
            const TOutcome o = decode(run, packed, static_cast<int64_t>(s.Data.size()));
            EXPECT_FALSE(o.Damaged || o.OtherError);
            EXPECT_TRUE(o.Written == s.Data) << "differs";
        }
    }
}

// Streams one after the other: each is decoded while the entry's size is not reached; what
// follows the stream that reaches it is not looked at, and bytes that are no stream where one
// must follow are damaged.
TEST(Bzip2, SeveralStreamsInOneEntry) {
    const std::string a = TextBytes(120000, 1), b = noise(3000, 2), c = std::string(700, 'c');
    const std::string pa = compress(a, 1), pb = compress(b, 9), pc = compress(c, 5);
    const std::string empty = compress("", 9);
    TDecodeRun run;
    struct TCase {
        const char* Name;
        std::string Packed;
        std::string Expected;
        bool Damaged;
    } cases[] = {
        {"three streams", pa + pb + pc, a + b + c, false},
        {"an empty stream between", pa + empty + pb, a + b, false},
        {"garbage after the size is reached", pa + "garbage", a, false},
        {"garbage where a stream must follow", pa + "garbage", a + b, true},
        {"a stream cut short after the first", pa + pb.substr(0, pb.size() / 2), a + b, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TOutcome o = decode(run, c.Packed, static_cast<int64_t>(c.Expected.size()));
        EXPECT_EQ(o.Damaged, c.Damaged);
        EXPECT_FALSE(o.OtherError);
        if (!c.Damaged) {
            EXPECT_TRUE(o.Written == c.Expected);
        }
        // What was written is the first stream's bytes at least, and never a wrong one.
        EXPECT_EQ(o.Written, c.Expected.substr(0, o.Written.size()));
    }
}

// ---- Bits of a stream ---------------------------------------------------------------------------

uint64_t bitsAt(const std::string& S, size_t Pos, unsigned N) {
    uint64_t v = 0;
    for (unsigned i = 0; i < N; ++i) {
        const size_t p = Pos + i;
        v = (v << 1) | ((static_cast<uint8_t>(S[p / 8]) >> (7 - p % 8)) & 1);
    }
    return v;
}

void setBits(std::string& S, size_t Pos, unsigned N, uint64_t Value) {
    for (unsigned i = 0; i < N; ++i) {
        const size_t p = Pos + i;
        const uint8_t mask = static_cast<uint8_t>(0x80 >> (p % 8));
        const bool bit = (Value >> (N - 1 - i)) & 1;
        S[p / 8] = static_cast<char>(bit ? S[p / 8] | mask : S[p / 8] & ~mask);
    }
}

// Where the end marker of the last stream in S starts (the CRC follows it).
size_t endMarkerAt(const std::string& S) {
    for (size_t pos = S.size() * 8 - 80; pos + 80 + 8 > S.size() * 8; --pos)
        if (bitsAt(S, pos, 48) == 0x177245385090) return pos;
    ADD_FAILURE() << "no end marker";
    return 0;
}

// Offsets in a stream's first block, in bits from the stream's start.
constexpr size_t kBlockCrcBit = 32 + 48;
constexpr size_t kRandomisedBit = kBlockCrcBit + 32;
constexpr size_t kOriginBit = kRandomisedBit + 1;

uint32_t crcOf(const std::string& Data) {
    return ~Bzip2Crc(0xFFFFFFFFu, reinterpret_cast<const uint8_t*>(Data.data()), Data.size());
}

// A randomised block as the old encoders wrote them: the block sorted is the text with the
// lowest bit of the table's bytes flipped, and the decoder flips them back. Made here from
// libbz2's stream of the flipped text, with the flag set and the CRCs made those of the text.
// The text has no two equal bytes in a row, flipped or not, so the run stage leaves it as it
// is; it is long enough to take the table round more than once.
TEST(Bzip2, RandomisedBlocksOfOldEncoders) {
    std::mt19937 rng(21);
    std::string text(600000, '\0');
    for (size_t i = 0; i < text.size(); ++i) {
        uint8_t b;
        do
            b = static_cast<uint8_t>('a' + rng() % 8);
        while (i > 0 && (b >> 1) == (static_cast<uint8_t>(text[i - 1]) >> 1));
        text[i] = static_cast<char>(b);
    }
    std::string flipped = text;
    size_t flips = 0;
    size_t i = 0;
    for (size_t at = kBzip2RandomGaps[0] - 2; at < flipped.size(); at += kBzip2RandomGaps[i]) {
        flipped[at] = static_cast<char>(flipped[at] ^ 1);
        ++flips;
        i = (i + 1) % 512;
    }
    ASSERT_GT(flips, 512u);

    std::string packed = compress(flipped, 9);
    ASSERT_EQ(bitsAt(packed, kBlockCrcBit, 32), crcOf(flipped));
    const size_t end = endMarkerAt(packed);
    setBits(packed, kRandomisedBit, 1, 1);
    setBits(packed, kBlockCrcBit, 32, crcOf(text));
    setBits(packed, end + 48, 32, crcOf(text));

    TDecodeRun run;
    TOutcome o = decode(run, packed, static_cast<int64_t>(text.size()));
    EXPECT_FALSE(o.Damaged);
    EXPECT_TRUE(o.Written == text);
    // The same block without the flag is the flipped text, which its CRC refuses.
    setBits(packed, kRandomisedBit, 1, 0);
    o = decode(run, packed, static_cast<int64_t>(text.size()));
    EXPECT_TRUE(o.Damaged);
}

// ---- Damage -----------------------------------------------------------------------------------

// A stream of three blocks of the smallest size, for the damage cases.
struct TDamageBase {
    std::string Text = TextBytes(120000, 3) + noise(60000, 4) + TextBytes(70000, 5);
    std::string Packed = compress(Text, 1);
};

const TDamageBase& damageBase() {
    static const TDamageBase base;
    return base;
}

// Each field of the stream changed, one case at a time: refused as damaged, and no byte written
// past the entry's size.
TEST(Bzip2, DamagedFieldsAreRefused) {
    const TDamageBase& base = damageBase();
    const std::string& p = base.Packed;
    struct TCase {
        const char* Name;
        size_t Bit;
        unsigned Bits;
        uint64_t Value;
    } cases[] = {
        {"signature", 0, 8, 'C'},
        {"version", 16, 8, 'H'},
        {"level 0", 24, 8, '0'},
        {"level past 9", 24, 8, ':'},
        {"block marker", 32, 48, 0x314159265358},
        {"block CRC", kBlockCrcBit, 32, bitsAt(p, kBlockCrcBit, 32) ^ 0x00010000},
        {"origin past the block", kOriginBit, 24, 0xFFFFFF},
        {"origin just past the largest block", kOriginBit, 24, 100000},
        {"no byte used", kOriginBit + 24, 16, 0},
    };
    TDecodeRun run;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string d = p;
        setBits(d, c.Bit, c.Bits, c.Value);
        const TOutcome o = decode(run, d, static_cast<int64_t>(base.Text.size()));
        EXPECT_TRUE(o.Damaged);
    }
    // A stream's CRC: the last whole byte lies inside it.
    std::string d = p;
    d[d.size() - 2] = static_cast<char>(d[d.size() - 2] ^ 0x10);
    EXPECT_TRUE(decode(run, d, static_cast<int64_t>(base.Text.size())).Damaged);
    // A stream of level 9 whose header says 1: its block is larger than level 1 allows.
    d = compress(TextBytes(300000, 9), 9);
    d[3] = '1';
    EXPECT_TRUE(decode(run, d, 300000).Damaged);
}

// A bit flipped anywhere in the stream (every bit of the header, the tables and the end, and a
// spread of them in between; not the level, which a smaller stream may lower, nor the last
// byte's padding) is found: as damage, or as more bytes than the entry's size; never as other
// bytes.
TEST(Bzip2, FlippedBitsAreFound) {
    const std::string text = TextBytes(30000, 13) + noise(2000, 14);
    const std::string packed = compress(text, 1);
    const size_t bits = (packed.size() - 1) * 8;
    TDecodeRun run;
    for (size_t bit = 0; bit < bits; bit += (bit < 96 * 8 || bit + 16 * 8 >= bits) ? 1 : 31) {
        if (bit / 8 == 3) continue;
        std::string d = packed;
        d[bit / 8] = static_cast<char>(d[bit / 8] ^ (0x80 >> (bit % 8)));
        const TOutcome o = decode(run, d, static_cast<int64_t>(text.size()));
        EXPECT_TRUE(o.Damaged || o.OtherError) << "bit " << bit;
    }
}

// Cut at every point (the start, inside the header, tables, symbols, between blocks, inside the
// end marker and its CRC): damaged every time.
TEST(Bzip2, CutStreamsAreDamaged) {
    const TDamageBase& base = damageBase();
    const std::string& p = base.Packed;
    TDecodeRun run;
    std::vector<size_t> cuts;
    for (size_t n = 0; n < 400 && n < p.size(); ++n)
        cuts.push_back(n);
    for (size_t n = 400; n < p.size(); n += 997)
        cuts.push_back(n);
    for (size_t n = p.size() - 20; n < p.size(); ++n)
        cuts.push_back(n);
    for (size_t n : cuts) {
        SCOPED_TRACE(n);
        const TOutcome o = decode(run, p.substr(0, n), static_cast<int64_t>(base.Text.size()));
        EXPECT_TRUE(o.Damaged);
        EXPECT_EQ(o.Written, base.Text.substr(0, o.Written.size()));
    }
}

// An entry whose size is smaller than its data decodes to more: refused at the flush that would
// pass the size, with what came before it within the size.
TEST(Bzip2, NeverWritesPastTheEntrysSize) {
    const TDamageBase& base = damageBase();
    TDecodeRun run;
    for (int64_t declared : {0, 1, 32767, 32768, 99999, 100000, 249999}) {
        SCOPED_TRACE(declared);
        const TOutcome o = decode(run, base.Packed, declared);
        EXPECT_TRUE(o.Damaged || o.OtherError);
        EXPECT_EQ(o.Written, base.Text.substr(0, o.Written.size()));
    }
}

// Streams with hostile tables, made bit by bit: a code set that asks for more codes than there
// are, a selector past the tables, too few or too many tables, no selectors, lengths out of
// range, more symbols than the selectors cover, and a zero run longer than any block. Each is
// damaged, while the same stream without the fault decodes.
class TBzip2Writer {
public:
    void Put(uint64_t Value, unsigned Bits) {
        for (unsigned i = Bits; i-- > 0;) {
            if (FBits % 8 == 0) FBytes.push_back(0);
            if ((Value >> i) & 1)
                FBytes.back() = static_cast<char>(FBytes.back() | (0x80 >> (FBits % 8)));
            ++FBits;
        }
    }
    // Bits written as '0' and '1'.
    void Put(const std::string& Bits) {
        for (char c : Bits)
            Put(c == '1', 1);
    }
    std::string Bytes() const { return FBytes; }

private:
    std::string FBytes;
    size_t FBits = 0;
};

struct THostileBlock {
    unsigned Groups = 2;
    unsigned Selectors = 1;
    unsigned SelectorValue = 0; // the unary index of each selector
    unsigned Length = 2;        // the start length of every table: 2 codes all 4 symbols
    // Two bits a symbol: 00 RUNA, 01 RUNB, 10 the second byte in the list, 11 the end.
    std::string Symbols = "1011";
};

std::string repeated(const std::string& S, int N) {
    std::string out;
    for (int i = 0; i < N; ++i)
        out += S;
    return out;
}

// A zero run of N in RUNA (00) and RUNB (01), least significant digit first.
std::string runOf(uint32_t N) {
    std::string out;
    while (N > 0) {
        out += (N & 1) ? "00" : "01";
        N = (N - ((N & 1) ? 1 : 2)) / 2;
    }
    return out;
}

// A stream of one block of the bytes 'a' and 'b' that decodes to "b" as it stands.
std::string hostileStream(const THostileBlock& B) {
    const uint32_t crc = crcOf("b");
    TBzip2Writer w;
    w.Put('B', 8);
    w.Put('Z', 8);
    w.Put('h', 8);
    w.Put('1', 8);
    w.Put(0x314159265359, 48);
    w.Put(crc, 32);
    w.Put(0, 1);
    w.Put(0, 24);
    w.Put(0x0200, 16);
    w.Put(0x6000, 16);
    w.Put(B.Groups, 3);
    w.Put(B.Selectors, 15);
    for (unsigned i = 0; i < B.Selectors; ++i) {
        for (unsigned k = 0; k < B.SelectorValue; ++k)
            w.Put(1, 1);
        w.Put(0, 1);
    }
    for (unsigned g = 0; g < B.Groups; ++g) {
        w.Put(B.Length, 5);
        for (int s = 0; s < 4; ++s)
            w.Put(0, 1);
    }
    w.Put(B.Symbols);
    w.Put(0x177245385090, 48);
    w.Put(crc, 32);
    return w.Bytes();
}

TEST(Bzip2, HostileTablesAreDamaged) {
    TDecodeRun run;
    const TOutcome valid = decode(run, hostileStream({}), 1);
    EXPECT_FALSE(valid.Damaged);
    EXPECT_EQ(valid.Written, "b");

    struct TCase {
        const char* Name;
        THostileBlock Block;
    } cases[] = {
        {"too many codes of one length", {2, 1, 0, 1, "1011"}},
        {"a selector past the tables", {2, 1, 2, 2, "1011"}},
        {"one table", {1, 1, 0, 2, "1011"}},
        {"seven tables", {7, 1, 0, 2, "1011"}},
        {"no selectors", {2, 0, 0, 2, "1011"}},
        {"a length of 0", {2, 1, 0, 0, "1011"}},
        {"a length past 20", {2, 1, 0, 21, "1011"}},
        {"more symbols than the selectors cover", {2, 1, 0, 2, repeated("10", 50) + "11"}},
        // RUNB 30 times: a run of 2^31 - 2 bytes.
        {"a run longer than a block", {2, 1, 0, 2, repeated("01", 30) + "11"}},
        {"a run as long as the block may be, then one more byte",
         {2, 1, 0, 2, runOf(100000) + "1011"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_TRUE(decode(run, hostileStream(c.Block), 1).Damaged);
    }
}

} // namespace
