// Entry decoding: the buffers and counters every decoder shares, the input side that hands out
// an entry's compressed bytes chunk by chunk, the output side that holds the result to the
// entry's size, keeps its CRC-32 and reports progress, and the decoders by method.
//
// The decoders know nothing of the unzip component. What they need from it (the entry being
// decoded, the archive's volumes, decryption, progress events, the message routine) they ask
// through TDecodeHost, so they can be driven by the component, a test or a fuzzer alike.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/uzSStrm.h"
#include "support/uzUtil.h"

namespace korvella {

// Bytes read from the archive, and decoded bytes written out, at a time.
constexpr int32_t kDecodeChunk = 32768;
// Plain stored data is read and written this many bytes at a time (whole chunks).
constexpr int32_t kStoredPiece = 8 * kDecodeChunk;
// The most one decoder may allocate for an entry (an LZMA or xz dictionary, a zstd window): the
// archive chooses these sizes, and a hostile header must not make the engine ask for gigabytes.
// Every method's usual settings, and their largest presets, stay well below it.
constexpr uint64_t kDecoderMemoryLimit = uint64_t{256} << 20;

// What the decoding of an entry would have raised, in its order, noted where the events wait
// for their turn (an entry decoded ahead, or by a worker).
struct TProgressNote {
    enum TKind : uint8_t {
        pnPause, // a pause between chunks: a cancel request is honoured, messages pumped
        pnFile,  // OnFilePercentDone with Value
        pnTotal, // OnTotalPercentDone after Value bytes of the entry
    };
    TKind Kind;
    int64_t Value;
};

// What a decoder takes from the component that drives it.
class TDecodeHost {
public:
    virtual ~TDecodeHost() = default;

    // The current entry's compressed bytes not yet read from the archive (the component's
    // working copy of the entry). Every chunk read takes itself off; the directory's own record
    // is never touched.
    virtual int64_t PackedSize() const = 0;
    virtual void SetPackedSize(int64_t Value) = 0;
    // The entry's general-purpose flags (the implode variant lives in bits 1 and 2).
    virtual uint16_t BitFlags() const = 0;
    // The entry's method after any AES wrapping is looked through.
    virtual int EffectiveMethod() const = 0;
    virtual bool IsEncrypted() const = 0;
    virtual bool PasswordEmpty() const = 0;

    // True when the archive is one disk of a multi-disk set: a short read then continues on
    // the next volume instead of failing.
    virtual bool IsMultiDisk() const = 0;
    // Opens the next volume and makes it the archive stream. Returns it, or nullptr when none
    // comes; may raise EUserCanceled itself.
    virtual TStream* NextVolume() = 0;

    // Decryption of one whole chunk in place: the component's OnDecrypt handler when one is
    // assigned, and its own cipher for the entry.
    virtual bool HasDecryptEvent() const = 0;
    virtual void DecryptEvent(uint8_t* Buffer, int32_t Count) = 0;
    virtual void DecryptBuffer(uint8_t* Buffer, int32_t Count) = 0;

    // Whether pending events of the calling thread are pumped during long work.
    virtual bool DoProcessMessages() const = 0;

    // Progress events; the Has* queries tell whether a handler is assigned.
    virtual bool HasFilePercentDone() const = 0;
    virtual void FilePercentDone(int Percent) = 0;
    virtual bool HasTotalPercentDone() const = 0;
    virtual void TotalPercentDone(int Percent) = 0;
    // The run's totals; the done counter advances only while OnTotalPercentDone is assigned.
    virtual int64_t RunBytesDone() const = 0;
    virtual void SetRunBytesDone(int64_t Value) = 0;
    virtual int64_t RunTotalBytes() const = 0;

    // The engine's one way to tell the user something.
    virtual int HandleEngineMessage(int MessageID, const std::string& Text,
                                    const std::string& Caption, unsigned Flags) = 0;
};

// A host for decoding an entry on its own, outside the component: the entry's facts are plain
// fields and the events are optional functions. Used to check data without an archive
// directory (and by the tests, benchmarks and fuzzers).
class TPlainDecodeHost : public TDecodeHost {
public:
    int64_t Packed = 0;
    uint16_t Flags = 0;
    int Method = 0;
    bool Encrypted = false;
    std::string Password;
    bool MultiDisk = false;
    // Volumes handed out one by one by NextVolume; nullptr once they are used up.
    std::vector<TStream*> FollowingVolumes;
    size_t VolumesUsed = 0;
    bool ProcessMessages = false;
    int64_t BytesDone = 0;
    int64_t TotalBytes = 0;

