// WinZip AES key derivation: PBKDF2 with HMAC-SHA1 and 1000 iterations, paid by every entry
// for its own salt. Three ways of running the iterations, chosen by what the processor has:
// OpenSSL's SHA-1 block function one chain at a time; the SHA instructions with up to four
// chains side by side; and 512-bit vectors with sixteen chains in the lanes, for several
// entries at once. The block function is called directly; OpenSSL 3 still offers it, marked
// as deprecated.
//
// Written out rather than left to OpenSSL's PKCS5_PBKDF2_HMAC_SHA1 because every AES entry pays
// for its own derivation: OpenSSL's takes about 870 us an entry here, this one 90-125 us, which
// is what lets 20,000 AES entries extract faster than 7-Zip does. AesKeys_test checks every way
// against OpenSSL's PBKDF2 for passwords of every length class and every key strength.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "unzip/codecs/uzAES.h"

#include <algorithm>
#include <atomic>
#include <cpuid.h>
#include <cstring>
#include <immintrin.h>
#include <openssl/crypto.h>
#include <openssl/sha.h>
#include <utility>
#include <vector>

namespace korvella {

namespace {

// One SHA-1 compression of a block holding a 20-byte message after a 64-byte key pad, started
// from the state the pad left (Start); the digest comes out big-endian. Only the five chaining
// words of Work are used.
inline void finishPaddedDigest(SHA_CTX& Work, const SHA_CTX& Start, const uint8_t Block[64],
                               uint8_t Digest[20]) {
    Work.h0 = Start.h0;
    Work.h1 = Start.h1;
    Work.h2 = Start.h2;
    Work.h3 = Start.h3;
    Work.h4 = Start.h4;
    SHA1_Transform(&Work, Block);
    const uint32_t h[5] = {__builtin_bswap32(Work.h0), __builtin_bswap32(Work.h1),
                           __builtin_bswap32(Work.h2), __builtin_bswap32(Work.h3),
                           __builtin_bswap32(Work.h4)};
    std::memcpy(Digest, h, sizeof h);
}

// The HMAC pads of a password, hashed once: every later HMAC of the derivation starts from them.
struct THmacPads {
    SHA_CTX inner, outer;
    THmacPads(const std::string& Password) {
        uint8_t key[SHA_CBLOCK] = {};
        if (Password.size() > SHA_CBLOCK)
            SHA1(reinterpret_cast<const uint8_t*>(Password.data()), Password.size(), key);
        else
            std::memcpy(key, Password.data(), Password.size());
        uint8_t pad[SHA_CBLOCK];
        for (int i = 0; i < SHA_CBLOCK; ++i)
            pad[i] = key[i] ^ 0x36;
        SHA1_Init(&inner);
        SHA1_Update(&inner, pad, SHA_CBLOCK);
        for (int i = 0; i < SHA_CBLOCK; ++i)
            pad[i] = key[i] ^ 0x5C;
        SHA1_Init(&outer);
        SHA1_Update(&outer, pad, SHA_CBLOCK);
        OPENSSL_cleanse(key, sizeof key);
        OPENSSL_cleanse(pad, sizeof pad);
    }
    ~THmacPads() {
        OPENSSL_cleanse(&inner, sizeof inner);
        OPENSSL_cleanse(&outer, sizeof outer);
    }
};

// U1 = HMAC(password, salt || INT(Number)), the first message of output block Number.
void firstMessage(const THmacPads& Pads, const uint8_t* Salt, int SaltLength, uint32_t Number,
                  uint8_t U[SHA_DIGEST_LENGTH]) {
    const uint8_t be[4] = {static_cast<uint8_t>(Number >> 24), static_cast<uint8_t>(Number >> 16),
                           static_cast<uint8_t>(Number >> 8), static_cast<uint8_t>(Number)};
    uint8_t block[SHA_CBLOCK] = {};
    block[20] = 0x80;
    block[62] = 0x02;
    block[63] = 0xA0;
    SHA_CTX c = Pads.inner;
    SHA1_Update(&c, Salt, static_cast<size_t>(SaltLength));
    SHA1_Update(&c, be, 4);
    SHA1_Final(block, &c);
    SHA_CTX work;
    SHA1_Init(&work);
    finishPaddedDigest(work, Pads.outer, block, U);
    OPENSSL_cleanse(&c, sizeof c);
    OPENSSL_cleanse(&work, sizeof work);
    OPENSSL_cleanse(block, sizeof block);
}

// The remaining Iterations - 1 rounds of one output block, portable: two block compressions of
// OpenSSL's SHA-1 per round. T holds U1 on entry and the block's result on return.
void iteratePortable(const THmacPads& Pads, int Iterations, uint8_t T[SHA_DIGEST_LENGTH]) {
    // A 20-byte message after the 64-byte pad, padded as SHA-1 pads: 84 bytes = 672 bits.
    uint8_t block[SHA_CBLOCK] = {};
    block[20] = 0x80;
    block[62] = 0x02;
    block[63] = 0xA0;
    uint8_t u[SHA_DIGEST_LENGTH];
    std::memcpy(u, T, sizeof u);
    SHA_CTX work;
    SHA1_Init(&work);
    for (int i = 1; i < Iterations; ++i) {
        std::memcpy(block, u, sizeof u);
        finishPaddedDigest(work, Pads.inner, block, u);
        std::memcpy(block, u, sizeof u);
        finishPaddedDigest(work, Pads.outer, block, u);
        for (int k = 0; k < SHA_DIGEST_LENGTH; ++k)
            T[k] ^= u[k];
    }
    OPENSSL_cleanse(block, sizeof block);
    OPENSSL_cleanse(u, sizeof u);
    OPENSSL_cleanse(&work, sizeof work);
}

// ---- the same rounds on the processor's SHA instructions ----------------------------------
//
// Each output block is a chain of 2 x 999 compressions that depend on one another, and one
// compression on the SHA instructions is bound by their latency. The chains of the blocks are
// independent, so they run side by side (lanes), which fills the instruction pipeline: four
// chains cost little more than two. The state stays in registers as the instructions want it:
// ABCD as one vector (A in the top lane) and E in the top lane of another. A digest is the next
// message as it stands: its 20 bytes, read big-endian, are exactly A, B, C, D, E.

#define KV_SHA_TARGET __attribute__((target("sha,ssse3,sse4.1")))

// Four rounds per group, five groups per round function F, the message schedule computed the
// group before it is used (W[t] for t >= 16 from the four vectors before it).
template <int F, int N>
KV_SHA_TARGET __attribute__((always_inline)) inline void
shaGroups(__m128i (&Abcd)[N], __m128i (&E)[N], __m128i (&Prev)[N], __m128i (&M)[N][4]) {
#pragma GCC unroll 5
    for (int g = 0; g < 5; ++g) {
        const int r = F * 5 + g;
#pragma GCC unroll 4
        for (int l = 0; l < N; ++l) {
            if (r >= 4)
                M[l][r & 3] = _mm_sha1msg2_epu32(
                    _mm_xor_si128(_mm_sha1msg1_epu32(M[l][r & 3], M[l][(r + 1) & 3]),
                                  M[l][(r + 2) & 3]),
                    M[l][(r + 3) & 3]);
            const __m128i x =
                r == 0 ? _mm_add_epi32(E[l], M[l][0]) : _mm_sha1nexte_epu32(Prev[l], M[l][r & 3]);
            Prev[l] = Abcd[l];
            Abcd[l] = _mm_sha1rnds4_epu32(Abcd[l], x, F);
        }
    }
}

// One compression per lane of the 20-byte message (MsgAbcd, MsgE) after a key pad, from the
// pad's state (StartAbcd, StartE); the digest comes back in (MsgAbcd, MsgE).
template <int N>
KV_SHA_TARGET __attribute__((always_inline)) inline void
shaPaddedDigest(const __m128i (&StartAbcd)[N], const __m128i (&StartE)[N], __m128i (&MsgAbcd)[N],
                __m128i (&MsgE)[N]) {
    const __m128i end = _mm_set_epi32(0, static_cast<int>(0x80000000u), 0, 0);
    const __m128i length = _mm_set_epi32(0, 0, 0, 672);
    __m128i m[N][4], abcd[N], e[N], prev[N];
    for (int l = 0; l < N; ++l) {
        m[l][0] = MsgAbcd[l];
        m[l][1] = _mm_or_si128(MsgE[l], end);
        m[l][2] = _mm_setzero_si128();
        m[l][3] = length;
        abcd[l] = StartAbcd[l];
        e[l] = StartE[l];
    }
    shaGroups<0, N>(abcd, e, prev, m);
    shaGroups<1, N>(abcd, e, prev, m);
    shaGroups<2, N>(abcd, e, prev, m);
    shaGroups<3, N>(abcd, e, prev, m);
    for (int l = 0; l < N; ++l) {
        MsgE[l] = _mm_sha1nexte_epu32(prev[l], StartE[l]);
        MsgAbcd[l] = _mm_add_epi32(abcd[l], StartAbcd[l]);
    }
}

inline uint32_t be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// The rounds after U1 for N output blocks at once; T[l] holds U1 of block l on entry.
template <int N>
KV_SHA_TARGET void iterateSha(const THmacPads& Pads, int Iterations,
                              uint8_t (*T)[SHA_DIGEST_LENGTH]) {
    __m128i innerAbcd[N], innerE[N], outerAbcd[N], outerE[N];
    __m128i uAbcd[N], uE[N], tAbcd[N], tE[N];
    const SHA_CTX& in = Pads.inner;
    const SHA_CTX& out = Pads.outer;
    for (int l = 0; l < N; ++l) {
        innerAbcd[l] = _mm_set_epi32(static_cast<int>(in.h0), static_cast<int>(in.h1),
                                     static_cast<int>(in.h2), static_cast<int>(in.h3));
        innerE[l] = _mm_set_epi32(static_cast<int>(in.h4), 0, 0, 0);
        outerAbcd[l] = _mm_set_epi32(static_cast<int>(out.h0), static_cast<int>(out.h1),
                                     static_cast<int>(out.h2), static_cast<int>(out.h3));
        outerE[l] = _mm_set_epi32(static_cast<int>(out.h4), 0, 0, 0);
        const uint8_t* t = T[l];
        uAbcd[l] = _mm_set_epi32(static_cast<int>(be32(t)), static_cast<int>(be32(t + 4)),
                                 static_cast<int>(be32(t + 8)), static_cast<int>(be32(t + 12)));
        uE[l] = _mm_set_epi32(static_cast<int>(be32(t + 16)), 0, 0, 0);
        tAbcd[l] = uAbcd[l];
        tE[l] = uE[l];
    }
    for (int i = 1; i < Iterations; ++i) {
        shaPaddedDigest<N>(innerAbcd, innerE, uAbcd, uE);
        shaPaddedDigest<N>(outerAbcd, outerE, uAbcd, uE);
        for (int l = 0; l < N; ++l) {
            tAbcd[l] = _mm_xor_si128(tAbcd[l], uAbcd[l]);
            tE[l] = _mm_xor_si128(tE[l], uE[l]);
        }
    }
    const __m128i toBytes = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    for (int l = 0; l < N; ++l) {
        // Lanes A..D from the top down, each big-endian: one byte reversal of the vector.
        alignas(16) uint8_t words[32];
        _mm_store_si128(reinterpret_cast<__m128i*>(words), _mm_shuffle_epi8(tAbcd[l], toBytes));
        _mm_store_si128(reinterpret_cast<__m128i*>(words + 16), _mm_shuffle_epi8(tE[l], toBytes));
        std::memcpy(T[l], words, 16);
        std::memcpy(T[l] + 16, words + 16, 4);
        OPENSSL_cleanse(words, sizeof words);
    }
}

// ---- sixteen chains in the lanes of 512-bit vectors ----------------------------------------
//
// The textbook rounds on whole vectors: each lane is an independent chain, the words a..e are
// one vector each. Rotations use the masked form with a full mask: GCC 12's plain one warns of
// an uninitialised operand. Where the SHA instructions are bound by their latency, these are bound
// by the number of vector operations, which is lower per compression with sixteen lanes.

#define KV_WIDE_TARGET __attribute__((target("avx512f")))

template <int T>
KV_WIDE_TARGET __attribute__((always_inline)) inline void
wideRound(__m512i& A, __m512i& B, __m512i& C, __m512i& D, __m512i& E, __m512i (&W)[16]) {
    if constexpr (T >= 16) {
        const __m512i x =
            _mm512_ternarylogic_epi32(W[(T - 3) & 15], W[(T - 8) & 15], W[(T - 14) & 15], 0x96);
        W[T & 15] = _mm512_maskz_rol_epi32(0xFFFF, _mm512_xor_si512(x, W[T & 15]), 1);
    }
    __m512i f;
    uint32_t k;
    if constexpr (T < 20) {
        f = _mm512_ternarylogic_epi32(B, C, D, 0xCA); // (b & c) | (~b & d)
        k = 0x5A827999;
    } else if constexpr (T < 40) {
        f = _mm512_ternarylogic_epi32(B, C, D, 0x96); // b ^ c ^ d
        k = 0x6ED9EBA1;
    } else if constexpr (T < 60) {
        f = _mm512_ternarylogic_epi32(B, C, D, 0xE8); // majority
        k = 0x8F1BBCDC;
    } else {
        f = _mm512_ternarylogic_epi32(B, C, D, 0x96);
        k = 0xCA62C1D6;
    }
    const __m512i sum = _mm512_add_epi32(
        _mm512_add_epi32(_mm512_maskz_rol_epi32(0xFFFF, A, 5), f),
        _mm512_add_epi32(E, _mm512_add_epi32(W[T & 15], _mm512_set1_epi32(static_cast<int>(k)))));
    E = D;
    D = C;
    C = _mm512_maskz_rol_epi32(0xFFFF, B, 30);
    B = A;
    A = sum;
}

template <int... Ts>
KV_WIDE_TARGET __attribute__((always_inline)) inline void
wideRounds(std::integer_sequence<int, Ts...>, __m512i& A, __m512i& B, __m512i& C, __m512i& D,
           __m512i& E, __m512i (&W)[16]) {
    (wideRound<Ts>(A, B, C, D, E, W), ...);
}

// One compression per lane of the 20-byte message H after a key pad whose state is Start; the
// digest replaces H.
KV_WIDE_TARGET __attribute__((always_inline)) inline void
widePaddedDigest(const __m512i (&Start)[5], __m512i (&H)[5]) {
    __m512i w[16];
    for (int i = 0; i < 5; ++i)
        w[i] = H[i];
    w[5] = _mm512_set1_epi32(static_cast<int>(0x80000000u));
    for (int i = 6; i < 15; ++i)
        w[i] = _mm512_setzero_si512();
    w[15] = _mm512_set1_epi32(672);
    __m512i a = Start[0], b = Start[1], c = Start[2], d = Start[3], e = Start[4];
    wideRounds(std::make_integer_sequence<int, 80>{}, a, b, c, d, e, w);
    H[0] = _mm512_add_epi32(a, Start[0]);
    H[1] = _mm512_add_epi32(b, Start[1]);
    H[2] = _mm512_add_epi32(c, Start[2]);
    H[3] = _mm512_add_epi32(d, Start[3]);
    H[4] = _mm512_add_epi32(e, Start[4]);
}

constexpr int kWideLanes = 16;

// The rounds after U1 for sixteen output blocks; T[l] holds U1 of lane l on entry.
KV_WIDE_TARGET void iterateWide(const THmacPads& Pads, int Iterations,
                                uint8_t (*T)[SHA_DIGEST_LENGTH]) {
    const SHA_CTX& in = Pads.inner;
    const SHA_CTX& out = Pads.outer;
    const __m512i inner[5] = {
        _mm512_set1_epi32(static_cast<int>(in.h0)), _mm512_set1_epi32(static_cast<int>(in.h1)),
        _mm512_set1_epi32(static_cast<int>(in.h2)), _mm512_set1_epi32(static_cast<int>(in.h3)),
        _mm512_set1_epi32(static_cast<int>(in.h4))};
    const __m512i outer[5] = {
        _mm512_set1_epi32(static_cast<int>(out.h0)), _mm512_set1_epi32(static_cast<int>(out.h1)),
        _mm512_set1_epi32(static_cast<int>(out.h2)), _mm512_set1_epi32(static_cast<int>(out.h3)),
        _mm512_set1_epi32(static_cast<int>(out.h4))};
    alignas(64) uint32_t words[5][kWideLanes];
    for (int l = 0; l < kWideLanes; ++l)
        for (int i = 0; i < 5; ++i)
            words[i][l] = be32(T[l] + 4 * i);
    __m512i u[5], t[5];
    for (int i = 0; i < 5; ++i)
        u[i] = t[i] = _mm512_load_si512(words[i]);
    for (int n = 1; n < Iterations; ++n) {
        widePaddedDigest(inner, u);
        widePaddedDigest(outer, u);
        for (int i = 0; i < 5; ++i)
            t[i] = _mm512_xor_si512(t[i], u[i]);
    }
    for (int i = 0; i < 5; ++i)
        _mm512_store_si512(words[i], t[i]);
    for (int l = 0; l < kWideLanes; ++l)
        for (int i = 0; i < 5; ++i) {
            const uint32_t v = words[i][l];
            T[l][4 * i] = static_cast<uint8_t>(v >> 24);
            T[l][4 * i + 1] = static_cast<uint8_t>(v >> 16);
            T[l][4 * i + 2] = static_cast<uint8_t>(v >> 8);
            T[l][4 * i + 3] = static_cast<uint8_t>(v);
        }
    OPENSSL_cleanse(words, sizeof words);
}

// ---- the choice of way ----------------------------------------------------------------------

// The SHA extensions: CPUID leaf 7, EBX bit 29 (not every compiler's feature test knows them).
bool haveShaExtensions() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 && (b & (1u << 29)) != 0;
}

int availableLevel() {
    if (!haveShaExtensions() || !__builtin_cpu_supports("sse4.1") ||
        !__builtin_cpu_supports("ssse3"))
        return AesDerivePortable;
    return __builtin_cpu_supports("avx512f") ? AesDeriveWide : AesDeriveSha;
}

std::atomic<int> derivationLevel{availableLevel()};

// Below this many chains, sixteen lanes cost more than the SHA instructions four at a time.
constexpr int kWideWorthwhile = 12;

// Runs the rounds after U1 for Count chains (T[c] holds U1 of chain c on entry).
void iterateChains(const THmacPads& Pads, int Iterations, uint8_t (*T)[SHA_DIGEST_LENGTH],
                   int Count) {
    const int level = derivationLevel.load(std::memory_order_relaxed);
    int done = 0;
    if (level >= AesDeriveWide) {
        while (Count - done >= kWideWorthwhile) {
            uint8_t lanes[kWideLanes][SHA_DIGEST_LENGTH];
            const int n = std::min(kWideLanes, Count - done);
            for (int l = 0; l < kWideLanes; ++l) // unused lanes repeat the first chain
                std::memcpy(lanes[l], T[done + (l < n ? l : 0)], SHA_DIGEST_LENGTH);
            iterateWide(Pads, Iterations, lanes);
            for (int l = 0; l < n; ++l)
                std::memcpy(T[done + l], lanes[l], SHA_DIGEST_LENGTH);
            OPENSSL_cleanse(lanes, sizeof lanes);
            done += n;
        }
    }
    if (level >= AesDeriveSha) {
        for (; done < Count; done += 4) {
            uint8_t(*group)[SHA_DIGEST_LENGTH] = T + done;
            switch (std::min(4, Count - done)) {
            case 1:
                iterateSha<1>(Pads, Iterations, group);
                break;
            case 2:
                iterateSha<2>(Pads, Iterations, group);
                break;
            case 3:
                iterateSha<3>(Pads, Iterations, group);
                break;
            default:
                iterateSha<4>(Pads, Iterations, group);
                break;
            }
        }
    }
    for (; done < Count; ++done)
        iteratePortable(Pads, Iterations, T[done]);
}

constexpr int kIterations = 1000;

} // namespace

