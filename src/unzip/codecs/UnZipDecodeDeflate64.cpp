// Deflate64 (method 9), the "enhanced deflate" of Windows' compressed folders for large data:
// deflate's block structure and Huffman codes with three differences, a 64 KiB window, length
// code 285 meaning 3 + 16 extra bits (lengths up to 65538) instead of 258, and distance codes 30
// and 31 (32769 and 49153, 14 extra bits each). No library decodes it, so the engine does.
//
// The decoder reads its input a chunk at a time through the input side into a 64-bit bit
// buffer, decodes into a window that holds 64 KiB of history and the bytes decoded since the
// last flush, and hands whole chunks to the output side, which holds them to the entry's size.
// Codes are looked up in tables indexed by the next input bits, with sub-tables for the longer
// codes.
#include <cstring>

#include "unzip/codecs/UnZipDecodeStreams.h"

namespace korvella {

namespace {

constexpr size_t kHistory = 65536;
constexpr size_t kMaxMatch = 65538;
// Bytes decoded between two slides of the window.
constexpr size_t kSpan = 4 * kHistory;
// Room past the flush point: one match or stored block that starts just before it, and the
// eight-byte copies that may write past a match's end.
constexpr size_t kSlack = kMaxMatch + 16;
constexpr size_t kWindowSize = kHistory + kSpan + kSlack;

// A table entry: the value (a literal, a base, or a sub-table's offset) in bits 16-31, the kind
// or the number of extra bits in bits 8-15, the code bits the entry consumes in bits 0-7.
constexpr uint32_t kOpLiteral = 0x80;
constexpr uint32_t kOpEnd = 0x40;
constexpr uint32_t kOpInvalid = 0x41;
// A link to a sub-table; the low bits give the bits that index it.
constexpr uint32_t kOpSub = 0x20;

constexpr uint32_t entryOf(uint32_t Value, uint32_t Op) {
    return Value << 16 | Op << 8;
}
constexpr uint32_t kInvalid = entryOf(0, kOpInvalid);

constexpr unsigned kLitLenBits = 10;
constexpr unsigned kDistBits = 8;
constexpr unsigned kCodeLengthBits = 7;
constexpr unsigned kMaxCodeLength = 15;

constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                      15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                      67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
constexpr uint16_t kDistBase[32] = {1,    2,    3,    4,     5,     7,     9,     13,
                                    17,   25,   33,   49,    65,    97,    129,   193,
                                    257,  385,  513,  769,   1025,  1537,  2049,  3073,
                                    4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr uint8_t kDistExtra[32] = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                    7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
// The order in which the code-length code's lengths are sent.
constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                          11, 4,  12, 3, 13, 2, 14, 1, 15};

[[noreturn]] void damaged() {
    ThrowDamaged("Deflate64");
}

enum class TAlphabet { LitLen, Dist, CodeLengths };

uint32_t symbolEntry(TAlphabet Alphabet, unsigned Symbol) {
    switch (Alphabet) {
    case TAlphabet::CodeLengths:
        return entryOf(Symbol, kOpLiteral);
    case TAlphabet::Dist:
        return Symbol < 32 ? entryOf(kDistBase[Symbol], kDistExtra[Symbol]) : kInvalid;
    case TAlphabet::LitLen:
        break;
    }
    if (Symbol < 256) return entryOf(Symbol, kOpLiteral);
    if (Symbol == 256) return entryOf(0, kOpEnd);
    if (Symbol <= 285) return entryOf(kLengthBase[Symbol - 257], kLengthExtra[Symbol - 257]);
    return kInvalid;
}

unsigned reversed(unsigned Code, unsigned Length) {
    unsigned r = 0;
    for (unsigned i = 0; i < Length; ++i, Code >>= 1)
        r = (r << 1) | (Code & 1);
    return r;
}

// Builds the lookup table of N codes with the given lengths: a first level of Bits bits, then
// sub-tables. False for lengths that are no prefix code: over-subscribed, or incomplete (only a
// single code of one bit may leave room, and no code at all is a table of invalid codes, as
// zlib allows them; the code-length code must be complete).
bool buildTable(const uint8_t* Lengths, unsigned N, TAlphabet Alphabet, unsigned Bits,
                std::vector<uint32_t>& Table) {
    unsigned count[kMaxCodeLength + 1] = {};
    for (unsigned s = 0; s < N; ++s)
        ++count[Lengths[s]];
    count[0] = 0;
    unsigned longest = 0;
    for (unsigned l = 1; l <= kMaxCodeLength; ++l)
        if (count[l] != 0) longest = l;
    Table.assign(size_t{1} << Bits, kInvalid);
    if (longest == 0) return Alphabet != TAlphabet::CodeLengths;
    int left = 1;
    for (unsigned l = 1; l <= kMaxCodeLength; ++l) {
        left = left * 2 - static_cast<int>(count[l]);
        if (left < 0) return false;
    }
    if (left > 0 && (Alphabet == TAlphabet::CodeLengths || longest != 1)) return false;

    unsigned next[kMaxCodeLength + 2] = {};
    for (unsigned l = 1, code = 0; l <= kMaxCodeLength; ++l) {
        code = (code + count[l - 1]) << 1;
        next[l] = code;
    }
    // The longest code behind each first-level index that needs a sub-table.
    const unsigned firstSize = 1u << Bits;
    std::vector<uint8_t> subLongest(firstSize, 0);
    unsigned codes[288];
    for (unsigned s = 0; s < N; ++s) {
        const unsigned l = Lengths[s];
        if (l == 0) continue;
        codes[s] = reversed(next[l]++, l);
        if (l > Bits) {
            uint8_t& m = subLongest[codes[s] & (firstSize - 1)];
            if (l > m) m = static_cast<uint8_t>(l);
        }
    }
    for (unsigned i = 0; i < firstSize; ++i) {
        if (subLongest[i] == 0) continue;
        const unsigned subBits = subLongest[i] - Bits;
        Table[i] = entryOf(static_cast<uint32_t>(Table.size()), kOpSub | subBits) | Bits;
        Table.resize(Table.size() + (size_t{1} << subBits), kInvalid);
    }
    for (unsigned s = 0; s < N; ++s) {
        const unsigned l = Lengths[s];
        if (l == 0) continue;
        const uint32_t entry = symbolEntry(Alphabet, s);
        if (l <= Bits) {
            for (unsigned i = codes[s]; i < firstSize; i += 1u << l)
                Table[i] = entry | l;
        } else {
            const uint32_t link = Table[codes[s] & (firstSize - 1)];
            const size_t base = link >> 16;
            const unsigned subBits = ((link >> 8) & 0xFF) & ~kOpSub;
            for (size_t i = codes[s] >> Bits; i < (size_t{1} << subBits);
                 i += size_t{1} << (l - Bits))
                Table[base + i] = entry | (l - Bits);
        }
    }
    return true;
}

class TDeflate64Decoder {
public:
    TDeflate64Decoder(TDecodeState& S, TDeflate64Work& W) : FState(S), FWork(W) {
        if (!FWork.Window) FWork.Window = std::make_unique_for_overwrite<uint8_t[]>(kWindowSize);
        FWin = FWork.Window.get();
        FOut = FWin;
        FFlushFrom = FWin;
        FMore = NextInputChunk(S, FIn, FInAvail);
        FInEnd = FIn + FInAvail;
        SetStop();
    }