    std::function<void(uint8_t*, int32_t)> OnDecrypt;
    std::function<void(uint8_t*, int32_t)> OnBuiltInDecrypt;
    std::function<void(int)> OnFilePercentDone;
    std::function<void(int)> OnTotalPercentDone;
    std::function<int(int, const std::string&, const std::string&, unsigned)> OnHandleMessage;

    int64_t PackedSize() const override { return Packed; }
    void SetPackedSize(int64_t Value) override { Packed = Value; }
    uint16_t BitFlags() const override { return Flags; }
    int EffectiveMethod() const override { return Method; }
    bool IsEncrypted() const override { return Encrypted; }
    bool PasswordEmpty() const override { return Password.empty(); }
    bool IsMultiDisk() const override { return MultiDisk; }
    TStream* NextVolume() override {
        return VolumesUsed < FollowingVolumes.size() ? FollowingVolumes[VolumesUsed++] : nullptr;
    }
    bool HasDecryptEvent() const override { return static_cast<bool>(OnDecrypt); }
    void DecryptEvent(uint8_t* Buffer, int32_t Count) override { OnDecrypt(Buffer, Count); }
    void DecryptBuffer(uint8_t* Buffer, int32_t Count) override {
        if (OnBuiltInDecrypt) OnBuiltInDecrypt(Buffer, Count);
    }
    bool DoProcessMessages() const override { return ProcessMessages; }
    bool HasFilePercentDone() const override { return static_cast<bool>(OnFilePercentDone); }
    void FilePercentDone(int Percent) override { OnFilePercentDone(Percent); }
    bool HasTotalPercentDone() const override { return static_cast<bool>(OnTotalPercentDone); }
    void TotalPercentDone(int Percent) override { OnTotalPercentDone(Percent); }
    int64_t RunBytesDone() const override { return BytesDone; }
    void SetRunBytesDone(int64_t Value) override { BytesDone = Value; }
    int64_t RunTotalBytes() const override { return TotalBytes; }
    int HandleEngineMessage(int MessageID, const std::string& Text, const std::string& Caption,
                            unsigned Flags) override {
        return OnHandleMessage ? OnHandleMessage(MessageID, Text, Caption, Flags) : 1;
    }
};

// An output stream that keeps nothing but its position and size: entries are decoded and
// checked against their CRC without being written anywhere.
class TDiscardStream : public TStream {
public:
    std::string ClassName() const override { return "TDiscardStream"; }
    int32_t Read(void*, int32_t) override { return 0; }
    int32_t Write(const void*, int32_t Count) override {
        if (Count <= 0) return 0;
        FPosition += Count;
        if (FPosition > FSize) FSize = FPosition;
        return Count;
    }
    int64_t Seek(int64_t Offset, int Origin) override;
    int64_t GetSize() override { return FSize; }
    void SetSize(int64_t NewSize) override { FSize = NewSize < 0 ? 0 : NewSize; }

private:
    int64_t FPosition = 0;
    int64_t FSize = 0;
};

// An output stream that lets a decoder fill its buffer in place instead of handing it copies:
// Reserve hands out the free room of the current block (at least one chunk), Commit takes the
// first Count bytes of that room as written, exactly as a Write of them would.
class TBlockOutput {
public:
    virtual ~TBlockOutput() = default;
    virtual uint8_t* Reserve(size_t& Room) = 0;
    // False when the bytes could not be written (a Write that fell short).
    virtual bool Commit(size_t Count) = 0;
};

// The tables of the older methods. Only one decoder runs at a time, so they share one area
// that is allocated once per run.
struct TShrinkTables {
    int16_t Prefix[8192];
    uint8_t Suffix[8192];
    uint8_t Stack[8192];
};
struct TReduceTables {
    uint8_t Window[16384];
    uint8_t Followers[256][64];
    uint8_t FollowerCount[256];
};
struct TImplodeTables {
    uint8_t Window[32768];
    uint16_t CodeLengths[256];
};
union TWorkArea {
    TShrinkTables Shrink;
    TReduceTables Reduce;
    TImplodeTables Implode;
};

// One extraction run's buffers and one entry's counters.
struct TInflateWork;
struct TInflateWorkDelete {
    void operator()(TInflateWork* Work) const;
};
// The state of the decoders built on libraries (LZMA, xz, zstd), Deflate64's window and bzip2's
// block arrays, kept across the entries of a run.
struct TCodecWork;
struct TCodecWorkDelete {
    void operator()(TCodecWork* Work) const;
};

struct TDecodeState {
    explicit TDecodeState(TDecodeHost& AHost);
    TDecodeState(const TDecodeState&) = delete;
    TDecodeState& operator=(const TDecodeState&) = delete;