int AesSetDerivationLevel(int Level) {
    return derivationLevel.exchange(std::clamp(Level, 0, availableLevel()));
}

int AesDerivedLength(int Strength) {
    const int saltLength = AesSaltLength(Strength);
    return saltLength == 0 ? 0 : 4 * saltLength + 2;
}

void AesDeriveKeysMany(const std::string& Password, const TAesDerivation* Items, int Count) {
    const THmacPads pads(Password);
    // Every output block of every entry is a chain of its own: PBKDF2's blocks are independent.
    struct TOwner {
        int Item, Block;
    };
    std::vector<TOwner> owners;
    for (int i = 0; i < Count; ++i) {
        const int length = AesDerivedLength(Items[i].Strength);
        for (int b = 0; b * SHA_DIGEST_LENGTH < length; ++b)
            owners.push_back({i, b});
    }
    std::vector<uint8_t> chains(owners.size() * SHA_DIGEST_LENGTH);
    auto* t = reinterpret_cast<uint8_t(*)[SHA_DIGEST_LENGTH]>(chains.data());
    for (size_t c = 0; c < owners.size(); ++c) {
        const TAesDerivation& item = Items[owners[c].Item];
        firstMessage(pads, item.Salt, AesSaltLength(item.Strength),
                     static_cast<uint32_t>(owners[c].Block) + 1, t[c]);
    }
    iterateChains(pads, kIterations, t, static_cast<int>(owners.size()));
    for (size_t c = 0; c < owners.size(); ++c) {
        const TAesDerivation& item = Items[owners[c].Item];
        const int at = owners[c].Block * SHA_DIGEST_LENGTH;
        const int n = std::min(SHA_DIGEST_LENGTH, AesDerivedLength(item.Strength) - at);
        std::memcpy(item.Derived + at, t[c], static_cast<size_t>(n));
    }
    OPENSSL_cleanse(chains.data(), chains.size());
}

void AesDeriveKeys(const std::string& Password, const uint8_t* Salt, int Strength,
                   uint8_t* Derived) {
    const TAesDerivation one{Salt, Strength, Derived};
    AesDeriveKeysMany(Password, &one, 1);
}

} // namespace korvella
