// The methods decoded through the system's libraries: LZMA and xz (liblzma) and zstd (libzstd).
// Like the inflate backends, each takes the entry's data chunk by chunk through the input side
// (so volumes, decryption and cancellation work as for every decoder) and hands the result to
// the output side in flushes of whole chunks, which hold it to the entry's size.
//
// A decoder stops at the end of its stream; bytes after it inside the entry are not decoded,
// unless the entry's size is not reached yet: then another stream of the method follows (as the
// tools of each method write several streams one after the other).
#include <zstd.h>
#include <zstd_errors.h>

#include <functional>

#include "support/ByteOrder.h"
#include "support/uzUtil.h"
#include "unzip/codecs/UnZipDecodeStreams.h"

namespace korvella {

TCodecWork::~TCodecWork() {
    if (LzmaUsed) lzma_end(&Lzma);
    ZSTD_freeDCtx(Zstd);
}

void TCodecWorkDelete::operator()(TCodecWork* Work) const {
    delete Work;
}

namespace {

constexpr unsigned kZstdWindowLogMax = 28;
static_assert((uint64_t{1} << kZstdWindowLogMax) == kDecoderMemoryLimit);

[[noreturn]] void throwTooMuchMemory(const char* Method, uint64_t Needed) {
    throw EUnsupportedEntry(Format("the %s data needs %llu MB of memory to decode, more than the "
                                   "%llu MB this engine allows one entry",
                                   Method,
                                   static_cast<unsigned long long>((Needed + 0xFFFFF) >> 20),
                                   static_cast<unsigned long long>(kDecoderMemoryLimit >> 20)));
}

[[noreturn]] void throwOutOfMemory() {
    throw EOutOfMemory("not enough memory to decode the entry");
}

// ---- liblzma --------------------------------------------------------------------------------

// What liblzma's answer means for the entry; true at the end of the stream.
bool lzmaAnswer(lzma_ret R, const char* Method, lzma_stream& Z) {
    switch (R) {
    case LZMA_OK:
        return false;
    case LZMA_STREAM_END:
        return true;
    case LZMA_MEM_ERROR:
        throwOutOfMemory();
    case LZMA_MEMLIMIT_ERROR:
        throwTooMuchMemory(Method, lzma_memusage(&Z));
    case LZMA_OPTIONS_ERROR:
        throw EUnsupportedEntry(
            Format("the %s data uses options this engine does not read", Method));
    default:
        ThrowDamaged(Method);
    }
}

// Runs liblzma's decoder, set up in Z, over the rest of the entry's data; More tells whether
// chunks follow the input Z holds. Restart sets up a new decoder for a stream that follows the
// first one, or is empty when no stream may follow.
void runLzma(TDecodeState& S, lzma_stream& Z, bool More, const char* Method,
             const std::function<void()>& Restart) {
    TDecodeOutput out(S);
    for (;;) {
        if (Z.avail_in == 0 && More) More = NextInputChunk(S, Z.next_in, Z.avail_in);
        const size_t inBefore = Z.avail_in;
        Z.next_out = out.Free();
        Z.avail_out = out.Room();
        const lzma_ret r = lzma_code(&Z, More || Z.avail_in != 0 ? LZMA_RUN : LZMA_FINISH);
        const size_t produced = static_cast<size_t>(Z.next_out - out.Free());
        out.Produced(produced);
        bool ended;
        try {
            ended = lzmaAnswer(r, Method, Z);
        } catch (...) {
            // What came before the fault is flushed as it would have been.
            out.Flush(false);
            throw;
        }
        if (ended) {
            if (out.Total() < S.UncompressedSize && Restart) {
                if (Z.avail_in == 0 && More) More = NextInputChunk(S, Z.next_in, Z.avail_in);
                if (Z.avail_in != 0) {
                    Restart();
                    out.Flush(false);
                    continue;
                }
            }
            out.Flush(true);
            return;
        }
        // No byte taken and none given: the data ends inside the stream.
        if (produced == 0 && Z.avail_in == inBefore && (Z.avail_in != 0 || !More)) {
            out.Flush(false);
            ThrowDamaged(Method);
        }
        out.Flush(false);
    }
}

lzma_stream& lzmaOf(TDecodeState& S) {
    TCodecWork& work = CodecWork(S);
    work.LzmaUsed = true;
    return work.Lzma;
}

void startXz(lzma_stream& Z) {
    // The input in hand stays where it is across a new start.
    const uint8_t* next = Z.next_in;
    const size_t avail = Z.avail_in;
    const lzma_ret r = lzma_stream_decoder(&Z, kDecoderMemoryLimit, 0);
    if (r == LZMA_MEM_ERROR) throwOutOfMemory();
    if (r != LZMA_OK) ThrowDamaged("xz");
    Z.next_in = next;
    Z.avail_in = avail;
}

} // namespace

void DecodeLzma(TDecodeState& S) {
    // ZIP's header: the version of the encoder (2 bytes), the size of the properties (2 bytes,
    // 5 for LZMA), then the properties: lc, lp and pb in one byte, and the dictionary's size.
    uint8_t header[9];
    for (uint8_t& b : header) {
        const int c = ReadCompressedByte(S);
        if (c < 0) ThrowDamaged("LZMA");
        b = static_cast<uint8_t>(c);
    }
    if (le16(header + 2) != 5 || header[4] >= 9 * 5 * 5) ThrowDamaged("LZMA");

    lzma_options_lzma options{};
    options.lc = header[4] % 9;
    options.lp = header[4] / 9 % 5;
    options.pb = header[4] / 45;
    // A dictionary larger than the entry is never looked into: the entry's size bounds it, so
    // small entries cost little whatever the header asks.
    const uint64_t size = static_cast<uint64_t>(S.UncompressedSize);
    options.dict_size = static_cast<uint32_t>(
        std::max<uint64_t>(LZMA_DICT_SIZE_MIN, std::min<uint64_t>(le32(header + 5), size)));
    // Decoded to the entry's size, with the end marker after it or not: the flag that says an
    // end marker is written is not needed to find the end.
    options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    lzma_set_ext_size(options, size);
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (options.lc + options.lp > LZMA_LCLP_MAX)
        throw EUnsupportedEntry("the LZMA data uses options this engine does not read");
    const uint64_t needed = lzma_raw_decoder_memusage(filters);
    if (needed == UINT64_MAX)
        throw EUnsupportedEntry("the LZMA data uses options this engine does not read");
    if (needed > kDecoderMemoryLimit) throwTooMuchMemory("LZMA", needed);

    lzma_stream& z = lzmaOf(S);
    lzmaAnswer(lzma_raw_decoder(&z, filters), "LZMA", z);
    // The rest of the chunk the header came from, then the chunks that follow.
    z.next_in = S.InPos;
    z.avail_in = S.InCount;
    S.InCount = 0;
    runLzma(S, z, S.Host->PackedSize() > 0, "LZMA", nullptr);
}

void DecodeXz(TDecodeState& S) {
    lzma_stream& z = lzmaOf(S);
    const bool more = NextInputChunk(S, z.next_in, z.avail_in);
    startXz(z);
    runLzma(S, z, more, "xz", [&z] { startXz(z); });
}

void DecodeZstd(TDecodeState& S) {
    TCodecWork& work = CodecWork(S);
    if (work.Zstd == nullptr) {
        work.Zstd = ZSTD_createDCtx();
        if (work.Zstd == nullptr) throwOutOfMemory();
        ZSTD_DCtx_setParameter(work.Zstd, ZSTD_d_windowLogMax, kZstdWindowLogMax);
    }
    ZSTD_DCtx* z = work.Zstd;
    ZSTD_DCtx_reset(z, ZSTD_reset_session_only);

    const uint8_t* next = nullptr;
    size_t avail = 0;
    bool more = NextInputChunk(S, next, avail);
    if (!more) ThrowDamaged("zstd");
    ZSTD_inBuffer in{next, avail, 0};
    TDecodeOutput out(S);
    for (;;) {
        if (in.pos == in.size && more) {
            more = NextInputChunk(S, next, avail);
            in = ZSTD_inBuffer{next, avail, 0};
        }
        const size_t inBefore = in.pos;
        ZSTD_outBuffer o{out.Free(), out.Room(), 0};
        const size_t r = ZSTD_decompressStream(z, &o, &in);
        out.Produced(o.pos);
        if (ZSTD_isError(r)) {
            out.Flush(false);
            if (ZSTD_getErrorCode(r) == ZSTD_error_frameParameter_windowTooLarge)
                throw EUnsupportedEntry(
                    Format("the zstd data needs a window of more than the %llu MB this engine "
                           "allows one entry",
                           static_cast<unsigned long long>(kDecoderMemoryLimit >> 20)));
            if (ZSTD_getErrorCode(r) == ZSTD_error_memory_allocation) throwOutOfMemory();
            ThrowDamaged("zstd");
        }
        const bool inputEnded = in.pos == in.size && !more;
        // A frame ends here: another one follows only while the entry's size is not reached.
        if (r == 0 && (inputEnded || out.Total() >= S.UncompressedSize)) {
            out.Flush(true);
            return;
        }
        if (o.pos == 0 && in.pos == inBefore && inputEnded) {
            out.Flush(false);
            ThrowDamaged("zstd");
        }
        out.Flush(false);
    }
}

} // namespace korvella
