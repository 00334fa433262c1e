// Streams: the abstract stream interface, a file stream over a descriptor, and the block-buffered
// streams the engine reads archives and writes extracted files through.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "support/uzCntn.h"

namespace korvella {

// Seek origins.
constexpr int soFromBeginning = 0;
constexpr int soFromCurrent = 1;
constexpr int soFromEnd = 2;

// Open modes of file streams (access in the low bits, sharing above; sharing has no meaning
// on Linux and is accepted for the callers' sake).
constexpr uint16_t fmOpenRead = 0x0000;
constexpr uint16_t fmOpenWrite = 0x0001;
constexpr uint16_t fmOpenReadWrite = 0x0002;
constexpr uint16_t fmShareExclusive = 0x0010;
constexpr uint16_t fmShareDenyWrite = 0x0020;
constexpr uint16_t fmShareDenyRead = 0x0030;
constexpr uint16_t fmShareDenyNone = 0x0040;
constexpr uint16_t fmCreate = 0xFFFF;

class TStream : public TObject {
public:
    std::string ClassName() const override { return "TStream"; }

    virtual int32_t Read(void* Buffer, int32_t Count) = 0;
    virtual int32_t Write(const void* Buffer, int32_t Count) = 0;
    virtual int64_t Seek(int64_t Offset, int Origin) = 0;
    virtual int64_t GetSize();
    virtual void SetSize(int64_t NewSize);

    int64_t Position() { return Seek(0, soFromCurrent); }
    void SetPosition(int64_t Pos) { Seek(Pos, soFromBeginning); }
    int64_t Size() { return GetSize(); }

    // Whole transfers: a short count raises EReadError "Stream read error" or
    // EWriteError "Stream write error".
    void ReadBuffer(void* Buffer, int32_t Count);
    void WriteBuffer(const void* Buffer, int32_t Count);
};

// A stream over an operating-system file descriptor.
class THandleStream : public TStream {
public:
    explicit THandleStream(int Handle) : FHandle(Handle) {}
    std::string ClassName() const override { return "THandleStream"; }
    int32_t Read(void* Buffer, int32_t Count) override;
    int32_t Write(const void* Buffer, int32_t Count) override;
    int64_t Seek(int64_t Offset, int Origin) override;
    int64_t GetSize() override;
    void SetSize(int64_t NewSize) override;
    int Handle() const { return FHandle; }

protected:
    int FHandle;
};

// A file opened by name. fmCreate creates or truncates; other modes open an existing file.
// Failures raise EFCreateError or EFOpenError naming the file and the system's reason.
class TFileStream : public THandleStream {
public:
    TFileStream(const std::string& FileName, uint16_t Mode);
    // Takes over a handle already open on FileName; it is closed with the stream.
    TFileStream(int Handle, const std::string& FileName)
        : THandleStream(Handle), FFileName(FileName) {}
    ~TFileStream() override;
    std::string ClassName() const override { return "TFileStream"; }
    const std::string& FileName() const { return FFileName; }

private:
    std::string FFileName;
};

// A stream held in memory.
class TMemoryStream : public TStream {
public:
    std::string ClassName() const override { return "TMemoryStream"; }
    int32_t Read(void* Buffer, int32_t Count) override;
    int32_t Write(const void* Buffer, int32_t Count) override;
    int64_t Seek(int64_t Offset, int Origin) override;
    void SetSize(int64_t NewSize) override;
    const std::string& Data() const { return FData; }
    std::string& Data() { return FData; }

private:
    std::string FData;
    int64_t FPosition = 0;
};

using TNotifyEvent = std::function<void(TObject* Sender)>;

// A block buffer in front of another stream, with a logical position that may differ from the
// position of the stream underneath.
class TBufferStream : public TStream {
public:
    TBufferStream(TStream* Source, int32_t BlockSize);
    ~TBufferStream() override;
    TBufferStream(const TBufferStream&) = delete;
    TBufferStream& operator=(const TBufferStream&) = delete;
    std::string ClassName() const override { return "TBufferStream"; }

    int32_t Read(void* Buffer, int32_t Count) override;
    int32_t Write(const void* Buffer, int32_t Count) override;
    int64_t Seek(int64_t Offset, int Origin) override;

    virtual bool LoadBlock();
    virtual bool StoreBlock();
    virtual void UnreadByte(uint8_t Value);
    virtual void DoBlockLoaded();
    virtual void DoBlockStored();

    TNotifyEvent OnBlockLoaded;
    TNotifyEvent OnBlockStored;

    enum : uint8_t { bmIdle = 0, bmReading = 1, bmWriting = 2 };
    uint8_t Mode() const { return FMode; }
    int32_t BlockSize() const { return FBlockSize; }

protected:
    // Writes out pending bytes and asks for the file buffers to be flushed when that is wanted;
    // a derived class calls it from its destructor before its source goes away.
    void FinishBuffer();
    int64_t PendingOffset() const;
    // The source's position, asked once and then kept up to date by this stream's own calls.
    int64_t SourcePosition();
    int64_t FSourcePos = -1;

    TStream* FSource;
    std::unique_ptr<uint8_t[]> FBlock;
    uint8_t* FCursor = nullptr;
    uint8_t* FLimit;
    int32_t FBlockSize;
    uint8_t FMode = bmIdle;
    bool FSyncOnFree = false;
    bool FHasWritten = false;

private:
    bool FFinished = false;
};

// A TBufferStream over a file that it opens and owns.
class TBufferedFileStream : public TBufferStream {
public:
    TBufferedFileStream(const std::string& FileName, uint16_t Mode, bool FlushOnClose,
                        int32_t BlockSize);
    ~TBufferedFileStream() override;
    std::string ClassName() const override { return "TBufferedFileStream"; }

    int64_t GetSize() override;
    void SetSize(int64_t NewSize) override;
    int Handle() const { return FFileStream->Handle(); }
    // Writes out pending bytes now; false when the write fell short.
    bool Flush();

protected:
    TBufferedFileStream(std::unique_ptr<TFileStream> File, uint16_t Mode, bool FlushOnClose,
                        int32_t BlockSize);

private:
    std::unique_ptr<TFileStream> FFileStream;
};

} // namespace korvella
