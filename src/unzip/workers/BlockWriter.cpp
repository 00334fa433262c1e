// Decoding beside writing: the run's writer thread and the entry's queued output.
#include "unzip/workers/BlockWriter.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace korvella {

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

std::unique_ptr<TStream> TBlockWriter::Wrap(std::unique_ptr<TStream> Target, int64_t EntrySize,
                                            bool Decoded) {
    // A file that fits in one block would be written at its end all the same, only later.
    if (!Decoded || EntrySize <= static_cast<int64_t>(kBlockSize)) return Target;
    return std::make_unique<TWriterStream>(*this, std::move(Target));
}

void TBlockWriter::Attach(TStream* Target) {
    // Nothing of the previous entry is on its way now.
    FTarget = Target;
    FFailure = 0;
    FFill = 0;
    FQueue.Start(1);
}

void TBlockWriter::TakeBack(bool Wait) {
    while (FQueue.Pending() > 0 && (Wait || FQueue.Done(FQueue.Oldest()))) {
        FSpare.push_back(FQueue.TakeOldest().Block);
        Wait = false;
    }
}

uint8_t* TBlockWriter::Reserve(size_t& Room) {
    if (!FCurrent) {
        TakeBack(false);
        if (FSpare.empty() && FBlocks < kBlocks) {
            FSpare.push_back(std::make_unique<uint8_t[]>(kBlockSize));
            ++FBlocks;
        }
        if (FSpare.empty()) TakeBack(true);
        FCurrent = std::move(FSpare.back());
        FSpare.pop_back();
        FFill = 0;
    }
    Room = kBlockSize - FFill;
    return FCurrent.get() + FFill;
}

bool TBlockWriter::Commit(size_t Count) {
    FFill += Count;
    if (FFill >= kBlockSize) Submit();
    return !Failed();
}

void TBlockWriter::Submit() {
    if (!FCurrent || FFill == 0) return;
    TWrite job;
    job.Block = std::move(FCurrent);
    job.Count = FFill;
    job.Target = FTarget;
    FQueue.Submit(std::move(job));
    FFill = 0;
}

void TBlockWriter::WaitIdle(bool Drop) {
    if (Drop) {
        FQueue.GiveUpAll();
        if (FCurrent) FSpare.push_back(std::move(FCurrent));
        FFill = 0;
    }
    while (FQueue.Pending() > 0)
        TakeBack(true);
    if (Drop) FTarget = nullptr;
}

bool TBlockWriter::Failed() {
    const int failure = FFailure.load();
    if (failure == 0) return false;
    errno = failure;
    return true;
}

void TBlockWriter::Write(TWrite& Job, const std::atomic<bool>& GiveUp) {
    // After a failure the entry is lost: its later blocks are not written.
    if (Job.Target == nullptr || GiveUp || FFailure.load() != 0) return;
    int failure = 0;
    // Written a chunk at a time: a write from a buffer that fits the caches costs the system
    // several times less than one from a large buffer, which would undo the gain.
    const uint8_t* data = Job.Block.get();
    try {
        errno = 0;
        for (size_t at = 0; at < Job.Count && failure == 0; at += kDecodeChunk) {
            const int32_t n = static_cast<int32_t>(std::min<size_t>(kDecodeChunk, Job.Count - at));
            if (Job.Target->Write(data + at, n) != n) failure = errno != 0 ? errno : EIO;
        }
    } catch (...) {
        failure = errno != 0 ? errno : EIO;
    }
    int none = 0;
    if (failure != 0) FFailure.compare_exchange_strong(none, failure);
}

} // namespace korvella
