// bzip2 (method 12), decoded by the engine itself.
//
// A stream is "BZh" and a level 1-9 (blocks of at most level * 100000 bytes), then blocks, each
// opening with 0x314159265359, and an end marker 0x177245385090 with the CRC of the stream's
// blocks; the stream then pads to a whole byte, and another one may follow. A block holds its
// CRC, the randomised flag, the row of the original text among the sorted rotations, the bytes
// it uses, 2-6 Huffman tables and which one codes each group of 50 symbols, then the symbols:
// move-to-front indexes with zero runs in a bijective base-2 count (RUNA, RUNB). Undone, they
// give the last column of the sorted rotations; the text is walked out of it, and its runs of 4
// equal bytes and a count are expanded into the block's bytes.
//
// Where the time goes: the Huffman symbols (one table lookup for codes of up to 10 bits), and
// the walk through the block's links, a cache miss per byte. The walk is cut into segments
// walked 16 at a time, so that 16 misses are in flight at once; one array of links (row and
// byte in one word) keeps the misses few.
//
// Input comes chunk by chunk through the input side and output goes out in flushes of whole
// chunks, as for the other decoders; the block's arrays are kept for the next entry.
#include "unzip/codecs/UnZipDecodeBzip2.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "unzip/codecs/UnZipDecodeStreams.h"

namespace korvella {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the move-to-front list is shifted as a little-endian number");

const uint16_t kBzip2RandomGaps[512] = {
    619, 720, 127, 481, 931, 816, 813, 233, 566, 247, 985, 724, 205, 454, 863, 491, 741, 242, 949,
    214, 733, 859, 335, 708, 621, 574, 73,  654, 730, 472, 419, 436, 278, 496, 867, 210, 399, 680,
    480, 51,  878, 465, 811, 169, 869, 675, 611, 697, 867, 561, 862, 687, 507, 283, 482, 129, 807,
    591, 733, 623, 150, 238, 59,  379, 684, 877, 625, 169, 643, 105, 170, 607, 520, 932, 727, 476,
    693, 425, 174, 647, 73,  122, 335, 530, 442, 853, 695, 249, 445, 515, 909, 545, 703, 919, 874,
    474, 882, 500, 594, 612, 641, 801, 220, 162, 819, 984, 589, 513, 495, 799, 161, 604, 958, 533,
    221, 400, 386, 867, 600, 782, 382, 596, 414, 171, 516, 375, 682, 485, 911, 276, 98,  553, 163,
    354, 666, 933, 424, 341, 533, 870, 227, 730, 475, 186, 263, 647, 537, 686, 600, 224, 469, 68,
    770, 919, 190, 373, 294, 822, 808, 206, 184, 943, 795, 384, 383, 461, 404, 758, 839, 887, 715,
    67,  618, 276, 204, 918, 873, 777, 604, 560, 951, 160, 578, 722, 79,  804, 96,  409, 713, 940,
    652, 934, 970, 447, 318, 353, 859, 672, 112, 785, 645, 863, 803, 350, 139, 93,  354, 99,  820,
    908, 609, 772, 154, 274, 580, 184, 79,  626, 630, 742, 653, 282, 762, 623, 680, 81,  927, 626,
    789, 125, 411, 521, 938, 300, 821, 78,  343, 175, 128, 250, 170, 774, 972, 275, 999, 639, 495,
    78,  352, 126, 857, 956, 358, 619, 580, 124, 737, 594, 701, 612, 669, 112, 134, 694, 363, 992,
    809, 743, 168, 974, 944, 375, 748, 52,  600, 747, 642, 182, 862, 81,  344, 805, 988, 739, 511,
    655, 814, 334, 249, 515, 897, 955, 664, 981, 649, 113, 974, 459, 893, 228, 433, 837, 553, 268,
    926, 240, 102, 654, 459, 51,  686, 754, 806, 760, 493, 403, 415, 394, 687, 700, 946, 670, 656,
    610, 738, 392, 760, 799, 887, 653, 978, 321, 576, 617, 626, 502, 894, 679, 243, 440, 680, 879,
    194, 572, 640, 724, 926, 56,  204, 700, 707, 151, 457, 449, 797, 195, 791, 558, 945, 679, 297,
    59,  87,  824, 713, 663, 412, 693, 342, 606, 134, 108, 571, 364, 631, 212, 174, 643, 304, 329,
    343, 97,  430, 751, 497, 314, 983, 374, 822, 928, 140, 206, 73,  263, 980, 736, 876, 478, 430,
    305, 170, 514, 364, 692, 829, 82,  855, 953, 676, 246, 369, 970, 294, 750, 807, 827, 150, 790,
    288, 923, 804, 378, 215, 828, 592, 281, 565, 555, 710, 82,  896, 831, 547, 261, 524, 462, 293,
    465, 502, 56,  661, 821, 976, 991, 658, 869, 905, 758, 745, 193, 768, 550, 608, 933, 378, 286,
    215, 979, 792, 961, 61,  688, 793, 644, 986, 403, 106, 366, 905, 644, 372, 567, 466, 434, 645,
    210, 389, 550, 919, 135, 780, 773, 635, 389, 707, 100, 626, 958, 165, 504, 920, 176, 193, 713,
    857, 265, 203, 50,  668, 108, 645, 990, 626, 197, 510, 357, 358, 850, 858, 364, 936, 638,
};

namespace {

// ---- CRC ------------------------------------------------------------------------------------

// Eight tables: the effect of a byte followed by 0-7 zero bytes, so that eight bytes are taken
// in one step.
struct TCrcTables {
    uint32_t T[8][256];
};

constexpr TCrcTables makeCrcTables() {
    TCrcTables t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i << 24;
        for (int k = 0; k < 8; ++k)
            c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
        t.T[0][i] = c;
    }
    for (int k = 1; k < 8; ++k)
        for (uint32_t i = 0; i < 256; ++i)
            t.T[k][i] = (t.T[k - 1][i] << 8) ^ t.T[0][t.T[k - 1][i] >> 24];
    return t;
}

constexpr TCrcTables kCrc = makeCrcTables();

inline uint32_t be32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

inline uint64_t be64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}

} // namespace

