// The PPMd method: variant I (revision 1) of the PPMd model, which predicts each byte from the
// contexts of up to 16 bytes before it, with a carry-less range coder under it.
//
// The decoder must rebuild the encoder's model step for step: every frequency, every context it
// creates and every unit of memory it takes, since when the model's memory fills up (the size the
// entry's header gives) the model is restarted or cut down at exactly the symbol where the
// encoder did so. The memory is one block: the text of the symbols seen grows from its bottom,
// contexts and their symbol lists (in units of 12 bytes) from its top, and freed units go on
// free lists by size. Inside the block everything refers to everything else by 32-bit offsets
// from its start; 0 is no reference.
//
// Whatever the input, the model only ever sees a sequence of symbols, so its memory stays sound;
// the coder refuses values no model state can give, and at most a few bytes past the end of
// the data are read (as zeros) before the data counts as ending early.
#include "unzip/codecs/UnZipDecodePpmd.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <immintrin.h>
#include <tmmintrin.h>
#define KV_PPMD_BITS 1
#endif

#include "platform/Platform.h"
#include "support/WorkQueue.h"
#include "support/uzUtil.h"
#include "unzip/UnZipErrors.h"
#include "unzip/codecs/UnZipDecodeStreams.h"

namespace korvella {

#if defined(__GNUC__)
#define KV_PPMD_ALIAS __attribute__((may_alias))
#else
#define KV_PPMD_ALIAS
#endif

namespace {

constexpr uint32_t kUnitSize = 12;
constexpr unsigned kIndexCount = 38;
constexpr unsigned kMaxFreq = 124;
constexpr uint32_t kEmptyStamp = 0xFFFFFFFFu;
constexpr uint32_t kRangeTop = 1u << 24;
constexpr uint32_t kRangeBottom = 1u << 15;
constexpr unsigned kPeriodBits = 7;
constexpr unsigned kBinScaleBits = 14;
constexpr unsigned kBinScale = 1u << kBinScaleBits;
// Rows of the binary estimates (by the symbol's count) and of the escape estimates (by the
// number of symbols).
constexpr unsigned kBinRows = 25;
constexpr unsigned kSeeRows = 24;
// Zero bytes the coder may take past the end of the data (its flush is four bytes).
constexpr int kMaxOverrun = 4;
// An entry of at least this share of the model's memory is taken to fill most of it: the memory
// is then mapped in ahead of the decoder.
constexpr uint32_t kPrefaultShare = 4;
// Lists of at least this many states are put in order by counting when halved.
constexpr unsigned kSortByCountsFrom = 33;
// Excluded symbols kept in a list as well, for the sum of the open states' counts in one pass.
constexpr unsigned kMaskListMax = 8;

constexpr uint16_t kInitBinEscape[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3,
                                        0x64A1, 0x5ABC, 0x6632, 0x6051};
constexpr uint8_t kEscapeByProb[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

// One symbol of a context: its count and the context that follows it (or the place in the text
// where the symbol stood, before that context is made).
struct KV_PPMD_ALIAS TPpmdState {
    uint8_t Symbol;
    uint8_t Freq;
    uint16_t SuccessorLow;
    uint16_t SuccessorHigh;
};

// A context. With one symbol (NumStats 0) the symbol lives in place of SummFreq and Stats.
struct KV_PPMD_ALIAS TPpmdContext {
    uint8_t NumStats; // symbols - 1
    uint8_t Flags;
    uint16_t SummFreq;
    uint32_t Stats;
    uint32_t Suffix;
};

// A free block of units, while it is on a free list.
struct KV_PPMD_ALIAS TFreeNode {
    uint32_t Stamp;
    uint32_t Next;
    uint32_t Units;
};

static_assert(sizeof(TPpmdState) == 6 && sizeof(TPpmdContext) == kUnitSize &&
                  sizeof(TFreeNode) == kUnitSize,
              "the model's records have the sizes of the format");

// The range decoder's state.
struct TCoder {
    uint32_t Range = 0;
    uint32_t Code = 0;
    uint32_t Low = 0;
};

// An adaptive estimate of the escape count for the contexts of one kind.
struct TSee {
    uint16_t Summ;
    uint8_t Shift;
    uint8_t Count;
};

inline uint32_t successorOf(const TPpmdState* s) {
    return s->SuccessorLow | (static_cast<uint32_t>(s->SuccessorHigh) << 16);
}
inline void setSuccessor(TPpmdState* s, uint32_t v) {
    s->SuccessorLow = static_cast<uint16_t>(v);
    s->SuccessorHigh = static_cast<uint16_t>(v >> 16);
}
inline TPpmdState* oneState(TPpmdContext* c) {
    return reinterpret_cast<TPpmdState*>(&c->SummFreq);
}
inline void swapStates(TPpmdState* a, TPpmdState* b) {
    TPpmdState t = *a;
    *a = *b;
    *b = t;
}

// Asks for the cache line of a context that is about to be read.
inline void prefetch(const void* p) {
#if defined(__GNUC__)
    __builtin_prefetch(p);
#else
    (void)p;
#endif
}

// Copies a block of units to another it does not overlap. The blocks are short (mostly a few
// units): sixteen bytes at a time, the last sixteen ending where the block ends.
inline void copyUnits(void* To, const void* From, unsigned Units) {
    auto* d = static_cast<uint8_t*>(To);
    const auto* s = static_cast<const uint8_t*>(From);
    const size_t bytes = size_t{Units} * kUnitSize;
#if defined(__SSE2__)
    if (bytes >= 16) {
        for (size_t i = 0; i + 16 < bytes; i += 16)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + bytes - 16),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + bytes - 16)));
        return;
    }
#else
    if (Units > 1) {
        std::memcpy(d, s, bytes);
        return;
    }
#endif
    // One unit, in two moves: a copy whose size the compiler does not know starts with a
    // string instruction, slow for so few bytes.
    std::memcpy(d, s, 8);
    std::memcpy(d + 8, s + 8, 4);
}

[[noreturn]] void ppmdDamaged() {
    throw EDamagedData("the PPMd data is damaged");
}

[[noreturn]] void ppmdEndsEarly() {
    throw EDamagedData("the PPMd data ends early");
}

// Bytes past the model's memory that a search through a symbol list may read (and ignore).
constexpr size_t kOverread = 48;

#if defined(__SSE2__)
// Of the eight states (48 bytes) from p, those whose symbol is Key: a bit at the symbol's byte,
// every sixth bit.
inline uint64_t symbolHits(const uint8_t* p, __m128i Key) {
    const auto m0 = static_cast<uint32_t>(_mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), Key)));
    const auto m1 = static_cast<uint32_t>(_mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), Key)));
    const auto m2 = static_cast<uint32_t>(_mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)), Key)));
    return (m0 | (uint64_t{m1} << 16) | (uint64_t{m2} << 32)) & 0x041041041041ull;
}
#endif

// The state of Symbol among the NumStats + 1 states from First. A context whose list lacks the
// symbol cannot come from a sound model: the data is damaged.
TPpmdState* findState(TPpmdState* First, unsigned NumStats, uint8_t Symbol) {
    const unsigned count = NumStats + 1;
#if defined(__SSE2__)
    // Eight states at a time. A hit past the list's end (in the bytes after it) means the symbol
    // is missing.
    const __m128i key = _mm_set1_epi8(static_cast<char>(Symbol));
    const auto* p = reinterpret_cast<const uint8_t*>(First);
    for (unsigned i = 0; i < count; i += 8, p += 48) {
        const uint64_t hits = symbolHits(p, key);
        if (hits != 0) {
            const unsigned k = i + static_cast<unsigned>(__builtin_ctzll(hits)) / 6;
            if (k < count) return First + k;
            break;
        }
    }
#else
    for (unsigned k = 0; k < count; ++k)
        if (First[k].Symbol == Symbol) return First + k;
#endif
    ppmdDamaged();
}

// For 0 to 8 states of a group of eight (48 bytes): 1 at the symbol byte of each.
struct TSymbolLanes {
    alignas(16) uint8_t Lanes[9][48] = {};
    TSymbolLanes() {
        for (unsigned n = 0; n <= 8; ++n)
            for (unsigned k = 0; k < n; ++k)
                Lanes[n][6 * k] = 1;
    }
};
const TSymbolLanes kSymbolLaneTable;
const uint8_t (&kSymbolLanes)[9][48] = kSymbolLaneTable.Lanes;

