// The run's side of the decoding workers: which entries go to them, handing them over in archive
// order, and the end of an entry they decoded, raised and checked in its turn.
#include <algorithm>
#include <cerrno>

#include "platform/Platform.h"
#include "support/Exceptions.h"
#include "unzip/UnZipErrors.h"
#include "unzip/codecs/UnZipDecode.h"
#include "unzip/extract/ExtractRun.h"

namespace korvella {

bool TExtractRun::DecodesInParallel(const TZipHeaderInfo& Entry) const {
    if (!Zip.DecodeInParallel || ParallelUnavailable) return false;
    // A caller's stream takes a test run's data in archive order.
    if (TestOnly && Zip.TestOutput != nullptr) return false;
    // No folder, nor an entry without a name.
    if (Zip.EndRecord->ThisDisk() != 0 || Entry.BaseName.empty() || !EntryReadable(Entry))
        return false;
    // Of the encrypted entries, WinZip AES ones with the password in hand.
    if (Entry.IsEncrypted() && (Entry.AesKeyStrength == 0 || Zip.Password.empty() || Zip.OnDecrypt))
        return false;
    return DecodesOffSequence(Entry.EffectiveMethod()) &&
           Entry.UnpackedSize() > kDecodedAheadLimit && Entry.UnpackedSize() <= kParallelLimit &&
           !IsSymbolicLinkEntry(Entry);
}

bool TExtractRun::StartParallel() {
    if (Parallel) return true;
    if (ParallelUnavailable) return false;
    // Until the thread is there, nothing goes to it.
    ParallelUnavailable = true;
    if (!Zip.ArchiveStream) return false;
    std::unique_ptr<TPositionalReader> reader;
    try {
        reader = Zip.Source().OpenPositional(Zip.ZipName());
    } catch (const Exception&) {
        return false;
    }
    if (!reader) return false;
    // The files with no name are made in the destination, where most files will be named.
    int folder = -1;
    if (!TestOnly) {
        const std::string root = PlaceOfOutput(Zip.DestDir, Zip.DestDir + "/-").Root;
        folder = platform::OpenFolderBeneath(root.empty() ? "." : root, "", false);
        if (folder < 0) return false;
        // A file system without them leaves everything to this thread.
        if (TUnnamedFile(platform::CreateUnnamedFileIn(folder)).Handle() < 0) {
            platform::CloseHandle(folder);
            return false;
        }
    }
    Parallel =
        std::make_unique<TParallelDecoder>(std::move(reader), Zip.ArchiveStream->Size(), folder);
    ParallelUnavailable = false;
    return true;
}

void TExtractRun::DealEntries(int FileIndex) {
    if (ParallelUnavailable) return;
    const int count = Zip.SortedEntries->Count();
    DealtUpTo = std::max(DealtUpTo, FileIndex);
    // The workers choose among all the entries dealt this time.
    struct TBegin {
        std::unique_ptr<TParallelDecoder>& Workers;
        ~TBegin() {
            if (Workers) Workers->Begin();
        }
    } begin{Parallel};
    for (; DealtUpTo < count; ++DealtUpTo) {
        if (Parallel && Parallel->Queued() >= TParallelDecoder::kMostQueued) return;
        const int index = DealtUpTo;
        const TZipHeaderInfo& e = *Zip.SortedEntries->Entry(index);
        if (!e.Chosen || !DecodesInParallel(e)) continue;
        // Dealing waits (in archive order) for a password that passed its check.
        if (e.IsEncrypted() && CheckedPassword != Zip.Password) return;
        if (!StartParallel()) return;
        TParallelJob job;
        job.FileIndex = index;
        job.HeaderAt = ClampSize(e.HeaderOffset());
        job.Packed = ClampSize(e.PackedSize());
        job.Unpacked = ClampSize(e.UnpackedSize());
        job.SizeWraps = SizeMayWrap(e);
        job.Reached = job.Unpacked;
        job.Method = e.EffectiveMethod();
        job.Flags = e.BitFlags;
        job.Overlaps = e.Overlaps;
        job.DataLimit = e.DataLimit;
        job.TestOnly = TestOnly;
        if (e.IsEncrypted()) {
            job.AesStrength = e.AesKeyStrength;
            job.AesVersion2 = e.AesBlock && e.AesBlock->VendorVersion == 2;
            job.Password = Zip.Password;
        }
        Parallel->Queue(std::move(job));
    }
}

bool TExtractRun::EntryChecksOut(int FileIndex, const TParallelJob& Job) {
    const TZipHeaderInfo& e = *Zip.CurrentEntry;
    ReplayProgress(Job.Notes);
    TDecodeOutcome outcome;
    outcome.Rejected = DataRejected(e, Job.DecodeFailure);
    outcome.Authentic = Job.Authentic;
    outcome.Written = Job.BytesWritten;
    outcome.Expected = Job.Reached;
    outcome.Crc = Job.Crc;
    if (EntryPasses(e, outcome)) return true;
    ReportRejectedEntry(FileIndex, e.FullName(), Job.Crc);
    return false;
}

void TExtractRun::FinishParallelEntry(int FileIndex, const std::string& FName, TParallelJob& Job) {
    const TZipHeaderInfo& e = *Zip.CurrentEntry;
    if (TestOnly) {
        if (EntryChecksOut(FileIndex, Job)) {
            if (Zip.OnEndUnZip) Zip.OnEndUnZip(&Zip, FileIndex, FName);
            ++Extracted;
        }
        return;
    }
    TOutputPlace place;
    const int folder = OpenFolderOfFile(FileIndex, FName, place);
    if (folder < 0) return;
    // Anything of that name already there is judged now: refused, or left as it is until the
    // entry checks out, and replaced then.
    TReplacement replacing;
    if (!replacing.Prepare(folder, place.Leaf, Zip.ReplaceReadOnly)) {
        ReportSkipped(FileIndex, srCreateError, FName);
        DropFromTotals();
        return;
    }

    if (!EntryChecksOut(FileIndex, Job)) return;

    const TFileFacts facts = FactsOf(e);
    const int file = Job.File.Handle();
    FinishFile(file, facts);
    bool placed = replacing.Active() ? CommitOutput(file, replacing, facts)
                                     : platform::LinkUnnamedFileIn(file, folder, place.Leaf);
    if (!placed) {
        // On another file system beneath the destination (or named meanwhile): copied into a
        // file made there.
        const int made = CreateOutputIn(folder, place.Leaf, Zip.ReplaceReadOnly, replacing);
        if (made >= 0) {
            struct TClose {
                int Handle;
                ~TClose() { platform::CloseHandle(Handle); }
            } closeMade{made};
            if (!platform::CopyFileData(file, made, Job.BytesWritten)) {
                const int error = errno != 0 ? errno : EIO;
                if (!replacing.Active()) platform::RemoveFileIn(folder, place.Leaf);
                throw WriteFailure(error);
            }
            FinishFile(made, facts);
            placed = CommitOutput(made, replacing, facts);
        }
    }
    if (!placed) {
        ReportNotMade(FileIndex, FName, Job.Unpacked);
        return;
    }
    EntryFileKept = true;
    if (Zip.OnEndUnZip) Zip.OnEndUnZip(&Zip, FileIndex, FName);
    ++Extracted;
}

} // namespace korvella