uint32_t Bzip2Crc(uint32_t Crc, const uint8_t* Data, size_t Size) {
    const auto& t = kCrc.T;
    while (Size >= 8) {
        const uint32_t x = Crc ^ be32(Data);
        Crc = t[7][x >> 24] ^ t[6][(x >> 16) & 0xFF] ^ t[5][(x >> 8) & 0xFF] ^ t[4][x & 0xFF] ^
              t[3][Data[4]] ^ t[2][Data[5]] ^ t[1][Data[6]] ^ t[0][Data[7]];
        Data += 8;
        Size -= 8;
    }
    while (Size-- > 0)
        Crc = (Crc << 8) ^ t[0][(Crc >> 24) ^ *Data++];
    return Crc;
}

namespace {

constexpr uint64_t kBlockMagic = 0x314159265359;
constexpr uint64_t kEndMagic = 0x177245385090;
constexpr int kMaxCodeLength = 20;
constexpr int kMaxGroups = 6;
constexpr int kMaxAlphabet = 258;
constexpr int kGroupSize = 50;
// Enough groups of 50 for the largest block; a stream may list more, which are read and unused.
constexpr uint32_t kMaxSelectors = 18002;
constexpr int kLookupBits = 10;
// Zero bits read past the end of the data before the stream is given up as cut short.
constexpr int kMaxPadding = 256;
// The walk through a block: in this many segments, by this many lanes at once, for blocks of at
// least kSegmentedWalk bytes (smaller ones stay in the cache).
constexpr uint32_t kSegments = 128;
constexpr uint32_t kLanes = 16;
constexpr uint32_t kSegmentedWalk = 64 * 1024;
// An entry of Next: the row (20 bits, shifted by 8), the byte, and a mark on the rows segments
// start at.
constexpr uint32_t kRowMask = 0xFFFFF;
constexpr uint32_t kSegmentStart = 0x80000000u;

// The bytes a lane may hold: twice its share of the block. Lanes that take more than that
// (segments are as long as chance makes them) give the walk over to a single chain.
constexpr uint32_t laneRoom(uint32_t BlockSize) {
    return BlockSize / (kLanes / 2) + 1024;
}

[[noreturn]] void damaged() {
    ThrowDamaged("bzip2");
}

// ---- Bits -----------------------------------------------------------------------------------

// The entry's data, most significant bit first, in a 64-bit word topped up from the chunks of
// the input side. Past the end of the data it reads zeros, which are counted: a stream that
// needs them is cut short.
class TBitReader {
public:
    explicit TBitReader(TDecodeState& S) : FState(S) {
        size_t avail = 0;
        FMore = NextInputChunk(S, FNext, avail);
        FEnd = FNext + avail;
    }

