/*
 * TArchiveStream is a buffered stream that owns its source: seeks that stay inside the current
 * read window only move the cursor, and its size is measured once. TUnZip holds the extraction
 * settings, handlers and the archive directory: Entries owns the entries, an optional sorted view
 * only points at them, and SortedEntries names whichever one is in use. Index access goes through
 * SortedEntries. Changing the archive name drops the directory and the open stream, and archive
 * bytes come from a custom source, from memory files or from the file system.
 */
#include "unzip/UnZip.h"

#include "unzip/codecs/uzAES.h"

#include "platform/Platform.h"
#include "support/Exceptions.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace korvella {

// ---- TArchiveStream ---------------------------------------------------------------------------

TArchiveStream::TArchiveStream(std::unique_ptr<TStream> File, int32_t BlockSize)
    : TBufferStream(nullptr, BlockSize), FFile(std::move(File)) {
    // The base is built before FFile exists, so it receives null and the source is set here, once
    // FFile holds the stream.
    FSource = FFile.get();
}

TArchiveStream::~TArchiveStream() {
    // Called here while FFile still holds the source; the base destructor's own call then does
    // nothing.
    FinishBuffer();
}

int64_t TArchiveStream::Seek(int64_t Offset, int Origin) {
    // A reading window covers source positions from windowStart to windowEnd, and a target inside
    // it only moves the cursor. Example: a 4096-byte block with the source at 8192 covers 4096 to
    // 8192, so seeking to 5000 puts the cursor at offset 904. soFromEnd always goes to the base
    // Seek.
    if (FMode == bmReading && FCursor != nullptr && Origin != soFromEnd) {
        int64_t windowEnd = SourcePosition();
        int64_t windowStart = windowEnd - (FLimit - FBlock.get());
        int64_t current = windowEnd - (FLimit - FCursor);
        int64_t target = Offset;
        // A sum that would overflow is left to the base Seek.
        if (Origin == soFromCurrent && __builtin_add_overflow(current, Offset, &target))
            return TBufferStream::Seek(Offset, Origin);
        // A target equal to windowEnd leaves the cursor at FLimit, and the next Read loads a
        // block.
        if (target >= windowStart && target <= windowEnd) {
            FCursor = FBlock.get() + (target - windowStart);
            return target;
        }
    }
    return TBufferStream::Seek(Offset, Origin);
}

int64_t TArchiveStream::GetSize() {
    // A negative FSize means not yet measured; after the first measure the size is never asked
    // again.
    if (FSize < 0) {
        int64_t pos = Seek(0, soFromCurrent);
        FSize = Seek(0, soFromEnd);
        Seek(pos, soFromBeginning);
    }
    return FSize;
}

// ---- TUnZip -----------------------------------------------------------------------------------

TUnZip::TUnZip(TObject*) : EndRecord(std::make_unique<TEndCentral>()) {
    // Every TUnZip starts with an entry record using OEMConvert names.
    CurrentEntry = CreateEntryRecord();
}

TUnZip::~TUnZip() {
    // Errors while releasing the archive are swallowed so the destructor never throws.
    try {
        ResetArchive();
    } catch (...) {
        // Closing a file we only read from cannot lose anything.
    }
}

// Copies settings, lists and handlers but not the open archive or its directory. A source that is
// not a TUnZip raises; assigning to itself changes nothing.
void TUnZip::Assign(const TPersistent* Source) {
    const auto* src = dynamic_cast<const TUnZip*>(Source);
    if (src == nullptr) RaiseAssignError(Source, this);
    if (src == this) return;
    FZipName = src->FZipName;
    DestDir = src->DestDir;
    RootDir = src->RootDir;
    SortMode = src->SortMode;
    RecreateDirs = src->RecreateDirs;
    OverwriteMode = src->OverwriteMode;
    FFilesList = src->FFilesList;
    RelativePathList = src->RelativePathList;
    DoAll = src->DoAll;
    IncompleteZipMode = src->IncompleteZipMode;
    KeepZipOpen = src->KeepZipOpen;
    DoProcessMessages = src->DoProcessMessages;
    RetainAttributes = src->RetainAttributes;
    ReplaceReadOnly = src->ReplaceReadOnly;
    OnStartUnZipInfo = src->OnStartUnZipInfo;
    OnFilePercentDone = src->OnFilePercentDone;
    OnTotalPercentDone = src->OnTotalPercentDone;
    OnStartUnZip = src->OnStartUnZip;
    OnEndUnZip = src->OnEndUnZip;
    OnPromptForOverwrite = src->OnPromptForOverwrite;
    OnSkippingFile = src->OnSkippingFile;
    OnBadPassword = src->OnBadPassword;
    OnBadCRC = src->OnBadCRC;
    OnInCompleteZip = src->OnInCompleteZip;
    OnGetNextDisk = src->OnGetNextDisk;
    OnUnZipComplete = src->OnUnZipComplete;
    OnGetNextBuffer = src->OnGetNextBuffer;
    OnFileNameForSplitPart = src->OnFileNameForSplitPart;
}

void TUnZip::Loaded() {
    FThisVersion = 451;
    FThisBuild = 1;
    FThisReleaseLevel = "Release";
    // The current entry takes the same name conversion as CreateEntryRecord gives new entries.
    CurrentEntry->NameConversion = OEMConvert;
}

