// Shrunk, reduced and imploded streams crafted code by code, for the cases the PKZIP archives do
// not reach: partial clearing, follower sets, both implode variants, damaged data.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "unzip/DecodeTestSupport.h"
#include "unzip/UnZipErrors.h"

using namespace korvella;

namespace {

// ---- Shrunk ----

// Codes of a shrunk stream; {256, 1} raises the code width, {256, 2} clears the leaves.
std::string ShrinkCodes(const std::vector<int>& Codes) {
    TBitWriter w;
    unsigned width = 9;
    bool control = false;
    for (int code : Codes) {
        w.Put(static_cast<uint32_t>(code), width);
        if (control && code == 1) ++width;
        control = !control && code == 256;
    }
    return w.Bytes();
}

// ---- Reduced ----

struct TReduceWriter {
    int Factor;
    TBitWriter Bits{};
    std::vector<std::vector<uint8_t>> Followers = std::vector<std::vector<uint8_t>>(256);
    uint8_t Last = 0;

    void Start() {
        for (int x = 255; x >= 0; --x) {
            Bits.Put(static_cast<uint32_t>(Followers[x].size()), 6);
            for (uint8_t b : Followers[x])
                Bits.Put(b, 8);
        }
    }
    // One byte as the decoder reads it: from the follower set of the last byte when it is there.
    void Raw(uint8_t C) {
        const auto& set = Followers[Last];
        if (!set.empty()) {
            auto at = std::find(set.begin(), set.end(), C);
            if (at != set.end()) {
                unsigned bits = 1;
                while ((1u << bits) < set.size())
                    ++bits;
                Bits.Put(0, 1);
                Bits.Put(static_cast<uint32_t>(at - set.begin()), bits);
                Last = C;
                return;
            }
            Bits.Put(1, 1);
        }
        Bits.Put(C, 8);
        Last = C;
    }
    void Literal(uint8_t C) {
        Raw(C);
        if (C == 0x90) Raw(0);
    }
    void Match(unsigned Length, unsigned Distance) {
        static const unsigned lengthMask[] = {0x7F, 0x3F, 0x1F, 0x0F};
        const unsigned mask = lengthMask[Factor - 1], shift = 8 - Factor;
        unsigned len = Length - 3, d = Distance - 1;
        unsigned v = ((d >> 8) << shift) | std::min(len, mask);
        Raw(0x90);
        Raw(static_cast<uint8_t>(v));
        if (len >= mask) Raw(static_cast<uint8_t>(len - mask));
        Raw(static_cast<uint8_t>(d & 0xFF));
    }
};

// ---- Imploded ----

// A complete uneven code set: one code each of lengths 1 to Steps, then the rest split between
// two lengths so the code space is filled exactly. Long codes need sub-tables.
std::vector<uint16_t> UnevenLengths(unsigned N, unsigned Steps, unsigned Long) {
    std::vector<uint16_t> l;
    for (unsigned i = 1; i <= Steps; ++i)
        l.push_back(static_cast<uint16_t>(i));
    unsigned rest = N - Steps, units = 1u << (Long - Steps); // room left, in 2^-Long
    unsigned shorter = units - rest;                         // codes one bit shorter
    for (unsigned i = 0; i < shorter; ++i)
        l.push_back(static_cast<uint16_t>(Long - 1));
    while (l.size() < N)
        l.push_back(static_cast<uint16_t>(Long));
    return l;
}

std::string DescribeLengths(const std::vector<uint16_t>& L) {
    std::string bytes;
    for (size_t i = 0; i < L.size();) {
        size_t run = 1;
        while (i + run < L.size() && L[i + run] == L[i] && run < 16)
            ++run;
        bytes += static_cast<char>(((run - 1) << 4) | (L[i] - 1));
        i += run;
    }
    return static_cast<char>(bytes.size() - 1) + bytes;
}

std::vector<uint32_t> CanonicalCodes(const std::vector<uint16_t>& L) {
    std::vector<uint32_t> codes(L.size());
    uint32_t code = 0;
    for (unsigned len = 1; len <= 16; ++len) {
        for (size_t s = 0; s < L.size(); ++s)
            if (L[s] == len) codes[s] = code++;
        code <<= 1;
    }
    return codes;
}

struct TImplodeWriter {
    bool ThreeTrees, BigDictionary;
    std::vector<uint16_t> LiteralLengths = UnevenLengths(256, 3, 11);
    std::vector<uint16_t> LengthLengths = UnevenLengths(64, 4, 10);
    std::vector<uint16_t> DistanceLengths = UnevenLengths(64, 6, 12);
    TBitWriter Bits{};

