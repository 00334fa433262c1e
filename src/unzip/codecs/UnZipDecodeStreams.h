// What the decoders that work on whole chunks share: the next chunk of the entry's data from the
// input side, the room they decode into and the flushes of it to the output side, and the state
// they keep across the entries of a run. Only the decoders include this.
#pragma once

#include <lzma.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "unzip/UnZipErrors.h"
#include "unzip/codecs/UnZipDecode.h"

struct ZSTD_DCtx_s;

namespace korvella {

// Hands the next chunk of the entry's data to a decoder: ReadCompressedByte refills the input
// buffer and hands out its first byte, which the decoder then reads from the buffer with the
// rest. Sets Next and Avail; false when no byte came (the entry's data is used up).
template <class TPointer, class TCount>
bool NextInputChunk(TDecodeState& S, TPointer& Next, TCount& Avail) {
    S.InCount = 0;
    const bool came = ReadCompressedByte(S) >= 0;
    Next = reinterpret_cast<TPointer>(S.InBuf.get());
    Avail = came ? static_cast<TCount>(S.InCount + 1u) : TCount{0};
    return came;
}

// The room a decoder decodes into: the output stream's own block when it can be filled in
// place, else the run's output area, which is then written out flush by flush. Every flush is
// of whole chunks but the last, so the size check, the CRC-32 and the progress events see the
// same sequence as with byte-by-byte output.
class TDecodeOutput {
public:
    static constexpr size_t kAreaSize = 16 * static_cast<size_t>(kDecodeChunk);

    explicit TDecodeOutput(TDecodeState& S)
        : FState(S), FInPlace(dynamic_cast<TBlockOutput*>(S.OutputStream)) {
        Next();
    }
    uint8_t* Free() const { return FBase + FFilled; }
    size_t Room() const { return FRoom - FFilled; }
    // The decoder produced Count more bytes at Free().
    void Produced(size_t Count) { FFilled += Count; }
    // Flushes the whole chunks decoded so far, and the rest too with All; takes fresh room when
    // this is used up.
    void Flush(bool All) {
        while (FFilled - FAccounted >= static_cast<size_t>(kDecodeChunk) ||
               ((All || FFilled == FRoom) && FFilled > FAccounted)) {
            const int32_t n = static_cast<int32_t>(
                std::min<size_t>(FFilled - FAccounted, static_cast<size_t>(kDecodeChunk)));
            AcceptOutput(FState, FBase + FAccounted, n, FInPlace);
            FAccounted += static_cast<size_t>(n);
        }
        if (FFilled == FRoom) Next();
    }
    // The bytes handed to the output side so far, and those still waiting in the room.
    int64_t Total() const {
        return FState.BytesWritten + static_cast<int64_t>(FFilled - FAccounted);
    }

private:
    void Next() {
        if (FInPlace) {
            FBase = FInPlace->Reserve(FRoom);
        } else {
            if (!FState.OutArea)
                FState.OutArea = std::make_unique_for_overwrite<uint8_t[]>(kAreaSize);
            FBase = FState.OutArea.get();
            FRoom = kAreaSize;
        }
        FFilled = 0;
        FAccounted = 0;
    }

    TDecodeState& FState;
    TBlockOutput* FInPlace;
    uint8_t* FBase = nullptr;
    size_t FRoom = 0;
    size_t FFilled = 0;
    size_t FAccounted = 0;
};

// The Deflate64 decoder's window and code tables.
struct TDeflate64Work {
    // 64 KiB of history, then the bytes decoded since the last flush; only bytes the entry has
    // decoded are ever read.
    std::unique_ptr<uint8_t[]> Window;
    std::vector<uint32_t> LitLen;
    std::vector<uint32_t> Dist;
    std::vector<uint32_t> CodeLengths;
};

// The bzip2 decoder's arrays and tables, each as large as the largest block so far has needed.
struct TBzip2Tables;
struct TBzip2TablesDelete {
    void operator()(TBzip2Tables* Tables) const;
};
struct TBzip2Work {
    // The last column of the rows, then the block's text before its runs are expanded; as large
    // as the stream's level allows a block.
    std::unique_ptr<uint8_t[]> Text;
    uint32_t TextSize = 0;
    // Per row of the sorted rotations: the row that follows it in the text, with its byte.
    std::unique_ptr<uint32_t[]> Next;
    uint32_t NextSize = 0;
    // Where the walks through the block put the text's segments.
    std::unique_ptr<uint8_t[]> Lanes;
    uint32_t LanesSize = 0;
    std::unique_ptr<TBzip2Tables, TBzip2TablesDelete> Tables;
};

struct TCodecWork {
    TCodecWork() = default;
    TCodecWork(const TCodecWork&) = delete;
    TCodecWork& operator=(const TCodecWork&) = delete;
    ~TCodecWork();

    // liblzma's decoder, for LZMA and xz alike; its allocations are reused by the next entry
    // when they fit.
    lzma_stream Lzma = LZMA_STREAM_INIT;
    bool LzmaUsed = false;
    ZSTD_DCtx_s* Zstd = nullptr;
    TDeflate64Work Deflate64;
    TBzip2Work Bzip2;
};

inline TCodecWork& CodecWork(TDecodeState& S) {
    if (!S.Codecs) S.Codecs.reset(new TCodecWork);
    return *S.Codecs;
}

// The entry's data in Method does not decode.
[[noreturn]] inline void ThrowDamaged(const char* Method) {
    throw EDamagedData(std::string("the ") + Method + " data is damaged");
}

} // namespace korvella
