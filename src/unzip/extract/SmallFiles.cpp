// Small files in a pipeline: the entry decoded ahead, its events raised when they come due, and
// the thread that makes the files.
#include "unzip/extract/SmallFiles.h"

#include <cerrno>

#include "platform/Platform.h"
#include "support/Exceptions.h"
#include "unzip/UnZipErrors.h"
#include "unzip/extract/ExtractRun.h"
#include "unzip/extract/UnZipLinks.h"

void TDecodedAhead::Clear() {
    FileIndex = -1;
    HeaderFailure = nullptr;
    DecodeFailure = nullptr;
    Data.Data().clear();
    Data.SetPosition(0);
    Crc = 0;
    BytesWritten = 0;
    UncompressedSize = 0;
    Notes.clear();
    BytesCounted = 0;
}

// ---- the thread that makes the files --------------------------------------------------------

void FinishFile(int Handle, const TFileFacts& Facts, bool ModeSet) {
    if (Facts.Sync) platform::FlushFileBuffers(Handle);
    platform::SetHandleModified(Handle, Facts.Modified);
    if (Facts.Attributes && !ModeSet)
        platform::ApplyHandleAttributes(Handle, Facts.ExternalAttr, Facts.HostSystem);
}

void MakeFile(TFileJob& Job) {
    // A new file is made with the mode its attributes give it, when the mask lets that mode
    // through whole: no later change of mode is needed then. A file that is there already, or
    // anything else of that name, goes the way every output file goes.
    unsigned mode = 0666;
    bool modeSet = !Job.Facts.Attributes;
    if (Job.Mask >= 0 && Job.Facts.Attributes) {
        const unsigned fresh = 0666 & ~static_cast<unsigned>(Job.Mask);
        const unsigned wanted =
            platform::FileModeFromAttributes(fresh, Job.Facts.ExternalAttr, Job.Facts.HostSystem);
        if ((wanted & static_cast<unsigned>(Job.Mask)) == 0) {
            mode = wanted;
            modeSet = true;
        }
    }
    int fd = platform::CreateNewFileIn(Job.Folder, Job.Leaf, mode);
    if (fd < 0) {
        modeSet = false;
        fd = CreateOutputIn(Job.Folder, Job.Leaf, Job.AsRoot, Job.ReplaceReadOnly);
    }
    if (fd < 0) {
        Job.Outcome = TFileJob::foNotCreated;
        return;
    }
    TFileStream file(fd, Job.Leaf);
    const int32_t count = static_cast<int32_t>(Job.Data.size());
    errno = 0;
    if (count > 0 && file.Write(Job.Data.data(), count) != count) {
        // A short write with no error code is the disk filling up.
        Job.Error = errno != 0 ? errno : ENOSPC;
        Job.Outcome = TFileJob::foWriteFailed;
        platform::RemoveFileIn(Job.Folder, Job.Leaf);
        return;
    }
    FinishFile(fd, Job.Facts, modeSet);
    Job.Outcome = TFileJob::foWritten;
}

TFileWriter::~TFileWriter() {
    {
        std::lock_guard<std::mutex> hold(FLock);
        FStop = true;
    }
    FChanged.notify_all();
    for (std::thread& thread : FThreads)
        thread.join();
}

void TFileWriter::Submit(std::vector<TFileJob>&& Jobs) {
    {
        std::lock_guard<std::mutex> hold(FLock);
        FBatches.push_back({std::move(Jobs)});
    }
    ++FPending;
    if (FThreads.size() < static_cast<size_t>(FWanted)) FThreads.emplace_back([this] { Run(); });
    FChanged.notify_all();
}

std::vector<TFileJob> TFileWriter::Wait() {
    std::unique_lock<std::mutex> hold(FLock);
    FChanged.wait(hold, [this] { return FBatches.front().Made; });
    std::vector<TFileJob> jobs = std::move(FBatches.front().Jobs);
    FBatches.pop_front();
    --FPending;
    return jobs;
}

void TFileWriter::Run() {
    std::unique_lock<std::mutex> hold(FLock);
    for (;;) {
        TBatch* next = nullptr;
        FChanged.wait(hold, [&] {
            for (TBatch& batch : FBatches)
                if (!batch.Taken) {
                    next = &batch;
                    return true;
                }
            return FStop;
        });
        if (next == nullptr) return; // stopping, with nothing left
        next->Taken = true;
        hold.unlock();
        for (TFileJob& job : next->Jobs) {
            try {
                MakeFile(job);
            } catch (...) {
                // Out of memory for the file's stream, say.
                job.Outcome = TFileJob::foNotCreated;
            }
        }
        hold.lock();
        next->Made = true;
        FChanged.notify_all();
    }
}

// ---- the engine's side ----------------------------------------------------------------------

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
    return DecodesOffSequence(Entry.EffectiveMethod()) &&
           Entry.UnpackedSize() <= kDecodedAheadLimit && !IsSymbolicLinkEntry(Entry);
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
    job.AsRoot = AsRoot;
    job.ReplaceReadOnly = Zip.ReplaceReadOnly;
    job.Mask = Mask;
    job.FileIndex = FileIndex;
    job.FName = FName;
    job.Size = ahead.UncompressedSize;
    if (Batched) {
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