#ifdef KV_PPMD_BITS
// The open states among the Count states from First, eight at a time, by the bit of each
// symbol in OpenBits (bit s & 7 of byte s >> 3 set for an open symbol): their number is
// returned, the sum of their counts put in HiCnt, and the sum of each group of eight in
// GroupSums. Reads whole groups of 48 bytes (up to 42 past the last state).
__attribute__((target("ssse3"))) unsigned openSumByBits(const TPpmdState* First, unsigned Count,
                                                        const uint8_t* OpenBits, uint32_t& HiCnt,
                                                        uint16_t* GroupSums) {
    // The symbols of the eight states to bytes 0-7, their counts to bytes 8-15, from each of
    // the three 16-byte thirds of the group.
    const __m128i pick0 = _mm_setr_epi8(0, 6, 12, -1, -1, -1, -1, -1, 1, 7, 13, -1, -1, -1, -1, -1);
    const __m128i pick1 = _mm_setr_epi8(-1, -1, -1, 2, 8, 14, -1, -1, -1, -1, -1, 3, 9, 15, -1, -1);
    const __m128i pick2 =
        _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 4, 10, -1, -1, -1, -1, -1, -1, 5, 11);
    const __m128i bitOf = _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m128i bitsLow = _mm_loadu_si128(reinterpret_cast<const __m128i*>(OpenBits));
    const __m128i bitsHigh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(OpenBits + 16));
    const __m128i seven = _mm_set1_epi8(7);
    const __m128i low5 = _mm_set1_epi8(0x1F);
    // Added to a byte index 0-31: bit 7 clear (a table's byte) only for the half it is in.
    const __m128i toLow = _mm_set1_epi8(0x70);
    const __m128i toHigh = _mm_set1_epi8(-16);
    const __m128i laneNumber = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i zero = _mm_setzero_si128();
    __m128i sums = zero;
    __m128i opens = zero;
    const auto* p = reinterpret_cast<const uint8_t*>(First);
    for (unsigned i = 0; i < Count; i += 8, p += 48) {
        const auto* v = reinterpret_cast<const __m128i*>(p);
        const __m128i x =
            _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(_mm_loadu_si128(v), pick0),
                                      _mm_shuffle_epi8(_mm_loadu_si128(v + 1), pick1)),
                         _mm_shuffle_epi8(_mm_loadu_si128(v + 2), pick2));
        const __m128i index = _mm_and_si128(_mm_srli_epi16(x, 3), low5);
        const __m128i bits = _mm_or_si128(_mm_shuffle_epi8(bitsLow, _mm_add_epi8(index, toLow)),
                                          _mm_shuffle_epi8(bitsHigh, _mm_add_epi8(index, toHigh)));
        const __m128i bit = _mm_shuffle_epi8(bitOf, _mm_and_si128(x, seven));
        // All ones in bytes 0-7 for the open states still in the list (bytes 8-15 hold 0, as
        // bitOf does there).
        const __m128i inList =
            _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(std::min(Count - i, 8u))), laneNumber);
        const __m128i open = _mm_and_si128(_mm_cmpeq_epi8(_mm_and_si128(bits, bit), bit), inList);
        opens = _mm_sub_epi8(opens, open);
        const __m128i g = _mm_sad_epu8(_mm_and_si128(_mm_unpackhi_epi64(x, zero), open), zero);
        sums = _mm_add_epi64(sums, g);
        GroupSums[i >> 3] = static_cast<uint16_t>(_mm_cvtsi128_si32(g));
    }
    HiCnt = static_cast<uint32_t>(_mm_cvtsi128_si32(sums));
    return static_cast<unsigned>(_mm_cvtsi128_si32(_mm_sad_epu8(opens, zero)));
}

// The symbols of thirty-two states (192 bytes) to bytes 0-31 of a register, their counts to bytes
// 32-63: those within the first 128 bytes (states 0-21) by Low, the others, from the third 64
// bytes, by High.
struct TSymbolPicks {
    alignas(64) uint8_t Low[64];
    alignas(64) uint8_t High[64];
    TSymbolPicks() {
        for (unsigned j = 0; j < 64; ++j) {
            const unsigned at = 6 * (j & 31) + (j >> 5);
            Low[j] = static_cast<uint8_t>(at & 127);
            High[j] = static_cast<uint8_t>(at & 63);
        }
    }
};
const TSymbolPicks kPicks;

// The symbols and counts of the states in the first Bytes (at most 192) from p, as the picks
// place them; reads nothing past them.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) inline __m512i
pickSymbolsAndCounts(const uint8_t* p, unsigned Bytes, __m512i PickLow, __m512i PickHigh) {
    const auto lanes = [Bytes](unsigned from) -> __mmask64 {
        if (Bytes >= from + 64) return ~__mmask64{0};
        return Bytes > from ? (__mmask64{1} << (Bytes - from)) - 1 : 0;
    };
    // The lanes that come from the third 64 bytes: states 22-31.
    constexpr __mmask64 kFromThird = 0xFFC00000FFC00000ull;
    const __m512i v0 = _mm512_maskz_loadu_epi8(lanes(0), p);
    const __m512i v1 = _mm512_maskz_loadu_epi8(lanes(64), p + 64);
    const __m512i v2 = _mm512_maskz_loadu_epi8(lanes(128), p + 128);
    return _mm512_mask_permutexvar_epi8(_mm512_permutex2var_epi8(v0, PickLow, v1), kFromThird,
                                        PickHigh, v2);
}

// findState past the first eight states, for a processor that sums by the table: thirty-two
// states at a time, reading nothing past the list.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) TPpmdState*
findStateWide(TPpmdState* First, unsigned NumStats, uint8_t Symbol) {
    const unsigned count = NumStats + 1;
    const __m512i pickLow = _mm512_load_si512(kPicks.Low);
    const __m512i pickHigh = _mm512_load_si512(kPicks.High);
    const __m512i key = _mm512_set1_epi8(static_cast<char>(Symbol));
    for (unsigned i = 8; i < count; i += 32) {
        const unsigned n = std::min(count - i, 32u);
        const __m512i x = pickSymbolsAndCounts(reinterpret_cast<const uint8_t*>(First + i), 6 * n,
                                               pickLow, pickHigh);
        const __mmask64 hit = _mm512_cmpeq_epi8_mask(x, key) & ((__mmask64{1} << n) - 1);
        if (hit != 0) return First + i + __builtin_ctzll(hit);
    }
    ppmdDamaged();
}

// The same sums thirty-two states at a time, with Open (0 for an excluded symbol) looked up
// whole in four registers; reads nothing past the last state.
__attribute__((target("avx512f,avx512bw,avx512vbmi,popcnt"))) unsigned
openSumByTable(const TPpmdState* First, unsigned Count, const uint8_t* Open, uint32_t& HiCnt,
               uint16_t* GroupSums) {
    const __m512i pickLow = _mm512_load_si512(kPicks.Low);
    const __m512i pickHigh = _mm512_load_si512(kPicks.High);
    const __m512i open0 = _mm512_loadu_si512(Open);
    const __m512i open1 = _mm512_loadu_si512(Open + 64);
    const __m512i open2 = _mm512_loadu_si512(Open + 128);
    const __m512i open3 = _mm512_loadu_si512(Open + 192);
    const __m512i zero = _mm512_setzero_si512();
    __m512i sums = zero;
    unsigned opens = 0;
    const auto* p = reinterpret_cast<const uint8_t*>(First);
    for (unsigned i = 0; i < Count; i += 32, p += 192) {
        const unsigned n = std::min(Count - i, 32u);
        const unsigned bytes = 6 * n;
        const __m512i x = pickSymbolsAndCounts(p, bytes, pickLow, pickHigh);
        const __m512i low = _mm512_permutex2var_epi8(open0, x, open1);
        const __m512i high = _mm512_permutex2var_epi8(open2, x, open3);
        const __m512i looked = _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), low, high);
        const __mmask64 inList = n == 32 ? 0xFFFFFFFFull : (__mmask64{1} << n) - 1;
        const __mmask64 open = _mm512_test_epi8_mask(looked, looked) & inList;
        opens += static_cast<unsigned>(__builtin_popcountll(open));
        // The four groups' sums in the upper four of eight 64-bit lanes.
        const __m512i g = _mm512_sad_epu8(_mm512_maskz_mov_epi8(open << 32, x), zero);
        sums = _mm512_add_epi64(sums, g);
        _mm_storeh_pi(reinterpret_cast<__m64*>(GroupSums + (i >> 3)),
                      _mm_castsi128_ps(_mm512_maskz_cvtepi64_epi16(0xF0, g)));
    }
    const __m256i upper = _mm512_maskz_extracti64x4_epi64(0xF, sums, 1);
    const __m128i pair =
        _mm_add_epi64(_mm256_castsi256_si128(upper), _mm256_extracti128_si256(upper, 1));
    HiCnt = static_cast<uint32_t>(
        _mm_cvtsi128_si64(_mm_add_epi64(pair, _mm_unpackhi_epi64(pair, pair))));
    return opens;
}
#endif

// The tables that only depend on the format.
struct TPpmdTables {
    uint8_t IndexToUnits[kIndexCount];
    uint8_t UnitsToIndex[128];
    uint8_t NumStatsToIndex[260];
    uint8_t NumStatsToBinIndex[256];

    TPpmdTables() {
        unsigned k = 0;
        for (unsigned i = 0; i < kIndexCount; ++i) {
            unsigned step = i >= 12 ? 4 : (i >> 2) + 1;
            while (step-- > 0)
                UnitsToIndex[k++] = static_cast<uint8_t>(i);
            IndexToUnits[i] = static_cast<uint8_t>(k);
        }
        NumStatsToBinIndex[0] = 0;
        NumStatsToBinIndex[1] = 2;
        std::memset(NumStatsToBinIndex + 2, 4, 9);
        std::memset(NumStatsToBinIndex + 11, 6, 256 - 11);
        unsigned i = 0;
        for (; i < 5; ++i)
            NumStatsToIndex[i] = static_cast<uint8_t>(i);
        for (unsigned m = i, left = 1; i < 260; ++i) {
            NumStatsToIndex[i] = static_cast<uint8_t>(m);
            if (--left == 0) left = ++m - 4;
        }
    }
};

const TPpmdTables& tables() {
    static const TPpmdTables t;
    return t;
}

#if defined(__SANITIZE_ADDRESS__)
#define KV_PPMD_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KV_PPMD_SANITIZED 1
#endif
#endif

