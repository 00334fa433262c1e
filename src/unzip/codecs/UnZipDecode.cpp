// The decoders' input and output sides, and the stored and deflated methods.
#include "unzip/codecs/UnZipDecode.h"

#include <algorithm>

#include "unzip/UnZipErrors.h"

namespace korvella {

int64_t TDiscardStream::Seek(int64_t Offset, int Origin) {
    switch (Origin) {
    case soFromBeginning:
        FPosition = Offset;
        break;
    case soFromCurrent:
        FPosition += Offset;
        break;
    case soFromEnd:
        FPosition = FSize + Offset;
        break;
    default:
        break;
    }
    if (FPosition < 0) FPosition = 0;
    return FPosition;
}

TDecodeState::TDecodeState(TDecodeHost& AHost)
    : Host(&AHost), Work(std::make_unique<TWorkArea>()),
      InBuf(std::make_unique<uint8_t[]>(kDecodeChunk + 1)),
      OutBuf(std::make_unique<uint8_t[]>(kDecodeChunk + 1)) {
    InPos = InBuf.get();
    OutPos = OutBuf.get();
}

void TDecodeState::StartEntry(int64_t ACompressedLeft, int64_t AUncompressedSize, bool ASizeWraps) {
    CompressedLeft = ACompressedLeft;
    UncompressedSize = AUncompressedSize;
    SizeWraps = ASizeWraps;
    BitBuf = 0;
    BitCount = 0;
    InputExhausted = 0;
    BitsRanOut = false;
    InCount = 0;
    OutCount = 0;
    InPos = InBuf.get();
    OutPos = OutBuf.get();
    BytesWritten = 0;
    Crc = 0xFFFFFFFFu;
}

namespace {

// The next chunk of the entry's data size, taken off the entry's bytes still in the archive.
int32_t takeChunk(TDecodeState& S) {
    int64_t packed = S.Host->PackedSize();
    int32_t chunk = static_cast<int32_t>(std::clamp<int64_t>(packed, 0, kDecodeChunk));
    S.Host->SetPackedSize(packed - chunk);
    return chunk;
}

// Reads Chunk bytes of the entry's data into Dest. A single archive that ends early is
// damaged; a multi-disk set goes on reading on the following volumes.
int32_t readArchiveChunk(TDecodeState& S, uint8_t* Dest, int32_t Chunk) {
    int32_t got = Chunk > 0 ? S.ArchiveStream->Read(Dest, Chunk) : 0;
    if (got < 0) got = 0;
    if (got < Chunk && !S.Host->IsMultiDisk())
        throw EFatalUnzipError(EngineMessage(msgPrematureEnd));
    while (got < Chunk) {
        TStream* next = S.Host->NextVolume();
        if (next == nullptr) throw EUserCanceled(EngineMessage(msgUserAborted));
        S.ArchiveStream = next;
        int32_t more = next->Read(Dest + got, Chunk - got);
        if (more > 0) got += more;
    }
    return got;
}

} // namespace

bool RefillInput(TDecodeState& S) {
    TDecodeHost& host = *S.Host;
    if (host.DoProcessMessages()) PumpMessages();
    int32_t chunk = takeChunk(S);
    int32_t got = readArchiveChunk(S, S.InBuf.get(), chunk);
    S.InCount = static_cast<uint16_t>(got);
    // The whole chunk is decrypted before its first byte is handed out.
    if (got > 0 && host.IsEncrypted()) {
        if (host.HasDecryptEvent())
            host.DecryptEvent(S.InBuf.get(), chunk);
        else
            host.DecryptBuffer(S.InBuf.get(), chunk);
    }
    if (S.InCount == 0) return false;
    S.InPos = S.InBuf.get();
    return true;
}

void FlushOutput(TDecodeState& S) {
    if (S.OutCount == 0) return;
    TDecodeHost& host = *S.Host;
    const int32_t n = S.OutCount;
    uint8_t* data = S.OutBuf.get();

    // Stored data never passes the input side, so this is where it is decrypted.
    if (host.IsEncrypted() && host.EffectiveMethod() == 0 && !host.PasswordEmpty())
        host.DecryptBuffer(data, n);

    AcceptOutput(S, data, n, nullptr);
    S.OutCount = 0;
    S.OutPos = S.OutBuf.get();
}

void AcceptOutput(TDecodeState& S, const uint8_t* Data, int32_t N, TBlockOutput* InPlace) {
    while (S.OutputStream->Position() + N > S.UncompressedSize) {
        if (!S.SizeWraps) throw EBiggerThanUncompressed(EngineMessage(msgBiggerThanUncompressed));
        S.UncompressedSize += int64_t{1} << 32;
    }
    const bool written =
        InPlace ? InPlace->Commit(static_cast<size_t>(N)) : S.OutputStream->Write(Data, N) == N;
    if (!written) throw ECantWriteUCF(EngineMessage(msgCantWriteUCF));
    AccountOutput(S, Data, N);
}

void AccountOutput(TDecodeState& S, const uint8_t* Data, int32_t N) {
    TDecodeHost& host = *S.Host;
    S.Crc = UpdateCrc32(S.Crc, Data, static_cast<size_t>(N));
    S.BytesWritten += N;
    if (host.HasFilePercentDone())
        host.FilePercentDone(PercentOf(S.BytesWritten, S.UncompressedSize));
    if (host.HasTotalPercentDone()) {
        int64_t done = host.RunBytesDone() + N;
        host.SetRunBytesDone(done);
        host.TotalPercentDone(PercentOf(done, host.RunTotalBytes()));
    }
}

void PutOutputBlock(TDecodeState& S, const uint8_t* Data, size_t Count) {
    while (Count > 0) {
        size_t room = static_cast<size_t>(kDecodeChunk - S.OutCount);
        size_t piece = std::min(room, Count);
        std::memcpy(S.OutPos, Data, piece);
        S.OutPos += piece;
        S.OutCount = static_cast<uint16_t>(S.OutCount + piece);
        Data += piece;
        Count -= piece;
        if (S.OutCount == kDecodeChunk) FlushOutput(S);
    }
}

namespace {

// Plain stored data of a single archive, a piece of several chunks at a time: one read from the
// archive straight into the piece and one write of it, with no copy in between. What the
// chunk-by-chunk copy would report is reported all the same, chunk by chunk: the pause before
// each chunk, the size check, the CRC-32 and the progress events; a chunk the archive ends
// before, or that would pass the entry's size, fails where it would have, after the chunks
// before it were written and reported.
void copyStoredPieces(TDecodeState& S) {
    TDecodeHost& host = *S.Host;
    if (!S.Piece) S.Piece = std::make_unique<uint8_t[]>(kStoredPiece);
    uint8_t* piece = S.Piece.get();
    while (host.PackedSize() > 0) {
        const int32_t want =
            static_cast<int32_t>(std::min<int64_t>(host.PackedSize(), kStoredPiece));
        int32_t got = 0;
        while (got < want) {
            const int32_t n = S.ArchiveStream->Read(piece + got, want - got);
            if (n <= 0) break;
            got += n;
        }
        // The chunks that came whole and stay within the entry's size.
        const int64_t at = S.OutputStream->Position();
        int32_t whole = 0;
        bool tooBig = false;
        while (whole < want) {
            const int32_t chunk = std::min(want - whole, kDecodeChunk);
            if (whole + chunk > got) break;
            if (at + whole + chunk > S.UncompressedSize) {
                tooBig = true;
                break;
            }
            whole += chunk;
        }
        // Written in slices of two chunks: the system fills the file's cache from a large write
        // in large pages, which costs it several times more on a virtual machine that has to
        // provide them.
        int32_t written = 0;
        while (written < whole) {
            const int32_t n = std::min(whole - written, 2 * kDecodeChunk);
            const int32_t w = S.OutputStream->Write(piece + written, n);
            if (w > 0) written += w;
            if (w != n) break;
        }
        for (int32_t done = 0; done < want;) {
            if (host.DoProcessMessages()) PumpMessages();
            const int32_t chunk = takeChunk(S);
            if (done == whole) {
                if (tooBig) throw EBiggerThanUncompressed(EngineMessage(msgBiggerThanUncompressed));
                throw EFatalUnzipError(EngineMessage(msgPrematureEnd));
            }
            if (done + chunk > written) throw ECantWriteUCF(EngineMessage(msgCantWriteUCF));
            AccountOutput(S, piece + done, chunk);
            done += chunk;
        }
    }
}

} // namespace

void DecodeStored(TDecodeState& S) {
    TDecodeHost& host = *S.Host;
    if (!host.IsEncrypted() && !host.IsMultiDisk()) {
        copyStoredPieces(S);
        return;
    }
    while (host.PackedSize() > 0) {
        if (host.DoProcessMessages()) PumpMessages();
        int32_t chunk = takeChunk(S);
        readArchiveChunk(S, S.OutBuf.get(), chunk);
        S.OutCount = static_cast<uint16_t>(chunk);
        FlushOutput(S);
    }
}

bool DecodeByMethod(TDecodeState& S, int Method) {
    switch (Method) {
    case 0:
        DecodeStored(S);
        return true;
    case 1:
        DecodeShrunk(S);
        return true;
    case 2:
    case 3:
    case 4:
    case 5:
        DecodeReduced(S, Method - 1);
        return true;
    case 6:
        DecodeImploded(S);
        return true;
    case 8:
        DecodeDeflated(S);
        return true;
    case 9:
        DecodeDeflate64(S);
        return true;
    case 12:
        DecodeBzip2(S);
        return true;
    case 14:
        DecodeLzma(S);
        return true;
    case 93:
        DecodeZstd(S);
        return true;
    case 95:
        DecodeXz(S);
        return true;
    case 98:
        DecodePpmd(S);
        return true;
    default:
        return false;
    }
}

bool HasDecoder(int Method) {
    // The methods DecodeByMethod knows (a test holds the two to the same list).
    switch (Method) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 8:
    case 9:
    case 12:
    case 14:
    case 93:
    case 95:
    case 98:
        return true;
    default:
        return false;
    }
}

bool DecodesOffSequence(int Method) {
    return HasDecoder(Method) && !(Method >= 1 && Method <= 6);
}

} // namespace korvella