    // At least 57 bits in the word.
    void Refill() {
        if (FEnd - FNext >= 8) {
            FBits |= be64(FNext) >> FCount;
            FNext += (63 - FCount) >> 3;
            FCount |= 56;
        } else {
            RefillSlowly();
        }
    }
    uint32_t Get(unsigned N) {
        if (FCount < N) Refill();
        const uint32_t v = static_cast<uint32_t>(FBits >> (64 - N));
        FBits <<= N;
        FCount -= N;
        return v;
    }
    bool Bit() { return Get(1) != 0; }
    // Drops the bits up to the next byte of the data.
    void AlignToByte() {
        const unsigned n = FCount & 7;
        FBits <<= n;
        FCount -= n;
    }
    // Bits were taken that the data does not have.
    bool Overran() const { return FPadding > FCount; }
    // Bytes of the data remain.
    bool HasMore() {
        if (FCount > FPadding) return true;
        while (FNext == FEnd && FMore) {
            size_t avail = 0;
            FMore = NextInputChunk(FState, FNext, avail);
            FEnd = FNext + avail;
        }
        return FNext != FEnd;
    }

    // The word and its count, for the symbol loop to keep in registers.
    uint64_t FBits = 0;
    uint64_t FCount = 0;

private:
    void RefillSlowly() {
        while (FCount <= 56) {
            if (FNext == FEnd) {
                if (FMore) {
                    size_t avail = 0;
                    FMore = NextInputChunk(FState, FNext, avail);
                    FEnd = FNext + avail;
                    continue;
                }
                FPadding += 8;
                if (FPadding > kMaxPadding) damaged();
                FCount += 8;
                continue;
            }
            FBits |= static_cast<uint64_t>(*FNext++) << (56 - FCount);
            FCount += 8;
        }
    }

    TDecodeState& FState;
    const uint8_t* FNext = nullptr;
    const uint8_t* FEnd = nullptr;
    bool FMore = false;
    uint64_t FPadding = 0;
};

// ---- Huffman tables ---------------------------------------------------------------------------

// One table: codes of up to kLookupBits bits straight from Fast (symbol | length << 9, 0 for a
// longer code), longer ones by their canonical ranges per length.
struct THuffman {
    uint16_t Fast[1u << kLookupBits];
    uint32_t First[kMaxCodeLength + 1];
    uint32_t Count[kMaxCodeLength + 1];
    uint32_t Offset[kMaxCodeLength + 1];
    uint16_t Sorted[kMaxAlphabet];

    // Codes are given in order of length, and of symbol within a length. A set of lengths that
    // asks for more codes than there are is damaged; one that leaves codes unused is read, and
    // an unused code found in the data is damaged.
    void Build(const uint8_t* Lengths, int Alphabet) {
        std::memset(Count, 0, sizeof Count);
        for (int s = 0; s < Alphabet; ++s)
            ++Count[Lengths[s]];
        uint32_t code = 0;
        uint32_t offset = 0;
        for (int len = 1; len <= kMaxCodeLength; ++len) {
            First[len] = code;
            Offset[len] = offset;
            code += Count[len];
            offset += Count[len];
            if (code > (1u << len)) damaged();
            code <<= 1;
        }
        uint32_t next[kMaxCodeLength + 1];
        std::memcpy(next, Offset, sizeof next);
        for (int s = 0; s < Alphabet; ++s)
            Sorted[next[Lengths[s]]++] = static_cast<uint16_t>(s);
        std::memset(Fast, 0, sizeof Fast);
        for (int len = 1; len <= kLookupBits; ++len)
            for (uint32_t i = 0; i < Count[len]; ++i) {
                const uint32_t c = First[len] + i;
                const uint16_t entry = static_cast<uint16_t>(Sorted[Offset[len] + i] | (len << 9));
                const unsigned shift = kLookupBits - len;
                for (uint32_t k = c << shift; k < (c + 1) << shift; ++k)
                    Fast[k] = entry;
            }
    }

