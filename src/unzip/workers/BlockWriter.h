// Decoding beside writing: the decoders fill large blocks that a thread of the run writes to the
// entry's file while the next blocks are decoded. Everything the engine reports (the size check,
// the CRC-32, the progress events) still happens on the engine's thread as the bytes are handed
// over; only the system calls move. (The CRC-32 stays with the decoder: kept on the writer's
// thread instead, it made the large-files comparison no faster.) A write that fails on the writer's
// thread shows on the engine's thread at the next block handed over, or when the entry's file is
// finished.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "support/WorkerThreads.h"
#include "support/uzSStrm.h"
#include "unzip/codecs/UnZipDecode.h"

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
    ~TBlockWriter();
    TBlockWriter(const TBlockWriter&) = delete;
    TBlockWriter& operator=(const TBlockWriter&) = delete;

    // The entry's output: a writer stream around Target for an entry that is decoded and large
    // enough to gain from the thread, else Target itself. Stored data is not: reading it and
    // writing it are both copies by the system, which only cost more when they pass between
    // two threads.
    std::unique_ptr<TStream> Wrap(std::unique_ptr<TStream> Target, int64_t EntrySize, bool Decoded);

private:
    friend class TWriterStream;
    struct TJob {
        int Block;
        size_t Count;
    };

    void Attach(TStream* Target);
    // Waits for the queue to empty; with Drop, blocks not yet started are dropped.
    void WaitIdle(bool Drop);
    uint8_t* Reserve(size_t& Room);
    bool Commit(size_t Count);
    // Queues the block being filled, if it holds anything.
    void Submit();
    bool Failed(); // sets errno to the failure's reason
    void Run();

    std::mutex FLock;
    std::condition_variable FChanged;
    std::vector<std::unique_ptr<uint8_t[]>> FBlocks;
    std::vector<int> FFree;
    std::deque<TJob> FQueue;
    bool FWriting = false; // a block is being written outside the lock
    bool FStop = false;
    TStream* FTarget = nullptr;
    int FFailure = 0; // errno of the first failed write of the entry
    TWorkerThreads FThread;
    // The block being filled on the engine's thread, and how far.
    int FCurrent = -1;
    size_t FFill = 0;
};