    void Run() {
        bool last = false;
        do {
            Refill();
            last = Take(1) != 0;
            switch (Take(2)) {
            case 0:
                StoredBlock();
                break;
            case 1:
                FixedTables();
                CodedBlock(FFixedLitLen, FFixedDist);
                break;
            case 2:
                DynamicTables();
                CodedBlock(FWork.LitLen, FWork.Dist);
                break;
            default:
                damaged();
            }
        } while (!last);
        // Bits the stream does not have were used.
        if (FPad * 8 > FCount) damaged();
        Flush(true);
    }

private:
    // Tops the bit buffer up to at least 56 bits. Past the end of the entry's data it adds zero
    // bytes, which the stream must never use.
    void Refill() {
        if (FCount >= 56) return;
        if (FInEnd - FIn >= 8) {
            uint64_t word;
            std::memcpy(&word, FIn, 8);
            FBuf |= word << FCount;
            FIn += (63 - FCount) >> 3;
            FCount |= 56;
            return;
        }
        while (FCount <= 56) {
            if (FIn == FInEnd) {
                if (FMore) {
                    FMore = NextInputChunk(FState, FIn, FInAvail);
                    FInEnd = FIn + FInAvail;
                    if (FInEnd - FIn >= 8) {
                        Refill();
                        return;
                    }
                    continue;
                }
                if (FPad * 8 > FCount) damaged();
                ++FPad;
                FCount += 8;
                continue;
            }
            FBuf |= static_cast<uint64_t>(*FIn++) << FCount;
            FCount += 8;
        }
    }
    // The next N (up to 32) bits; the buffer must hold them.
    uint32_t Take(unsigned N) {
        const uint32_t v = static_cast<uint32_t>(FBuf & ((uint64_t{1} << N) - 1));
        FBuf >>= N;
        FCount -= N;
        return v;
    }
    uint32_t Decode(const uint32_t* Table, unsigned Bits) {
        uint32_t e = Table[FBuf & ((1u << Bits) - 1)];
        if ((e >> 8) & kOpSub) {
            Take(e & 0xFF);
            e = Table[(e >> 16) + (FBuf & ((1u << ((e >> 8) & 0x1F)) - 1))];
        }
        Take(e & 0xFF);
        return e;
    }