    uint16_t Flags() const { return (ThreeTrees ? 4 : 0) | (BigDictionary ? 2 : 0); }
    void Start() {
        std::string head;
        if (ThreeTrees) head += DescribeLengths(LiteralLengths);
        head += DescribeLengths(LengthLengths) + DescribeLengths(DistanceLengths);
        for (char c : head)
            Bits.PutByte(static_cast<uint8_t>(c));
        Bits.Align();
    }
    void Symbol(const std::vector<uint16_t>& L, unsigned S) {
        // Stored complemented.
        Bits.PutCodeMsbFirst(~CanonicalCodes(L)[S], L[S]);
    }
    void Literal(uint8_t C) {
        Bits.Put(1, 1);
        if (ThreeTrees)
            Symbol(LiteralLengths, C);
        else
            Bits.Put(C, 8);
    }
    void Match(unsigned Length, unsigned Distance) {
        const unsigned lowBits = BigDictionary ? 7 : 6;
        unsigned d = Distance - 1, len = Length - (ThreeTrees ? 3 : 2);
        Bits.Put(0, 1);
        Bits.Put(d & ((1u << lowBits) - 1), lowBits);
        Symbol(DistanceLengths, d >> lowBits);
        Symbol(LengthLengths, std::min(len, 63u));
        if (len >= 63) Bits.Put(len - 63, 8);
    }
};

// The output of a sequence of literals and matches, with bytes before the start reading as 0.
struct TLz77Model {
    std::string Out;
    void Literal(uint8_t C) { Out += static_cast<char>(C); }
    void Match(unsigned Length, unsigned Distance) {
        for (unsigned i = 0; i < Length; ++i) {
            ptrdiff_t from = static_cast<ptrdiff_t>(Out.size()) - Distance;
            Out += from < 0 ? '\0' : Out[static_cast<size_t>(from)];
        }
    }
};

// Literals and matches that reach every length and distance the variant allows, including
// matches that reach before the start and overlapping ones.
template <class Writer>
void Script(Writer& W, TLz77Model& M, unsigned MinLength, unsigned MaxDistance,
            unsigned MaxLength) {
    std::mt19937 gen(11);
    auto literal = [&](uint8_t c) {
        W.Literal(c);
        M.Literal(c);
    };
    auto match = [&](unsigned len, unsigned dist) {
        W.Match(len, dist);
        M.Match(len, dist);
    };
    match(MinLength + 2, 40); // before the start: zeros
    for (int i = 0; i < 300; ++i)
        literal(static_cast<uint8_t>(gen()));
    literal(0x90);
    match(MinLength, 1); // overlapping: repeats the last byte
    match(MaxLength, 3);
    for (int i = 0; i < 2000; ++i) {
        if (gen() % 3 == 0) {
            literal(static_cast<uint8_t>(gen() % 7 + 0x8E));
        } else {
            unsigned len = MinLength + gen() % (MaxLength - MinLength + 1);
            unsigned dist = 1 + gen() % std::min<unsigned>(MaxDistance, M.Out.size() + 50);
            match(len, dist);
        }
    }
}

} // namespace