    // Resets the counters for the next entry: the archive stream must stand at the entry's
    // data and the output stream at 0. ASizeWraps: see SizeWraps.
    void StartEntry(int64_t ACompressedLeft, int64_t AUncompressedSize, bool ASizeWraps = false);

    TDecodeHost* Host;
    std::unique_ptr<TWorkArea> Work;

    // One spare byte past each buffer's 32768 usable ones.
    std::unique_ptr<uint8_t[]> InBuf;
    uint8_t* InPos = nullptr;
    uint16_t InCount = 0;
    std::unique_ptr<uint8_t[]> OutBuf;
    uint8_t* OutPos = nullptr;
    uint16_t OutCount = 0;

    int64_t CompressedLeft = 0;
    int64_t UncompressedSize = 0;
    int64_t BytesWritten = 0;
    // The size holds only the low 32 bits of the real one: output past it raises it by 4 GiB at
    // a time, and the entry is whole only when its output ends exactly at a size so reached.
    bool SizeWraps = false;

    uint32_t BitBuf = 0;
    uint16_t BitCount = 0;
    // -1 when the last top-up of the bit buffer found no byte, 0 when it added one.
    int32_t InputExhausted = 0;
    // Set once GetBits has handed out bits the entry's data does not have.
    bool BitsRanOut = false;

    TStream* ArchiveStream = nullptr;
    TStream* OutputStream = nullptr;

    // The entry's running CRC-32 over the flushed bytes; the driver complements it at the end.
    uint32_t Crc = 0xFFFFFFFFu;

    // The piece plain stored data passes through; made at the first such entry of the run.
    std::unique_ptr<uint8_t[]> Piece;

    // The inflate backend's state and, for an output stream that cannot be filled in place, the
    // area it decodes into; made at the first deflated entry of the run.
    std::unique_ptr<TInflateWork, TInflateWorkDelete> Inflate;