    // The symbol at the top of Bits (at least 20 bits there); its length in Len.
    inline uint32_t Decode(uint64_t Bits, unsigned& Len) const {
        const uint16_t e = Fast[Bits >> (64 - kLookupBits)];
        if (e != 0) {
            Len = e >> 9;
            return e & 511u;
        }
        for (unsigned len = kLookupBits + 1; len <= kMaxCodeLength; ++len) {
            const uint32_t v = static_cast<uint32_t>(Bits >> (64 - len)) - First[len];
            if (v < Count[len]) {
                Len = len;
                return Sorted[Offset[len] + v];
            }
        }
        damaged();
    }
};

// ---- A block ----------------------------------------------------------------------------------

} // namespace

struct TBzip2Tables {
    THuffman Tables[kMaxGroups];
    uint8_t Selectors[kMaxSelectors];
    uint8_t Lengths[kMaxGroups][kMaxAlphabet];
};

void TBzip2TablesDelete::operator()(TBzip2Tables* Tables) const {
    delete Tables;
}

namespace {

// The state of a block's last stage, the runs of 4 equal bytes and a count, between two rooms
// of output.
struct TRunStage {
    const uint8_t* Text = nullptr;
    uint32_t Size = 0;
    uint32_t Pos = 0;
    uint32_t Repeat = 0; // copies of Last still to write
    uint32_t Same = 0;   // how many times Last came in a row
    uint8_t Last = 0;
    uint32_t Crc = 0xFFFFFFFFu;

    bool Done() const { return Pos == Size && Repeat == 0; }

    // Writes up to Room bytes to Out; the count written.
    size_t Write(uint8_t* Out, size_t Room) {
        uint8_t* o = Out;
        uint8_t* const end = Out + Room;
        const uint8_t* text = Text;
        uint32_t pos = Pos;
        uint32_t same = Same;
        uint8_t last = Last;
        for (;;) {
            if (Repeat != 0) {
                const size_t n = std::min<size_t>(Repeat, static_cast<size_t>(end - o));
                std::memset(o, last, n);
                o += n;
                Repeat -= static_cast<uint32_t>(n);
                if (Repeat != 0) break;
            }
            // Bytes with no run of 4 in them go by eight at a time.
            while (end - o >= 8 && Size - pos >= 11) {
                uint64_t w;
                std::memcpy(&w, text + pos, 8);
                // A byte equal to the one after it, in any of the first 10 bytes: a run may
                // start here.
                uint64_t w2;
                std::memcpy(&w2, text + pos + 1, 8);
                const uint64_t x = w ^ w2;
                const uint64_t zero = (x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull;
                if (zero != 0 || static_cast<uint8_t>(w) == last) break;
                std::memcpy(o, &w, 8);
                o += 8;
                pos += 8;
                last = static_cast<uint8_t>(w >> 56);
                same = 1;
            }
            if (pos == Size || o == end) break;
            const uint8_t b = text[pos++];
            *o++ = b;
            if (b != last) {
                last = b;
                same = 1;
            } else if (++same == 4) {
                same = 0;
                if (pos < Size) Repeat = text[pos++];
            }
        }
        Pos = pos;
        Same = same;
        Last = last;
        const size_t n = static_cast<size_t>(o - Out);
        Crc = Bzip2Crc(Crc, Out, n);
        return n;
    }
};

// Array holds at least Need entries, kept from earlier blocks and entries when it does.
template <class T> void grow(std::unique_ptr<T[]>& Array, uint32_t& Size, uint32_t Need) {
    if (Size >= Need) return;
    Array.reset();
    Size = 0;
    Array = std::make_unique_for_overwrite<T[]>(Need);
    Size = Need;
}

class TBzip2Decoder {
public:
    TBzip2Decoder(TDecodeState& S, TBzip2Work& Work) : FState(S), FIn(S), FOut(S), FWork(Work) {}

