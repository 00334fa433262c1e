// Large entries decoded two at a time. Decoding deflated data keeps one core busy; the other
// would only write. So, in a single-file archive, some of the large entries (deflated, or stored:
// their copies by the system then take both cores too; plain or WinZip AES with the password
// in hand) are decoded on a thread of the run, ahead of their turn, into files with no name in
// the destination (the files go away by themselves if the run ends first), with their progress
// noted instead of raised. When an entry's turn comes, the engine's thread raises its events from
// the notes (the same numbers in the same order, a cancel request honoured at each noted pause),
// checks it as it checks every entry, and only then gives the file its name, its date and its
// attributes. A file of that name already there is emptied and filled from the decoded one, as any
// output file replaces another; nothing of an entry that fails its checks is ever seen.
//
// A test run decodes the same way, with no files.
//
// The engine's thread decides which entries go to the thread, in archive order, so that each
// side has about as many bytes to decode: while it decodes an entry of its own (raising its
// events as it goes), the thread decodes the next ones of its share. An entry that is skipped
// in its turn (an event handler's answer, a file kept) is not waited for: its decoding is given
// up.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "unzip/UnZipPipeline.h"
#include "unzip/UnZipSource.h"

struct TDecodeState;
class TAesContext;

// The largest entry the thread takes: its notes (about 50 bytes for every 32 KiB) stay within
// a megabyte or two.
constexpr uint64_t kParallelLimit = uint64_t{1} << 30;

// The decoded data of an entry: an open file with no name, closed with its owner.
class TUnnamedFile {
public:
    TUnnamedFile() = default;
    explicit TUnnamedFile(int Handle) : FHandle(Handle) {}
    ~TUnnamedFile();
    TUnnamedFile(TUnnamedFile&& Other) noexcept : FHandle(Other.FHandle) { Other.FHandle = -1; }
    TUnnamedFile& operator=(TUnnamedFile&& Other) noexcept;
    TUnnamedFile(const TUnnamedFile&) = delete;
    TUnnamedFile& operator=(const TUnnamedFile&) = delete;
    int Handle() const { return FHandle; }

private:
    int FHandle = -1;
};

// An entry for the thread, and how its decoding went.
struct TParallelJob {
    int FileIndex = -1;
    // What the thread needs of the entry, taken from the directory on the engine's thread.
    int64_t HeaderAt = 0;
    int64_t Packed = 0;
    int64_t Unpacked = 0;
    int Method = 0;
    uint16_t Flags = 0;
    bool Overlaps = false;
    uint64_t DataLimit = UINT64_MAX;
    // A WinZip AES entry: its key strength (0: not encrypted), whether it keeps no CRC (AE-2),
    // and the password it is decoded with.
    int AesStrength = 0;
    bool AesVersion2 = false;
    std::string Password;

    // Decoded only to be checked (a test run): no file is made.
    bool TestOnly = false;
    // Given up before or while it was decoded.
    bool Dropped = false;
    // No file could be made for it: the engine decodes it in its turn as usual.
    bool Unavailable = false;
    // What made reading the local header fail, raised where the header would have been read.
    std::exception_ptr HeaderFailure;
    // What made the decoding (or writing) fail, raised once the notes before it are raised.
    std::exception_ptr DecodeFailure;
    std::vector<TProgressNote> Notes;
    uint32_t Crc = 0;
    int64_t BytesWritten = 0;
    // An AES entry's authentication code matched (when it decoded without failing).
    bool Authentic = true;
    TUnnamedFile File;
};

// The run's second decoding thread.
class TParallelDecoder {
public:
    // Entries queued and not yet taken back, at most.
    static constexpr size_t kMostQueued = 8;

    // Reads the archive (of ArchiveSize bytes) through Archive and makes its files in the open
    // folder TempFolder (which it closes when it goes; -1 for a test run, which makes none).
    TParallelDecoder(std::unique_ptr<TPositionalReader> Archive, int64_t ArchiveSize,
                     int TempFolder);
    ~TParallelDecoder();
    TParallelDecoder(const TParallelDecoder&) = delete;
    TParallelDecoder& operator=(const TParallelDecoder&) = delete;

    // Hands over an entry; entries are handed over in archive order.
    void Queue(TParallelJob&& Job);
    size_t Queued();
    // Whether FileIndex was handed over (and not taken back).
    bool Holds(int FileIndex);
    // Waits until FileIndex is decoded and gives it back; entries handed over before it that
    // were never taken back are dropped.
    TParallelJob Take(int FileIndex);
    // FileIndex will not be taken back: its decoding is given up, or never begun.
    void Drop(int FileIndex);

private:
    void Run();
    void Decode(TParallelJob& Job, TDecodeState& State);

    std::unique_ptr<TPositionalReader> FArchive;
    const int64_t FArchiveSize;
    std::unique_ptr<TAesContext> FAes;
    const int FTempFolder;
    std::mutex FLock;
    std::condition_variable FChanged;
    // In archive order; the first FDecoded of them are done.
    std::deque<TParallelJob> FJobs;
    size_t FDecoded = 0;
    bool FStopping = false;
    // Read by the decoding at each pause: the run ends, or the job in hand is dropped.
    std::atomic<bool> FAbandon{false};
    std::thread FThread;
};