// The sanitizer builds (the tests' second pass and the fuzz targets) check every shortcut of the
// escape path against the plain loop, and stop the program where they differ.
#if defined(KV_PPMD_SANITIZED) && !defined(KV_PPMD_CHECKED)
#define KV_PPMD_CHECKED 1
#endif

// The model's memory, zeroed: the model reads the same bytes as the encoder's wherever it looks
// at text it has not written yet. The model reads it all over, so it lies on huge pages where
// the system has them; under the address sanitizer it comes from the heap, whose guard zones
// catch a read past its end.
//
// For a large entry (Prefault), the whole block is used: a worker of its own has the system map
// in its pages meanwhile, which spares the decoder most of the page faults (and the zeroing of
// the pages) it would otherwise meet one by one.
class TModelMemory {
public:
    TModelMemory(size_t Bytes, bool Prefault) : FBytes(Bytes) {
#ifdef KV_PPMD_SANITIZED
        (void)Prefault;
        FBlock = static_cast<uint8_t*>(std::calloc(1, Bytes));
#else
        FBlock = static_cast<uint8_t*>(platform::AllocateLargeBlock(Bytes));
        if (FBlock != nullptr && Prefault) {
            try {
                FPrefault.Start(1);
                FPrefault.Submit(TPrefault{FBlock, Bytes});
            } catch (const std::system_error&) {
                // No thread to spare: the pages come in as the decoder meets them.
            }
        }
#endif
    }
    TModelMemory(const TModelMemory&) = delete;
    TModelMemory& operator=(const TModelMemory&) = delete;
    ~TModelMemory() {
        // The worker is done with the block before it goes (a prefault not yet begun never is).
        FPrefault.GiveUpAll();
        FPrefault.WaitAll();
#ifdef KV_PPMD_SANITIZED
        std::free(FBlock);
#else
        platform::FreeLargeBlock(FBlock, FBytes);
#endif
    }
    uint8_t* Get() const {
        return FBlock;
    }

private:
    struct TPrefault {
        uint8_t* Block;
        size_t Bytes;
    };
    [[maybe_unused]] size_t FBytes;
    uint8_t* FBlock = nullptr;
    TWorkQueue<TPrefault> FPrefault{[](TPrefault& Job, unsigned, const std::atomic<bool>&) {
                                        platform::PrefaultLargeBlock(Job.Block, Job.Bytes);
                                    },
                                    1};
};

class TPpmdModel {
public:
    TPpmdModel(TDecodeState& S, const TPpmdParams& P, TPpmdOpenSum OpenSum)
        : FS(S), T(tables()), Size(P.MemoryBytes), AlignOffset(4 - (Size & 3)),
          Memory(AlignOffset + static_cast<size_t>(Size) + kOverread,
                 S.UncompressedSize >= static_cast<int64_t>(Size / kPrefaultShare)),
          Sum(openSumHere(OpenSum)) {
        if (Memory.Get() == nullptr)
            throw EUnZipException(
                Format("not enough memory for the PPMd model (%u MB)", Size >> 20));
        Base = Memory.Get();
        MaxOrder = P.Order;
        RestoreMethod = P.Restore;
        restartModel();
        DummySee.Shift = kPeriodBits;
        DummySee.Summ = 0;
        DummySee.Count = 64;
    }

    void StartCoder() {
        Rc.Code = 0;
        Rc.Range = 0xFFFFFFFFu;
        Rc.Low = 0;
        for (int i = 0; i < 4; ++i)
            Rc.Code = (Rc.Code << 8) | readByte();
        if (Rc.Code == 0xFFFFFFFFu) ppmdDamaged();
    }

    // Decodes Count symbols into Dest, counting them in Done. Returns 0, or -1 for the end mark
    // and -2 for a code no model state gives when one of those comes first.
    int DecodeSymbols(uint8_t* Dest, size_t Count, size_t& Done) {
        // The coder's state stays in registers for the whole run of symbols.
        TCoder rc = Rc;
        int result = 0;
        for (Done = 0; Done < Count; ++Done) {
            const int symbol = DecodeSymbol(rc);
            if (symbol < 0) {
                result = symbol;
                break;
            }
            Dest[Done] = static_cast<uint8_t>(symbol);
        }
        Rc = rc;
        return result;
    }

private:
    // ---- References -------------------------------------------------------------------------
    uint32_t ref(const void* p) const {
        return static_cast<uint32_t>(static_cast<const uint8_t*>(p) - Base);
    }
    TPpmdContext* ctx(uint32_t r) const { return reinterpret_cast<TPpmdContext*>(Base + r); }
    TPpmdState* stats(const TPpmdContext* c) const {
        return reinterpret_cast<TPpmdState*>(Base + c->Stats);
    }
    TPpmdContext* suffix(const TPpmdContext* c) const { return ctx(c->Suffix); }
    TFreeNode* node(uint32_t r) const { return reinterpret_cast<TFreeNode*>(Base + r); }
    unsigned indexOf(unsigned units) const { return T.UnitsToIndex[units - 1]; }
    unsigned unitsOf(unsigned index) const { return T.IndexToUnits[index]; }

    // The next symbol, -1 for the end mark or -2 for a code no model state gives.
    int DecodeSymbol(TCoder& rc);

    // ---- Range decoder ----------------------------------------------------------------------
    uint32_t readByte() {
        int b = ReadCompressedByte(FS);
        if (b >= 0) return static_cast<uint32_t>(b);
        if (++Overrun > kMaxOverrun) ppmdEndsEarly();
        return 0;
    }
    // Divides the range into total parts. Totals past the range are beyond any model state;
    // refused rather than divided by 0.
    void scale(TCoder& rc, uint32_t total) {
        if (total > rc.Range) ppmdDamaged();
        rc.Range /= total;
    }
    // Whether the code lies below count parts of the scaled range: the code divided by the range
    // is below count, found without the division.
    static bool below(const TCoder& rc, uint32_t count) {
        return rc.Code < uint64_t{count} * rc.Range;
    }
    void decode(TCoder& rc, uint32_t start, uint32_t size) {
        start *= rc.Range;
        rc.Low += start;
        rc.Code -= start;
        rc.Range *= size;
        normalize(rc);
    }
    void normalize(TCoder& rc) {
        for (;;) {
            if ((rc.Low ^ (rc.Low + rc.Range)) >= kRangeTop) {
                if (rc.Range >= kRangeBottom) break;
                rc.Range = (0u - rc.Low) & (kRangeBottom - 1);
            }
            rc.Code = (rc.Code << 8) | readByte();
            rc.Range <<= 8;
            rc.Low <<= 8;
        }
    }

    // ---- Memory -----------------------------------------------------------------------------
    void insertNode(void* p, unsigned index) {
        auto* n = static_cast<TFreeNode*>(p);
        n->Stamp = kEmptyStamp;
        n->Next = FreeList[index];
        n->Units = unitsOf(index);
        FreeList[index] = ref(p);
        ++Stamps[index];
    }
    void* removeNode(unsigned index) {
        TFreeNode* n = node(FreeList[index]);
        FreeList[index] = n->Next;
        --Stamps[index];
        return n;
    }
    // Frees what stays of a block of index oldIndex once its first units are newIndex's size.
    void splitBlock(void* p, unsigned oldIndex, unsigned newIndex) {
        unsigned units = unitsOf(oldIndex) - unitsOf(newIndex);
        uint8_t* rest = static_cast<uint8_t*>(p) + unitsOf(newIndex) * kUnitSize;
        unsigned i = indexOf(units);
        if (unitsOf(i) != units) {
            unsigned k = unitsOf(--i);
            insertNode(rest + k * kUnitSize, units - k - 1);
        }
        insertNode(rest, i);
    }
    void glueFreeBlocks();
    void* allocUnitsRare(unsigned index);
    void* allocUnits(unsigned index) {
        if (FreeList[index] != 0) return removeNode(index);
        uint32_t bytes = unitsOf(index) * kUnitSize;
        if (bytes <= static_cast<uint32_t>(HiUnit - LoUnit)) {
            void* r = LoUnit;
            LoUnit += bytes;
            return r;
        }
        return allocUnitsRare(index);
    }
    void* shrinkUnits(void* p, unsigned oldUnits, unsigned newUnits) {
        unsigned i0 = indexOf(oldUnits);
        unsigned i1 = indexOf(newUnits);
        if (i0 == i1) return p;
        if (FreeList[i1] != 0) {
            void* q = removeNode(i1);
            copyUnits(q, p, newUnits);
            insertNode(p, i0);
            return q;
        }
        splitBlock(p, i0, i1);
        return p;
    }
    void freeUnits(void* p, unsigned units) { insertNode(p, indexOf(units)); }
    void specialFreeUnit(void* p) {
        if (static_cast<uint8_t*>(p) != UnitsStart)
            insertNode(p, 0);
        else
            UnitsStart += kUnitSize;
    }
    void* moveUnitsUp(void* p, unsigned units);
    void expandTextArea();
    uint32_t usedMemory() const {
        uint32_t units = 0;
        for (unsigned i = 0; i < kIndexCount; ++i)
            units += Stamps[i] * unitsOf(i);
        return Size - static_cast<uint32_t>(HiUnit - LoUnit) -
               static_cast<uint32_t>(UnitsStart - Text) - units * kUnitSize;
    }

