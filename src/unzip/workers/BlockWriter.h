// Decoding beside writing: the decoders fill large blocks that a thread of the run writes to the
// entry's file while the next blocks are decoded. Everything the engine reports (the size check,
// the CRC-32, the progress events) still happens on the engine's thread as the bytes are handed
// over; only the system calls move. (The CRC-32 stays with the decoder: kept on the writer's
// thread instead, it made the large-files comparison no faster.) A write that fails on the writer's
// thread shows on the engine's thread at the next block handed over, or when the entry's file is
// finished.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "support/WorkQueue.h"
#include "support/uzSStrm.h"
#include "unzip/codecs/UnZipDecode.h"

namespace korvella {

class TBlockWriter;

// An entry's output as the decoders see it: bytes handed to it are queued for the writer's
// thread in whole blocks. Owns the entry's real stream; destroying it drops what is still
// queued, waits for the write in progress and then closes the real stream.
class TWriterStream : public TStream, public TBlockOutput {
public:
    TWriterStream(TBlockWriter& Writer, std::unique_ptr<TStream> Target);
    ~TWriterStream() override;
    TWriterStream(const TWriterStream&) = delete;
    TWriterStream& operator=(const TWriterStream&) = delete;

    std::string ClassName() const override { return "TWriterStream"; }
    int32_t Read(void*, int32_t) override { return 0; }
    // Short (0) once a write on the writer's thread has failed, with errno set to its reason.
    int32_t Write(const void* Buffer, int32_t Count) override;
    // Asking for the position costs nothing; any other seek waits for the queue first.
    int64_t Seek(int64_t Offset, int Origin) override;
    int64_t GetSize() override;
    void SetSize(int64_t NewSize) override;

    uint8_t* Reserve(size_t& Room) override;
    bool Commit(size_t Count) override;

    // Writes what is still queued and waits for it; false (errno set) when a write failed.
    bool Finish();
    // Drops what is still queued and waits for the write in progress: the entry failed.
    void Abandon();
    // The entry's real stream, for what comes after the data (after Finish).
    TStream* Target() const { return FTarget.get(); }

private:
    TBlockWriter& FWriter;
    std::unique_ptr<TStream> FTarget;
    int64_t FPosition = 0;
};

// The run's writer: its thread and a few large blocks that pass between the two threads.
class TBlockWriter {
public:
    // A block holds whole chunks, so the chunks that the output side accounts fill it exactly.
    // Blocks of a quarter MiB keep what passes between the threads within the caches; ISA-L
    // decodes into them as fast as into larger ones.
    static constexpr size_t kBlockSize = 8 * static_cast<size_t>(kDecodeChunk);
    static constexpr int kBlocks = 8;

    TBlockWriter() = default;
    TBlockWriter(const TBlockWriter&) = delete;
    TBlockWriter& operator=(const TBlockWriter&) = delete;

    // The entry's output: a writer stream around Target for an entry that is decoded and large
    // enough to gain from the thread, else Target itself. Stored data is not: reading it and
    // writing it are both copies by the system, which only cost more when they pass between
    // two threads.
    std::unique_ptr<TStream> Wrap(std::unique_ptr<TStream> Target, int64_t EntrySize, bool Decoded);

private:
    friend class TWriterStream;
    // A block for the writer's thread, and how writing it went.
    struct TWrite {
        std::unique_ptr<uint8_t[]> Block;
        size_t Count = 0;
        TStream* Target = nullptr;
    };

    void Attach(TStream* Target);
    // Waits until every block handed over is written; with Drop, those not yet started are
    // dropped.
    void WaitIdle(bool Drop);
    uint8_t* Reserve(size_t& Room);
    bool Commit(size_t Count);
    // Hands the block being filled over, if it holds anything.
    void Submit();
    bool Failed(); // sets errno to the failure's reason
    // Takes the oldest block back (waiting for it), and with it the ones written since.
    void TakeBack(bool Wait);
    // Writes a block on the writer's thread.
    void Write(TWrite& Job, const std::atomic<bool>& GiveUp);

    // The blocks not handed over, and how many there are in all.
    std::vector<std::unique_ptr<uint8_t[]>> FSpare;
    int FBlocks = 0;
    // The block being filled on the engine's thread, and how far.
    std::unique_ptr<uint8_t[]> FCurrent;
    size_t FFill = 0;
    TStream* FTarget = nullptr;
    // The errno of the entry's first failed write: its later blocks are not written.
    std::atomic<int> FFailure{0};
    TWorkQueue<TWrite> FQueue{
        [this](TWrite& Job, unsigned, const std::atomic<bool>& GiveUp) { Write(Job, GiveUp); },
        kBlocks};
};

} // namespace korvella
