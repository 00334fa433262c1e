// Small files. For an archive of many small entries, making a file (creating it, writing it,
// giving it its date and mode, closing it) costs several times more than reading and decoding
// its data. So a small entry is decoded into memory first, with its progress events noted
// instead of raised; once its own events come due they are raised from the notes, and the file
// is made in one go: created with its final mode when it is new, written with one call, dated
// and closed, a handful of system calls. An entry that fails its checks never touches the disk.
//
// With the component's PipelineSmallFiles switch, the file is made on a thread of the run while
// the engine's thread decodes the next entry ahead. The entry's end (or its failure) is still
// reported before anything of the next entry is: every event is raised on the engine's thread,
// in archive order, and the writer's thread only ever holds one file. Only the decoding can
// overlap the making of a file, and handing each file between two threads costs about as much
// as that decoding saves, more on a busy machine; so the switch is off by default.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/uzSStrm.h"

// Entries up to this size are decoded ahead into memory (the writer's block size: larger
// decoded entries have their blocks written beside the decoding instead).
constexpr uint64_t kDecodedAheadLimit = 256 * 1024;

// What the decoding of an entry would have raised, in its order.
struct TProgressNote {
    enum TKind : uint8_t {
        pnPause, // a pause between chunks: a cancel request is honoured, messages pumped
        pnFile,  // OnFilePercentDone with Value
        pnTotal, // OnTotalPercentDone after Value bytes of the entry
    };
    TKind Kind;
    int64_t Value;
};

// An entry decoded ahead of its events.
struct TDecodedAhead {
    int FileIndex = -1;
    // What made reading the local header fail, raised where the header would have been read.
    std::exception_ptr HeaderFailure;
    // What made the decoding fail, raised once the notes before it are raised.
    std::exception_ptr DecodeFailure;
    TMemoryStream Data;
    uint32_t Crc = 0;
    int64_t BytesWritten = 0;
    int64_t UncompressedSize = 0;
    std::vector<TProgressNote> Notes;
    // The entry's bytes counted for the total so far (the decoders read and set it).
    int64_t BytesCounted = 0;

    void Clear();
};

// A file for the writer's thread to make, and how it went.
struct TFileJob {
    enum TOutcome { foWritten, foNotCreated, foWriteFailed };

    int Folder = -1; // open folder of the run, left open
    std::string Leaf;
    std::string Data;
    int64_t Modified = 0;
    bool Attributes = false;
    uint32_t ExternalAttr = 0;
    uint8_t HostSystem = 0;
    bool AsRoot = false;
    bool ReplaceReadOnly = false;
    bool Sync = false;
    // The run's file-creation mask (-1 unknown): a new file then takes its mode as it is made.
    int Mask = -1;

    TOutcome Outcome = foWritten;
    int Error = 0; // errno of a failed write
};

// Creates (or empties) Leaf in Folder for writing, never through a link; -1 when it cannot.
// As root, a read-only file that is there is refused, unless ReplaceReadOnly lets its mode be
// cleared first.
int CreateOutputIn(int Folder, const std::string& Leaf, bool AsRoot, bool ReplaceReadOnly);

// The thread of the run that makes small files, one at a time.
class TFileWriter {
public:
    TFileWriter() = default;
    ~TFileWriter();
    TFileWriter(const TFileWriter&) = delete;
    TFileWriter& operator=(const TFileWriter&) = delete;

    // Hands a file over; the previous one must have been taken back with Wait.
    void Submit(TFileJob&& Job);
    // Whether a file was handed over and not taken back yet.
    bool Busy() const { return FBusy; }
    // Waits for the file handed over and gives it back with its outcome.
    TFileJob Wait();

private:
    void Run();

    std::mutex FLock;
    std::condition_variable FChanged;
    TFileJob FJob;
    bool FQueued = false; // a file waits for the thread or is being made
    bool FStop = false;
    bool FBusy = false; // as the engine's thread sees it
    std::thread FThread;
};

// Makes the file of Job on the calling thread: creates it, writes it, gives it its date and
// attributes and closes it; a file whose data could not all be written is removed.
void MakeFile(TFileJob& Job);
