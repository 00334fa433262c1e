// The extraction driver: the run over the archive, the choice of entries, the sequence of one
// entry with its events, and the decoding host the decoders talk to.
#include "unzip/extract/ExtractRun.h"

#include <limits>

#include "platform/Platform.h"
#include "support/ByteOrder.h"
#include "support/Exceptions.h"
#include "support/uzUtil.h"
#include "unzip/codecs/uzAES.h"
#include "unzip/extract/UnZipPaths.h"
#include "unzip/extract/uzMatch.h"

namespace korvella {

// ---- the decoding host ------------------------------------------------------------------------

int64_t TExtractHost::PackedSize() const {
    return ClampSize(FOwner.CurrentEntry->PackedSize());
}

void TExtractHost::SetPackedSize(int64_t Value) {
    FOwner.CurrentEntry->SetPackedSize(Value < 0 ? 0 : static_cast<uint64_t>(Value));
}

void TExtractHost::DecryptEvent(uint8_t* Buffer, int32_t Count) {
    FOwner.OnDecrypt(&FOwner, Buffer, Count, FOwner.Password);
}

void TExtractHost::DecryptBuffer(uint8_t* Buffer, int32_t Count) {
    FRun.DecryptBuffer(Buffer, Count);
}

bool TExtractHost::DoProcessMessages() const {
    // Ahead of its events, the pause is noted and made when they are raised.
    if (FAhead != nullptr) {
        FAhead->Notes.push_back({TProgressNote::pnPause, 0});
        return false;
    }
    FOwner.ThrowIfCancelRequested();
    return FOwner.DoProcessMessages;
}

// ---- the run ----------------------------------------------------------------------------------

void TUnZip::ThrowIfCancelRequested() {
    // Cleared as it is honoured, so the next run starts afresh.
    if (FCancelRequested.exchange(false)) throw EUserCanceled(EngineMessage(msgUserAborted));
}

void TExtractRun::PausePoint() {
    Zip.ThrowIfCancelRequested();
    if (Zip.DoProcessMessages) PumpMessages();
}

void TUnZip::TRunEnd::operator()(TExtractRun* Run) const {
    delete Run;
}

int TUnZip::ExtractFiles() {
    return ExtractOrTest(false);
}

int TUnZip::TestFiles() {
    return ExtractOrTest(true);
}

int TUnZip::ExtractOrTest(bool TestOnly) {
    LoadZipDirectory();
    PrepareDirectory();
    int n = RunExtraction(TestOnly);
    CloseArchive();
    return n;
}

int TUnZip::RunExtraction(bool TestOnly) {
    FRun.reset(new TExtractRun(*this, TestOnly));
    FDecodedInParallel = 0;
    FMadeInBatches = 0;
    const uint8_t savedMark = OperationMark;
    const bool savedKeepOpen = KeepZipOpen;
    OperationMark = 1;
    KeepZipOpen = true;
    bool restoreSort = false;
    TZipSortMode savedSort = SortMode;

    auto endOfRun = [&] {
        const int count = FRun ? FRun->Extracted : 0;
        if (FRun) {
            FRun->MakePendingLinks();
            FRun->RemoveFoldersOfUnmadeFiles();
            FRun->RestoreFolderTimes();
        }
        FRun.reset();
        FFilesList.clear();
        try {
            if (restoreSort) ApplySortMode(savedSort);
            if (OnUnZipComplete) OnUnZipComplete(this, count);
        } catch (...) {
            KeepZipOpen = savedKeepOpen;
            OperationMark = savedMark;
            throw;
        }
        KeepZipOpen = savedKeepOpen;
        OperationMark = savedMark;
        return count;
    };

    try {
        const bool testOnly = FRun->TestOnly;
        // Creates every missing level; an existing folder costs one look.
        if (!testOnly && !DestDir.empty()) platform::ForceDirectories(DestDir);
        const bool multiDisk = EndRecord->ThisDisk() != 0;
        if (multiDisk && SortMode != ByNone) {
            restoreSort = true;
            ApplySortMode(ByNone);
        }
        const int numFiles = FRun->ChooseEntries(testOnly);
        FRun->Batched = MakeFilesInBatches && !testOnly &&
                        OverwriteMode == TUZOverwriteMode::Always && !OnStartUnZip && !OnEndUnZip &&
                        !OnFilePercentDone && !OnTotalPercentDone;
        if (!multiDisk) FRun->QueueAesKeys();

        bool stopNow = false;
        if (OnStartUnZipInfo) OnStartUnZipInfo(this, numFiles, RunTotalBytes, stopNow);
        if (numFiles > 0 && !stopNow) {
            const int count = SortedEntries ? SortedEntries->Count() : 0;
            for (int i = 0; i < count; ++i) {
                if (!SortedEntries->Entry(i)->Chosen) continue;
                FRun->DealEntries(i);
                do {
                    FRun->ExtractEntry(i);
                } while (FRun->Retry);
            }
            FRun->ReportMadeFiles();
        }
    } catch (...) {
        // The files handed over before an interruption are made and reported.
        try {
            if (FRun) FRun->ReportMadeFiles();
        } catch (...) {
        }
        endOfRun();
        throw;
    }
    // Failed entries nobody was told of reach the caller now that the rest is done.
    std::exception_ptr failure = FRun->FirstFailure;
    const int count = endOfRun();
    if (failure) std::rethrow_exception(failure);
    return count;
}

int TExtractRun::ChooseEntries(bool TestOnly) {
    Zip.RunTotalBytes = 0;
    Zip.RunBytesDone = 0;
    const int count = Zip.SortedEntries ? Zip.SortedEntries->Count() : 0;
    int numFiles = count;
    for (int i = 0; i < count; ++i) {
        PausePoint();
        TZipHeaderInfo* e = Zip.SortedEntries->Entry(i);
        bool chosen = false;
        // A test has no folders to make, so it passes folder entries over.
        if (e->IsFolder() && (!Zip.RecreateDirs || TestOnly)) {
            chosen = false;
        } else {
            chosen = Zip.DoAll ||
                     AnyPatternMatches(Zip.FFilesList, e->FullName(), !Zip.CaseSensitiveMatch);
            if (chosen &&
                AnyPatternMatches(Zip.ExcludeList, e->FullName(), !Zip.CaseSensitiveMatch))
                chosen = false;
        }
        e->Chosen = chosen;
        if (chosen) {
            int64_t size = ClampSize(e->UnpackedSize());
            Zip.RunTotalBytes = Zip.RunTotalBytes > std::numeric_limits<int64_t>::max() - size
                                    ? std::numeric_limits<int64_t>::max()
                                    : Zip.RunTotalBytes + size;
        } else {
            --numFiles;
        }
    }
    return numFiles;
}

void TExtractRun::QueueAesKeys() {
    const int count = Zip.SortedEntries ? Zip.SortedEntries->Count() : 0;
    for (int i = 0; i < count; ++i) {
        const TZipHeaderInfo* e = Zip.SortedEntries->Entry(i);
        if (e->Chosen && e->IsEncrypted() && e->AesKeyStrength != 0 && !e->IsFolder())
            AesJobs.push_back({i, ClampSize(e->HeaderOffset()), e->AesKeyStrength});
    }
}

bool TExtractRun::AesCodeMatches() {
    // A decoder may stop before the end of the entry's data (bytes after the end of a deflate
    // stream); the code covers every encrypted byte, so the rest is authenticated too.
    return korvella::AesCodeMatches(
        *Zip.ArchiveStream, *FAes, ClampSize(Zip.CurrentEntry->PackedSize()), State.InBuf.get(),
        kDecodeChunk, [&](uint8_t* Chunk, int32_t Count, int64_t Left) {
            if (!Zip.OnDecrypt) DecryptBuffer(Chunk, Count);
            Zip.CurrentEntry->SetPackedSize(static_cast<uint64_t>(Left));
        });
}

void TExtractRun::DropFromTotals() {
    Zip.RunTotalBytes -= ClampSize(Zip.CurrentEntry->UnpackedSize());
}

namespace {

// The same failure under a message that names the entry, raised where the run ends.
std::exception_ptr namedFailure(const std::string& Text) {
    try {
        throw;
    } catch (const EFatalUnzipError&) {
        return std::make_exception_ptr(EFatalUnzipError(Text));
    } catch (const EBiggerThanUncompressed&) {
        return std::make_exception_ptr(EBiggerThanUncompressed(Text));
    } catch (const ECantWriteUCF&) {
        return std::make_exception_ptr(ECantWriteUCF(Text));
    } catch (const EDamagedData&) {
        return std::make_exception_ptr(EDamagedData(Text));
    } catch (const EZLibError&) {
        return std::make_exception_ptr(EZCompressionError(Text));
    } catch (const EStreamError&) {
        return std::make_exception_ptr(EReadError(Text));
    } catch (...) {
        return std::make_exception_ptr(EUnZipException(Text));
    }
}

// What went wrong, in words a user can act on.
std::string reasonOf(const Exception& E) {
    if (dynamic_cast<const EZLibError*>(&E) != nullptr) return "the deflated data is damaged";
    if (dynamic_cast<const EBiggerThanUncompressed*>(&E) != nullptr)
        return "the data decodes to more than the entry's size";
    if (dynamic_cast<const EFatalUnzipError*>(&E) != nullptr &&
        E.Message() == EngineMessage(msgPrematureEnd))
        return "the archive ends before the entry's data does";
    if (dynamic_cast<const EStreamError*>(&E) != nullptr)
        return "cannot read the archive: " + E.Message();
    return E.Message();
}

} // namespace

void TExtractRun::EntryFailed(int FileIndex, const std::string& FName, const std::string& Reason) {
    ReportMadeFiles();
    if (Zip.OnEntryFailed) {
        Zip.OnEntryFailed(&Zip, FileIndex, FName, Reason);
        return;
    }
    if (!FirstFailure) FirstFailure = namedFailure(platform::NativePath(FName) + ": " + Reason);
}

void TExtractRun::ExtractEntry(int FileIndex) {
    // The previous entry ends before this one begins (in batches, only a small file joins the
    // files gathered before it without their reports).
    const TZipHeaderInfo& next = *Zip.SortedEntries->Entry(FileIndex);
    if (!Batched || !(DecodesAhead(next) || (next.IsFolder() && !FolderHasBatchedFiles(next))) ||
        CrossesBatchedFile(next))
        ReportMadeFiles();
    Retry = false;
    PausePoint();

    // A fresh working copy: nothing of the previous entry (its ZIP64 or AES block) may linger.
    TZipHeaderInfo& e = *Zip.CurrentEntry;
    e.Reset();
    e.AesBlock.reset();
    e.Assign(Zip.SortedEntries->Entry(FileIndex));
    e.NameConversion = Zip.OEMConvert;
    const bool folder = e.IsFolder();

    std::string outFolder;
    int depth = 0;
    if (!TestOnly && e.FullName().empty()) {
        // No name to give its file: tested like any other entry, never extracted.
        ReportSkipped(FileIndex, srCreateError, Zip.DestDir);
        DropFromTotals();
        return;
    }
    if (!TestOnly) {
        outFolder =
            BuildOutputFolder(Zip.DestDir, e.FolderPath, Zip.RecreateDirs, Zip.RelativePathList);
        depth = DestinationDepth(Zip.DestDir, outFolder, e.BaseName);
        if (depth < 0) {
            if (!folder) {
                ReportSkipped(FileIndex, srCreateError, e.FullName());
                DropFromTotals();
            }
            return;
        }
    }
    if (folder) {
        // An entry that names the destination itself ("", "." or "/") leaves it as it is.
        if (!TestOnly && depth > 0) {
            MakeOutputFolder(outFolder);
            if (Zip.RecreateDirs) FolderTimes.emplace_back(outFolder, e.ModifiedUnixTime());
        }
        ++Extracted;
        return;
    }

    std::string fname = TestOnly ? e.FullName() : outFolder + e.BaseName;
    FoldersMadeForEntry.clear();
    EntryFileKept = false;
    struct TLeaveNoFolders {
        TExtractRun& Run;
        ~TLeaveNoFolders() {
            if (!Run.EntryFileKept) Run.RemoveFoldersMadeForEntry();
        }
    } leaveNoFolders{*this};
    try {
        ExtractFileEntry(FileIndex, fname);
    } catch (const EUserCanceled&) {
        throw;
    } catch (const EUnZipException& error) {
        Zip.FFailedUnsupported = dynamic_cast<const EUnsupportedEntry*>(&error) != nullptr;
        EntryFailed(FileIndex, fname, reasonOf(error));
        Zip.FFailedUnsupported = false;
    } catch (const EZLibError& error) {
        EntryFailed(FileIndex, fname, reasonOf(error));
    } catch (const EStreamError& error) {
        EntryFailed(FileIndex, fname, reasonOf(error));
    }
}

bool TExtractRun::CrossesBatchedFile(const TZipHeaderInfo& Entry) {
    if (BatchedFiles.empty()) return false;
    // The keys of the folders on the entry's way, kept while the entries stay in one folder.
    if (!AncestorKeysKnown || Entry.FolderPath != AncestorsOf) {
        AncestorsOf = Entry.FolderPath;
        AncestorKeysKnown = true;
        AncestorKeys.clear();
        const TOutputPlace place =
            PlaceOfOutput(Zip.DestDir, BuildOutputFolder(Zip.DestDir, Entry.FolderPath,
                                                         Zip.RecreateDirs, Zip.RelativePathList));
        std::string above;
        for (size_t i = 0; i < place.Folder.size();) {
            size_t j = place.Folder.find('/', i);
            if (j == std::string::npos) j = place.Folder.size();
            const std::string part = place.Folder.substr(i, j - i);
            AncestorKeys.push_back(BatchKey(place.Root, above, part));
            above += part + '/';
            i = j + 1;
        }
    }
    for (const std::string& key : AncestorKeys)
        if (BatchedFiles.count(key) != 0) return true;
    return false;
}

bool TExtractRun::FolderHasBatchedFiles(const TZipHeaderInfo& Folder) const {
    const TOutputPlace place =
        PlaceOfOutput(Zip.DestDir, BuildOutputFolder(Zip.DestDir, Folder.FolderPath,
                                                     Zip.RecreateDirs, Zip.RelativePathList));
    return BatchedFolders.count(place.Root + '\n' + place.Folder) != 0;
}

std::string TUnZip::OutputName(int Index) const {
    const TZipHeaderInfo& e = *EntryAt(Index);
    return BuildOutputFolder(DestDir, e.FolderPath, RecreateDirs, RelativePathList) + e.BaseName;
}

void TExtractRun::SeekEntryData(int FileIndex) {
    TZipHeaderInfo& e = *Zip.CurrentEntry;
    const bool multiDisk = Zip.EndRecord->ThisDisk() != 0;
    // A volume that could not be opened for an earlier entry left no archive stream.
    if (multiDisk &&
        (!Zip.ArchiveStream || static_cast<int64_t>(e.StartDisk()) != Zip.CurrentVolume))
        Zip.SwitchToVolume(static_cast<int>(std::min<uint32_t>(e.StartDisk(), 0x7FFFFFF0)) + 1);
    if (!Zip.ArchiveStream)
        Zip.ArchiveStream = Zip.OpenArchiveFile(Zip.ZipName(), fmOpenRead | fmShareDenyWrite);
    TStream& archive = *Zip.ArchiveStream;
    const int64_t headerAt = ClampSize(e.HeaderOffset());
    uint8_t header[kLocalHeaderSize];
    archive.Seek(headerAt, soFromBeginning);
    const bool read = archive.Read(header, kLocalHeaderSize) == kLocalHeaderSize;
    archive.Seek(EntryDataStart(read ? header : nullptr, headerAt, ClampSize(e.PackedSize()),
                                multiDisk ? -1 : archive.Size(),
                                Zip.SortedEntries->Entry(FileIndex)->Overlaps,
                                Zip.SortedEntries->Entry(FileIndex)->DataLimit),
                 soFromBeginning);
}

void TExtractRun::ReportSkipped(int FileIndex, TSkipReason Reason, const std::string& Name) {
    ReportMadeFiles();
    bool retry = false;
    if (Zip.OnSkippingFile) Zip.OnSkippingFile(&Zip, Reason, Name, FileIndex, retry);
}

void TExtractRun::ExtractFileEntry(int FileIndex, std::string& fname) {
    TZipHeaderInfo& e = *Zip.CurrentEntry;
    const std::string storedPath = e.FullName();

    // A small entry is decoded before its events are raised (perhaps while the previous file
    // was being made); what went wrong in its header or data is raised where it would be.
    CheckEntryReadable(e);
    const bool ahead = DecodesAhead(e);
    struct TAheadUsed {
        TDecodedAhead& Ahead;
        ~TAheadUsed() { Ahead.Clear(); }
    } aheadUsed{Ahead};
    if (ahead) {
        if (Ahead.FileIndex != FileIndex) DecodeAhead(FileIndex);
        if (Ahead.HeaderFailure) std::rethrow_exception(Ahead.HeaderFailure);
    } else {
        SeekEntryData(FileIndex);
    }

    // A large entry given to the workers is waited for only when it goes ahead.
    const bool parallel = Parallel && Parallel->Holds(FileIndex);
    if (!EntryGoesAhead(FileIndex, fname)) {
        if (parallel) Parallel->Drop(FileIndex);
        return;
    }
    if (ahead) {
        FinishDecodedAhead(FileIndex, fname);
        return;
    }
    if (parallel) {
        // Named once it checks out; one the thread could not decode is decoded here.
        TParallelJob job = Parallel->Take(FileIndex);
        // An encrypted one decoded with a password since changed is decoded again.
        if (!job.Unavailable && !job.HeaderFailure &&
            (job.AesStrength == 0 || job.Password == Zip.Password)) {
            ++Zip.FDecodedInParallel;
            FinishParallelEntry(FileIndex, fname, job);
            return;
        }
    }
    if (!OpenEntryOutput(FileIndex, fname)) return;
    // Whichever way the entry ends from here, a file it does not finish is removed.
    struct TAbandon {
        TExtractRun& Run;
        bool Armed = true;
        ~TAbandon() {
            if (Armed) Run.AbandonOutputFile();
        }
    } abandon{*this};

    bool dataRejected = false;
    const bool supported = DecodeEntryData(dataRejected);
    const uint32_t crc = ~State.Crc;
    if (EntryPassed(supported, dataRejected, crc)) {
        if (LinkEntry) {
            PendingLinks.push_back(
                {FileIndex, fname, static_cast<TMemoryStream*>(Output.get())->Data()});
        }
        FinishOutputFile();
        abandon.Armed = false;
        EntryFileKept = true;
        if (Zip.OnEndUnZip) Zip.OnEndUnZip(&Zip, FileIndex, fname);
        ++Extracted;
        return;
    }
    AbandonOutputFile();
    abandon.Armed = false;
    ReportRejectedEntry(FileIndex, storedPath, crc);
}

bool TExtractRun::EntryGoesAhead(int FileIndex, std::string& fname) {
    if (Zip.OnStartUnZip) {
        bool skip = false;
        Zip.OnStartUnZip(&Zip, FileIndex, fname, skip);
        if (skip) return false;
    }
    // A name with no folder at all cannot have its folder made.
    if (!TestOnly && fname.find_last_of("\\/") == std::string::npos)
        throw EInOutError("Unable to create directory", 0);

    if (Zip.CurrentEntry->IsEncrypted() && !CheckEntryPassword(FileIndex, *Zip.ArchiveStream)) {
        DropFromTotals();
        return false;
    }
    if (!TestOnly && !DecideOverwrite(FileIndex, fname)) {
        ReportSkipped(FileIndex, srNoOverwrite, fname);
        DropFromTotals();
        return false;
    }
    return true;
}

bool TExtractRun::OpenEntryOutput(int FileIndex, const std::string& fname) {
    const TZipHeaderInfo& e = *Zip.CurrentEntry;
    // A link's target is read into memory and the link made at the end of the run; no file
    // ever holds it. Without the switch, or with a target too long for a path, it is skipped.
    LinkEntry = !TestOnly && IsSymbolicLinkEntry(e);
    if ((LinkEntry && (!Zip.RestoreSymbolicLinks || e.UnpackedSize() > kLongestLinkTarget)) ||
        !CreateOutputFile(fname)) {
        ReportSkipped(FileIndex, srCreateError, fname);
        DropFromTotals();
        return false;
    }
    TDecodeState& S = State;
    S.ArchiveStream = Zip.ArchiveStream.get();
    S.OutputStream = Output.get();
    S.StartEntry(ClampSize(e.PackedSize()), ClampSize(e.UnpackedSize()), SizeMayWrap(e));
    return true;
}

bool TExtractRun::DecodeEntryData(bool& DataRejected) {
    const TZipHeaderInfo& e = *Zip.CurrentEntry;
    bool supported = true;
    DataRejected = false;
    try {
        supported = DecodeByMethod(State, e.EffectiveMethod());
    } catch (const ECantWriteUCF&) {
        ThrowWriteError();
    } catch (...) {
        DataRejected = korvella::DataRejected(e, std::current_exception());
    }
    if (!supported) {
        const std::string reason =
            Format("compression method %d is not supported", e.EffectiveMethod());
        if (Zip.OnEntryFailed) throw EUnsupportedEntry(reason);
        Zip.HandleEngineMessage(msgUnknownMethod, EngineMessage(msgUnknownMethod),
                                EngineMessage(msgZipError), platform::MB_OK);
    }
    return supported;
}

bool TExtractRun::EntryPassed(bool Supported, bool DataRejected, uint32_t Crc) {
    const TZipHeaderInfo& e = *Zip.CurrentEntry;
    TDecodeOutcome outcome;
    outcome.Supported = Supported;
    outcome.Rejected = DataRejected;
    outcome.Written = State.BytesWritten;
    outcome.Expected = State.UncompressedSize;
    outcome.Crc = Crc;
    if (e.IsEncrypted() && e.AesKeyStrength != 0 && !DataRejected)
        outcome.Authentic = AesCodeMatches();
    return EntryPasses(e, outcome);
}

bool DataRejected(const TZipHeaderInfo& Entry, const std::exception_ptr& Failure) {
    if (!Failure) return false;
    // A wrong password can pass the check; its garbage then fails inside the decoder. That is
    // the entry's failure, not the archive's.
    if (!Entry.IsEncrypted()) std::rethrow_exception(Failure);
    try {
        std::rethrow_exception(Failure);
    } catch (const EZLibError&) {
    } catch (const EDamagedData&) {
    } catch (const EBiggerThanUncompressed&) {
    }
    return true;
}

bool EntryPasses(const TZipHeaderInfo& Entry, const TDecodeOutcome& Outcome) {
    // An entry that decodes short is damaged whatever its CRC says; an AE-2 entry keeps no CRC
    // (its authentication code stands for it), and an empty entry's CRC is 0.
    const bool whole = Outcome.Written == Outcome.Expected;
    if (Outcome.Supported && !whole && !Entry.IsEncrypted()) throw ShortDataFailure();
    const bool aes = Entry.IsEncrypted() && Entry.AesKeyStrength != 0;
    const bool crcKept = !(aes && Entry.AesBlock && Entry.AesBlock->VendorVersion == 2);
    return !Outcome.Rejected && Outcome.Authentic && whole &&
           (!crcKept || Outcome.Crc == Entry.Checksum);
}

void TExtractRun::ReportRejectedEntry(int FileIndex, const std::string& StoredPath, uint32_t Crc) {
    ReportMadeFiles();
    const TZipHeaderInfo& e = *Zip.CurrentEntry;
    // A WinZip AES entry gets here only with a password that passed its check: data that then
    // fails is damaged, not a sign of the wrong password.
    if (e.IsEncrypted() && e.AesKeyStrength != 0)
        throw EDamagedData("the data fails its authentication code or does not decode: it is "
                           "damaged");
    if (e.IsEncrypted()) {
        if (Zip.OnBadPassword) {
            std::string answer = Zip.Password;
            Zip.OnBadPassword(&Zip, FileIndex, answer);
            if (answer != Zip.Password) {
                Zip.Password = answer;
                Retry = true;
            }
        }
        if (!Retry) ReportSkipped(FileIndex, srBadPassword, StoredPath);
    } else if (Zip.OnBadCRC) {
        Zip.OnBadCRC(&Zip, Crc, e.Checksum, FileIndex);
    }
}

} // namespace korvella