    // The area a decoder that cannot fill the output stream in place decodes into (16 chunks);
    // made at the first entry that needs it.
    std::unique_ptr<uint8_t[]> OutArea;
    // The other decoders' state; made at the first entry of such a method.
    std::unique_ptr<TCodecWork, TCodecWorkDelete> Codecs;
};

// Refills the input buffer from the archive; false when no byte came. Called by
// ReadCompressedByte only.
bool RefillInput(TDecodeState& S);

// The entry's next compressed byte, or -1 when its data is used up.
inline int ReadCompressedByte(TDecodeState& S) {
    if (S.CompressedLeft <= 0) {
        // Keeps falling on further calls, so a decoder can tell how far past the end it read.
        --S.CompressedLeft;
        return -1;
    }
    --S.CompressedLeft;
    if (S.InCount == 0 && !RefillInput(S)) return -1;
    --S.InCount;
    return *S.InPos++;
}

// Writes and accounts the bytes collected in the output buffer, then empties it.
void FlushOutput(TDecodeState& S);

// What a flush does with N (at most kDecodeChunk) decoded bytes at Data: refuses them when they
// would pass the entry's size, writes them, keeps the CRC-32 and raises the progress events.
// With InPlace the bytes already stand in that output's reserved room and are committed there.
void AcceptOutput(TDecodeState& S, const uint8_t* Data, int32_t N, TBlockOutput* InPlace);

// The accounting part of AcceptOutput for N bytes written already: the CRC-32, the count and
// the progress events.
void AccountOutput(TDecodeState& S, const uint8_t* Data, int32_t N);

inline void PutOutputByte(TDecodeState& S, uint8_t B) {
    *S.OutPos++ = B;
    if (++S.OutCount == kDecodeChunk) FlushOutput(S);
}

// Appends Count bytes to the output buffer, flushing each time it fills; the flushes fall
// exactly where byte-by-byte output would put them.
void PutOutputBlock(TDecodeState& S, const uint8_t* Data, size_t Count);
inline void PutOutputBytes(TDecodeState& S, const uint8_t* Data, size_t Count) {
    if (S.OutCount + Count < static_cast<size_t>(kDecodeChunk)) {
        std::memcpy(S.OutPos, Data, Count);
        S.OutPos += Count;
        S.OutCount = static_cast<uint16_t>(S.OutCount + Count);
        return;
    }
    PutOutputBlock(S, Data, Count);
}

inline void FillBits(TDecodeState& S) {
    S.InputExhausted = -1;
    while (S.BitCount < 25) {
        int b = ReadCompressedByte(S);
        if (b < 0) break;
        S.BitBuf |= static_cast<uint32_t>(b) << S.BitCount;
        S.BitCount += 8;
        S.InputExhausted = 0;
    }
}

// The next N (1 to 16) bits, least significant first. Bits past the end of the data read as 0.
inline uint32_t GetBits(TDecodeState& S, unsigned N) {
    if (N > S.BitCount) {
        FillBits(S);
        if (N > S.BitCount) S.BitsRanOut = true;
    }
    uint32_t result = S.BitBuf & ((1u << N) - 1) & 0xFFFFu;
    S.BitBuf >>= N;
    // After the end of the data the count would go below zero; it stays at 0 instead, so every
    // later read tops up again (and finds nothing).
    S.BitCount = N > S.BitCount ? 0 : static_cast<uint16_t>(S.BitCount - N);
    return result;
}

// The decoders. Each ends with the last partly filled output buffer flushed, except where a
// corrupt imploded stream ends it early.
void DecodeStored(TDecodeState& S);
// Through the build's inflate backend: ISA-L when it was built with it, zlib otherwise.
void DecodeDeflated(TDecodeState& S);
// Through zlib, whatever the build: the reference the faster backend is held to.
void DecodeDeflatedZlib(TDecodeState& S);
// The backend DecodeDeflated uses, by name ("isa-l" or "zlib").
const char* InflateBackend();
void DecodeShrunk(TDecodeState& S);
void DecodeReduced(TDecodeState& S, int Factor);
void DecodeImploded(TDecodeState& S);
// Deflate with a 64 KiB window (method 9), decoded by the engine itself.
void DecodeDeflate64(TDecodeState& S);
// bzip2 (method 12), decoded by the engine itself.
void DecodeBzip2(TDecodeState& S);
// LZMA (method 14): ZIP's header of version and properties, then raw LZMA through liblzma.
void DecodeLzma(TDecodeState& S);
// xz (method 95) through liblzma.
void DecodeXz(TDecodeState& S);
// zstd (method 93) through libzstd.
void DecodeZstd(TDecodeState& S);
// PPMd variant I (method 98), decoded by the engine itself; UnZipDecodePpmd.h says more, and
// what Trace (when given) is told of the model.
struct TPpmdTrace;
void DecodePpmd(TDecodeState& S, TPpmdTrace* Trace = nullptr);

// Runs the decoder of Method. False, with nothing read, for a method that has no decoder.
bool DecodeByMethod(TDecodeState& S, int Method);
// Whether DecodeByMethod has a decoder for Method.
bool HasDecoder(int Method);
// Whether an entry of Method may be decoded away from the run's own sequence (on the second
// thread, or into memory ahead of its events): every method with a decoder but the old DOS
// ones, which may stop to tell the user something.
bool DecodesOffSequence(int Method);

// Canonical decoding tables of the implode method: a first level indexed by the next Bits input
// bits, with sub-tables for the longer codes, all in one block.
struct TCodeEntry {
    // 16: a simple code; 0 or 8: a code with a base value and that many extra bits; 17 and
    // above: a link to a sub-table indexed by Op - 16 more bits; 99: no code.
    uint8_t Op;
    // Input bits this entry consumes.
    uint8_t Bits;
    // The symbol's value, or the sub-table's offset.
    uint32_t Value;
};
struct TCodeTable {
    std::vector<TCodeEntry> Entries;
    unsigned Bits = 0;
};

enum : int {
    ctBuilt = 0,
    ctIncomplete = 1,
    ctOverSubscribed = 2,
    ctOutOfMemory = 3,
    ctBadDescription = 4,
};

// Reads one tree's bit lengths (N of them) as whole bytes; ctBuilt or ctBadDescription.
int ReadCodeLengths(TDecodeState& S, uint16_t* Lengths, unsigned N);
// Builds the table for N codes of the given lengths. The first Simple symbols stand for
// themselves; the others take their value and extra bits from Base and Extra at symbol - Simple.
// Bits is the wanted first-level width in, the one used out. Reports running out of memory
// through the host's message routine.
int BuildCodeTable(TDecodeHost& Host, const uint16_t* Lengths, unsigned N, unsigned Simple,
                   const uint16_t* Base, const uint8_t* Extra, TCodeTable& Table, unsigned& Bits);
// Releases a table and its sub-tables.
void FreeCodeTable(TCodeTable& Table);

} // namespace korvella
