// Large entries decoded ahead of their turn, several at a time. Decoding deflated data keeps one
// core busy, and the heavier methods more so; so, in a single-file archive, the large entries
// (of every method that decodes apart from the entries before it; stored ones too, whose copies
// by the system then take the cores; plain or WinZip AES with the password in hand) are decoded
// by the run's workers, one thread per core up to a few, each taking the largest entry not yet
// taken, into files with no name in the destination (the files go away by themselves if the run
// ends first), with their progress noted instead of raised. When an entry's turn comes, the
// engine's thread waits for it if need be, raises its events from the notes (the same numbers in
// the same order, a cancel request honoured at each noted pause), checks it as it checks every
// entry, and only then gives the file its name, its date and its attributes. A file of that name
// already there is replaced by the decoded one, as any output file replaces another, and never
// written through; nothing of an entry that fails its checks is ever seen.
//
// A test run decodes the same way, with no files.
//
// The engine's thread hands the entries over in archive order, a few ahead of its turn, and
// decodes the others (small ones, those of older methods) itself meanwhile. An entry that is
// skipped in its turn (an event handler's answer, a file kept) is not waited for: its decoding
// is given up.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/WorkQueue.h"
#include "unzip/archive/ArchiveSource.h"
#include "unzip/codecs/UnZipDecode.h"

namespace korvella {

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
    // Unpacked holds only the low 32 bits of the real size (see TDecodeState::SizeWraps).
    bool SizeWraps = false;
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
    // Not decoded (no file could be made for it, or it was given up): the engine decodes it in
    // its turn as usual.
    bool Unavailable = false;
    // What made reading the local header fail, raised where the header would have been read.
    std::exception_ptr HeaderFailure;
    // What made the decoding (or writing) fail, raised once the notes before it are raised.
    std::exception_ptr DecodeFailure;
    std::vector<TProgressNote> Notes;
    uint32_t Crc = 0;
    int64_t BytesWritten = 0;
    // The size the data was held to: Unpacked, or past it by whole 4 GiB with SizeWraps.
    int64_t Reached = 0;
    // An AES entry's authentication code matched (when it decoded without failing).
    bool Authentic = true;
    TUnnamedFile File;
};

// The run's decoding workers.
class TParallelDecoder {
public:
    // Entries queued and not yet taken back, at most.
    static constexpr size_t kMostQueued = 8;
    // Workers, at most: one per core up to this many.
    static constexpr unsigned kMostWorkers = 4;

    // Reads the archive (of ArchiveSize bytes) through Archive and makes its files in the open
    // folder TempFolder (which it closes when it goes; -1 for a test run, which makes none).
    TParallelDecoder(std::unique_ptr<TPositionalReader> Archive, int64_t ArchiveSize,
                     int TempFolder);
    ~TParallelDecoder();
    TParallelDecoder(const TParallelDecoder&) = delete;
    TParallelDecoder& operator=(const TParallelDecoder&) = delete;

    // Hands over an entry; entries are handed over in archive order, at most kMostQueued not
    // taken back. The workers start on them (the largest first) once Begin is called.
    void Queue(TParallelJob&& Job);
    void Begin();
    size_t Queued() const { return FHeld.size(); }
    // Whether FileIndex was handed over (and not taken back).
    bool Holds(int FileIndex) const;
    // Waits until FileIndex is decoded and gives it back; entries handed over before it that
    // were never taken back are dropped.
    TParallelJob Take(int FileIndex);
    // FileIndex will not be taken back: its decoding is given up, or never begun.
    void Drop(int FileIndex);

private:
    // What each worker keeps to itself.
    struct TWorker {
        std::unique_ptr<TAesContext> Aes;
        // The decoders' state, and their host between entries.
        TPlainDecodeHost Idle;
        std::unique_ptr<TDecodeState> State;
    };

    void Decode(TParallelJob& Job, TDecodeState& State, TWorker& Worker,
                const std::atomic<bool>& GiveUp);
    void Run(TParallelJob& Job, unsigned Worker, const std::atomic<bool>& GiveUp);

    std::unique_ptr<TPositionalReader> FArchive;
    const int64_t FArchiveSize;
    const int FTempFolder;
    std::vector<TWorker> FWorkers;
    // The entries handed over and not taken back, in archive order, with their tickets (the
    // engine's thread's own list).
    std::deque<std::pair<int, uint64_t>> FHeld;
    // Last: its threads end before anything they use goes.
    TWorkQueue<TParallelJob> FQueue;
};

} // namespace korvella