TEST(DecodeShrunk, CraftedStreams) {
    struct Case {
        const char* Name;
        std::vector<int> Codes;
        std::string Expect; // "!" when the data is damaged (EDamagedData)
    } cases[] = {
        {"literals", {'a', 'b', 'c'}, "abc"},
        // The next free code, used before it is defined: the previous string plus its own
        // first byte.
        {"code not yet defined", {'a', 257, 258}, "aaaaaa"},
        // Widen to 13 bits, clear the leaves, then the freed codes are given out again from
        // the lowest one up (258 and 259 are reused; 257 stays as the prefix of "abd").
        {"13 bits and clearing",
         {'a', 'b', 256, 1, 256, 1, 256, 1, 256, 1, 'c', 257, 'd', 256, 2, 'e', 258, 257},
         "abcabdedeab"},
        // A second clearing while codes above the next free one are in use: 258 stays, since
        // 260 (above the next free code) extends it.
        {"clearing twice",
         {'a', 'b', 'c', 258, 'd', 260, 'e', 256, 2, 'f', 256, 2, 258},
         "abcbcdbcdefbc"},
        {"control code with an unknown sub-code is ignored", {'a', 256, 7, 'b'}, "ab"},
        // Damaged data stops the decoder without reading or writing outside its tables.
        {"code width past 13", {'a', 256, 1, 256, 1, 256, 1, 256, 1, 256, 1, 'b'}, "!"},
        {"code that names itself as prefix", {'a', 'b', 257, 256, 2, 'c', 257, 'd'}, "!"},
        {"empty", {}, ""},
    };
    TDecodeRun run;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        run.Prepare(ShrinkCodes(c.Codes), 1, 100);
        if (std::string(c.Expect) == "!") {
            EXPECT_THROW(run.Run(), EDamagedData);
            continue;
        }
        ASSERT_TRUE(run.Run());
        EXPECT_EQ(run.Written(), c.Expect);
    }
}

TEST(DecodeShrunk, RandomCodesNeverLeaveTheTables) {
    // Undefined codes, chains through freed codes and clearings at random; the sanitizer
    // build checks the table accesses.
    std::mt19937 gen(3);
    TDecodeRun run;
    for (int round = 0; round < 200; ++round) {
        std::vector<int> codes;
        for (int i = 0; i < 3000; ++i) {
            unsigned r = gen() % 100;
            if (r < 2)
                codes.insert(codes.end(), {256, 2});
            else if (r < 3 && i > 2000)
                codes.insert(codes.end(), {256, 1});
            else
                codes.push_back(static_cast<int>(257 + gen() % 300) % 511);
        }
        run.Prepare(ShrinkCodes(codes), 1, 1 << 24);
        try {
            run.Run();
        } catch (const EDamagedData&) {
        }
    }
}

TEST(DecodeReduced, EveryFactorRoundTrips) {
    for (int factor = 1; factor <= 4; ++factor) {
        SCOPED_TRACE(factor);
        static const unsigned maxLength[] = {127 + 255 + 3, 63 + 255 + 3, 31 + 255 + 3,
                                             15 + 255 + 3};
        TReduceWriter w{factor};
        // Follower sets for a few bytes, so both kinds of byte reading are used.
        w.Followers[0x41] = {'B', 'C', 'D'};
        w.Followers[0x90] = {0};
        w.Followers[0x8F] = {0x90, 0x8E, 0x8F, 0x91, 0x92};
        w.Start();
        TLz77Model m;
        Script(w, m, 4, 256u << factor, maxLength[factor - 1]);
        TDecodeRun run;
        run.Prepare(w.Bits.Bytes(), factor + 1, static_cast<int64_t>(m.Out.size()));
        ASSERT_TRUE(run.Run());
        ASSERT_EQ(run.Written().size(), m.Out.size());
        EXPECT_TRUE(run.Written() == m.Out);
    }
}

