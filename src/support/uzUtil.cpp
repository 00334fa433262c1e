/*
 * Holds the engine's shared helpers: the message pump call, the progress percentage and CRC-32.
 * CRC-32 has a portable path that takes four bytes a step using four tables derived from CrcTable,
 * and on x86 a carry-less multiplication path for bulk data, chosen at run time. UpdateCrc32 gives
 * the fast path the largest multiple of 16 bytes when there are at least 64 and the rest to the
 * portable loop. Both paths advance the same running value with no complement before or after.
 */
#include "support/uzUtil.h"

#include "platform/Platform.h"

#include <cmath>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// This only says the compiler can emit the instructions; haveClmul decides at run time whether the
// processor has them.
#define KV_HAVE_CLMUL 1
#endif

namespace korvella {

bool PumpMessages() {
    // The result is the hook's own.
    return platform::RunPumpHook();
}

int PercentOf(int64_t Done, int64_t Total) {
    if (Total <= 0) return 0;
    double exact = static_cast<double>(Done) * 100.0 / static_cast<double>(Total);
    // Example: 1 of 8 is 12.5, which rounds to 12, and 3 of 8 is 37.5, which rounds to 38.
    double rounded = std::nearbyint(exact); // the default rounding mode: halves to even
    // Done above Total, as with 150 of 100, is capped at 100.
    if (rounded > 100.0) return 100;
    // Sizes read from an archive can be anything: a negative count is no progress.
    if (!(rounded > 0.0)) return 0;
    return static_cast<int>(rounded);
}

// Also read by the inline CrcStep in the header.
const uint32_t CrcTable[256] = {
    0x00000000, 0x77073096, 0xEE0E612C, 0x990951BA, 0x076DC419, 0x706AF48F, 0xE963A535, 0x9E6495A3,
    0x0EDB8832, 0x79DCB8A4, 0xE0D5E91E, 0x97D2D988, 0x09B64C2B, 0x7EB17CBD, 0xE7B82D07, 0x90BF1D91,
    0x1DB71064, 0x6AB020F2, 0xF3B97148, 0x84BE41DE, 0x1ADAD47D, 0x6DDDE4EB, 0xF4D4B551, 0x83D385C7,
    0x136C9856, 0x646BA8C0, 0xFD62F97A, 0x8A65C9EC, 0x14015C4F, 0x63066CD9, 0xFA0F3D63, 0x8D080DF5,
    0x3B6E20C8, 0x4C69105E, 0xD56041E4, 0xA2677172, 0x3C03E4D1, 0x4B04D447, 0xD20D85FD, 0xA50AB56B,
    0x35B5A8FA, 0x42B2986C, 0xDBBBC9D6, 0xACBCF940, 0x32D86CE3, 0x45DF5C75, 0xDCD60DCF, 0xABD13D59,
    0x26D930AC, 0x51DE003A, 0xC8D75180, 0xBFD06116, 0x21B4F4B5, 0x56B3C423, 0xCFBA9599, 0xB8BDA50F,
    0x2802B89E, 0x5F058808, 0xC60CD9B2, 0xB10BE924, 0x2F6F7C87, 0x58684C11, 0xC1611DAB, 0xB6662D3D,
    0x76DC4190, 0x01DB7106, 0x98D220BC, 0xEFD5102A, 0x71B18589, 0x06B6B51F, 0x9FBFE4A5, 0xE8B8D433,
    0x7807C9A2, 0x0F00F934, 0x9609A88E, 0xE10E9818, 0x7F6A0DBB, 0x086D3D2D, 0x91646C97, 0xE6635C01,
    0x6B6B51F4, 0x1C6C6162, 0x856530D8, 0xF262004E, 0x6C0695ED, 0x1B01A57B, 0x8208F4C1, 0xF50FC457,
    0x65B0D9C6, 0x12B7E950, 0x8BBEB8EA, 0xFCB9887C, 0x62DD1DDF, 0x15DA2D49, 0x8CD37CF3, 0xFBD44C65,
    0x4DB26158, 0x3AB551CE, 0xA3BC0074, 0xD4BB30E2, 0x4ADFA541, 0x3DD895D7, 0xA4D1C46D, 0xD3D6F4FB,
    0x4369E96A, 0x346ED9FC, 0xAD678846, 0xDA60B8D0, 0x44042D73, 0x33031DE5, 0xAA0A4C5F, 0xDD0D7CC9,
    0x5005713C, 0x270241AA, 0xBE0B1010, 0xC90C2086, 0x5768B525, 0x206F85B3, 0xB966D409, 0xCE61E49F,
    0x5EDEF90E, 0x29D9C998, 0xB0D09822, 0xC7D7A8B4, 0x59B33D17, 0x2EB40D81, 0xB7BD5C3B, 0xC0BA6CAD,
    0xEDB88320, 0x9ABFB3B6, 0x03B6E20C, 0x74B1D29A, 0xEAD54739, 0x9DD277AF, 0x04DB2615, 0x73DC1683,
    0xE3630B12, 0x94643B84, 0x0D6D6A3E, 0x7A6A5AA8, 0xE40ECF0B, 0x9309FF9D, 0x0A00AE27, 0x7D079EB1,
    0xF00F9344, 0x8708A3D2, 0x1E01F268, 0x6906C2FE, 0xF762575D, 0x806567CB, 0x196C3671, 0x6E6B06E7,
    0xFED41B76, 0x89D32BE0, 0x10DA7A5A, 0x67DD4ACC, 0xF9B9DF6F, 0x8EBEEFF9, 0x17B7BE43, 0x60B08ED5,
    0xD6D6A3E8, 0xA1D1937E, 0x38D8C2C4, 0x4FDFF252, 0xD1BB67F1, 0xA6BC5767, 0x3FB506DD, 0x48B2364B,
    0xD80D2BDA, 0xAF0A1B4C, 0x36034AF6, 0x41047A60, 0xDF60EFC3, 0xA867DF55, 0x316E8EEF, 0x4669BE79,
    0xCB61B38C, 0xBC66831A, 0x256FD2A0, 0x5268E236, 0xCC0C7795, 0xBB0B4703, 0x220216B9, 0x5505262F,
    0xC5BA3BBE, 0xB2BD0B28, 0x2BB45A92, 0x5CB36A04, 0xC2D7FFA7, 0xB5D0CF31, 0x2CD99E8B, 0x5BDEAE1D,
    0x9B64C2B0, 0xEC63F226, 0x756AA39C, 0x026D930A, 0x9C0906A9, 0xEB0E363F, 0x72076785, 0x05005713,
    0x95BF4A82, 0xE2B87A14, 0x7BB12BAE, 0x0CB61B38, 0x92D28E9B, 0xE5D5BE0D, 0x7CDCEFB7, 0x0BDBDF21,
    0x86D3D2D4, 0xF1D4E242, 0x68DDB3F8, 0x1FDA836E, 0x81BE16CD, 0xF6B9265B, 0x6FB077E1, 0x18B74777,
    0x88085AE6, 0xFF0F6A70, 0x66063BCA, 0x11010B5C, 0x8F659EFF, 0xF862AE69, 0x616BFFD3, 0x166CCF45,
    0xA00AE278, 0xD70DD2EE, 0x4E048354, 0x3903B3C2, 0xA7672661, 0xD06016F7, 0x4969474D, 0x3E6E77DB,
    0xAED16A4A, 0xD9D65ADC, 0x40DF0B66, 0x37D83BF0, 0xA9BCAE53, 0xDEBB9EC5, 0x47B2CF7F, 0x30B5FFE9,
    0xBDBDF21C, 0xCABAC28A, 0x53B39330, 0x24B4A3A6, 0xBAD03605, 0xCDD70693, 0x54DE5729, 0x23D967BF,
    0xB3667A2E, 0xC4614AB8, 0x5D681B02, 0x2A6F2B94, 0xB40BBE37, 0xC30C8EA1, 0x5A05DF1B, 0x2D02EF8D,
};

namespace {

// Four more tables, so that the portable path takes four bytes a step.
struct SliceTables {
    // t[0] is CrcTable, and each t[k][i] is t[k-1][i] advanced over one zero byte, since
    // CrcStep(c, 0) is CrcTable[c & 0xFF] ^ (c >> 8).
    uint32_t t[4][256];
    SliceTables() {
        for (int i = 0; i < 256; ++i)
            t[0][i] = CrcTable[i];
        for (int k = 1; k < 4; ++k)
            for (int i = 0; i < 256; ++i)
                t[k][i] = (t[k - 1][i] >> 8) ^ CrcTable[t[k - 1][i] & 0xFF];
    }
};

const SliceTables& sliceTables() {
    // A function-local static is built on first use, and the language makes that first build
    // happen only once across threads.
    static const SliceTables tables;
    return tables;
}

uint32_t crcPortable(uint32_t crc, const uint8_t* p, size_t len) {
    const auto& T = sliceTables().t;
    while (len >= 4) {
        uint32_t word;
        std::memcpy(&word, p, 4);
        crc ^= word; // little-endian machines only reach here with the bytes in order
        // After four bytes are xored in, the lowest byte still has three steps to go and so uses
        // T[3], while the highest has none and uses T[0].
        crc =
            T[3][crc & 0xFF] ^ T[2][(crc >> 8) & 0xFF] ^ T[1][(crc >> 16) & 0xFF] ^ T[0][crc >> 24];
        p += 4;
        len -= 4;
    }
    // The last 0 to 3 bytes go one at a time.
    while (len--)
        crc = CrcStep(crc, *p++);
    return crc;
}

#ifdef KV_HAVE_CLMUL
// Multiplies each 64-bit half of acc by its constant in k and xors in the next data, carrying acc
// forward over the distance the constants in k are made for.
__attribute__((target("pclmul,sse4.1"))) inline __m128i fold(__m128i acc, __m128i data, __m128i k) {
    __m128i lo = _mm_clmulepi64_si128(acc, k, 0x00);
    __m128i hi = _mm_clmulepi64_si128(acc, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(lo, hi), data);
}

// Folding with carry-less multiplication: four 128-bit lanes are folded 64 bytes at a time,
// then into one lane, then reduced to 32 bits (Barrett). The constants are powers of x modulo
// the bit-reflected polynomial.
__attribute__((target("pclmul,sse4.1"))) uint32_t crcClmul(uint32_t crc, const uint8_t* p,
                                                           size_t len) {
    // len >= 64 and a multiple of 16.
    const __m128i fold4 = _mm_set_epi64x(0x01c6e41596LL, 0x0154442bd4LL);
    const __m128i fold1 = _mm_set_epi64x(0x00ccaa009eLL, 0x01751997d0LL);
    const __m128i fold64 = _mm_set_epi64x(0, 0x0163cd6124LL);
    const __m128i barrett = _mm_set_epi64x(0x01f7011641LL, 0x01db710641LL);
    const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);