    // ---- Model ------------------------------------------------------------------------------
    TPpmdState* find(TPpmdState* First, unsigned NumStats, uint8_t Symbol) const {
#ifdef KV_PPMD_BITS
        if (Sum == TOpenSum::osTable) {
            // Most symbols stand among the first eight: those are looked at here, as findState
            // does, before the call.
            const uint64_t hits = symbolHits(reinterpret_cast<const uint8_t*>(First),
                                             _mm_set1_epi8(static_cast<char>(Symbol)));
            if (hits != 0) {
                const unsigned k = static_cast<unsigned>(__builtin_ctzll(hits)) / 6;
                if (k <= NumStats) return First + k;
                ppmdDamaged();
            }
            if (NumStats < 8) ppmdDamaged();
            return findStateWide(First, NumStats, Symbol);
        }
#endif
        return findState(First, NumStats, Symbol);
    }
    void restartModel();
    void refresh(TPpmdContext* c, unsigned oldUnits, unsigned scale);
    uint32_t cutOff(TPpmdContext* c, unsigned order);
    void restoreModel(TPpmdContext* c1);
    TPpmdContext* createSuccessors(bool skip, TPpmdState* s1, TPpmdContext* c);
    TPpmdContext* reduceOrder(TPpmdState* s1, TPpmdContext* c);
    void updateModel();
    void rescale();
    unsigned binRow(unsigned f) const {
        return T.NumStatsToIndex[(f - 1) & 0xFF];
    }
    void nextContext() {
        TPpmdContext* c = ctx(successorOf(FoundState));
        if (OrderFall == 0 && reinterpret_cast<uint8_t*>(c) >= UnitsStart) {
            MinContext = MaxContext = c;
        } else {
            updateModel();
            MinContext = MaxContext;
        }
    }
    void update1() {
        TPpmdState* s = FoundState;
        s->Freq = static_cast<uint8_t>(s->Freq + 4);
        MinContext->SummFreq = static_cast<uint16_t>(MinContext->SummFreq + 4);
        if (s[0].Freq > s[-1].Freq) {
            swapStates(&s[0], &s[-1]);
            FoundState = --s;
            if (s->Freq > kMaxFreq) rescale();
        }
        nextContext();
    }
    void update1First() {
        PrevSuccess = 2u * FoundState->Freq >= MinContext->SummFreq ? 1 : 0;
        RunLength += static_cast<int32_t>(PrevSuccess);
        MinContext->SummFreq = static_cast<uint16_t>(MinContext->SummFreq + 4);
        FoundState->Freq = static_cast<uint8_t>(FoundState->Freq + 4);
        if (FoundState->Freq > kMaxFreq) rescale();
        nextContext();
    }
    void updateBin() {
        FoundState->Freq = static_cast<uint8_t>(FoundState->Freq + (FoundState->Freq < 196));
        PrevSuccess = 1;
        ++RunLength;
        nextContext();
    }
    void update2() {
        MinContext->SummFreq = static_cast<uint16_t>(MinContext->SummFreq + 4);
        FoundState->Freq = static_cast<uint8_t>(FoundState->Freq + 4);
        if (FoundState->Freq > kMaxFreq) rescale();
        RunLength = InitRL;
        updateModel();
        MinContext = MaxContext;
    }
    void newMask() {
        std::memset(Open, 0xFF, sizeof(Open));
        std::memset(OpenBits, 0xFF, sizeof(OpenBits));
    }
    void exclude(uint8_t Symbol) {
        Open[Symbol] = 0;
        if (Sum == TOpenSum::osBits)
            OpenBits[Symbol >> 3] =
                static_cast<uint8_t>(OpenBits[Symbol >> 3] & ~(1u << (Symbol & 7)));
    }
    // Excludes the symbols of the states from First up to End, where the table sums the open
    // states (which needs neither the list nor the bits).
    void excludeAll(const TPpmdState* First, const TPpmdState* End) {
        const TPpmdState* s = First;
        for (; End - s >= 4; s += 4) {
            Open[s[0].Symbol] = 0;
            Open[s[1].Symbol] = 0;
            Open[s[2].Symbol] = 0;
            Open[s[3].Symbol] = 0;
        }
        for (; s != End; ++s)
            Open[s->Symbol] = 0;
        MaskCount = kMaskListMax + 1;
    }
    // The counting of the open states the format defines: the states from First in order, each
    // not excluded counted (in Open, its count added to HiCnt), until Num are counted or the
    // list ends. Returns the state after the last one looked at.
    TPpmdState* exactOpenSum(TPpmdState* First, unsigned Count, unsigned Num, uint32_t& HiCnt,
                             unsigned& OpenCount) const {
        TPpmdState* s = First;
        TPpmdState* const end = First + Count;
        unsigned n = 0;
        uint32_t hiCnt = 0;
        // Without a branch on the mask: whether a symbol is excluded follows no pattern the
        // processor could predict. Four at a time while four more cannot pass Num, then one at
        // a time.
        auto take = [&](const TPpmdState* q) {
            const uint32_t open = Open[q->Symbol];
            n += open & 1;
            hiCnt += q->Freq & open;
        };
        while (n + 4 <= Num && end - s >= 4) {
            take(s);
            take(s + 1);
            take(s + 2);
            take(s + 3);
            s += 4;
        }
        while (n != Num && s != end)
            take(s++);
        HiCnt = hiCnt;
        OpenCount = n;
        return s;
    }
    // The same numbers in one pass over all Count states, eight at a time, while the excluded
    // symbols are few enough to be listed: a state is open when its symbol is none of MaskList
    // (which holds exactly the excluded symbols, so this is the same test state by state).
    // When at most Num states are open, the exact counting takes them all (it stops at the
    // list's end, or at the last open state with only excluded ones after it), so both give the
    // same sums; otherwise this returns false and the exact counting decides where to stop.
    // GroupSums gets the open states' counts of each group of eight.
    bool quickOpenSum(const TPpmdState* First, unsigned Count, unsigned Num, uint32_t& HiCnt,
                      unsigned& OpenCount, uint16_t* GroupSums) const {
        switch (MaskCount) {
        case 1:
            return quickOpenSumOf<1>(First, Count, Num, HiCnt, OpenCount, GroupSums);
        case 2:
            return quickOpenSumOf<2>(First, Count, Num, HiCnt, OpenCount, GroupSums);
        case 3:
            return quickOpenSumOf<3>(First, Count, Num, HiCnt, OpenCount, GroupSums);
        case 4:
            return quickOpenSumOf<4>(First, Count, Num, HiCnt, OpenCount, GroupSums);
        case 5:
            return quickOpenSumOf<5>(First, Count, Num, HiCnt, OpenCount, GroupSums);
        case 6:
            return quickOpenSumOf<6>(First, Count, Num, HiCnt, OpenCount, GroupSums);
        case 7:
            return quickOpenSumOf<7>(First, Count, Num, HiCnt, OpenCount, GroupSums);
        case 8:
            return quickOpenSumOf<8>(First, Count, Num, HiCnt, OpenCount, GroupSums);
        default:
            return false;
        }
    }
    template <unsigned M>
    bool quickOpenSumOf(const TPpmdState* First, unsigned Count, unsigned Num, uint32_t& HiCnt,
                        unsigned& OpenCount, uint16_t* GroupSums) const {
#if defined(__SSE2__)
        const unsigned m = M;
        __m128i keys[M];
        for (unsigned k = 0; k < m; ++k)
            keys[k] = _mm_set1_epi8(static_cast<char>(MaskList[k]));
        const auto* p = reinterpret_cast<const uint8_t*>(First);
        const __m128i zero = _mm_setzero_si128();
        __m128i sums = zero;
        __m128i opens = zero;
        for (unsigned i = 0; i < Count; i += 8, p += 48) {
            const auto* v = reinterpret_cast<const __m128i*>(p);
            const __m128i v0 = _mm_loadu_si128(v);
            const __m128i v1 = _mm_loadu_si128(v + 1);
            const __m128i v2 = _mm_loadu_si128(v + 2);
            __m128i h0 = zero, h1 = zero, h2 = zero;
            for (unsigned k = 0; k < m; ++k) {
                h0 = _mm_or_si128(h0, _mm_cmpeq_epi8(v0, keys[k]));
                h1 = _mm_or_si128(h1, _mm_cmpeq_epi8(v1, keys[k]));
                h2 = _mm_or_si128(h2, _mm_cmpeq_epi8(v2, keys[k]));
            }
            // 1 at the symbol byte of each open state among those still in the list.
            const auto* lanes =
                reinterpret_cast<const __m128i*>(kSymbolLanes[std::min(Count - i, 8u)]);
            const __m128i o0 = _mm_andnot_si128(h0, _mm_load_si128(lanes));
            const __m128i o1 = _mm_andnot_si128(h1, _mm_load_si128(lanes + 1));
            const __m128i o2 = _mm_andnot_si128(h2, _mm_load_si128(lanes + 2));
            opens =
                _mm_add_epi64(opens, _mm_sad_epu8(_mm_add_epi8(_mm_add_epi8(o0, o1), o2), zero));
            // The count byte follows its symbol: all ones there for an open state.
            const __m128i f0 = _mm_and_si128(v0, _mm_slli_si128(_mm_sub_epi8(zero, o0), 1));
            const __m128i f1 = _mm_and_si128(v1, _mm_slli_si128(_mm_sub_epi8(zero, o1), 1));
            const __m128i f2 = _mm_and_si128(v2, _mm_slli_si128(_mm_sub_epi8(zero, o2), 1));
            const __m128i g =
                _mm_add_epi64(_mm_add_epi64(_mm_sad_epu8(f0, zero), _mm_sad_epu8(f1, zero)),
                              _mm_sad_epu8(f2, zero));
            sums = _mm_add_epi64(sums, g);
            // At most 8 counts of 255.
            GroupSums[i >> 3] =
                static_cast<uint16_t>(_mm_cvtsi128_si32(g) + _mm_extract_epi16(g, 4));
        }
        const auto open =
            static_cast<unsigned>(_mm_cvtsi128_si32(opens) + _mm_extract_epi16(opens, 4));
        if (open > Num) return false;
        HiCnt = static_cast<uint32_t>(_mm_cvtsi128_si32(sums) +
                                      _mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
        OpenCount = open;
        return true;
#else
        (void)First, (void)Count, (void)Num, (void)HiCnt, (void)OpenCount, (void)GroupSums;
        return false;
#endif
    }
    TSee* makeEscFreq(unsigned numMasked, uint32_t& escFreq) {
        TPpmdContext* mc = MinContext;
        if (mc->NumStats == 0xFF) {
            escFreq = 1;
            return &DummySee;
        }
        unsigned ns = mc->NumStats;
        TSee* see = See[T.NumStatsToIndex[ns + 2] - 3] + (mc->SummFreq > 11 * (ns + 1)) +
                    2 * (2 * ns < suffix(mc)->NumStats + numMasked) + mc->Flags;
        unsigned r = see->Summ >> see->Shift;
        see->Summ = static_cast<uint16_t>(see->Summ - r);
        escFreq = r + (r == 0);
        return see;
    }
    static void updateSee(TSee* see) {
        if (see->Shift < kPeriodBits && --see->Count == 0) {
            see->Summ = static_cast<uint16_t>(see->Summ << 1);
            see->Count = static_cast<uint8_t>(3 << see->Shift++);
        }
    }

public:
    TPpmdTrace Trace;

private:
    TDecodeState& FS;
    const TPpmdTables& T;
    uint32_t Size = 0;
    uint32_t AlignOffset = 0;
    TModelMemory Memory;
    uint8_t* Base = nullptr;
    int Overrun = 0;

    TCoder Rc;

    TPpmdContext* MinContext = nullptr;
    TPpmdContext* MaxContext = nullptr;
    TPpmdState* FoundState = nullptr;
    unsigned OrderFall = 0;
    unsigned InitEsc = 0;
    unsigned PrevSuccess = 0;
    unsigned MaxOrder = 0;
    unsigned RestoreMethod = 0;
    int32_t RunLength = 0;
    int32_t InitRL = 0;
    uint32_t GlueCount = 0;

    uint8_t* Text = nullptr;
    uint8_t* UnitsStart = nullptr;
    uint8_t* LoUnit = nullptr;
    uint8_t* HiUnit = nullptr;
    uint32_t FreeList[kIndexCount] = {};
    uint32_t Stamps[kIndexCount] = {};

    TSee DummySee{};
    TSee See[kSeeRows][32] = {};
    // Two rows more than the model uses: a binary context's count always stays within 196.
    uint16_t BinSumm[kBinRows + 2][64] = {};

    // Symbols excluded while escaping to shorter contexts: 0 for those, all ones for the others.
    // While there are at most kMaskListMax of them, MaskList holds them too (MaskCount of them);
    // beyond that MaskCount is kMaskListMax + 1. Only the list way of summing the open states
    // reads them: where the table sums them, the list is not kept.
    uint8_t Open[256] = {};
    uint8_t MaskList[kMaskListMax] = {};
    unsigned MaskCount = 0;
    // The same as a bit for each symbol, set while it is open: a processor that can look up
    // sixteen bytes at a time, but not a whole table of 256, sums the open states with it,
    // however many are excluded.
    alignas(16) uint8_t OpenBits[32] = {};
    // How the open states are summed on this processor.
    enum class TOpenSum { osList, osBits, osTable };
    static TOpenSum openSumHere(TPpmdOpenSum Asked) {
#ifdef KV_PPMD_BITS
        const bool table = __builtin_cpu_supports("avx512bw") &&
                           __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("popcnt");
        const bool bits = __builtin_cpu_supports("ssse3");
        if (Asked == TPpmdOpenSum::List) return TOpenSum::osList;
        if (Asked == TPpmdOpenSum::Bits && bits) return TOpenSum::osBits;
        if (table) return TOpenSum::osTable;
        if (bits) return TOpenSum::osBits;
#else
        (void)Asked;
#endif
        return TOpenSum::osList;
    }
    const TOpenSum Sum;

public:
    TPpmdOpenSum OpenSumTaken() const {
        switch (Sum) {
        case TOpenSum::osTable:
            return TPpmdOpenSum::Table;
        case TOpenSum::osBits:
            return TPpmdOpenSum::Bits;
        default:
            return TPpmdOpenSum::List;
        }
    }
};

// Joins neighbouring free blocks and sorts them back onto the free lists.
void TPpmdModel::glueFreeBlocks() {
    uint32_t head = 0;
    uint32_t* prev = &head;
    GlueCount = 1u << 13;
    std::memset(Stamps, 0, sizeof(Stamps));
    // The root context stays at the top unit, so only the gap above LoUnit needs a guard that
    // ends a run of free blocks.
    if (LoUnit != HiUnit) reinterpret_cast<TFreeNode*>(LoUnit)->Stamp = 0;

    for (unsigned i = 0; i < kIndexCount; ++i) {
        uint32_t next = FreeList[i];
        FreeList[i] = 0;
        while (next != 0) {
            TFreeNode* n = node(next);
            if (n->Units != 0) {
                *prev = next;
                prev = &n->Next;
                for (;;) {
                    TFreeNode* n2 = n + n->Units;
                    if (n2->Stamp != kEmptyStamp) break;
                    n->Units += n2->Units;
                    n2->Units = 0;
                }
            }
            next = n->Next;
        }
    }
    *prev = 0;

    while (head != 0) {
        TFreeNode* n = node(head);
        head = n->Next;
        unsigned units = n->Units;
        if (units == 0) continue;
        for (; units > 128; units -= 128, n += 128)
            insertNode(n, kIndexCount - 1);
        unsigned i = indexOf(units);
        if (unitsOf(i) != units) {
            unsigned k = unitsOf(--i);
            insertNode(n + k, units - k - 1);
        }
        insertNode(n, i);
    }
}

void* TPpmdModel::allocUnitsRare(unsigned index) {
    if (GlueCount == 0) {
        glueFreeBlocks();
        if (FreeList[index] != 0) return removeNode(index);
    }
    unsigned i = index;
    do {
        if (++i == kIndexCount) {
            uint32_t bytes = unitsOf(index) * kUnitSize;
            --GlueCount;
            if (static_cast<uint32_t>(UnitsStart - Text) > bytes) {
                UnitsStart -= bytes;
                return UnitsStart;
            }
            return nullptr;
        }
    } while (FreeList[i] == 0);
    void* r = removeNode(i);
    splitBlock(r, i, index);
    return r;
}

void* TPpmdModel::moveUnitsUp(void* p, unsigned units) {
    unsigned index = indexOf(units);
    if (static_cast<uint8_t*>(p) > UnitsStart + 16 * 1024 || ref(p) > FreeList[index]) return p;
    void* q = removeNode(index);
    copyUnits(q, p, units);
    if (static_cast<uint8_t*>(p) != UnitsStart)
        insertNode(p, index);
    else
        UnitsStart += unitsOf(index) * kUnitSize;
    return q;
}

// Gives the free blocks at the bottom of the units area back to the text.
void TPpmdModel::expandTextArea() {
    uint32_t count[kIndexCount] = {};
    if (LoUnit != HiUnit) reinterpret_cast<TFreeNode*>(LoUnit)->Stamp = 0;
    {
        auto* n = reinterpret_cast<TFreeNode*>(UnitsStart);
        for (; n->Stamp == kEmptyStamp; n += n->Units) {
            n->Stamp = 0;
            ++count[indexOf(n->Units)];
        }
        UnitsStart = reinterpret_cast<uint8_t*>(n);
    }
    for (unsigned i = 0; i < kIndexCount; ++i) {
        uint32_t* next = &FreeList[i];
        while (count[i] != 0) {
            TFreeNode* n = node(*next);
            while (n->Stamp == 0) {
                *next = n->Next;
                n = node(*next);
                --Stamps[i];
                if (--count[i] == 0) break;
            }
            next = &n->Next;
        }
    }
}

void TPpmdModel::restartModel() {
    std::memset(FreeList, 0, sizeof(FreeList));
    std::memset(Stamps, 0, sizeof(Stamps));
    Text = Base + AlignOffset;
    HiUnit = Text + Size;
    LoUnit = UnitsStart = HiUnit - Size / 8 / kUnitSize * 7 * kUnitSize;
    GlueCount = 0;

    OrderFall = MaxOrder;
    RunLength = InitRL = -static_cast<int32_t>(MaxOrder < 12 ? MaxOrder : 12) - 1;
    PrevSuccess = 0;

    HiUnit -= kUnitSize;
    MinContext = MaxContext = reinterpret_cast<TPpmdContext*>(HiUnit);
    MaxContext->Suffix = 0;
    MaxContext->NumStats = 255;
    MaxContext->Flags = 0;
    MaxContext->SummFreq = 256 + 1;
    auto* s = reinterpret_cast<TPpmdState*>(LoUnit);
    FoundState = s;
    LoUnit += 128 * kUnitSize;
    MaxContext->Stats = ref(s);
    for (unsigned i = 0; i < 256; ++i, ++s) {
        s->Symbol = static_cast<uint8_t>(i);
        s->Freq = 1;
        setSuccessor(s, 0);
    }

    // Each row of the binary estimates serves a range of counts, and starts from the estimate
    // for the highest count of its range; each row of the escape estimates likewise starts from
    // the estimate for the most symbols a context of its row has.
    for (unsigned f = 0; T.NumStatsToIndex[f] < kBinRows; ++f)
        for (unsigned k = 0; k < 8; ++k) {
            const auto v = static_cast<uint16_t>(kBinScale - kInitBinEscape[k] / (f + 2));
            for (unsigned m = 0; m < 64; m += 8)
                BinSumm[T.NumStatsToIndex[f]][k + m] = v;
        }
    for (unsigned ns = 1; T.NumStatsToIndex[ns + 2] - 3u < kSeeRows; ++ns)
        for (unsigned k = 0; k < 32; ++k) {
            TSee& see = See[T.NumStatsToIndex[ns + 2] - 3][k];
            see.Shift = kPeriodBits - 4;
            see.Summ = static_cast<uint16_t>((2 * ns + 5) << see.Shift);
            see.Count = 7;
        }
}

// Puts the Count states from First in order of their counts, the largest first, as the format
// does: each state moves ahead of those before it with a smaller count.
void sortByInsertion(TPpmdState* First, unsigned Count) {
    for (unsigned k = 1; k < Count; ++k) {
        const TPpmdState t = First[k];
        unsigned j = k;
        for (; j != 0 && t.Freq > First[j - 1].Freq; --j)
            First[j] = First[j - 1];
        First[j] = t;
    }
}

// The same order (by count, the earlier of equal counts first) by counting, for long lists.
void sortByCounts(TPpmdState* First, unsigned Count) {
    // Halved counts: at most 128.
    uint16_t at[130] = {};
    for (unsigned k = 0; k < Count; ++k)
        ++at[First[k].Freq];
    for (unsigned f = 129, start = 0; f-- > 0;) {
        const unsigned n = at[f];
        at[f] = static_cast<uint16_t>(start);
        start += n;
    }
    TPpmdState sorted[256];
    for (unsigned k = 0; k < Count; ++k)
        sorted[at[First[k].Freq]++] = First[k];
#ifdef KV_PPMD_CHECKED
    // The sanitizer builds check the order against the insertion's.
    TPpmdState inserted[256];
    std::memcpy(static_cast<void*>(inserted), First, Count * sizeof(TPpmdState));
    sortByInsertion(inserted, Count);
    if (std::memcmp(inserted, sorted, Count * sizeof(TPpmdState)) != 0) std::abort();
#endif
    std::memcpy(static_cast<void*>(First), sorted, Count * sizeof(TPpmdState));
}

// Halves (scale 1) or keeps the counts of a context and shrinks its list to the units it needs.
void TPpmdModel::refresh(TPpmdContext* c, unsigned oldUnits, unsigned scale) {
    unsigned i = c->NumStats;
    auto* s = static_cast<TPpmdState*>(shrinkUnits(stats(c), oldUnits, (i + 2) >> 1));
    c->Stats = ref(s);
    unsigned flags = (c->Flags & (0x10 + 0x04 * scale)) + 0x08 * (s->Symbol >= 0x40);
    unsigned escFreq = c->SummFreq - s->Freq;
    s->Freq = static_cast<uint8_t>((s->Freq + scale) >> scale);
    unsigned sumFreq = s->Freq;
    do {
        ++s;
        escFreq -= s->Freq;
        s->Freq = static_cast<uint8_t>((s->Freq + scale) >> scale);
        sumFreq += s->Freq;
        flags |= 0x08 * (s->Symbol >= 0x40);
    } while (--i);
    c->SummFreq = static_cast<uint16_t>(sumFreq + ((escFreq + scale) >> scale));
    c->Flags = static_cast<uint8_t>(flags);
}

// Drops from the tree below c the symbols whose successors are still text and the contexts past
// the model's order; returns c, or 0 when c itself went.
uint32_t TPpmdModel::cutOff(TPpmdContext* c, unsigned order) {
    if (c->NumStats == 0) {
        TPpmdState* s = oneState(c);
        if (Base + successorOf(s) >= UnitsStart) {
            if (order < MaxOrder)
                setSuccessor(s, cutOff(ctx(successorOf(s)), order + 1));
            else
                setSuccessor(s, 0);
            if (successorOf(s) != 0 || order <= 9) return ref(c);
        }
        specialFreeUnit(c);
        return 0;
    }

    const unsigned units = (c->NumStats + 2u) >> 1;
    c->Stats = ref(moveUnitsUp(stats(c), units));
    int i = c->NumStats;
    for (TPpmdState* s = stats(c) + i; s >= stats(c); --s) {
        if (Base + successorOf(s) < UnitsStart) {
            TPpmdState* s2 = stats(c) + (i--);
            setSuccessor(s, 0);
            swapStates(s, s2);
        } else if (order < MaxOrder) {
            setSuccessor(s, cutOff(ctx(successorOf(s)), order + 1));
        } else {
            setSuccessor(s, 0);
        }
    }

    if (i != c->NumStats && order != 0) {
        c->NumStats = static_cast<uint8_t>(i);
        TPpmdState* s = stats(c);
        if (i < 0) {
            freeUnits(s, units);
            specialFreeUnit(c);
            return 0;
        }
        if (i == 0) {
            c->Flags = static_cast<uint8_t>((c->Flags & 0x10) + 0x08 * (s->Symbol >= 0x40));
            *oneState(c) = *s;
            freeUnits(s, units);
            oneState(c)->Freq = static_cast<uint8_t>((oneState(c)->Freq + 11u) >> 3);
        } else {
            refresh(c, units, c->SummFreq > 16 * static_cast<unsigned>(i));
        }
    }
    return ref(c);
}

// Memory ran out while the symbol was being added to the contexts from MaxContext down to c1
// (those before c1 have it already): takes it back out of them, then restarts the model or
// cuts it down to three quarters of its memory.
void TPpmdModel::restoreModel(TPpmdContext* c1) {
    Text = Base + AlignOffset;
    TPpmdContext* c = MaxContext;
    for (; c != c1; c = suffix(c)) {
        if (--c->NumStats == 0) {
            TPpmdState* s = stats(c);
            c->Flags = static_cast<uint8_t>((c->Flags & 0x10) + 0x08 * (s->Symbol >= 0x40));
            *oneState(c) = *s;
            specialFreeUnit(s);
            oneState(c)->Freq = static_cast<uint8_t>((oneState(c)->Freq + 11u) >> 3);
        } else {
            refresh(c, (c->NumStats + 3u) >> 1, 0);
        }
    }
    for (; c != MinContext; c = suffix(c)) {
        if (c->NumStats == 0) {
            TPpmdState* s = oneState(c);
            s->Freq = static_cast<uint8_t>(s->Freq - (s->Freq >> 1));
        } else {
            c->SummFreq = static_cast<uint16_t>(c->SummFreq + 4);
            if (c->SummFreq > 128 + 4u * c->NumStats) refresh(c, (c->NumStats + 2u) >> 1, 1);
        }
    }

    if (RestoreMethod == 0 || usedMemory() < (Size >> 1)) {
        ++Trace.Restarts;
        restartModel();
        return;
    }
    ++Trace.CutOffs;
    while (MaxContext->Suffix != 0)
        MaxContext = suffix(MaxContext);
    uint32_t before;
    do {
        before = usedMemory();
        cutOff(MaxContext, 0);
        expandTextArea();
        // A pass that frees nothing would be followed by the same pass for ever.
    } while (usedMemory() > 3 * (Size >> 2) && usedMemory() < before);
    GlueCount = 0;
    OrderFall = MaxOrder;
}

TPpmdContext* TPpmdModel::createSuccessors(bool skip, TPpmdState* s1, TPpmdContext* c) {
    const uint32_t upBranch = successorOf(FoundState);
    const uint8_t symbol = FoundState->Symbol;
    TPpmdState* ps[17];
    unsigned numPs = 0;
    if (!skip) ps[numPs++] = FoundState;

    while (c->Suffix != 0) {
        c = suffix(c);
        TPpmdState* s;
        if (s1 != nullptr) {
            s = s1;
            s1 = nullptr;
        } else if (c->NumStats != 0) {
            s = find(stats(c), c->NumStats, symbol);
            if (s->Freq < kMaxFreq - 9) {
                ++s->Freq;
                ++c->SummFreq;
            }
        } else {
            s = oneState(c);
            s->Freq = static_cast<uint8_t>(s->Freq + ((suffix(c)->NumStats == 0) & (s->Freq < 24)));
        }
        const uint32_t successor = successorOf(s);
        if (successor != upBranch) {
            c = ctx(successor);
            if (numPs == 0) return c;
            break;
        }
        if (numPs == 17) ppmdDamaged();
        ps[numPs++] = s;
    }

    TPpmdState up;
    up.Symbol = Base[upBranch];
    setSuccessor(&up, upBranch + 1);
    const auto flags = static_cast<uint8_t>(0x10 * (symbol >= 0x40) + 0x08 * (up.Symbol >= 0x40));
    if (c->NumStats == 0) {
        up.Freq = oneState(c)->Freq;
    } else {
        TPpmdState* s = find(stats(c), c->NumStats, up.Symbol);
        const uint32_t cf = s->Freq - 1u;
        const uint32_t s0 = c->SummFreq - c->NumStats - cf;
        uint32_t add;
        if (2 * cf <= s0)
            add = 5 * cf > s0;
        else
            add = (cf + 2 * s0 - 3) / s0;
        up.Freq = static_cast<uint8_t>(1 + add);
    }

    do {
        TPpmdContext* c1;
        if (HiUnit != LoUnit) {
            HiUnit -= kUnitSize;
            c1 = reinterpret_cast<TPpmdContext*>(HiUnit);
        } else if (FreeList[0] != 0) {
            c1 = static_cast<TPpmdContext*>(removeNode(0));
        } else {
            c1 = static_cast<TPpmdContext*>(allocUnitsRare(0));
            if (c1 == nullptr) return nullptr;
        }
        c1->NumStats = 0;
        c1->Flags = flags;
        *oneState(c1) = up;
        c1->Suffix = ref(c);
        setSuccessor(ps[--numPs], ref(c1));
        c = c1;
    } while (numPs != 0);
    return c;
}

TPpmdContext* TPpmdModel::reduceOrder(TPpmdState* s1, TPpmdContext* c) {
    TPpmdState* s = nullptr;
    TPpmdContext* c1 = c;
    const uint32_t upBranch = ref(Text);
    const uint8_t symbol = FoundState->Symbol;
    setSuccessor(FoundState, upBranch);
    ++OrderFall;

    for (;;) {
        if (s1 != nullptr) {
            c = suffix(c);
            s = s1;
            s1 = nullptr;
        } else {
            if (c->Suffix == 0) return c;
            c = suffix(c);
            if (c->NumStats != 0) {
                s = find(stats(c), c->NumStats, symbol);
                if (s->Freq < kMaxFreq - 9) {
                    s->Freq = static_cast<uint8_t>(s->Freq + 2);
                    c->SummFreq = static_cast<uint16_t>(c->SummFreq + 2);
                }
            } else {
                s = oneState(c);
                s->Freq = static_cast<uint8_t>(s->Freq + (s->Freq < 32));
            }
        }
        if (successorOf(s) != 0) break;
        setSuccessor(s, upBranch);
        ++OrderFall;
    }

    if (successorOf(s) <= upBranch) {
        TPpmdState* s2 = FoundState;
        FoundState = s;
        TPpmdContext* successor = createSuccessors(false, nullptr, c);
        setSuccessor(s, successor == nullptr ? 0 : ref(successor));
        FoundState = s2;
    }
    if (OrderFall == 1 && c1 == MaxContext) {
        setSuccessor(FoundState, successorOf(s));
        --Text;
    }
    if (successorOf(s) == 0) return nullptr;
    return ctx(successorOf(s));
}

void TPpmdModel::updateModel() {
    uint32_t fSuccessor = successorOf(FoundState);
    const unsigned fFreq = FoundState->Freq;
    const uint8_t fSymbol = FoundState->Symbol;
    TPpmdState* s = nullptr;

    if (FoundState->Freq < kMaxFreq / 4 && MinContext->Suffix != 0) {
        TPpmdContext* c = suffix(MinContext);
        if (c->NumStats == 0) {
            s = oneState(c);
            if (s->Freq < 32) ++s->Freq;
        } else {
            s = stats(c);
            if (s->Symbol != fSymbol) {
                s = find(s, c->NumStats, fSymbol);
                if (s[0].Freq >= s[-1].Freq) {
                    swapStates(&s[0], &s[-1]);
                    --s;
                }
            }
            if (s->Freq < kMaxFreq - 9) {
                s->Freq = static_cast<uint8_t>(s->Freq + 2);
                c->SummFreq = static_cast<uint16_t>(c->SummFreq + 2);
            }
        }
    }

    TPpmdContext* c = MaxContext;
    if (OrderFall == 0 && fSuccessor != 0) {
        TPpmdContext* cs = createSuccessors(true, s, MinContext);
        if (cs == nullptr) {
            setSuccessor(FoundState, 0);
            restoreModel(c);
        } else {
            setSuccessor(FoundState, ref(cs));
            MaxContext = cs;
        }
        return;
    }

    *Text++ = fSymbol;
    uint32_t successor = ref(Text);
    if (Text >= UnitsStart) {
        restoreModel(c);
        return;
    }

    if (fSuccessor == 0) {
        TPpmdContext* cs = reduceOrder(s, MinContext);
        if (cs == nullptr) {
            restoreModel(c);
            return;
        }
        fSuccessor = ref(cs);
    } else if (Base + fSuccessor < UnitsStart) {
        TPpmdContext* cs = createSuccessors(false, s, MinContext);
        if (cs == nullptr) {
            restoreModel(c);
            return;
        }
        fSuccessor = ref(cs);
    }

    if (--OrderFall == 0) {
        successor = fSuccessor;
        Text -= (MaxContext != MinContext);
    }

    const unsigned ns = MinContext->NumStats;
    const uint32_t s0 = MinContext->SummFreq - ns - fFreq;
    const auto flag = static_cast<uint8_t>(0x08 * (fSymbol >= 0x40));

    for (; c != MinContext; c = suffix(c)) {
        const unsigned ns1 = c->NumStats;
        if (ns1 != 0) {
            if ((ns1 & 1) != 0) {
                // The list fills its units: it moves to a block one unit larger.
                const unsigned oldUnits = (ns1 + 1) >> 1;
                const unsigned i = indexOf(oldUnits);
                if (i != indexOf(oldUnits + 1)) {
                    void* p = allocUnits(i + 1);
                    if (p == nullptr) {
                        restoreModel(c);
                        return;
                    }
                    void* old = stats(c);
                    copyUnits(p, old, oldUnits);
                    insertNode(old, i);
                    c->Stats = ref(p);
                }
            }
            c->SummFreq = static_cast<uint16_t>(c->SummFreq + (3 * ns1 + 1 < ns));
        } else {
            auto* s2 = static_cast<TPpmdState*>(allocUnits(0));
            if (s2 == nullptr) {
                restoreModel(c);
                return;
            }
            *s2 = *oneState(c);
            c->Stats = ref(s2);
            if (s2->Freq < kMaxFreq / 4 - 1)
                s2->Freq = static_cast<uint8_t>(s2->Freq << 1);
            else
                s2->Freq = kMaxFreq - 4;
            c->SummFreq = static_cast<uint16_t>(s2->Freq + InitEsc + (ns > 2));
        }
        uint32_t cf = 2 * fFreq * (c->SummFreq + 6u);
        const uint32_t sf = s0 + c->SummFreq;
        if (cf < 6 * sf) {
            cf = 1 + (cf > sf) + (cf >= 4 * sf);
            c->SummFreq = static_cast<uint16_t>(c->SummFreq + 4);
        } else {
            cf = 4 + (cf > 9 * sf) + (cf > 12 * sf) + (cf > 15 * sf);
            c->SummFreq = static_cast<uint16_t>(c->SummFreq + cf);
        }
        TPpmdState* s2 = stats(c) + ns1 + 1;
        setSuccessor(s2, successor);
        s2->Symbol = fSymbol;
        s2->Freq = static_cast<uint8_t>(cf);
        c->Flags |= flag;
        c->NumStats = static_cast<uint8_t>(ns1 + 1);
    }
    MaxContext = MinContext = ctx(fSuccessor);
}

// Halves the counts of MinContext once one passes the maximum, keeps its list sorted by count
// and drops the symbols whose count reaches 0.
void TPpmdModel::rescale() {
    TPpmdContext* mc = MinContext;
    TPpmdState* first = stats(mc);
    TPpmdState* s = FoundState;
    if (s != first) {
        TPpmdState t = *s;
        for (; s != first; --s)
            s[0] = s[-1];
        *s = t;
    }
    unsigned escFreq = mc->SummFreq - s->Freq;
    s->Freq = static_cast<uint8_t>(s->Freq + 4);
    const unsigned adder = OrderFall != 0;
    s->Freq = static_cast<uint8_t>((s->Freq + adder) >> 1);
    unsigned sumFreq = s->Freq;

    unsigned i = mc->NumStats;
    do {
        ++s;
        escFreq -= s->Freq;
        s->Freq = static_cast<uint8_t>((s->Freq + adder) >> 1);
        sumFreq += s->Freq;
    } while (--i);
    // Halving keeps the order of the counts, but the list was only roughly in order.
    const unsigned count = mc->NumStats + 1u;
    if (count < kSortByCountsFrom)
        sortByInsertion(first, count);
    else
        sortByCounts(first, count);

    if (s->Freq == 0) {
        const unsigned numStats = mc->NumStats;
        i = 0;
        do {
            ++i;
        } while ((--s)->Freq == 0);
        escFreq += i;
        mc->NumStats = static_cast<uint8_t>(mc->NumStats - i);
        if (mc->NumStats == 0) {
            TPpmdState t = *first;
            t.Freq = static_cast<uint8_t>((2 * t.Freq + escFreq - 1) / escFreq);
            if (t.Freq > kMaxFreq / 3) t.Freq = kMaxFreq / 3;
            insertNode(first, indexOf((numStats + 2) >> 1));
            mc->Flags = static_cast<uint8_t>((mc->Flags & 0x10) + 0x08 * (t.Symbol >= 0x40));
            FoundState = oneState(mc);
            *FoundState = t;
            return;
        }
        const unsigned n0 = (numStats + 2) >> 1;
        const unsigned n1 = (mc->NumStats + 2u) >> 1;
        if (n0 != n1) mc->Stats = ref(shrinkUnits(first, n0, n1));
        mc->Flags &= static_cast<uint8_t>(~0x08);
        s = stats(mc);
        mc->Flags |= static_cast<uint8_t>(0x08 * (s->Symbol >= 0x40));
        i = mc->NumStats;
        do {
            ++s;
            mc->Flags |= static_cast<uint8_t>(0x08 * (s->Symbol >= 0x40));
        } while (--i);
    }
    mc->SummFreq = static_cast<uint16_t>(sumFreq + escFreq - (escFreq >> 1));
    mc->Flags |= 0x04;
    FoundState = stats(mc);
}

inline int TPpmdModel::DecodeSymbol(TCoder& rc) {
    TPpmdContext* mc = MinContext;
    if (mc->NumStats != 0) {
        TPpmdState* s = stats(mc);
        // The shorter context is read on an escape, and by the model's update after one.
        prefetch(Base + mc->Suffix);
        scale(rc, mc->SummFreq);
        uint32_t hiCnt = s->Freq;
        if (below(rc, hiCnt)) {
            decode(rc, 0, s->Freq);
            FoundState = s;
            prefetch(Base + successorOf(s));
            const uint8_t symbol = s->Symbol;
            update1First();
            return symbol;
        }
        PrevSuccess = 0;
        unsigned i = mc->NumStats;
        do {
            ++s;
            hiCnt += s->Freq;
            if (below(rc, hiCnt)) {
                decode(rc, hiCnt - s->Freq, s->Freq);
                FoundState = s;
                prefetch(Base + successorOf(s));
                const uint8_t symbol = s->Symbol;
                update1();
                return symbol;
            }
        } while (--i);
        if (!below(rc, mc->SummFreq)) return -2;
        decode(rc, hiCnt, mc->SummFreq - hiCnt);
        newMask();
        const unsigned masked = mc->NumStats + 1u;
        TPpmdState* p = stats(mc);
        if (Sum == TOpenSum::osTable) {
            excludeAll(p, s + 1);
        } else if (masked <= kMaskListMax) {
            MaskCount = 0;
            for (; p <= s; ++p) {
                if (Open[p->Symbol] != 0) {
                    exclude(p->Symbol);
                    MaskList[MaskCount++] = p->Symbol;
                }
            }
        } else {
            for (; p <= s; ++p)
                exclude(p->Symbol);
            MaskCount = kMaskListMax + 1;
        }
    } else {
        TPpmdState* s = oneState(mc);
        uint16_t& prob =
            BinSumm[binRow(s->Freq)][T.NumStatsToBinIndex[suffix(mc)->NumStats] + PrevSuccess +
                                     mc->Flags + ((static_cast<uint32_t>(RunLength) >> 26) & 0x20)];
        rc.Range >>= kBinScaleBits;
        // rc.Code / rc.Range < prob without the division: rc.Range is below 2^18 and prob below
        // 2^14.
        if (rc.Code < prob * rc.Range) {
            decode(rc, 0, prob);
            prob = static_cast<uint16_t>(prob + (1u << kPeriodBits) - ((prob + 32u) >> 7));
            FoundState = s;
            prefetch(Base + successorOf(s));
            const uint8_t symbol = s->Symbol;
            updateBin();
            return symbol;
        }
        decode(rc, prob, kBinScale - prob);
        prob = static_cast<uint16_t>(prob - ((prob + 32u) >> 7));
        InitEsc = kEscapeByProb[prob >> 10];
        newMask();
        exclude(s->Symbol);
        MaskList[0] = s->Symbol;
        MaskCount = 1;
        PrevSuccess = 0;
    }

    uint16_t groupSums[32];
    for (;;) {
        const unsigned numMasked = MinContext->NumStats;
        do {
            ++OrderFall;
            if (MinContext->Suffix == 0) return -1;
            MinContext = suffix(MinContext);
        } while (MinContext->NumStats == numMasked);
        mc = MinContext;
        TPpmdState* const first = stats(mc);
        const unsigned count = mc->NumStats + 1u;
        // The exact rule: the states are taken in order, those not excluded counted, until as
        // many are counted as this context has symbols more than the one escaped from (never
        // 0: the loop above stops at a context whose count differs). A shorter context holds
        // every symbol of a longer one; should it not, the states past that count stay out.
        const unsigned num = mc->NumStats - numMasked;
        uint32_t hiCnt = 0;
        unsigned open = 0;
        // The states up to end are the counted ones and the excluded ones among them.
        TPpmdState* end = first + count;
        bool quick;
#ifdef KV_PPMD_BITS
        if (Sum != TOpenSum::osList) {
            uint32_t sum = 0;
            const unsigned n = Sum == TOpenSum::osTable
                                   ? openSumByTable(first, count, Open, sum, groupSums)
                                   : openSumByBits(first, count, OpenBits, sum, groupSums);
            quick = n <= num;
            if (quick) {
                hiCnt = sum;
                open = n;
            }
        } else
#endif
            quick = quickOpenSum(first, count, num, hiCnt, open, groupSums);
        if (!quick) end = exactOpenSum(first, count, num, hiCnt, open);
#ifdef KV_PPMD_CHECKED
        if (quick) {
            uint32_t h = 0;
            unsigned n = 0;
            exactOpenSum(first, count, num, h, n);
            if (n != open || h != hiCnt) std::abort();
        }
#endif

        uint32_t freqSum;
        TSee* see = makeEscFreq(numMasked, freqSum);
        freqSum += hiCnt;
        scale(rc, freqSum);
        if (below(rc, hiCnt)) {
            const uint32_t target = rc.Code / rc.Range;
            TPpmdState* s;
            uint32_t sum = 0;
            // Whole groups of eight first where their sums are known, then state by state: an
            // excluded state adds nothing, so the sum first passes target at an open state
            // before end.
            s = first;
            if (quick) {
                unsigned g = 0;
                while (sum + groupSums[g] <= target)
                    sum += groupSums[g++];
                s += 8 * g;
            }
            for (;; ++s) {
                sum += s->Freq & Open[s->Symbol];
                if (sum > target) break;
            }
#ifdef KV_PPMD_CHECKED
            {
                const TPpmdState* q = first;
                uint32_t all = 0;
                while ((all += q->Freq & Open[q->Symbol]) <= target)
                    ++q;
                if (q != s || all != sum) std::abort();
            }
#endif
            decode(rc, sum - s->Freq, s->Freq);
            updateSee(see);
            FoundState = s;
            prefetch(Base + successorOf(s));
            const uint8_t symbol = s->Symbol;
            update2();
            return symbol;
        }
        if (!below(rc, freqSum)) return -2;
        decode(rc, hiCnt, freqSum - hiCnt);
        see->Summ = static_cast<uint16_t>(see->Summ + freqSum);
        // Every state up to end is excluded from now on.
        if (Sum == TOpenSum::osTable) {
            excludeAll(first, end);
        } else if (quick && MaskCount + open <= kMaskListMax) {
            for (TPpmdState* s = first; s != end; ++s) {
                if (Open[s->Symbol] != 0) {
                    exclude(s->Symbol);
                    MaskList[MaskCount++] = s->Symbol;
                }
            }
        } else {
            for (TPpmdState* s = first; s != end; ++s)
                exclude(s->Symbol);
            MaskCount = kMaskListMax + 1;
        }
    }
}

} // namespace