    void Run() {
        try {
            for (;;) {
                Stream();
                if (FIn.Overran()) damaged();
                FIn.AlignToByte();
                // Another stream follows while the entry's size is not reached.
                if (FOut.Total() >= FState.UncompressedSize || !FIn.HasMore()) break;
            }
        } catch (const EDamagedData&) {
            // What came before the fault is flushed as it would have been.
            FOut.Flush(false);
            throw;
        }
        FOut.Flush(true);
    }

private:
    void Stream() {
        if (FIn.Get(8) != 'B' || FIn.Get(8) != 'Z' || FIn.Get(8) != 'h') damaged();
        const uint32_t level = FIn.Get(8);
        if (level < '1' || level > '9') damaged();
        FBlockMax = (level - '0') * 100000;
        Reserve();
        uint32_t combined = 0;
        for (;;) {
            uint64_t magic = static_cast<uint64_t>(FIn.Get(24)) << 24;
            magic |= FIn.Get(24);
            const uint32_t crc = FIn.Get(32);
            if (magic == kEndMagic) {
                if (crc != combined) damaged();
                return;
            }
            if (magic != kBlockMagic) damaged();
            Block(crc);
            combined = ((combined << 1) | (combined >> 31)) ^ crc;
        }
    }

    void Reserve() {
        if (!FWork.Tables) FWork.Tables.reset(new TBzip2Tables);
        grow(FWork.Text, FWork.TextSize, FBlockMax);
    }

    void Block(uint32_t Crc) {
        const bool randomised = FIn.Bit();
        const uint32_t origin = FIn.Get(24);

        // The bytes the block uses, in order: the move-to-front list starts with them.
        uint8_t mtf[256];
        int inUse = 0;
        const uint32_t ranges = FIn.Get(16);
        for (int i = 0; i < 16; ++i) {
            if (!(ranges & (0x8000u >> i))) continue;
            const uint32_t bits = FIn.Get(16);
            for (int j = 0; j < 16; ++j)
                if (bits & (0x8000u >> j)) mtf[inUse++] = static_cast<uint8_t>(i * 16 + j);
        }
        if (inUse == 0) damaged();
        const int alphabet = inUse + 2;

        TBzip2Tables& t = *FWork.Tables;
        const uint32_t groups = FIn.Get(3);
        if (groups < 2 || groups > kMaxGroups) damaged();
        const uint32_t selectors = FIn.Get(15);
        if (selectors == 0) damaged();
        uint8_t order[kMaxGroups] = {0, 1, 2, 3, 4, 5};
        for (uint32_t i = 0; i < selectors; ++i) {
            uint32_t j = 0;
            while (FIn.Bit())
                if (++j >= groups) damaged();
            const uint8_t g = order[j];
            for (; j > 0; --j)
                order[j] = order[j - 1];
            order[0] = g;
            if (i < kMaxSelectors) t.Selectors[i] = g;
        }
        const uint32_t kept = std::min(selectors, kMaxSelectors);

        for (uint32_t g = 0; g < groups; ++g) {
            int len = static_cast<int>(FIn.Get(5));
            for (int s = 0; s < alphabet; ++s) {
                for (;;) {
                    if (len < 1 || len > kMaxCodeLength) damaged();
                    if (!FIn.Bit()) break;
                    len += FIn.Bit() ? -1 : 1;
                }
                t.Lengths[g][s] = static_cast<uint8_t>(len);
            }
            t.Tables[g].Build(t.Lengths[g], alphabet);
        }

        const uint32_t size = Symbols(t, kept, alphabet, mtf);
        if (origin >= size) damaged();
        Walk(size, origin);
        if (randomised) Randomise(size);
        Expand(size, Crc);
        if (FIn.Overran()) damaged();
    }

