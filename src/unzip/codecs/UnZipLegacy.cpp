// The three oldest methods: shrunk (LZW with partial clearing), reduced (follower sets with a
// 16 KB window) and imploded (Shannon-Fano trees with a 4 or 8 KB dictionary).
//
// Each stops where the entry's compressed data ends: data that ends before the entry's size is
// reached, a code the tables do not hold, or a tree description that makes no code set raises
// EDamagedData. Exceptions of the input and output sides pass through.
#include <algorithm>
#include <new>

#include "platform/Platform.h"
#include "unzip/UnZipErrors.h"
#include "unzip/codecs/UnZipDecode.h"

namespace korvella {

namespace {

[[noreturn]] void dataEndsEarly() {
    throw EDamagedData("the compressed data ends early");
}

[[noreturn]] void dataDamaged(const char* What) {
    throw EDamagedData(Format("the compressed data is damaged (%s)", What));
}

// ---- Shrunk ------------------------------------------------------------------------------

constexpr int kShrinkCodes = 8192;
constexpr int kShrinkControl = 256;
constexpr int kShrinkFirstFree = 257;
constexpr unsigned kShrinkMaxCodeSize = 13;
constexpr int16_t kFreeCode = -1;
constexpr uint16_t kLeafMark = 0x8000;

int nextFreeCode(const TShrinkTables& T, int From) {
    while (From < kShrinkCodes && T.Prefix[From] != kFreeCode)
        ++From;
    return From;
}

// Frees every code that no other code extends. The whole table is examined: after an earlier
// clearing, codes above the next free one may still be in use and extend codes below it.
int clearShrinkLeaves(TShrinkTables& T) {
    auto* prefix = reinterpret_cast<uint16_t*>(T.Prefix);
    for (int c = kShrinkFirstFree; c < kShrinkCodes; ++c)
        if (T.Prefix[c] != kFreeCode) prefix[c] |= kLeafMark;
    for (int c = kShrinkFirstFree; c < kShrinkCodes; ++c) {
        if (T.Prefix[c] == kFreeCode) continue;
        unsigned parent = prefix[c] & ~kLeafMark;
        if (parent > kShrinkControl && parent < kShrinkCodes && T.Prefix[parent] != kFreeCode)
            prefix[parent] &= static_cast<uint16_t>(~kLeafMark);
    }
    for (int c = kShrinkFirstFree; c < kShrinkCodes; ++c)
        if (T.Prefix[c] != kFreeCode && (prefix[c] & kLeafMark)) T.Prefix[c] = kFreeCode;
    return nextFreeCode(T, kShrinkFirstFree);
}

} // namespace

namespace {

void resetShrinkTables(TShrinkTables& T) {
    std::fill(std::begin(T.Prefix) + 256, std::end(T.Prefix), kFreeCode);
    std::fill(std::begin(T.Suffix) + 256, std::end(T.Suffix), uint8_t{0});
    for (int c = 0; c < 256; ++c) {
        T.Prefix[c] = 0;
        T.Suffix[c] = static_cast<uint8_t>(c);
    }
}

// The next code after the control codes before it (a wider code size, or a clearing of the
// leaves); -1 where the data ends.
int nextShrinkCode(TDecodeState& S, TShrinkTables& T, unsigned& CodeSize, int& NextFree) {
    int code = static_cast<int>(GetBits(S, CodeSize));
    if (S.InputExhausted) return -1;
    while (code == kShrinkControl) {
        int sub = static_cast<int>(GetBits(S, CodeSize));
        if (sub == 1)
            ++CodeSize;
        else if (sub == 2)
            NextFree = clearShrinkLeaves(T);
        // Codes wider than 13 bits would name codes past the tables.
        if (CodeSize > kShrinkMaxCodeSize) dataDamaged("code size above 13 bits");
        code = static_cast<int>(GetBits(S, CodeSize));
        if (S.InputExhausted) return -1;
    }
    return code;
}

// Spells the string of Code backwards into the end of the stack and returns where it starts;
// FirstByte becomes its first byte. A code not yet defined stands for the previous string
// followed by that string's own first byte.
int spellShrinkCode(TShrinkTables& T, int Code, int Previous, uint8_t& FirstByte) {
    int sp = kShrinkCodes;
    if (T.Prefix[Code] == kFreeCode) {
        T.Stack[--sp] = FirstByte;
        Code = Previous;
    }
    while (Code >= kShrinkFirstFree && sp > 0) {
        if (T.Prefix[Code] == kFreeCode) {
            T.Stack[--sp] = FirstByte;
            Code = Previous;
        } else {
            T.Stack[--sp] = T.Suffix[Code];
            Code = T.Prefix[Code];
        }
    }
    // A chain that fills the whole stack loops or is longer than any string can be.
    if (sp == 0) dataDamaged("a code chain without end");
    FirstByte = T.Suffix[Code];
    T.Stack[--sp] = FirstByte;
    return sp;
}

} // namespace

void DecodeShrunk(TDecodeState& S) {
    TShrinkTables& T = S.Work->Shrink;
    resetShrinkTables(T);
    unsigned codeSize = 9;
    int nextFree = kShrinkFirstFree;

    int code = static_cast<int>(GetBits(S, codeSize));
    if (S.InputExhausted) {
        FlushOutput(S);
        return;
    }
    int previous = code;
    uint8_t firstByte = static_cast<uint8_t>(code);
    PutOutputByte(S, firstByte);

    while ((code = nextShrinkCode(S, T, codeSize, nextFree)) >= 0) {
        const int sp = spellShrinkCode(T, code, previous, firstByte);
        PutOutputBytes(S, T.Stack + sp, static_cast<size_t>(kShrinkCodes - sp));
        if (nextFree < kShrinkCodes) {
            T.Prefix[nextFree] = static_cast<int16_t>(previous);
            T.Suffix[nextFree] = firstByte;
            nextFree = nextFreeCode(T, nextFree + 1);
        }
        previous = code;
    }
    FlushOutput(S);
}

namespace {

// ---- Sliding window shared by reduce and implode ------------------------------------------

// Copies the first N window bytes to the output buffer, flushing whenever it fills.
void putWindowBytes(TDecodeState& S, const uint8_t* Window, size_t N) {
    PutOutputBytes(S, Window, N);
}

template <unsigned W> struct TWindow {
    uint8_t* Data;
    unsigned Pos = 0;
    bool FirstPass = true;

    void Wrap(TDecodeState& S) {
        putWindowBytes(S, Data, W);
        Pos = 0;
        FirstPass = false;
    }
    void Emit(TDecodeState& S, uint8_t B) {
        Data[Pos++] = B;
        if (Pos == W) Wrap(S);
    }
    // Copies N bytes from Distance back. Bytes before the start of the entry's output read
    // as zeros; an overlapping copy repeats the bytes it has just written.
    void Copy(TDecodeState& S, unsigned Distance, unsigned N) {
        unsigned s = (Pos - Distance) & (W - 1);
        while (N > 0) {
            s &= W - 1;
            unsigned e = std::min(W - std::max(s, Pos), N);
            N -= e;
            if (FirstPass && s >= Pos) {
                std::memset(Data + Pos, 0, e);
            } else if (Pos > s && Pos - s < e) {
                for (unsigned i = 0; i < e; ++i)
                    Data[Pos + i] = Data[s + i];
            } else {
                std::memmove(Data + Pos, Data + s, e);
            }
            Pos += e;
            s += e;
            if (Pos == W) Wrap(S);
        }
    }
    void Finish(TDecodeState& S) { putWindowBytes(S, Data, Pos); }
};

// ---- Reduced -----------------------------------------------------------------------------

struct TReduceFactor {
    uint8_t LengthMask, DistanceShift, DistanceMask;
};
constexpr TReduceFactor kReduceFactors[4] = {
    {0x7F, 7, 0x01}, {0x3F, 6, 0x03}, {0x1F, 5, 0x07}, {0x0F, 4, 0x0F}};

// Bits needed to index a follower set of N bytes.
constexpr unsigned followerBits(unsigned N) {
    if (N == 0) return 8;
    unsigned bits = 1;
    while ((1u << bits) < N)
        ++bits;
    return bits;
}

} // namespace

namespace {

// The follower sets at the head of the data, from the set of byte 255 down to byte 0's.
void readFollowerSets(TDecodeState& S, TReduceTables& T) {
    std::memset(T.Followers, 0, sizeof T.Followers);
    for (int x = 255; x >= 0; --x) {
        T.FollowerCount[x] = static_cast<uint8_t>(GetBits(S, 6));
        for (unsigned i = 0; i < T.FollowerCount[x]; ++i)
            T.Followers[x][i] = static_cast<uint8_t>(GetBits(S, 8));
    }
    if (S.BitsRanOut) dataEndsEarly();
}

// The next byte: one of the last byte's followers, or a byte spelt out.
uint8_t readReducedByte(TDecodeState& S, const TReduceTables& T, uint8_t Last) {
    uint8_t c;
    const unsigned count = T.FollowerCount[Last];
    if (count == 0 || GetBits(S, 1) == 1)
        c = static_cast<uint8_t>(GetBits(S, 8));
    else
        c = T.Followers[Last][GetBits(S, followerBits(count))];
    // Bits past the end of the data would read as zeros for ever after.
    if (S.BitsRanOut) dataEndsEarly();
    return c;
}

// The bytes read, undone into the window: 0x90 introduces a copy (0x90 0 is 0x90 itself),
// whose length and distance follow in one to three bytes.
struct TReducedCopies {
    const TReduceFactor& F;
    TWindow<16384>& Window;
    int State = 0;
    unsigned V = 0, Len = 0;

