// The file writer: threads of the run that make small files in batches, each file in one go
// (created with its final mode when it is new, written with one call, dated, closed), and the
// one finishing step that every extracted file takes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/WorkQueue.h"

namespace korvella {

// What an extracted file is given once its data is in: its date and, when Attributes, the
// attributes of its entry (ExternalAttr as made on HostSystem); Sync writes it through first.
struct TFileFacts {
    int64_t Modified = 0;
    bool Attributes = false;
    uint32_t ExternalAttr = 0;
    uint8_t HostSystem = 0;
    bool Sync = false;
};

// The one finishing step of every extracted file, through its open Handle (no path is looked
// up again): written through when asked, dated, and given its attributes unless ModeSet says
// it was made with them.
void FinishFile(int Handle, const TFileFacts& Facts, bool ModeSet = false);

// Creates (or empties) Leaf in Folder for writing, never through a link; -1 when it cannot.
// As root, a read-only file that is there is refused, unless ReplaceReadOnly lets its mode be
// cleared first.
int CreateOutputIn(int Folder, const std::string& Leaf, bool AsRoot, bool ReplaceReadOnly);

// A file for the writer's thread to make, and how it went.
struct TFileJob {
    enum TOutcome { foWritten, foNotCreated, foWriteFailed };

    int Folder = -1; // open folder of the run, left open
    std::string Leaf;
    std::string Data;
    TFileFacts Facts;
    bool AsRoot = false;
    bool ReplaceReadOnly = false;
    // The run's file-creation mask (-1 unknown): a new file then takes its mode as it is made.
    int Mask = -1;

    TOutcome Outcome = foWritten;
    int Error = 0; // errno of a failed write

    // The entry, the name it is reported under and its size, for the report of how it went.
    int FileIndex = -1;
    std::string FName;
    int64_t Size = 0;
};

// The threads of the run that make small files: each takes the next batch of files handed over
// and makes them in their order; the batches are given back in the order they were handed over.
class TFileWriter {
public:
    // Batches handed over and not taken back, at most.
    static constexpr size_t kMostPending = 4;

    // How many threads make batches at once (1 unless set before the first batch).
    void SetThreads(int Count) { FWanted = Count; }
    // Hands a batch of files over (at most kMostPending are on their way).
    void Submit(std::vector<TFileJob>&& Jobs);
    // Batches handed over and not taken back yet.
    size_t Pending() const { return FQueue.Pending(); }
    bool Busy() const { return FQueue.Pending() > 0; }
    // Waits for the oldest batch handed over and gives it back with the files' outcomes.
    std::vector<TFileJob> Wait() { return FQueue.TakeOldest(); }

private:
    int FWanted = 1;
    TWorkQueue<std::vector<TFileJob>> FQueue{
        [](std::vector<TFileJob>& Jobs, unsigned, const std::atomic<bool>&) { MakeFiles(Jobs); },
        kMostPending};
    static void MakeFiles(std::vector<TFileJob>& Jobs);
};

// Makes the file of Job on the calling thread: creates it, writes it, gives it its date and
// attributes and closes it; a file whose data could not all be written is removed.
void MakeFile(TFileJob& Job);

} // namespace korvella
