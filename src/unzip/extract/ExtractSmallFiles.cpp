// The run's side of small files: the entry decoded ahead, its events raised when they come due,
// its file made in one go or handed to the batches, and the reports of the files made.
#include <cerrno>

#include "platform/Platform.h"
#include "support/Exceptions.h"
#include "unzip/UnZipErrors.h"
#include "unzip/extract/ExtractRun.h"
#include "unzip/extract/UnZipLinks.h"

namespace korvella {

void TExtractHost::FilePercentDone(int Percent) {
    if (FAhead != nullptr)
        FAhead->Notes.push_back({TProgressNote::pnFile, Percent});
    else
        FOwner.OnFilePercentDone(&FOwner, Percent);
}

void TExtractHost::TotalPercentDone(int Percent) {
    if (FAhead != nullptr)
        FAhead->Notes.push_back({TProgressNote::pnTotal, FAhead->BytesCounted});
    else
        FOwner.OnTotalPercentDone(&FOwner, Percent);
}

bool TExtractRun::DecodesAhead(const TZipHeaderInfo& Entry) const {
    if (TestOnly || !Zip.ArchiveStream) return false;
    // No folder, nor an entry without a name.
    if (Zip.EndRecord->ThisDisk() != 0 || Entry.BaseName.empty() || !EntryReadable(Entry) ||
        Entry.IsEncrypted())
        return false;
    // Not one whose size may have wrapped: it could need 4 GiB of memory. (No entry of this
    // size has data that long unless it did.)
    return DecodesOffSequence(Entry.EffectiveMethod()) &&
           Entry.UnpackedSize() <= kDecodedAheadLimit && !IsSymbolicLinkEntry(Entry) &&
           !SizeMayWrap(Entry);
}

void TExtractRun::DecodeAhead(int FileIndex) {
    TDecodedAhead& ahead = Ahead;
    ahead.Clear();
    ahead.FileIndex = FileIndex;
    TZipHeaderInfo& e = *Zip.CurrentEntry;
    try {
        SeekEntryData(FileIndex);
    } catch (...) {
        ahead.HeaderFailure = std::current_exception();
        return;
    }
    TDecodeState& S = State;
    S.ArchiveStream = Zip.ArchiveStream.get();
    S.OutputStream = &ahead.Data;
    ahead.UncompressedSize = ClampSize(e.UnpackedSize());
    ahead.Data.Data().reserve(static_cast<size_t>(ahead.UncompressedSize));
    S.StartEntry(ClampSize(e.PackedSize()), ahead.UncompressedSize);
    Host.SetAhead(&ahead);
    try {
        DecodeByMethod(S, e.EffectiveMethod());
    } catch (...) {
        ahead.DecodeFailure = std::current_exception();
    }
    Host.SetAhead(nullptr);
    ahead.Crc = ~S.Crc;
    ahead.BytesWritten = S.BytesWritten;
}

void TExtractRun::FinishDecodedAhead(int FileIndex, const std::string& FName) {
    TDecodedAhead& ahead = Ahead;
    TZipHeaderInfo& e = *Zip.CurrentEntry;
    TOutputPlace place;
    const int folder = OpenFolderOfFile(FileIndex, FName, place);
    if (folder < 0) return;

    ReplayProgress(ahead.Notes);
    TDecodeOutcome outcome;
    outcome.Rejected = DataRejected(e, ahead.DecodeFailure);
    outcome.Written = ahead.BytesWritten;
    outcome.Expected = ahead.UncompressedSize;
    outcome.Crc = ahead.Crc;
    if (!EntryPasses(e, outcome)) {
        ReportRejectedEntry(FileIndex, e.FullName(), ahead.Crc);
        return;
    }

    TFileJob job;
    job.Folder = folder;
    job.Leaf = place.Leaf;
    job.Data = std::move(ahead.Data.Data());
    job.Facts = FactsOf(e);
    job.ReplaceReadOnly = Zip.ReplaceReadOnly;
    job.Mask = Mask;
    job.FileIndex = FileIndex;
    job.FName = FName;
    job.Size = ahead.UncompressedSize;
    if (Batched) {
        EntryFileKept = true;
        if (!FoldersMadeForEntry.empty())
            FoldersMadeForBatchedFile[FileIndex] = std::move(FoldersMadeForEntry);
        FoldersMadeForEntry.clear();
        // Two threads make batches at once: a second file of one name (letter case aside, for
        // file systems that ignore it) waits until the first is made and reported, so the later
        // entry's file is the one that stays.
        std::string folderKey = place.Root + '\n' + place.Folder;
        std::string fileKey = BatchKey(place.Root, place.Folder, place.Leaf);
        // So does a file whose name is a folder that files on their way lie in.
        const std::string asFolder = folderKey + place.Leaf + '/';
        const auto inside = BatchedFolders.lower_bound(asFolder);
        if (BatchedFiles.count(fileKey) != 0 ||
            (inside != BatchedFolders.end() && inside->compare(0, asFolder.size(), asFolder) == 0))
            ReportMadeFiles();
        BatchedFiles.insert(std::move(fileKey));
        BatchedFolders.insert(std::move(folderKey));
        ++Zip.FMadeInBatches;
        AddToBatch(std::move(job));
        return;
    }
    MakeFile(job);
    EntryFileKept = job.Outcome == TFileJob::foWritten;
    ReportMadeFile(job);
}

void TExtractRun::AddToBatch(TFileJob&& Job) {
    BatchBytes += static_cast<int64_t>(Job.Data.size());
    Batch.push_back(std::move(Job));
    if (Batch.size() < kBatchFiles && BatchBytes < kBatchBytes) return;
    // A few batches at most are on their way.
    if (Files.Pending() >= kBatchesOnTheirWay) ReportMadeBatch(Files.Wait());
    RetiredPerBatch.push_back(std::move(RetiredFolders));
    RetiredFolders.clear();
    Files.SetThreads(2);
    Files.Submit(std::move(Batch));
    Batch.clear();
    BatchBytes = 0;
}

namespace {

// Set while files are reported: what their reports raise reports nothing more before them.
struct TReporting {
    bool& Flag;
    explicit TReporting(bool& AFlag) : Flag(AFlag) { Flag = true; }
    ~TReporting() { Flag = false; }
};

} // namespace

void TExtractRun::ReportMadeBatch(const std::vector<TFileJob>& Jobs) {
    // The folders that only these files (and those made before) still lay in.
    if (!RetiredPerBatch.empty()) {
        for (int folder : RetiredPerBatch.front())
            platform::CloseHandle(folder);
        RetiredPerBatch.pop_front();
    }
    TReporting reporting(Reporting);
    for (const TFileJob& job : Jobs)
        ReportMadeFile(job);
}

void TExtractRun::ReportMadeFiles() {
    if (Reporting) return;
    // Called before every entry that is not a small file: most often nothing is on its way.
    if (Files.Busy() || !Batch.empty()) {
        while (Files.Busy())
            ReportMadeBatch(Files.Wait());
        TReporting reporting(Reporting);
        // What was still gathering is made here: there is nothing to overlap it with now.
        std::vector<TFileJob> rest = std::move(Batch);
        Batch.clear();
        BatchBytes = 0;
        for (TFileJob& job : rest)
            MakeFile(job);
        for (const TFileJob& job : rest)
            ReportMadeFile(job);
    }
    if (!BatchedFiles.empty()) {
        BatchedFolders.clear();
        BatchedFiles.clear();
    }
}

int TExtractRun::OpenFolderOfFile(int FileIndex, const std::string& FName, TOutputPlace& Place) {
    Place = PlaceOfOutput(Zip.DestDir, FName);
    const int folder = OpenRunFolder(*this, Place);
    if (folder >= 0 && !Place.Leaf.empty()) return folder;
    ReportSkipped(FileIndex, srCreateError, FName);
    DropFromTotals();
    return -1;
}

void TExtractRun::ReplayProgress(const std::vector<TProgressNote>& Notes) {
    // The decoding's events, now that they come due.
    const int64_t doneBefore = Zip.RunBytesDone;
    for (const TProgressNote& note : Notes) {
        switch (note.Kind) {
        case TProgressNote::pnPause:
            PausePoint();
            break;
        case TProgressNote::pnFile:
            if (Zip.OnFilePercentDone) Zip.OnFilePercentDone(&Zip, static_cast<int>(note.Value));
            break;
        case TProgressNote::pnTotal:
            if (Zip.OnTotalPercentDone) {
                Zip.RunBytesDone = doneBefore + note.Value;
                Zip.OnTotalPercentDone(&Zip, PercentOf(Zip.RunBytesDone, Zip.RunTotalBytes));
            }
            break;
        }
    }
}

void TExtractRun::ReportNotMade(int FileIndex, const std::string& FName, int64_t Size) {
    // As if the entry had been given up before its data: out of the totals again.
    if (Zip.OnTotalPercentDone) Zip.RunBytesDone -= Size;
    Zip.RunTotalBytes -= Size;
    ReportSkipped(FileIndex, srCreateError, FName);
}

void TExtractRun::ReportMadeFile(const TFileJob& job) {
    const int index = job.FileIndex;
    const std::string& fname = job.FName;
    const auto made = FoldersMadeForBatchedFile.find(index);
    if (made != FoldersMadeForBatchedFile.end()) {
        if (job.Outcome != TFileJob::foWritten)
            for (auto& folder : made->second)
                FoldersOfUnmadeFiles.push_back(std::move(folder));
        FoldersMadeForBatchedFile.erase(made);
    }
    switch (job.Outcome) {
    case TFileJob::foWritten:
        if (Zip.OnEndUnZip) Zip.OnEndUnZip(&Zip, index, fname);
        ++Extracted;
        break;
    case TFileJob::foNotCreated:
        ReportNotMade(index, fname, job.Size);
        break;
    case TFileJob::foWriteFailed:
        EntryFailed(index, fname, WriteFailure(job.Error).Message());
        break;
    }
}

} // namespace korvella