    // Takes one byte; returns how many bytes of output it completed.
    int32_t Take(TDecodeState& S, uint8_t C) {
        switch (State) {
        case 0:
            if (C == 0x90) {
                State = 1;
                return 0;
            }
            Window.Emit(S, C);
            return 1;
        case 1:
            if (C == 0) {
                Window.Emit(S, 0x90);
                State = 0;
                return 1;
            }
            V = C;
            Len = C & F.LengthMask;
            State = Len == F.LengthMask ? 2 : 3;
            return 0;
        case 2:
            Len += C;
            State = 3;
            return 0;
        default: {
            unsigned distance = ((V >> F.DistanceShift) & F.DistanceMask) * 256 + C + 1;
            Window.Copy(S, distance, Len + 3);
            State = 0;
            return static_cast<int32_t>(Len + 3);
        }
        }
    }
};

} // namespace

void DecodeReduced(TDecodeState& S, int Factor) {
    if (Factor < 1 || Factor > 4) return;
    TReduceTables& T = S.Work->Reduce;
    readFollowerSets(S, T);

    TWindow<16384> window{T.Window};
    TReducedCopies copies{kReduceFactors[Factor - 1], window};
    uint8_t last = 0;
    int32_t left = static_cast<int32_t>(static_cast<uint32_t>(S.UncompressedSize));
    while (left > 0) {
        last = readReducedByte(S, T, last);
        left -= copies.Take(S, last);
    }
    window.Finish(S);
    FlushOutput(S);
}

// ---- Imploded ----------------------------------------------------------------------------

int ReadCodeLengths(TDecodeState& S, uint16_t* Lengths, unsigned N) {
    int k = ReadCompressedByte(S);
    if (k < 0) return ctBadDescription;
    unsigned filled = 0;
    for (int i = 0; i <= k; ++i) {
        int b = ReadCompressedByte(S);
        if (b < 0) return ctBadDescription;
        unsigned length = (static_cast<unsigned>(b) & 0x0F) + 1;
        unsigned repeat = (static_cast<unsigned>(b) >> 4) + 1;
        if (filled + repeat > N) return ctBadDescription;
        for (unsigned j = 0; j < repeat; ++j)
            Lengths[filled++] = static_cast<uint16_t>(length);
    }
    return filled == N ? ctBuilt : ctBadDescription;
}

namespace {

constexpr unsigned kMaxCodeLength = 16;
constexpr uint8_t kOpSimple = 16;
constexpr uint8_t kOpInvalid = 99;

unsigned reverseBits(unsigned Code, unsigned Length) {
    unsigned r = 0;
    for (unsigned i = 0; i < Length; ++i) {
        r = (r << 1) | (Code & 1);
        Code >>= 1;
    }
    return r;
}

} // namespace

int BuildCodeTable(TDecodeHost& Host, const uint16_t* Lengths, unsigned N, unsigned Simple,
                   const uint16_t* Base, const uint8_t* Extra, TCodeTable& Table, unsigned& Bits) {
    FreeCodeTable(Table);
    unsigned count[kMaxCodeLength + 1] = {};
    for (unsigned i = 0; i < N; ++i)
        if (Lengths[i] <= kMaxCodeLength) ++count[Lengths[i]];
    unsigned shortest = 0, longest = 0;
    for (unsigned len = 1; len <= kMaxCodeLength; ++len) {
        if (count[len] == 0) continue;
        if (shortest == 0) shortest = len;
        longest = len;
    }
    if (longest == 0) return ctIncomplete;

    // The code space left after each length: below zero is over-subscribed, above zero at the
    // end incomplete (a single one-bit code is let through).
    int64_t room = 1;
    for (unsigned len = 1; len <= kMaxCodeLength; ++len) {
        room = room * 2 - count[len];
        if (room < 0) return ctOverSubscribed;
    }
    if (room > 0 && longest != 1) return ctIncomplete;

    unsigned m = std::clamp(Bits, shortest, longest);
    Bits = m;

    // Canonical codes: shorter first, and in increasing symbol order within a length.
    unsigned nextCode[kMaxCodeLength + 1] = {};
    count[0] = 0;
    for (unsigned len = 1, code = 0; len <= kMaxCodeLength; ++len) {
        code = (code + count[len - 1]) << 1;
        nextCode[len] = code;
    }

    auto entryFor = [&](unsigned Symbol, unsigned Consumed) {
        TCodeEntry e{};
        e.Bits = static_cast<uint8_t>(Consumed);
        if (Symbol < Simple) {
            e.Op = kOpSimple;
            e.Value = Symbol;
        } else {
            e.Op = Extra[Symbol - Simple];
            e.Value = Base[Symbol - Simple];
        }
        return e;
    };

    try {
        const unsigned rootSize = 1u << m;
        std::vector<unsigned> rev(N, 0);
        std::vector<uint8_t> subBits(rootSize, 0);
        for (unsigned sym = 0; sym < N; ++sym) {
            unsigned len = Lengths[sym];
            if (len == 0 || len > kMaxCodeLength) continue;
            rev[sym] = reverseBits(nextCode[len]++, len);
            if (len > m) {
                unsigned root = rev[sym] & (rootSize - 1);
                subBits[root] = static_cast<uint8_t>(std::max<unsigned>(subBits[root], len - m));
            }
        }

        Table.Entries.assign(rootSize, TCodeEntry{kOpInvalid, 0, 0});
        for (unsigned root = 0; root < rootSize; ++root) {
            if (subBits[root] == 0) continue;
            TCodeEntry link{static_cast<uint8_t>(kOpSimple + subBits[root]),
                            static_cast<uint8_t>(m), static_cast<uint32_t>(Table.Entries.size())};
            Table.Entries[root] = link;
            Table.Entries.resize(Table.Entries.size() + (size_t{1} << subBits[root]),
                                 TCodeEntry{kOpInvalid, 0, 0});
        }
        for (unsigned sym = 0; sym < N; ++sym) {
            unsigned len = Lengths[sym];
            if (len == 0 || len > kMaxCodeLength) continue;
            if (len <= m) {
                for (unsigned i = rev[sym]; i < rootSize; i += 1u << len)
                    Table.Entries[i] = entryFor(sym, len);
            } else {
                const TCodeEntry& link = Table.Entries[rev[sym] & (rootSize - 1)];
                unsigned size = 1u << (link.Op - kOpSimple);
                TCodeEntry* sub = Table.Entries.data() + link.Value;
                for (unsigned i = rev[sym] >> m; i < size; i += 1u << (len - m))
                    sub[i] = entryFor(sym, len - m);
            }
        }
    } catch (const std::bad_alloc&) {
        FreeCodeTable(Table);
        Host.HandleEngineMessage(msgInflateOutOfMemory, EngineMessage(msgInflateOutOfMemory),
                                 "Error", platform::MB_OK);
        return ctOutOfMemory;
    }
    Table.Bits = m;
    return ctBuilt;
}

void FreeCodeTable(TCodeTable& Table) {
    std::vector<TCodeEntry>().swap(Table.Entries);
    Table.Bits = 0;
}

namespace {

// The implode decoder's own bit input. A table lookup may look past the end of the data (the
// last byte read stands in for every missing one); taking bits from there sets RanOut.
struct TImplodeBits {
    TDecodeState& S;
    uint32_t Buf = 0;
    unsigned Count = 0;
    uint8_t Last = 0;
    // Bits at the top of Buf that stand in for data that is not there.
    unsigned Missing = 0;
    bool RanOut = false;