TEST(DecodeReduced, SmallCases) {
    struct Case {
        const char* Name;
        std::vector<std::pair<unsigned, unsigned>> Ops; // {byte, 0} or {length, distance}
        std::string Expect;
    } cases[] = {
        {"144 followed by 0 is one 144", {{0x90, 0}, {'x', 0}}, "\x90x"},
        {"a match before the start is zeros", {{'a', 0}, {4, 10}}, std::string("a\0\0\0\0", 5)},
        {"overlapping match", {{'a', 0}, {'b', 0}, {5, 2}}, "abababa"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TReduceWriter w{2};
        w.Start();
        for (auto [a, b] : c.Ops)
            b == 0 ? w.Literal(static_cast<uint8_t>(a)) : w.Match(a, b);
        TDecodeRun run;
        run.Prepare(w.Bits.Bytes(), 3, static_cast<int64_t>(c.Expect.size()));
        ASSERT_TRUE(run.Run());
        EXPECT_EQ(run.Written(), c.Expect);
    }
}

TEST(DecodeReduced, AZeroFollowerCountReadsAPlainByteWithNoFlagBit) {
    // Every count 0 (192 bits), then two plain bytes back to back.
    TBitWriter w;
    for (int x = 0; x < 256; ++x)
        w.Put(0, 6);
    w.Put('h', 8);
    w.Put('i', 8);
    TDecodeRun run;
    run.Prepare(w.Bytes(), 2, 2);
    ASSERT_TRUE(run.Run());
    EXPECT_EQ(run.Written(), "hi");
}

TEST(DecodeImploded, BothVariantsAndBothDictionariesRoundTrip) {
    for (bool three : {false, true}) {
        for (bool big : {false, true}) {
            SCOPED_TRACE(std::string(three ? "3 trees" : "2 trees") + (big ? ", 8K" : ", 4K"));
            TImplodeWriter w{three, big};
            w.Start();
            TLz77Model m;
            unsigned minLength = three ? 3 : 2;
            Script(w, m, minLength, big ? 8192 : 4096, minLength + 63 + 255);
            TDecodeRun run;
            run.Prepare(w.Bits.Bytes(), 6, static_cast<int64_t>(m.Out.size()), w.Flags());
            ASSERT_TRUE(run.Run());
            ASSERT_EQ(run.Written().size(), m.Out.size());
            EXPECT_TRUE(run.Written() == m.Out);
        }
    }
}

TEST(DecodeImploded, DistanceTableWidthFollowsTheCompressedSize) {
    // 200000 compressed bytes or fewer use 7 first-level distance bits, more use 8; the
    // output is the same. The entry is padded with bytes the decoder never reaches.
    TImplodeWriter w{true, true};
    w.Start();
    TLz77Model m;
    Script(w, m, 3, 8192, 321);
    for (size_t size : {size_t{200000}, size_t{200001}}) {
        SCOPED_TRACE(size);
        std::string data = w.Bits.Bytes();
        data.resize(size, '\x5A');
        TDecodeRun run;
        run.Prepare(data, 6, static_cast<int64_t>(m.Out.size()), w.Flags());
        ASSERT_TRUE(run.Run());
        EXPECT_TRUE(run.Written() == m.Out);
    }
}

TEST(DecodeImploded, BadTreesFailTheEntryWithNoOutput) {
    auto lengths = [](unsigned n, uint16_t len) { return std::vector<uint16_t>(n, len); };
    struct Case {
        const char* Name;
        std::string Trees; // length tree, then distance tree (two-tree variant)
    } cases[] = {
        {"over-subscribed", DescribeLengths(lengths(64, 5)) + DescribeLengths(lengths(64, 6))},
        {"incomplete", DescribeLengths(lengths(64, 7)) + DescribeLengths(lengths(64, 6))},
        {"too many lengths", DescribeLengths(lengths(80, 6)) + DescribeLengths(lengths(64, 6))},
        {"too few lengths", DescribeLengths(lengths(63, 6)) + DescribeLengths(lengths(64, 6))},
        {"description cut short", DescribeLengths(lengths(64, 6)).substr(0, 3)},
        {"no data", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TDecodeRun run;
        run.Prepare(c.Trees, 6, 1000);
        EXPECT_THROW(run.Run(), EDamagedData);
        EXPECT_TRUE(run.Output.Writes.empty());
    }
}

TEST(DecodeLegacy, DataThatEndsEarlyStopsThere) {
    // Shrunk output stops short; reduced and imploded data that end before the entry's size
    // raise EDamagedData at once, also when the size declared is huge: no decoder makes up data
    // past the end of its input (zeros or a repeated last byte).
    TReduceWriter r{1};
    r.Start();
    TImplodeWriter i{false, false};
    i.Start();
    TLz77Model rm, im;
    Script(r, rm, 4, 512, 385);
    Script(i, im, 2, 4096, 320);
    struct Case {
        const char* Name;
        std::string Data;
        int Method;
        uint16_t Flags;
        std::string Full;
        bool Raises;
    } cases[] = {
        {"shrunk", ShrinkCodes({'a', 'b', 'c', 'd', 'e', 'f'}), 1, 0, "abcdef", false},
        {"reduced", r.Bits.Bytes(), 2, 0, rm.Out, true},
        {"imploded", i.Bits.Bytes(), 6, i.Flags(), im.Out, true},
    };
    for (const int64_t declared : {int64_t{0}, int64_t{200} << 20}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.Name) + (declared != 0 ? ", 200 MB declared" : ""));
            TDecodeRun run;
            const int64_t size = declared != 0 ? declared : static_cast<int64_t>(c.Full.size());
            run.Prepare(c.Data.substr(0, c.Data.size() / 2), c.Method, size, c.Flags);
            if (c.Raises)
                EXPECT_THROW(run.Run(), EDamagedData);
            else
                EXPECT_TRUE(run.Run());
            EXPECT_LT(run.State->BytesWritten, static_cast<int64_t>(c.Full.size()));
        }
    }
    // Whole data decodes whole, with nothing read past its end.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Name) + ", whole");
        TDecodeRun run;
        run.Prepare(c.Data, c.Method, static_cast<int64_t>(c.Full.size()), c.Flags);
        EXPECT_TRUE(run.Run());
        EXPECT_EQ(run.Written(), c.Full);
    }
}

