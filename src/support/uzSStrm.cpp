/*
 * Implements the engine's streams. TStream measures size by seeking and turns short whole
 * transfers into exceptions. THandleStream loops the platform's descriptor calls, TFileStream
 * opens or creates the file by mode, and TMemoryStream keeps its bytes in a string with its own
 * position. TBufferStream holds one block of another stream in three modes (idle, reading,
 * writing) and knows the source's position lazily in FSourcePos, -1 meaning it must be asked
 * again, so that the logical position is always SourcePosition() plus PendingOffset().
 * TBufferedFileStream owns its file and must finish the buffer in its own destructor before that
 * file closes.
 */
#include "support/uzSStrm.h"

#include "platform/Platform.h"
#include "support/Exceptions.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace korvella {

// ---- TStream --------------------------------------------------------------------------------

int64_t TStream::GetSize() {
    // The position is saved, the offset of the end is the size, and the position is put back, so
    // the stream ends where it started.
    int64_t pos = Seek(0, soFromCurrent);
    int64_t size = Seek(0, soFromEnd);
    Seek(pos, soFromBeginning);
    return size;
}

// A stream whose size cannot be set ignores the request; THandleStream and TMemoryStream override
// it.
void TStream::SetSize(int64_t) {}

void TStream::ReadBuffer(void* Buffer, int32_t Count) {
    // A zero count never reaches Read, so any Buffer may go with it; any shorter result, end of
    // data included, raises.
    if (Count != 0 && Read(Buffer, Count) != Count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* Buffer, int32_t Count) {
    if (Count != 0 && Write(Buffer, Count) != Count) throw EWriteError("Stream write error");
}

// ---- THandleStream ----------------------------------------------------------------------------

int32_t THandleStream::Read(void* Buffer, int32_t Count) {
    // The platform call may return fewer bytes than asked, so it loops; a zero or negative result
    // ends the loop and the bytes already read are returned as a short count, not an error.
    if (Count <= 0) return 0;
    auto* dst = static_cast<uint8_t*>(Buffer);
    int32_t done = 0;
    while (done < Count) {
        int64_t n = platform::ReadHandle(FHandle, dst + done, static_cast<size_t>(Count - done));
        if (n <= 0) break;
        done += static_cast<int32_t>(n);
    }
    return done;
}

int32_t THandleStream::Write(const void* Buffer, int32_t Count) {
    // Same loop as Read: a stopped write gives a short count that WriteBuffer turns into
    // EWriteError.
    if (Count <= 0) return 0;
    const auto* src = static_cast<const uint8_t*>(Buffer);
    int32_t done = 0;
    while (done < Count) {
        int64_t n = platform::WriteHandle(FHandle, src + done, static_cast<size_t>(Count - done));
        if (n <= 0) break;
        done += static_cast<int32_t>(n);
    }
    return done;
}

int64_t THandleStream::Seek(int64_t Offset, int Origin) {
    using platform::SeekOrigin;
    // Any origin other than the first two is taken as the end.
    const SeekOrigin from = Origin == soFromBeginning ? SeekOrigin::Begin
                            : Origin == soFromCurrent ? SeekOrigin::Current
                                                      : SeekOrigin::End;
    return platform::SeekHandle(FHandle, Offset, from);
}

int64_t THandleStream::GetSize() {
    // The descriptor's own size is used when its status is known; otherwise the size is measured
    // by seeking.
    const platform::FileStatus st = platform::StatHandle(FHandle);
    if (!st.exists) return TStream::GetSize();
    return static_cast<int64_t>(st.size);
}

void THandleStream::SetSize(int64_t NewSize) {
    if (!platform::SetHandleSize(FHandle, NewSize))
        throw EStreamError(Format("Stream size error: %s", SysErrorMessage(errno).c_str()));
    // After the resize the position is left at the new end.
    Seek(NewSize, soFromBeginning);
}

// ---- TFileStream ------------------------------------------------------------------------------

namespace {

int openFile(const std::string& FileName, uint16_t Mode) {
    int fd;
    // fmCreate is a whole value tested before masking; with its low bits 3 it would otherwise fall
    // to read access. Example: fmOpenReadWrite | fmShareDenyNone = 0x42, 0x42 & 3 = 2, ReadWrite;
    // the sharing bits are ignored.
    if (Mode == fmCreate) {
        fd = platform::CreateFileHandle(FileName);
        if (fd < 0)
            throw EFCreateError(Format("Cannot create file \"%s\". %s", FileName.c_str(),
                                       SysErrorMessage(errno).c_str()));
        return fd;
    }
    using platform::FileAccess;
    const FileAccess access = (Mode & 3) == fmOpenWrite       ? FileAccess::Write
                              : (Mode & 3) == fmOpenReadWrite ? FileAccess::ReadWrite
                                                              : FileAccess::Read;
    fd = platform::OpenFileHandle(FileName, access);
    if (fd < 0)
        throw EFOpenError(Format("Cannot open file \"%s\". %s", FileName.c_str(),
                                 SysErrorMessage(errno).c_str()));
    return fd;
}

} // namespace

// openFile runs in the base initializer, so a failure raises before the stream exists and there is
// no handle to close.
TFileStream::TFileStream(const std::string& FileName, uint16_t Mode)
    : THandleStream(openFile(FileName, Mode)), FFileName(FileName) {}

TFileStream::~TFileStream() {
    // THandleStream never closes its descriptor; only a TFileStream owns one.
    platform::CloseHandle(FHandle);
}

// ---- TMemoryStream ----------------------------------------------------------------------------

int32_t TMemoryStream::Read(void* Buffer, int32_t Count) {
    // Reading at or past the end gives 0. Otherwise the smaller of Count and the bytes left is
    // copied: size 10, position 7, Count 5 copies 3.
    if (Count <= 0 || FPosition >= static_cast<int64_t>(FData.size())) return 0;
    int64_t n = std::min<int64_t>(Count, static_cast<int64_t>(FData.size()) - FPosition);
    std::memcpy(Buffer, FData.data() + FPosition, static_cast<size_t>(n));
    FPosition += n;
    return static_cast<int32_t>(n);
}

int32_t TMemoryStream::Write(const void* Buffer, int32_t Count) {
    if (Count <= 0) return 0;
    size_t end = static_cast<size_t>(FPosition) + static_cast<size_t>(Count);
    // A write beyond the end grows the string and zero-fills any gap. Example: size 4, position
    // 10, Count 2 gives size 12 with bytes 4 to 9 zero.
    if (end > FData.size()) FData.resize(end);
    std::memcpy(FData.data() + FPosition, Buffer, static_cast<size_t>(Count));
    FPosition = static_cast<int64_t>(end);
    return Count;
}

int64_t TMemoryStream::Seek(int64_t Offset, int Origin) {
    int64_t base = Origin == soFromBeginning ? 0
                   : Origin == soFromCurrent ? FPosition
                                             : static_cast<int64_t>(FData.size());
    // The position is clamped at 0 but may pass the end; the next Write fills the gap.
    FPosition = std::max<int64_t>(0, base + Offset);
    return FPosition;
}

void TMemoryStream::SetSize(int64_t NewSize) {
    FData.resize(static_cast<size_t>(std::max<int64_t>(0, NewSize)));
    // A position beyond the new end is pulled back to it.
    if (FPosition > NewSize) FPosition = NewSize;
}

// ---- TBufferStream ----------------------------------------------------------------------------

TBufferStream::TBufferStream(TStream* Source, int32_t BlockSize)
    : FSource(Source), FBlockSize(BlockSize > 0 ? BlockSize : 1) {
    // The nothrow allocation lets a failure raise the engine's EOutOfMemory. A non-positive
    // BlockSize has already become 1.
    FBlock.reset(new (std::nothrow) uint8_t[static_cast<size_t>(FBlockSize)]);
    if (!FBlock) throw EOutOfMemory("Out of memory");
    FLimit = FBlock.get() + FBlockSize;
}

TBufferStream::~TBufferStream() {
    // Derived classes call FinishBuffer first; the FFinished guard makes this call do nothing
    // then.
    FinishBuffer();
}

void TBufferStream::FinishBuffer() {
    // It runs at most once, though both a derived and this destructor call it. The flush is only
    // asked for on a descriptor stream that was written to.
    if (FFinished) return;
    FFinished = true;
    if (FMode == bmWriting) StoreBlock();
    if (FSyncOnFree && FHasWritten) {
        if (auto* handle = dynamic_cast<THandleStream*>(FSource))
            platform::FlushFileBuffers(handle->Handle());
    }
}

int64_t TBufferStream::PendingOffset() const {
    // The distance from the source position to the logical one. Example: a 4096-byte block loaded
    // with the source at 8192 and 100 bytes consumed gives -3996, so the logical position is 4196.
    // While writing it is the count of buffered bytes.
    switch (FMode) {
    case bmReading:
        return -(FLimit - FCursor);
    case bmWriting:
        return FCursor - FBlock.get();
    default:
        return 0;
    }
}

int64_t TBufferStream::SourcePosition() {
    // Only the first call asks the source; LoadBlock, StoreBlock, Read and Seek then keep the
    // value current, and -1 makes it ask again.
    if (FSourcePos < 0) FSourcePos = FSource->Seek(0, soFromCurrent);
    return FSourcePos;
}

bool TBufferStream::LoadBlock() {
    int32_t n = FSource->Read(FBlock.get(), FBlockSize);
    // A failed read counts as no data: the mode goes idle and false is returned.
    if (n < 0) n = 0;
    if (FSourcePos >= 0) FSourcePos += n;
    FCursor = FBlock.get();
    FLimit = FBlock.get() + n;
    FMode = n > 0 ? bmReading : bmIdle;
    DoBlockLoaded();
    return n > 0;
}

bool TBufferStream::StoreBlock() {
    int32_t pending = static_cast<int32_t>(FCursor - FBlock.get());
    int32_t n = pending > 0 ? FSource->Write(FBlock.get(), pending) : 0;
    if (n != pending)
        FSourcePos = -1; // a short write leaves the source position to be asked again
    else if (FSourcePos >= 0)
        FSourcePos += n;
    // The cursor is reset even after a short write, so the block's bytes are dropped either way.
    FCursor = FBlock.get();
    FMode = bmIdle;
    DoBlockStored();
    return n == pending;
}

int32_t TBufferStream::Read(void* Buffer, int32_t Count) {
    bool windowEmpty = false;
    // Pending written bytes go to the source before any read, and the window then counts as empty.
    if (FMode == bmWriting) {
        StoreBlock();
        windowEmpty = true;
    } else if (FCursor == nullptr || FMode == bmIdle) {
        windowEmpty = true;
    }
    auto* dst = static_cast<uint8_t*>(Buffer);
    int32_t done = 0;
    while (done < Count) {
        // Example with 4096-byte blocks and an empty window: asking 10000 bytes reads them
        // straight into the caller's buffer, asking 100 loads a block and copies 100.
        if (windowEmpty || FCursor >= FLimit) {
            // Once the window is used up, a read of a block or more goes straight to the source:
            // copying it through the block would only cost a second copy.
            if (Count - done >= FBlockSize) {
                int32_t n = FSource->Read(dst + done, Count - done);
                if (n < 0) n = 0;
                if (FSourcePos >= 0) FSourcePos += n;
                // A null cursor and the idle mode keep the next Read or Seek from trusting a
                // window that no longer matches the source.
                FCursor = nullptr;
                FMode = bmIdle;
                done += n;
                break;
            }
            if (!LoadBlock()) break;
            windowEmpty = false;
        }
        int32_t n = static_cast<int32_t>(std::min<int64_t>(FLimit - FCursor, Count - done));
        std::memcpy(dst + done, FCursor, static_cast<size_t>(n));
        FCursor += n;
        done += n;
    }
    return done;
}

int32_t TBufferStream::Write(const void* Buffer, int32_t Count) {
    // A reading window has run the source ahead to the window's end, so the source is sent back to
    // the logical position first. Example: source at 8192 with 3996 bytes unread seeks to 4196.
    if (FMode != bmWriting) {
        if (FMode == bmReading)
            FSourcePos = FSource->Seek(SourcePosition() + PendingOffset(), soFromBeginning);
        FCursor = FBlock.get();
        FLimit = FBlock.get() + FBlockSize;
        FMode = bmIdle;
    }
    const auto* src = static_cast<const uint8_t*>(Buffer);
    int32_t done = 0;
    while (done < Count) {
        int32_t n = static_cast<int32_t>(std::min<int64_t>(FLimit - FCursor, Count - done));
        std::memcpy(FCursor, src + done, static_cast<size_t>(n));
        FCursor += n;
        done += n;
        // A full block is stored at once; a failed store ends the call.
        if (FCursor == FLimit && !StoreBlock()) {
            // The bytes of this call in the block that fell short were not taken.
            done -= n;
            break;
        }
    }
    // A block that was just filled and stored exactly leaves the stream idle.
    if (FCursor > FBlock.get()) FMode = bmWriting;
    FHasWritten = true;
    return done;
}

int64_t TBufferStream::Seek(int64_t Offset, int Origin) {
    // soFromEnd takes the larger of the source size and this position because buffered bytes may
    // reach past the source's end. The sign of its Offset is ignored: size 1000 with Offset -10 or
    // 10 gives 990.
    int64_t current = SourcePosition() + PendingOffset();
    int64_t target;
    switch (Origin) {
    case soFromBeginning:
        target = Offset;
        break;
    case soFromCurrent:
        target = current + Offset;
        break;
    case soFromEnd: {
        int64_t size = std::max(FSource->GetSize(), current);
        target = size - (Offset < 0 ? -Offset : Offset);
        break;
    }
    default:
        throw Exception(Format("Invalid seek origin (%d)", Origin));
    }
    // Seeking to the same place keeps the window and stores nothing, so Seek(0, soFromCurrent) is
    // cheap.
    if (target == current) return target;
    // Pending bytes must land before the source moves, or they would be written at the new place.
    if (FMode == bmWriting && !StoreBlock()) throw Exception("Seek error");
    FSourcePos = FSource->Seek(target, soFromBeginning);
    FCursor = nullptr;
    FMode = bmIdle;
    return target;
}

void TBufferStream::UnreadByte(uint8_t Value) {
    // There must be a consumed byte of the current window in front of the cursor; the value then
    // overwrites that byte in the block.
    if (FCursor == nullptr || FCursor <= FBlock.get()) throw EStreamError("Putback overflow");
    --FCursor;
    *FCursor = Value;
}

void TBufferStream::DoBlockLoaded() {
    // The handlers are optional; an empty one is skipped.
    if (OnBlockLoaded) OnBlockLoaded(this);
}

void TBufferStream::DoBlockStored() {
    if (OnBlockStored) OnBlockStored(this);
}

// ---- TBufferedFileStream ----------------------------------------------------------------------

TBufferedFileStream::TBufferedFileStream(const std::string& FileName, uint16_t Mode,
                                         bool FlushOnClose, int32_t BlockSize)
    : TBufferedFileStream(std::make_unique<TFileStream>(FileName, Mode), Mode, FlushOnClose,
                          BlockSize) {}

// The base is built first, so File.get() is read before FFileStream takes ownership by the move.
TBufferedFileStream::TBufferedFileStream(std::unique_ptr<TFileStream> File, uint16_t Mode,
                                         bool FlushOnClose, int32_t BlockSize)
    : TBufferStream(File.get(), BlockSize), FFileStream(std::move(File)) {
    // The flush is only asked for with write access: fmOpenWrite gives 1, fmCreate gives 0xFFFF &
    // 3 = 3, fmOpenRead gives 0.
    FSyncOnFree = FlushOnClose && (Mode & 3) != 0;
}

TBufferedFileStream::~TBufferedFileStream() {
    // The buffered part finishes while the file is still open.
    FinishBuffer();
}

int64_t TBufferedFileStream::GetSize() {
    // It uses this stream's own Seek, so bytes still buffered past the file's end count in the
    // size.
    int64_t pos = Seek(0, soFromCurrent);
    int64_t size = Seek(0, soFromEnd);
    Seek(pos, soFromBeginning);
    return size;
}

void TBufferedFileStream::SetSize(int64_t NewSize) {
    FFileStream->SetSize(NewSize);
    FSourcePos = -1; // the file's own position is now its new end
}

bool TBufferedFileStream::Flush() {
    // Only writing mode holds bytes that have not gone out.
    if (FMode != bmWriting) return true;
    return StoreBlock();
}

} // namespace korvella