    void Need(unsigned N) {
        while (Count < N) {
            int b = ReadCompressedByte(S);
            if (b >= 0)
                Last = static_cast<uint8_t>(b);
            else
                Missing += 8;
            Buf |= static_cast<uint32_t>(Last) << Count;
            Count += 8;
        }
    }
    void Drop(unsigned N) {
        Buf >>= N;
        Count -= N;
        if (Count < Missing) {
            RanOut = true;
            Missing = Count;
        }
    }
    unsigned Take(unsigned N) {
        Need(N);
        unsigned v = Buf & ((1u << N) - 1);
        Drop(N);
        return v;
    }
    // Decodes one symbol; nullptr for a code the table does not hold. The codes are stored
    // complemented.
    const TCodeEntry* Decode(const TCodeTable& T) {
        Need(T.Bits);
        const TCodeEntry* e = &T.Entries[~Buf & ((1u << T.Bits) - 1)];
        while (e->Op > kOpSimple) {
            if (e->Op == kOpInvalid) return nullptr;
            Drop(e->Bits);
            unsigned bits = e->Op - kOpSimple;
            Need(bits);
            e = &T.Entries[e->Value + (~Buf & ((1u << bits) - 1))];
        }
        Drop(e->Bits);
        return e;
    }
};

struct TImplodeConstants {
    uint16_t LengthBase2[64], LengthBase3[64], DistanceBase4K[64], DistanceBase8K[64];
    uint8_t Extra[64];
    constexpr TImplodeConstants()
        : LengthBase2{}, LengthBase3{}, DistanceBase4K{}, DistanceBase8K{}, Extra{} {
        for (unsigned i = 0; i < 64; ++i) {
            LengthBase2[i] = static_cast<uint16_t>(i + 2);
            LengthBase3[i] = static_cast<uint16_t>(i + 3);
            DistanceBase4K[i] = static_cast<uint16_t>(64 * i + 1);
            DistanceBase8K[i] = static_cast<uint16_t>(128 * i + 1);
            Extra[i] = i == 63 ? 8 : 0;
        }
    }
};
constexpr TImplodeConstants kImplode;

} // namespace

namespace {

// The code tables an imploded entry starts with: literals (with three trees only), lengths and
// distances, each with its number of index bits.
struct TImplodeTrees {
    TCodeTable Literals, Lengths, Distances;
    unsigned LiteralBits = 9, LengthBits = 7, DistanceBits = 7;
};

void readImplodeTree(TDecodeState& S, unsigned N, unsigned Simple, const uint16_t* Base,
                     TCodeTable& Table, unsigned& Bits) {
    uint16_t* lengths = S.Work->Implode.CodeLengths;
    if (ReadCodeLengths(S, lengths, N) != ctBuilt) dataDamaged("bad tree description");
    switch (BuildCodeTable(*S.Host, lengths, N, Simple, Base,
                           Base != nullptr ? kImplode.Extra : nullptr, Table, Bits)) {
    case ctBuilt:
        return;
    case ctOutOfMemory:
        // Already told through the message routine.
        throw EDamagedData(EngineMessage(msgInflateOutOfMemory));
    default:
        dataDamaged("incomplete or over-subscribed code set");
    }
}

void readImplodeTrees(TDecodeState& S, bool ThreeTrees, bool BigDictionary, TImplodeTrees& T) {
    T.DistanceBits = S.CompressedLeft > 200000 ? 8 : 7;
    if (ThreeTrees) readImplodeTree(S, 256, 256, nullptr, T.Literals, T.LiteralBits);
    readImplodeTree(S, 64, 0, ThreeTrees ? kImplode.LengthBase3 : kImplode.LengthBase2, T.Lengths,
                    T.LengthBits);
    readImplodeTree(S, 64, 0, BigDictionary ? kImplode.DistanceBase8K : kImplode.DistanceBase4K,
                    T.Distances, T.DistanceBits);
}

} // namespace

void DecodeImploded(TDecodeState& S) {
    const uint16_t flags = S.Host->BitFlags();
    const bool threeTrees = (flags & 0x04) != 0;
    const bool bigDictionary = (flags & 0x02) != 0;
    const unsigned lowDistanceBits = bigDictionary ? 7 : 6;

    TImplodeTrees trees;
    readImplodeTrees(S, threeTrees, bigDictionary, trees);

    TImplodeBits in{S};
    // Should the data end right after the trees, their last byte is the one that repeats.
    if (S.InPos > S.InBuf.get()) in.Last = S.InPos[-1];
    TWindow<32768> window{S.Work->Implode.Window};
    int32_t left = static_cast<int32_t>(static_cast<uint32_t>(S.UncompressedSize));
    auto decode = [&in](const TCodeTable& Table) {
        const TCodeEntry* e = in.Decode(Table);
        if (e == nullptr) dataDamaged("a code the trees do not hold");
        return e;
    };
    while (left > 0) {
        if (in.RanOut) dataEndsEarly();
        if (in.Take(1)) {
            const unsigned literal = threeTrees ? decode(trees.Literals)->Value : in.Take(8);
            window.Emit(S, static_cast<uint8_t>(literal));
            --left;
        } else {
            unsigned distance = in.Take(lowDistanceBits);
            distance += decode(trees.Distances)->Value;
            const TCodeEntry* l = decode(trees.Lengths);
            unsigned length = l->Value;
            if (l->Op == 8) length += in.Take(8);
            left -= static_cast<int32_t>(length);
            window.Copy(S, distance, length);
        }
    }
    if (in.RanOut) dataEndsEarly();
    window.Finish(S);
    FlushOutput(S);
}

} // namespace korvella