    void SetStop() {
        // Never more than the entry's size past the bytes flushed, so a stream that runs on is
        // refused at the next flush instead of decoded further.
        const int64_t allowed = FState.UncompressedSize - FState.BytesWritten;
        const size_t limit = static_cast<size_t>(kHistory + kSpan);
        size_t stop = limit;
        const size_t from = static_cast<size_t>(FFlushFrom - FWin);
        if (allowed < static_cast<int64_t>(limit) &&
            static_cast<size_t>(allowed) + 1 + from < limit)
            stop = static_cast<size_t>(allowed) + 1 + from;
        FStop = FWin + stop;
    }

    // Hands the decoded chunks to the output side (all of them with All, or when the entry's
    // size is passed, which the output side then refuses) and slides the window.
    void Flush(bool All) {
        // Bytes decoded from bits past the end of the data are damage, not output.
        if (FPad * 8 > FCount) damaged();
        const int64_t allowed = FState.UncompressedSize - FState.BytesWritten;
        if (FOut - FFlushFrom > allowed) All = true;
        while (FOut - FFlushFrom >= kDecodeChunk || (All && FOut > FFlushFrom)) {
            const int32_t n =
                static_cast<int32_t>(std::min<ptrdiff_t>(FOut - FFlushFrom, kDecodeChunk));
            AcceptOutput(FState, FFlushFrom, n, nullptr);
            FFlushFrom += n;
        }
        if (static_cast<size_t>(FOut - FWin) > kHistory + kSpan / 2) {
            const size_t shift = static_cast<size_t>(FOut - FWin) - kHistory;
            std::memmove(FWin, FWin + shift, kHistory);
            FOut -= shift;
            FFlushFrom -= shift;
        }
        SetStop();
    }

    void FixedTables() {
        if (FFixedBuilt) return;
        uint8_t lengths[288 + 32];
        std::memset(lengths, 8, 144);
        std::memset(lengths + 144, 9, 112);
        std::memset(lengths + 256, 7, 24);
        std::memset(lengths + 280, 8, 8);
        std::memset(lengths + 288, 5, 32);
        buildTable(lengths, 288, TAlphabet::LitLen, kLitLenBits, FFixedLitLen);
        buildTable(lengths + 288, 32, TAlphabet::Dist, kDistBits, FFixedDist);
        FFixedBuilt = true;
    }

    void DynamicTables() {
        Refill();
        const unsigned nLitLen = Take(5) + 257;
        const unsigned nDist = Take(5) + 1;
        const unsigned nCodeLengths = Take(4) + 4;
        uint8_t lengths[288 + 32] = {};
        uint8_t clLengths[19] = {};
        for (unsigned i = 0; i < nCodeLengths; ++i) {
            Refill();
            clLengths[kCodeLengthOrder[i]] = static_cast<uint8_t>(Take(3));
        }
        if (!buildTable(clLengths, 19, TAlphabet::CodeLengths, kCodeLengthBits, FWork.CodeLengths))
            damaged();
        const unsigned total = nLitLen + nDist;
        for (unsigned i = 0; i < total;) {
            Refill();
            const uint32_t e = Decode(FWork.CodeLengths.data(), kCodeLengthBits);
            if (((e >> 8) & 0xFF) != kOpLiteral) damaged();
            const unsigned symbol = e >> 16;
            if (symbol < 16) {
                lengths[i++] = static_cast<uint8_t>(symbol);
                continue;
            }
            uint8_t value = 0;
            unsigned repeat;
            if (symbol == 16) {
                if (i == 0) damaged();
                value = lengths[i - 1];
                repeat = 3 + Take(2);
            } else if (symbol == 17) {
                repeat = 3 + Take(3);
            } else {
                repeat = 11 + Take(7);
            }
            if (repeat > total - i) damaged();
            std::memset(lengths + i, value, repeat);
            i += repeat;
        }
        // A block with no end is no block.
        if (lengths[256] == 0) damaged();
        if (!buildTable(lengths, nLitLen, TAlphabet::LitLen, kLitLenBits, FWork.LitLen) ||
            !buildTable(lengths + nLitLen, nDist, TAlphabet::Dist, kDistBits, FWork.Dist))
            damaged();
    }