void TUnZip::SetZipName(const std::string& Value) {
    // File names differ by letter case here, so only the same spelling is the same archive.
    if (Value == FZipName) return;
    std::string name = Value;
    // A name ending in '?' asks the hook for a file, starting in the folder part, for example
    // "/data/" from "/data/?". A missing folder becomes "/", and with no hook or an empty answer
    // it raises EUserCanceled.
    if (!name.empty() && name.back() == '?') {
        std::string folder = name.substr(
            0, name.find_last_of("\\/") == std::string::npos ? 0 : name.find_last_of("\\/") + 1);
        if (folder.empty() || !platform::DirectoryExists(folder)) folder = "/";
        std::string chosen;
        if (ChooseFileHook)
            chosen = ChooseFileHook(EngineMessage(msgOpenZipFile), EngineMessage(msgZipFileFilter),
                                    folder);
        if (chosen.empty()) throw EUserCanceled(EngineMessage(msgCanceledZipName));
        name = chosen;
    }
    FZipName = name;
    size_t partStart = FZipName.find_last_of("\\/:");
    partStart = partStart == std::string::npos ? 0 : partStart + 1;
    // The base name ends at the first dot after the last separator: "/tmp/a.b/c.tar.zip" gives
    // "/tmp/a.b/c".
    size_t dot = FZipName.find('.', partStart);
    ZipBaseName = dot == std::string::npos ? FZipName : FZipName.substr(0, dot);

    // Nothing read from the earlier archive may survive the change of name.
    ReleaseDirectory();
    DirectoryStamp = 0;
    EndRecord->Reset();
    ArchiveStream.reset();
    DirectoryRebuilt = false;
}

void TUnZip::ReleaseDirectory() {
    // The sorted view holds pointers into Entries, so it goes first.
    FSortedView.reset();
    SortedEntries = nullptr;
    Entries.reset();
}

void TUnZip::ResetArchive() {
    ArchiveStream.reset();
    ReleaseDirectory();
    EndRecord->Reset();
    DirectoryRebuilt = false;
    DirectoryStamp = 0;
    VolumeCount = 1;
    SetSpanMode(0);
    FZipName.clear();
}

std::unique_ptr<TZipHeaderInfo> TUnZip::CreateEntryRecord() const {
    auto entry = std::make_unique<TZipHeaderInfo>();
    entry->NameConversion = OEMConvert;
    return entry;
}

int TUnZip::HandleEngineMessage(int MessageID, const std::string& Text, const std::string& Caption,
                                uint32_t Flags) {
    if (OnHandleMessage) {
        // A handler that leaves result unchanged answers 0.
        int result = 0;
        OnHandleMessage(this, MessageID, Text, Caption, Flags, result);
        return result;
    }
    return platform::ShowMessageBox(Text, Caption, Flags);
}

void TUnZip::ApplySortMode(TZipSortMode Mode) {
    FSortedView.reset();
    // With ByNone or no directory, SortedEntries is Entries itself, which may be null.
    SortedEntries = Entries.get();
    if (Mode != ByNone && Entries) {
        // The view accepts duplicates so that no entry is lost, does not own the entries, and is
        // filled unsorted and then sorted once.
        auto view = std::make_unique<TSortedZip>(dupAccept);
        view->SortMode = Mode;
        view->SetOwning(false);
        view->SetCapacity(Entries->Count());
        for (int32_t i = 0; i < Entries->Count(); ++i)
            view->AddUnsorted(Entries->Entry(i));
        view->SortItems();
        FSortedView = std::move(view);
        SortedEntries = FSortedView.get();
    }
    SortMode = Mode;
}

void TUnZip::CheckIndex(int Index) const {
    // It also raises when no directory is loaded.
    if (Index < 0 || Index >= EntryCount() || SortedEntries == nullptr)
        throw EListError(Format(EngineMessage(msgIndexOutOfRange), Index));
}

TZipHeaderInfo* TUnZip::EntryAt(int Index) const {
    CheckIndex(Index);
    return SortedEntries->Entry(Index);
}

std::string TUnZip::EntryName(int Index) const {
    return EntryAt(Index)->BaseName;
}

double TUnZip::ArchiveStamp() const {
    if (!ArchiveStream) return 0;
    // 0 when no archive is open or when the source reports a write time of 0.
    const int64_t written = Source().LastWrite(ArchiveStream->File());
    // Files that cannot change keep one stamp.
    if (written == 0) return 0;
    return DosStampToDateTime(platform::UnixToDosDateTime(written));
}

const TArchiveSource& TUnZip::Source() const {
    if (CustomSource) return *CustomSource;
    if (!MemoryFiles) return FileArchiveSource();
    // The memory source is built again only when MemoryFiles points somewhere new.
    if (FMemorySourceFiles != MemoryFiles) {
        FMemorySource = MemoryArchiveSource(MemoryFiles);
        FMemorySourceFiles = MemoryFiles;
    }
    return *FMemorySource;
}

std::unique_ptr<TArchiveStream> TUnZip::OpenArchiveFile(const std::string& Name,
                                                        uint16_t Mode) const {
    // Every open wraps the source's stream in a new TArchiveStream with StreamBufferSize blocks.
    return std::make_unique<TArchiveStream>(Source().Open(Name, Mode), StreamBufferSize);
}

} // namespace korvella