    // Reads the block's symbols into the last column (Text); the block's size.
    uint32_t Symbols(const TBzip2Tables& T, uint32_t Selectors, int Alphabet, uint8_t* Mtf) {
        uint8_t* column = FWork.Text.get();
        uint32_t counts[256] = {};
        const uint32_t limit = FBlockMax;
        const uint32_t endOfBlock = static_cast<uint32_t>(Alphabet - 1);
        uint32_t n = 0;
        uint32_t run = 0;
        uint32_t weight = 1;
        uint64_t bits = FIn.FBits;
        uint64_t count = FIn.FCount;
        for (uint32_t sel = 0;; ++sel) {
            if (sel >= Selectors) damaged();
            const THuffman& h = T.Tables[T.Selectors[sel]];
            for (int k = 0; k < kGroupSize; ++k) {
                if (count < kMaxCodeLength) {
                    FIn.FBits = bits;
                    FIn.FCount = count;
                    FIn.Refill();
                    bits = FIn.FBits;
                    count = FIn.FCount;
                }
                unsigned len;
                const uint32_t sym = h.Decode(bits, len);
                bits <<= len;
                count -= len;
                if (sym <= 1) {
                    // RUNA adds the run's current weight, RUNB twice that.
                    run += weight << sym;
                    weight <<= 1;
                    if (run > limit) damaged();
                    continue;
                }
                if (run != 0) {
                    if (run > limit - n) damaged();
                    const uint8_t b = Mtf[0];
                    counts[b] += run;
                    std::memset(column + n, b, run);
                    n += run;
                    run = 0;
                    weight = 1;
                }
                if (sym == endOfBlock) {
                    FIn.FBits = bits;
                    FIn.FCount = count;
                    Links(n, counts);
                    return n;
                }
                if (n >= limit) damaged();
                const uint32_t index = sym - 1;
                const uint8_t b = Mtf[index];
                if (index < 16) {
                    // The first 16 entries as two numbers (the first entry in the lowest byte):
                    // those up to the index move up a byte, the byte taken goes in front.
                    uint64_t lo, hi;
                    std::memcpy(&lo, Mtf, 8);
                    std::memcpy(&hi, Mtf + 8, 8);
                    if (index < 8) {
                        const uint64_t moved = ~uint64_t{0} >> (56 - 8 * index);
                        lo = (lo & ~moved) | (((lo << 8) | b) & moved);
                    } else {
                        const uint64_t moved = ~uint64_t{0} >> (56 - 8 * (index - 8));
                        hi = (hi & ~moved) | (((hi << 8) | (lo >> 56)) & moved);
                        lo = (lo << 8) | b;
                    }
                    std::memcpy(Mtf, &lo, 8);
                    std::memcpy(Mtf + 8, &hi, 8);
                } else {
                    std::memmove(Mtf + 1, Mtf, index);
                    Mtf[0] = b;
                }
                ++counts[b];
                column[n++] = b;
            }
        }
    }

    // From the last column (Text) and its counts: Next[j] is the row that follows row j in the
    // text, with the byte that row ends with (the text's next byte).
    void Links(uint32_t N, const uint32_t* Counts) {
        uint32_t start[256];
        uint32_t sum = 0;
        for (int b = 0; b < 256; ++b) {
            start[b] = sum;
            sum += Counts[b];
        }
        grow(FWork.Next, FWork.NextSize, N);
        uint32_t* next = FWork.Next.get();
        const uint8_t* column = FWork.Text.get();
        for (uint32_t i = 0; i < N; ++i) {
            const uint32_t b = column[i];
            next[start[b]++] = (i << 8) | b;
        }
    }

    // The text into Text, walked from the original row one row after the other. A walk is a
    // chain of cache misses, one per byte; several walks at once keep several misses in flight.
    // So the rows are cut into segments at rows spread over the block, whose places in the text
    // are not known yet: each lane walks a segment until it reaches the start of another, then
    // takes the next segment not walked yet. At the end the segments are put in the text's order
    // by where each one stopped. A text made of one piece repeated (its rows then form several
    // cycles) does not come together from the segments, and is walked in one chain.
    void Walk(uint32_t N, uint32_t Origin) {
        if (N < kSegmentedWalk || !WalkInSegments(N, Origin)) WalkInOneChain(N, Origin);
    }

    void WalkInOneChain(uint32_t N, uint32_t Origin) {
        const uint32_t* next = FWork.Next.get();
        uint8_t* text = FWork.Text.get();
        uint32_t p = Origin;
        for (uint32_t k = 0; k < N; ++k) {
            const uint32_t e = next[p];
            text[k] = static_cast<uint8_t>(e);
            p = (e >> 8) & kRowMask;
        }
    }