TEST(DecodeLegacy, CopyPastTheSizeIsRefused) {
    TReduceWriter w{1};
    w.Start();
    w.Literal('a');
    w.Match(10, 1);
    TDecodeRun run;
    run.Prepare(w.Bits.Bytes(), 2, 5);
    EXPECT_THROW(run.Run(), EBiggerThanUncompressed);
    EXPECT_TRUE(run.Output.Writes.empty());
}

TEST(DecodeLegacy, BuildCodeTableResults) {
    struct Case {
        const char* Name;
        std::vector<uint16_t> Lengths;
        unsigned BitsIn;
        int Result;
        unsigned BitsOut;
    } cases[] = {
        {"complete, bits lowered to the longest", std::vector<uint16_t>(64, 6), 9, ctBuilt, 6},
        {"complete, bits raised to the shortest", {3, 3, 3, 3, 3, 3, 3, 3}, 1, ctBuilt, 3},
        {"uneven, with sub-tables", UnevenLengths(64, 6, 12), 7, ctBuilt, 7},
        {"single one-bit code", {1}, 7, ctBuilt, 1},
        {"incomplete", {2, 2, 2}, 7, ctIncomplete, 7},
        {"over-subscribed", {1, 1, 1}, 7, ctOverSubscribed, 7},
    };
    TPlainDecodeHost host;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TCodeTable table;
        unsigned bits = c.BitsIn;
        EXPECT_EQ(BuildCodeTable(host, c.Lengths.data(), static_cast<unsigned>(c.Lengths.size()),
                                 static_cast<unsigned>(c.Lengths.size()), nullptr, nullptr, table,
                                 bits),
                  c.Result);
        EXPECT_EQ(bits, c.BitsOut);
        if (c.Result == ctBuilt) {
            EXPECT_EQ(table.Bits, c.BitsOut);
            EXPECT_GE(table.Entries.size(), size_t{1} << c.BitsOut);
        }
    }
}