TPpmdParams ReadPpmdParams(uint16_t Header) {
    TPpmdParams p;
    p.Order = (Header & 0x0F) + 1u;
    p.MemoryBytes = (((Header >> 4) & 0xFFu) + 1u) << 20;
    p.Restore = Header >> 12;
    if (p.Order < 2) throw EDamagedData("the PPMd data is damaged (model order 1)");
    if (p.Restore == 2)
        throw EUnsupportedEntry("the PPMd restore method 2 (freezing the model) is not supported");
    if (p.Restore > 2)
        throw EDamagedData(Format("the PPMd data is damaged (restore method %u)", p.Restore));
    return p;
}

void DecodePpmd(TDecodeState& S, TPpmdTrace* Trace) {
    const int lo = ReadCompressedByte(S);
    const int hi = ReadCompressedByte(S);
    if (hi < 0) ppmdEndsEarly();
    const TPpmdParams params = ReadPpmdParams(static_cast<uint16_t>(lo | (hi << 8)));
    if (S.UncompressedSize == 0) return;

    TPpmdModel model(S, params, Trace != nullptr ? Trace->OpenSum : TPpmdOpenSum::Fastest);
    if (Trace != nullptr) Trace->OpenSum = model.OpenSumTaken();
    model.StartCoder();
    // The symbols go straight into the output's room, a chunk at a time, so the flushes (and
    // with them the size check, the CRC-32 and the progress events) fall where they did byte by
    // byte.
    TDecodeOutput out(S);
    int64_t left = S.UncompressedSize;
    size_t done = 0;
    try {
        while (left > 0) {
            const size_t piece = std::min(
                {out.Room(), static_cast<size_t>(kDecodeChunk), static_cast<size_t>(left)});
            const int end = model.DecodeSymbols(out.Free(), piece, done);
            if (end == -1) throw EDamagedData("the PPMd data ends before the entry's size");
            if (end != 0) ppmdDamaged();
            out.Produced(piece);
            done = 0;
            left -= static_cast<int64_t>(piece);
            out.Flush(false);
        }
    } catch (const EDamagedData&) {
        // What was decoded before the fault is written out as it would have been.
        out.Produced(done);
        out.Flush(true);
        throw;
    }
    out.Flush(true);
    if (Trace != nullptr) {
        Trace->Restarts = model.Trace.Restarts;
        Trace->CutOffs = model.Trace.CutOffs;
    }
}

} // namespace korvella
