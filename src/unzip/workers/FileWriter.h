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

// An output file that is to take the place of a file already at its name. The new file is
// written beside the old one, with no name (or a hidden one where the file system has no
// unnamed files), and takes the name once it is whole and checked (CommitOutput), in one step
// when it is written through to the disk.
// Until then the old file is never written: an entry that fails, a full disk or an interrupted
// run leave it as it was, and a file that has other names (hard links, perhaps outside the
// destination) keeps its data under them. Not active when the output file is new.
class TReplacement {
public:
    TReplacement() = default;
    TReplacement(const TReplacement&) = delete;
    TReplacement& operator=(const TReplacement&) = delete;
    ~TReplacement() { Discard(); }

    // Looks at what stands at Leaf in Folder: true when nothing does, or something that may
    // be replaced (then the replacement is active); false with errno set when it may not be
    // (EISDIR, ELOOP, EACCES: see CreateOutputIn).
    bool Prepare(int Folder, const std::string& Leaf, bool ReplaceReadOnly);
    // Makes the new file in the folder when active, with the permissions Mode less the
    // file-creation mask: -1 with errno set when it cannot.
    int MakeFile(unsigned Mode);
    bool Active() const { return FFolder >= 0; }
    // Drops the new file: the hidden name, when it has one, goes.
    void Discard();

private:
    friend bool CommitOutput(int, TReplacement&, const TFileFacts&);
    int FFolder = -1; // the output's folder (not owned) while active
    std::string FLeaf;
    std::string FHidden;   // the new file's name meanwhile; empty while it has none
    uint32_t FOldMode = 0; // the permissions of the old file when it is a regular one
    bool FOldRegular = false;
};

// Creates the output file Leaf in Folder for writing, never through a link (-1 with errno set
// when it cannot); a new file gets the permissions Mode less the file-creation mask.
// Something other than a folder or a link at Leaf is replaced (Replacing turns active), unless
// it is a regular file that is read-only (for root too, whom the system lets write anything), or
// that this process may not write: then only when ReplaceReadOnly.
int CreateOutputIn(int Folder, const std::string& Leaf, bool ReplaceReadOnly,
                   TReplacement& Replacing, unsigned Mode = 0666);

// Puts the finished output file Handle (the one Replacing made, or any other unnamed file on
// the folder's file system) in its place when Replacing is active, with the old file's
// permissions when Facts bring none; true when it is there, false with errno set (EXDEV for an
// unnamed file on another file system). Replacing is done with either way.
bool CommitOutput(int Handle, TReplacement& Replacing, const TFileFacts& Facts);

// A file for the writer's thread to make, and how it went.
struct TFileJob {
    enum TOutcome { foWritten, foNotCreated, foWriteFailed };

    int Folder = -1; // open folder of the run, left open
    std::string Leaf;
    std::string Data;
    TFileFacts Facts;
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