    // The running value is xored into the first 32 bits, as the portable path does with crc ^=
    // word.
    __m128i a = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                              _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
    __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48));
    p += 64;
    len -= 64;
    // Four independent lanes each jump 64 bytes, so their multiplications can overlap.
    while (len >= 64) {
        a = fold(a, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), fold4);
        b = fold(b, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), fold4);
        c = fold(c, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)), fold4);
        d = fold(d, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)), fold4);
        p += 64;
        len -= 64;
    }
    a = fold(a, b, fold1);
    a = fold(a, c, fold1);
    a = fold(a, d, fold1);
    // The caller's length is a multiple of 16, so this loop leaves len at 0. Example: 96 bytes
    // take 64 in the first loads and two single folds here.
    while (len >= 16) {
        a = fold(a, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), fold1);
        p += 16;
        len -= 16;
    }
    // 128 bits to 64.
    __m128i t = _mm_clmulepi64_si128(a, fold1, 0x10);
    a = _mm_xor_si128(_mm_srli_si128(a, 8), t);
    // 64 bits to 32.
    t = _mm_srli_si128(a, 4);
    a = _mm_clmulepi64_si128(_mm_and_si128(a, low32), fold64, 0x00);
    a = _mm_xor_si128(a, t);
    // Barrett reduction.
    t = _mm_clmulepi64_si128(_mm_and_si128(a, low32), barrett, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), barrett, 0x00);
    a = _mm_xor_si128(a, t);
    // The reduced value sits in the second 32-bit lane.
    return static_cast<uint32_t>(_mm_extract_epi32(a, 1));
}

bool haveClmul() {
    // Asked once and kept for every later call.
    static const bool have = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return have;
}
#endif

} // namespace

uint32_t UpdateCrc32(uint32_t Crc, const void* Buffer, size_t Length) {
    const auto* p = static_cast<const uint8_t*>(Buffer);
#ifdef KV_HAVE_CLMUL
    // Below 64 bytes everything takes the portable path.
    if (Length >= 64 && haveClmul()) {
        // Clearing the low four bits. Example: Length 100 gives bulk 96 for the fast path and
        // leaves 4 for crcPortable.
        size_t bulk = Length & ~static_cast<size_t>(15);
        Crc = crcClmul(Crc, p, bulk);
        p += bulk;
        Length -= bulk;
    }
#endif
    return crcPortable(Crc, p, Length);
}

} // namespace korvella
