// Decoding beside writing: the run's writer thread and the entry's queued output.
#include "unzip/workers/BlockWriter.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

// ---- the entry's output -------------------------------------------------------------------------

TWriterStream::TWriterStream(TBlockWriter& Writer, std::unique_ptr<TStream> Target)
    : FWriter(Writer), FTarget(std::move(Target)) {
    FPosition = FTarget->Position();
    FWriter.Attach(FTarget.get());
}

TWriterStream::~TWriterStream() {
    // The real stream closes after this body, once no block of it is being written.
    FWriter.WaitIdle(true);
}

int32_t TWriterStream::Write(const void* Buffer, int32_t Count) {
    const uint8_t* from = static_cast<const uint8_t*>(Buffer);
    for (int32_t left = Count; left > 0;) {
        size_t room = 0;
        uint8_t* to = Reserve(room);
        const size_t piece = std::min(room, static_cast<size_t>(left));
        std::memcpy(to, from, piece);
        if (!Commit(piece)) return 0;
        from += piece;
        left -= static_cast<int32_t>(piece);
    }
    return Count < 0 ? 0 : Count;
}

int64_t TWriterStream::Seek(int64_t Offset, int Origin) {
    if (Offset == 0 && Origin == soFromCurrent) return FPosition;
    Finish();
    FPosition = FTarget->Seek(Offset, Origin);
    return FPosition;
}

int64_t TWriterStream::GetSize() {
    Finish();
    return FTarget->GetSize();
}

void TWriterStream::SetSize(int64_t NewSize) {
    Finish();
    FTarget->SetSize(NewSize);
}

uint8_t* TWriterStream::Reserve(size_t& Room) {
    return FWriter.Reserve(Room);
}

bool TWriterStream::Commit(size_t Count) {
    FPosition += static_cast<int64_t>(Count);
    return FWriter.Commit(Count);
}

void TWriterStream::Abandon() {
    FWriter.WaitIdle(true);
}

bool TWriterStream::Finish() {
    FWriter.Submit();
    FWriter.WaitIdle(false);
    return !FWriter.Failed();
}

// ---- the run's writer -----------------------------------------------------------------------

TBlockWriter::~TBlockWriter() {
    {
        std::lock_guard<std::mutex> hold(FLock);
        FStop = true;
    }
    FChanged.notify_all();
    FThread.Join();
}

std::unique_ptr<TStream> TBlockWriter::Wrap(std::unique_ptr<TStream> Target, int64_t EntrySize,
                                            bool Decoded) {
    // A file that fits in one block would be written at its end all the same, only later.
    if (!Decoded || EntrySize <= static_cast<int64_t>(kBlockSize)) return Target;
    return std::make_unique<TWriterStream>(*this, std::move(Target));
}

void TBlockWriter::Attach(TStream* Target) {
    if (FBlocks.empty()) {
        for (int i = 0; i < kBlocks; ++i) {
            FBlocks.push_back(std::make_unique<uint8_t[]>(kBlockSize));
            FFree.push_back(i);
        }
    }
    {
        std::lock_guard<std::mutex> hold(FLock);
        FTarget = Target;
        FFailure = 0;
    }
    FCurrent = -1;
    FFill = 0;
    if (!FThread.Started()) FThread.Start([this] { Run(); });
}

uint8_t* TBlockWriter::Reserve(size_t& Room) {
    if (FCurrent < 0) {
        std::unique_lock<std::mutex> hold(FLock);
        FChanged.wait(hold, [this] { return !FFree.empty(); });
        FCurrent = FFree.back();
        FFree.pop_back();
        FFill = 0;
    }
    Room = kBlockSize - FFill;
    return FBlocks[static_cast<size_t>(FCurrent)].get() + FFill;
}

bool TBlockWriter::Commit(size_t Count) {
    FFill += Count;
    if (FFill >= kBlockSize) Submit();
    return !Failed();
}

void TBlockWriter::Submit() {
    if (FCurrent < 0 || FFill == 0) return;
    {
        std::lock_guard<std::mutex> hold(FLock);
        FQueue.push_back({FCurrent, FFill});
    }
    FChanged.notify_all();
    FCurrent = -1;
    FFill = 0;
}

void TBlockWriter::WaitIdle(bool Drop) {
    std::unique_lock<std::mutex> hold(FLock);
    if (Drop) {
        for (const TJob& job : FQueue)
            FFree.push_back(job.Block);
        FQueue.clear();
        if (FCurrent >= 0) FFree.push_back(FCurrent);
        FCurrent = -1;
        FFill = 0;
    }
    FChanged.wait(hold, [this] { return FQueue.empty() && !FWriting; });
    if (Drop) FTarget = nullptr;
}

bool TBlockWriter::Failed() {
    std::lock_guard<std::mutex> hold(FLock);
    if (FFailure == 0) return false;
    errno = FFailure;
    return true;
}

void TBlockWriter::Run() {
    std::unique_lock<std::mutex> hold(FLock);
    for (;;) {
        FChanged.wait(hold, [this] { return FStop || !FQueue.empty(); });
        if (FQueue.empty()) return; // stopping, with nothing left
        const TJob job = FQueue.front();
        FQueue.pop_front();
        // After a failure the entry is lost: its later blocks are not written.
        TStream* target = FFailure == 0 ? FTarget : nullptr;
        FWriting = true;
        hold.unlock();

        int failure = 0;
        // Written a chunk at a time: a write from a buffer that fits the caches costs the system
        // several times less than one from a large buffer, which would undo the gain.
        if (target) {
            const uint8_t* data = FBlocks[static_cast<size_t>(job.Block)].get();
            try {
                errno = 0;
                for (size_t at = 0; at < job.Count && failure == 0; at += kDecodeChunk) {
                    const int32_t n =
                        static_cast<int32_t>(std::min<size_t>(kDecodeChunk, job.Count - at));
                    if (target->Write(data + at, n) != n) failure = errno != 0 ? errno : EIO;
                }
            } catch (...) {
                failure = errno != 0 ? errno : EIO;
            }
        }

        hold.lock();
        FWriting = false;
        if (failure != 0 && FFailure == 0) FFailure = failure;
        FFree.push_back(job.Block);
        FChanged.notify_all();
    }
}