    void StoredBlock() {
        // To the next whole byte, then the length and its complement.
        Take(FCount & 7);
        Refill();
        const uint32_t length = Take(16);
        if (Take(16) != (~length & 0xFFFF)) damaged();
        if (FPad * 8 > FCount) damaged();
        uint32_t left = length;
        if (FOut >= FStop) Flush(false);
        // First the whole bytes already in the bit buffer, then straight from the input.
        while (left > 0 && FCount >= 8) {
            *FOut++ = static_cast<uint8_t>(Take(8));
            --left;
        }
        if (FPad * 8 > FCount) damaged();
        if (FCount == 0) FBuf = 0;
        while (left > 0) {
            if (FIn == FInEnd) {
                if (!FMore) damaged();
                FMore = NextInputChunk(FState, FIn, FInAvail);
                FInEnd = FIn + FInAvail;
                continue;
            }
            const size_t n = std::min<size_t>(left, static_cast<size_t>(FInEnd - FIn));
            std::memcpy(FOut, FIn, n);
            FOut += n;
            FIn += n;
            left -= static_cast<uint32_t>(n);
        }
    }

    void CodedBlock(const std::vector<uint32_t>& LitLenTable,
                    const std::vector<uint32_t>& DistTable) {
        const uint32_t* litLen = LitLenTable.data();
        const uint32_t* dist = DistTable.data();
        for (;;) {
            if (FOut >= FStop) Flush(false);
            Refill();
            uint32_t e = Decode(litLen, kLitLenBits);
            uint32_t op = (e >> 8) & 0xFF;
            if (op & kOpLiteral) {
                *FOut++ = static_cast<uint8_t>(e >> 16);
                // A second literal with the bits in hand (a code is at most 15 bits).
                if (FCount < 32 || FOut >= FStop) continue;
                e = Decode(litLen, kLitLenBits);
                op = (e >> 8) & 0xFF;
                if (op & kOpLiteral) {
                    *FOut++ = static_cast<uint8_t>(e >> 16);
                    continue;
                }
            }
            if (op & kOpEnd) {
                if (op == kOpEnd) return;
                damaged();
            }
            const size_t length = (e >> 16) + Take(op);
            Refill();
            e = Decode(dist, kDistBits);
            op = (e >> 8) & 0xFF;
            if (op & kOpEnd) damaged();
            const size_t distance = (e >> 16) + Take(op);
            if (distance > static_cast<size_t>(FOut - FWin)) damaged();
            Copy(distance, length);
        }
    }

    void Copy(size_t Distance, size_t Length) {
        const uint8_t* from = FOut - Distance;
        uint8_t* to = FOut;
        uint8_t* const end = FOut + Length;
        if (Distance >= 8) {
            // Each eight bytes read lie before the ones written; the last copy may write past
            // the end, into the window's slack.
            do {
                std::memcpy(to, from, 8);
                to += 8;
                from += 8;
            } while (to < end);
        } else if (Distance == 1) {
            std::memset(to, *from, Length);
        } else {
            while (to < end)
                *to++ = *from++;
        }
        FOut = end;
    }

    TDecodeState& FState;
    TDeflate64Work& FWork;
    uint8_t* FWin;
    uint8_t* FOut;
    uint8_t* FFlushFrom;
    uint8_t* FStop = nullptr;

    const uint8_t* FIn = nullptr;
    const uint8_t* FInEnd = nullptr;
    size_t FInAvail = 0;
    bool FMore = false;
    uint64_t FBuf = 0;
    unsigned FCount = 0;
    // Zero bytes added past the end of the data.
    unsigned FPad = 0;

    bool FFixedBuilt = false;
    std::vector<uint32_t> FFixedLitLen;
    std::vector<uint32_t> FFixedDist;
};

} // namespace

void DecodeDeflate64(TDecodeState& S) {
    TDeflate64Decoder decoder(S, CodecWork(S).Deflate64);
    decoder.Run();
}

} // namespace korvella