    bool WalkInSegments(uint32_t N, uint32_t Origin) {
        uint32_t* next = FWork.Next.get();
        struct TSegment {
            uint32_t Start;
            uint32_t End = 0;
            uint32_t From = 0; // where its bytes stand in the lanes
            uint32_t Size = 0;
        };
        TSegment segs[kSegments];
        // Segment 0 starts at the original row, the others at rows spread evenly.
        std::array<std::pair<uint32_t, uint32_t>, kSegments> byStart;
        for (uint32_t q = 0; q < kSegments; ++q) {
            uint32_t row = q == 0 ? Origin : static_cast<uint32_t>(uint64_t{q} * N / kSegments);
            if (q != 0 && row == Origin) ++row;
            segs[q].Start = row;
            byStart[q] = {row, q};
        }
        for (const TSegment& s : segs)
            next[s.Start] |= kSegmentStart;
        std::sort(byStart.begin(), byStart.end());

        const uint32_t room = laneRoom(N);
        grow(FWork.Lanes, FWork.LanesSize, kLanes * room);
        uint8_t* const lanes = FWork.Lanes.get();
        struct TLane {
            uint32_t Row;
            uint8_t* Out;
            uint8_t* End;
            uint32_t Segment;
        };
        TLane lane[kLanes];
        uint32_t active = 0;
        uint32_t nextSegment = 0;
        // Starts the next segment in Lane; its first row is a segment's start, so its first byte
        // is taken here.
        auto startSegment = [&](TLane& Lane) {
            TSegment& s = segs[nextSegment];
            Lane.Segment = nextSegment++;
            s.From = static_cast<uint32_t>(Lane.Out - lanes);
            const uint32_t e = next[s.Start];
            *Lane.Out++ = static_cast<uint8_t>(e);
            Lane.Row = (e >> 8) & kRowMask;
        };
        for (uint32_t l = 0; l < kLanes; ++l) {
            lane[l].Out = lanes + l * room;
            // Every byte written, the first of a segment too, stands below End.
            lane[l].End = lane[l].Out + room;
            startSegment(lane[l]);
        }
        active = kLanes;
        bool fits = true;
        while (active > 0 && fits) {
            for (uint32_t l = 0; l < active; ++l) {
                TLane& a = lane[l];
                const uint32_t e = next[a.Row];
                if (e & kSegmentStart) {
                    TSegment& s = segs[a.Segment];
                    s.End = a.Row;
                    s.Size = static_cast<uint32_t>(a.Out - lanes) - s.From;
                    if (nextSegment < kSegments) {
                        if (a.Out >= a.End) {
                            fits = false;
                            break;
                        }
                        startSegment(a);
                    } else {
                        a = lane[--active];
                        --l;
                    }
                    continue;
                }
                if (a.Out >= a.End) {
                    fits = false;
                    break;
                }
                *a.Out++ = static_cast<uint8_t>(e);
                a.Row = (e >> 8) & kRowMask;
            }
        }
        for (const TSegment& s : segs)
            next[s.Start] &= ~kSegmentStart;
        if (!fits) return false;

        // The segments in the text's order, from the original row's.
        uint8_t* text = FWork.Text.get();
        uint32_t at = 0;
        uint32_t q = 0;
        for (uint32_t taken = 0; taken < kSegments; ++taken) {
            const TSegment& s = segs[q];
            if (s.Size > N - at) return false;
            std::memcpy(text + at, lanes + s.From, s.Size);
            at += s.Size;
            const auto it = std::lower_bound(byStart.begin(), byStart.end(),
                                             std::pair<uint32_t, uint32_t>{s.End, 0});
            if (it == byStart.end() || it->first != s.End) return false;
            q = it->second;
            if (q == 0) break;
        }
        return at == N && q == 0;
    }

    // Undoes the old encoders' randomisation: the lowest bit of every byte the table points at.
    void Randomise(uint32_t N) {
        uint8_t* text = FWork.Text.get();
        uint32_t i = 0;
        for (uint64_t at = kBzip2RandomGaps[0] - 2; at < N;) {
            text[at] ^= 1;
            i = (i + 1) & 511;
            at += kBzip2RandomGaps[i];
        }
    }

    // The runs of 4 and a count, expanded into the output room by room; the block's CRC.
    void Expand(uint32_t N, uint32_t Crc) {
        TRunStage stage;
        stage.Text = FWork.Text.get();
        stage.Size = N;
        while (!stage.Done()) {
            const size_t n = stage.Write(FOut.Free(), FOut.Room());
            FOut.Produced(n);
            FOut.Flush(false);
        }
        if (~stage.Crc != Crc) damaged();
    }

    TDecodeState& FState;
    TBitReader FIn;
    TDecodeOutput FOut;
    TBzip2Work& FWork;
    uint32_t FBlockMax = 0;
};

} // namespace

void DecodeBzip2(TDecodeState& S) {
    TBzip2Decoder decoder(S, CodecWork(S).Bzip2);
    decoder.Run();
}

} // namespace korvella
