// The deflated method: zlib's raw inflate, the reference, and ISA-L's, which decodes the same
// data several times faster. Both take the entry's data chunk by chunk through the input side
// (so volumes, decryption and cancellation work as for every decoder) and hand the result to the
// output side in the same flushes of 32768 bytes, so the size check, the CRC-32 and the progress
// events see the same sequence whichever backend runs.
#include <zlib.h>

#include <algorithm>

#include "unzip/codecs/UnZipDecodeStreams.h"

#if KORVELLA_ISAL
#include <isa-l/igzip_lib.h>
#endif

namespace korvella {

// What the inflate backend keeps across the entries of a run.
struct TInflateWork {
#if KORVELLA_ISAL
    inflate_state Isal;
#endif
};

void TInflateWorkDelete::operator()(TInflateWork* Work) const {
    delete Work;
}

namespace {

// Ends the zlib stream on every way out of the decoder.
class TZlibInflate {
public:
    TZlibInflate() = default;
    TZlibInflate(const TZlibInflate&) = delete;
    TZlibInflate& operator=(const TZlibInflate&) = delete;
    ~TZlibInflate() {
        if (FOpen) inflateEnd(&Z);
    }
    void Open() {
        if (inflateInit2(&Z, -15) < 0) throw EZCompressionError("error");
        FOpen = true;
    }
    void Close() {
        FOpen = false;
        if (inflateEnd(&Z) < 0) throw EZCompressionError("error");
    }
    z_stream Z{};

private:
    bool FOpen = false;
};

#if KORVELLA_ISAL

void decodeDeflatedIsal(TDecodeState& S) {
    if (!S.Inflate) S.Inflate.reset(new TInflateWork);
    inflate_state& z = S.Inflate->Isal;
    isal_inflate_init(&z); // raw deflate, a 32 KB window
    bool more = NextInputChunk(S, z.next_in, z.avail_in);
    TDecodeOutput out(S);

    for (;;) {
        if (z.avail_in == 0 && more) more = NextInputChunk(S, z.next_in, z.avail_in);
        const uint32_t inBefore = z.avail_in;
        z.next_out = out.Free();
        z.avail_out = static_cast<uint32_t>(out.Room());
        const int r = isal_inflate(&z);
        const size_t produced = static_cast<size_t>(z.next_out - out.Free());
        out.Produced(produced);
        if (r < 0) {
            // What came before the fault is flushed as zlib would have flushed it.
            out.Flush(false);
            throw EZCompressionError("error");
        }
        // Whatever follows the end of the deflate stream inside the entry is not decoded.
        if (z.block_state == ISAL_BLOCK_FINISH) {
            out.Flush(true);
            break;
        }
        // No byte taken and none given: the data ends inside the stream (or the inflater is
        // stuck, which must not hang the run).
        if (produced == 0 && z.avail_in == inBefore && (z.avail_in != 0 || !more))
            throw EZCompressionError("error");
        out.Flush(false);
    }
}

#endif

} // namespace

void DecodeDeflatedZlib(TDecodeState& S) {
    TZlibInflate inflater;
    z_stream& z = inflater.Z;
    int flush = NextInputChunk(S, z.next_in, z.avail_in) ? Z_NO_FLUSH : Z_FINISH;
    z.next_out = S.OutBuf.get();
    z.avail_out = kDecodeChunk;
    inflater.Open();

    for (;;) {
        if (z.avail_in == 0 && flush == Z_NO_FLUSH && !NextInputChunk(S, z.next_in, z.avail_in))
            flush = Z_FINISH;
        int r = inflate(&z, flush);
        if (r < 0) throw EZCompressionError("error");
        if (z.avail_out == 0 || r == Z_STREAM_END) {
            S.OutCount = static_cast<uint16_t>(kDecodeChunk - z.avail_out);
            FlushOutput(S);
            z.next_out = S.OutBuf.get();
            z.avail_out = kDecodeChunk;
        }
        // Whatever follows the end of the deflate stream inside the entry is not decoded.
        if (r == Z_STREAM_END) break;
    }
    inflater.Close();
}

void DecodeDeflated(TDecodeState& S) {
#if KORVELLA_ISAL
    // ISA-L copies in 19 KB of tables for a block of fixed codes, which the shortest entries
    // (a few dozen bytes, whose blocks have fixed codes) take more time over than their data:
    // zlib, which reads those tables where they lie, takes the entries of up to 64 bytes.
    constexpr int64_t kZlibTakesUpTo = 64;
    if (S.CompressedLeft <= kZlibTakesUpTo)
        DecodeDeflatedZlib(S);
    else
        decodeDeflatedIsal(S);
#else
    DecodeDeflatedZlib(S);
#endif
}

const char* InflateBackend() {
#if KORVELLA_ISAL
    return "isa-l";
#else
    return "zlib";
#endif
}

} // namespace korvella
