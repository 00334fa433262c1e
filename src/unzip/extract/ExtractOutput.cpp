// The output side of extraction: whether an existing file is replaced, how the output file is
// made, and the date and attributes a finished file receives.
//
// The rules every output file follows, whoever writes it:
// - nothing is written ahead: the file grows only as decoded data arrives;
// - the file and the folders it lies in are made beneath DestDir without ever following a
//   symbolic link (each folder is opened by itself, relative to the one above it);
// - an entry that fails, for whatever reason, or a run that is interrupted, leaves no file
//   behind (AbandonOutputFile);
// - a file that is there already is replaced, never written: the new file takes its name only
//   once it is whole and checked, and until then (for good, when the entry fails) the old one
//   stays as it was, under every name it has (TReplacement);
// - a write that fails (a full disk, a file size limit) names the system's reason
//   (ThrowWriteError), and the run goes on with the next entry.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string_view>

#include "platform/Platform.h"
#include "support/Exceptions.h"
#include "unzip/extract/ExtractRun.h"
#include "unzip/extract/UnZipPaths.h"

namespace korvella {

int32_t TOutputFileStream::Write(const void* Buffer, int32_t Count) {
    if (Count < FBlockSize || FMode == bmReading) return TBufferedFileStream::Write(Buffer, Count);
    // Whatever is still in the block goes first, so the bytes land in their order.
    if (FMode == bmWriting && !StoreBlock()) return 0;
    errno = 0;
    int32_t n = FSource->Write(Buffer, Count);
    if (n != Count) {
        FLastError = errno != 0 ? errno : ENOSPC;
        FSourcePos = -1;
    } else if (FSourcePos >= 0) {
        FSourcePos += n;
    }
    FCursor = FBlock.get();
    FLimit = FBlock.get() + FBlockSize;
    FMode = bmIdle;
    FHasWritten = true;
    return n < 0 ? 0 : n;
}

bool TOutputFileStream::StoreBlock() {
    errno = 0;
    if (TBufferedFileStream::StoreBlock()) return true;
    // A short write with no error code is the disk filling up.
    FLastError = errno != 0 ? errno : ENOSPC;
    return false;
}

namespace {

// The entry's file under its output, which may be queued for the writer's thread.
TOutputFileStream* outputFileOf(TStream* Output) {
    if (auto* queued = dynamic_cast<TWriterStream*>(Output)) Output = queued->Target();
    return dynamic_cast<TOutputFileStream*>(Output);
}

// Hands what is written to a stream that belongs to someone else.
class TForwardingStream : public TStream {
public:
    explicit TForwardingStream(TStream& ATarget) : FTarget(ATarget) {}
    std::string ClassName() const override { return "TForwardingStream"; }
    int32_t Read(void*, int32_t) override { return 0; }
    int32_t Write(const void* Buffer, int32_t Count) override {
        errno = 0;
        int32_t n = FTarget.Write(Buffer, Count);
        if (n > 0) FPosition += n;
        // A short write with no error code is the disk filling up.
        if (n != Count) FLastError = errno != 0 ? errno : ENOSPC;
        return n;
    }
    // Only the position can be asked: the bytes have gone on already.
    int64_t Seek(int64_t, int) override { return FPosition; }
    // The reason the last write that failed gave (0 when none failed).
    int LastError() const { return FLastError; }

private:
    TStream& FTarget;
    int64_t FPosition = 0;
    int FLastError = 0;
};

// A file's last-write time as the overwrite policy compares it: local time in DOS steps.
int64_t fileStampSeconds(const std::string& Path) {
    platform::FileStatus st = platform::StatPath(Path);
    return DosStampToSeconds(platform::UnixToDosDateTime(st.modified));
}

} // namespace

void TUnZip::SetDestDir(const std::string& Value) {
    if (Value == "?") {
        std::string start = platform::DirectoryExists(DestDir) ? DestDir : ".";
        std::string chosen = ChooseFolderHook ? ChooseFolderHook(start) : std::string();
        if (chosen.empty()) throw EUserCanceled(EngineMessage(msgCanceledDestDir));
        DestDir = chosen;
    } else {
        DestDir = Value;
    }
    if (!DestDir.empty() && (DestDir.back() == '\\' || DestDir.back() == '/')) DestDir.pop_back();
}

void TUnZip::SetRootDir(const std::string& Value) {
    RootDir = Value;
    if (!RootDir.empty() && RootDir.back() != '\\') RootDir += '\\';
    RelativePathList = {RootDir};
}

bool TExtractRun::DecideOverwrite(int FileIndex, std::string& FName) {
    if (Zip.OverwriteMode == TUZOverwriteMode::Always) return true;
    if (!platform::FileExists(FName)) return true;
    switch (Zip.OverwriteMode) {
    case TUZOverwriteMode::Prompt: {
        if (Zip.OnPromptForOverwrite) {
            bool overWriteIt = false;
            Zip.OnPromptForOverwrite(&Zip, overWriteIt, FileIndex, FName);
            return overWriteIt;
        }
        std::string text =
            (std::string(EngineMessage(msgReplaceExisting)) + Zip.EntryName(FileIndex) + "?")
                .substr(0, 300);
        // No is the default answer: with nobody to ask, the file is kept.
        return Zip.HandleEngineMessage(msgFileExistsAlert, text, EngineMessage(msgFileExistsAlert),
                                       platform::MB_YESNO | platform::MB_DEFBUTTON2) ==
               platform::IDYES;
    }
    case TUZOverwriteMode::Never:
        return false;
    case TUZOverwriteMode::ifNewer:
        return DosStampToSeconds(Zip.CurrentEntry->DosStamp) > fileStampSeconds(FName);
    case TUZOverwriteMode::ifOlder:
        return DosStampToSeconds(Zip.CurrentEntry->DosStamp) < fileStampSeconds(FName);
    default:
        return true;
    }
}

int OpenRunFolder(TExtractRun& Run, const TOutputPlace& Place) {
    if (Run.Folder >= 0 && Run.FolderRoot == Place.Root && Run.FolderPath == Place.Folder)
        return Run.Folder;
    // Files of a batch may still be made in it.
    if (Run.Batched && Run.Folder >= 0)
        Run.RetiredFolders.push_back(Run.Folder);
    else
        platform::CloseHandle(Run.Folder);
    // A folder an event handler chose is made as it is named.
    if (!Place.BeneathDest) platform::ForceDirectories(Place.Root);
    std::vector<std::string> made;
    Run.Folder = platform::OpenFolderBeneath(Place.Root, Place.Folder, true, &made);
    for (std::string& path : made)
        Run.FoldersMadeForEntry.emplace_back(Place.Root, std::move(path));
    Run.FolderRoot = Place.Root;
    Run.FolderPath = Place.Folder;
    return Run.Folder;
}

void TExtractRun::RemoveFoldersMadeForEntry() {
    if (FoldersMadeForEntry.empty()) return;
    // The run's open folder may be one of them: it is opened afresh for the next file.
    if (Batched && Folder >= 0)
        RetiredFolders.push_back(Folder);
    else
        platform::CloseHandle(Folder);
    Folder = -1;
    FolderRoot.clear();
    FolderPath.clear();
    // Inner ones first; a folder something else was put in meanwhile stays.
    for (auto it = FoldersMadeForEntry.rbegin(); it != FoldersMadeForEntry.rend(); ++it)
        platform::RemoveEmptyFolderBeneath(it->first, it->second);
    FoldersMadeForEntry.clear();
}

namespace {

// One spelling of a folder beneath a root: "" and "." parts and the slashes around them go.
std::string FolderKey(const std::string& Root, const std::string& Relative) {
    std::string key = Root;
    key += '\n';
    size_t i = 0;
    while (i <= Relative.size()) {
        size_t j = Relative.find('/', i);
        if (j == std::string::npos) j = Relative.size();
        const std::string_view part(Relative.data() + i, j - i);
        if (!part.empty() && part != ".") {
            key.append(part);
            key += '/';
        }
        i = j + 1;
    }
    return key;
}

} // namespace

void TExtractRun::RemoveFoldersOfUnmadeFiles() {
    // Inner ones first, as they were made within each entry.
    for (auto it = FoldersOfUnmadeFiles.rbegin(); it != FoldersOfUnmadeFiles.rend(); ++it)
        if (FoldersNamed.count(FolderKey(it->first, it->second)) == 0)
            platform::RemoveEmptyFolderBeneath(it->first, it->second);
    FoldersOfUnmadeFiles.clear();
}

void TExtractRun::MakeOutputFolder(const std::string& OutFolder) {
    if (!Zip.RecreateDirs && !Zip.RetainAttributes) return;
    const TOutputPlace place = PlaceOfOutput(Zip.DestDir, OutFolder);
    if (Zip.RecreateDirs) FoldersNamed.insert(FolderKey(place.Root, place.Folder));
    // Without RecreateDirs only a folder that is there already takes the attributes.
    int folder = Zip.RecreateDirs ? OpenRunFolder(*this, place)
                                  : platform::OpenFolderBeneath(place.Root, place.Folder, false);
    if (folder < 0) return;
    if (Zip.RetainAttributes)
        platform::ApplyHandleAttributes(
            folder, Zip.CurrentEntry->ExternalAttr,
            static_cast<uint8_t>(Zip.CurrentEntry->CreatorVersion >> 8));
    if (folder != Folder) platform::CloseHandle(folder);
}

bool TExtractRun::CreateOutputFile(const std::string& FName) {
    Output.reset();
    OutputLeaf.clear();
    if (TestOnly && Zip.TestOutput != nullptr) {
        Output = std::make_unique<TForwardingStream>(*Zip.TestOutput);
        return true;
    }
    if (LinkEntry) {
        Output = std::make_unique<TMemoryStream>();
        return true;
    }
    if (TestOnly) {
        const int64_t size = static_cast<int64_t>(std::min<uint64_t>(
            Zip.CurrentEntry->UnpackedSize(), std::numeric_limits<int64_t>::max() / 4));
        auto discard = std::make_unique<TDiscardStream>();
        discard->SetSize(size);
        discard->SetPosition(0);
        Output = std::move(discard);
        return true;
    }
    const TOutputPlace place = PlaceOfOutput(Zip.DestDir, FName);
    const int folder = OpenRunFolder(*this, place);
    if (folder < 0 || place.Leaf.empty()) return false;
    const int fd = CreateOutputIn(folder, place.Leaf, Zip.ReplaceReadOnly, Replacing);
    if (fd < 0) return false;
    std::unique_ptr<TOutputFileStream> file;
    try {
        file = std::make_unique<TOutputFileStream>(std::make_unique<TFileStream>(fd, FName),
                                                   Zip.FlushFilesOnClose, Zip.StreamBufferSize);
    } catch (...) {
        Replacing.Discard();
        return false;
    }
    const int64_t size = static_cast<int64_t>(std::min<uint64_t>(
        Zip.CurrentEntry->UnpackedSize(), std::numeric_limits<int64_t>::max() / 4));
    Output = Writer.Wrap(std::move(file), size, Zip.CurrentEntry->EffectiveMethod() != 0);
    OutputLeaf = place.Leaf;
    return true;
}

void TExtractRun::ThrowWriteError() {
    int error = EIO;
    // A write on the writer's thread is over once its queue is: its reason is then the file's.
    if (auto* queued = dynamic_cast<TWriterStream*>(Output.get());
        queued && !queued->Finish() && errno != 0)
        error = errno;
    if (TOutputFileStream* file = outputFileOf(Output.get()); file && file->LastError() != 0)
        error = file->LastError();
    if (auto* forwarded = dynamic_cast<TForwardingStream*>(Output.get());
        forwarded && forwarded->LastError() != 0)
        error = forwarded->LastError();
    throw WriteFailure(error);
}

TFileFacts TExtractRun::FactsOf(const TZipHeaderInfo& Entry) const {
    TFileFacts facts;
    facts.Modified = Entry.ModifiedUnixTime();
    facts.Attributes = Zip.RetainAttributes;
    facts.ExternalAttr = Entry.ExternalAttr;
    facts.HostSystem = static_cast<uint8_t>(Entry.CreatorVersion >> 8);
    facts.Sync = Zip.FlushFilesOnClose;
    return facts;
}

void TExtractRun::FinishOutputFile() {
    // Blocks may still wait for the writer's thread; a write that failed there fails here.
    if (auto* queued = dynamic_cast<TWriterStream*>(Output.get()); queued && !queued->Finish())
        ThrowWriteError();
    TOutputFileStream* file = outputFileOf(Output.get());
    if (file != nullptr) {
        // The last partial block is written now; a write that fails there (a full disk) must
        // not pass for a finished file.
        if (!file->Flush()) ThrowWriteError();
        // The stream writes the file through as it closes it; one that replaces another is
        // written through before it takes the name.
        TFileFacts facts = FactsOf(*Zip.CurrentEntry);
        facts.Sync = facts.Sync && Replacing.Active();
        FinishFile(file->Handle(), facts);
        if (!CommitOutput(file->Handle(), Replacing, facts)) {
            const int error = errno != 0 ? errno : EIO;
            // The name is still the old file's.
            OutputLeaf.clear();
            throw WriteFailure(error);
        }
    }
    Output.reset();
    OutputLeaf.clear();
}

void TExtractRun::AbandonOutputFile() {
    // Nothing more of it goes to the disk: what waits for the writer's thread is dropped first.
    if (auto* queued = dynamic_cast<TWriterStream*>(Output.get())) queued->Abandon();
    if (TOutputFileStream* file = outputFileOf(Output.get())) file->Discard();
    Output.reset();
    // A file it was to replace stays.
    if (Replacing.Active())
        Replacing.Discard();
    else if (!OutputLeaf.empty() && Folder >= 0)
        platform::RemoveFileIn(Folder, OutputLeaf);
    OutputLeaf.clear();
}

void TExtractRun::MakePendingLinks() {
    // Judged together, before any is made: a link may lead through another of the run.
    const std::vector<bool> inside = LinksStayingInside(Zip.DestDir, PendingLinks);
    for (size_t i = 0; i < PendingLinks.size(); ++i) {
        const TPendingLink& link = PendingLinks[i];
        const TOutputPlace place = PlaceOfOutput(Zip.DestDir, link.Path);
        bool made = false;
        if (inside[i]) {
            const int folder = platform::OpenFolderBeneath(place.Root, place.Folder, false);
            if (folder >= 0) {
                // The overwrite question was answered when the entry came; only a file or a
                // link gives way, never a folder.
                const platform::FileStatus there = platform::StatIn(folder, place.Leaf);
                if (there.exists && !there.isDirectory) platform::RemoveFileIn(folder, place.Leaf);
                made = platform::MakeSymbolicLinkIn(folder, place.Leaf, link.Target);
                platform::CloseHandle(folder);
            }
        }
        if (made) continue;
        ReportSkipped(link.FileIndex, srCreateError, link.Path);
    }
    PendingLinks.clear();
}

void TExtractRun::RestoreFolderTimes() {
    // Innermost folders first, though setting a folder's time leaves its parent's alone. Each
    // folder is opened again beneath the destination without following links.
    for (auto it = FolderTimes.rbegin(); it != FolderTimes.rend(); ++it) {
        const TOutputPlace place = PlaceOfOutput(Zip.DestDir, it->first);
        const int folder = platform::OpenFolderBeneath(place.Root, place.Folder, false);
        if (folder < 0) continue;
        platform::SetHandleModified(folder, it->second);
        platform::CloseHandle(folder);
    }
}

} // namespace korvella
