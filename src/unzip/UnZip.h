// The unzip component: names an archive, reads its directory, and (with its extraction part)
// unpacks the entries it is asked for.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/uzSStrm.h"
#include "unzip/UnZipErrors.h"
#include "unzip/archive/ArchiveSource.h"
#include "unzip/archive/uzZipObj.h"
#include "unzip/codecs/UnZipCipher.h"

namespace korvella {

enum TIncompleteZipMode : uint8_t { izAssumeMulti, izAssumeBad, izAssumeNotAZip };
enum TBlockMode : uint8_t { bmStandard, bmClassic };
enum class TUZOverwriteMode : uint8_t { Prompt, Always, Never, ifNewer, ifOlder };
enum TSkipReason : uint8_t {
    srBadPassword,
    srNoOverwrite,
    srFileOpenError,
    srCreateError,
    srExcludeList,
    srArchiveBitNotSet,
    srNoFileToFreshen,
    srSkippedInStartZip
};
enum TSplitPartType : uint8_t { spFirst, spMiddle, spLast };

using TStrings = std::vector<std::string>;

using TStartUnzipInfo =
    std::function<void(TObject* Sender, int NumFiles, int64_t TotalBytes, bool& StopNow)>;
using TFilePercentDone = std::function<void(TObject* Sender, int Percent)>;
using TTotalPercentDone = std::function<void(TObject* Sender, int Percent)>;
using TStartUnZipEvent =
    std::function<void(TObject* Sender, int FileIndex, std::string& FName, bool& Skip)>;
using TEndUnZipEvent =
    std::function<void(TObject* Sender, int FileIndex, const std::string& FName)>;
using TPromptForOverwrite =
    std::function<void(TObject* Sender, bool& OverWriteIt, int FileIndex, std::string& FName)>;
using TSkippingFile = std::function<void(TObject* Sender, TSkipReason Reason,
                                         const std::string& FName, int FileIndex, bool& Retry)>;
using TBadPassword = std::function<void(TObject* Sender, int FileIndex, std::string& NewPassword)>;
using TBadCRC =
    std::function<void(TObject* Sender, uint32_t CalcCRC, uint32_t StoredCRC, int FileIndex)>;
// An entry that could not be extracted or tested for a reason other than a bad CRC or a skip:
// FName is the output path (the stored path in a test run), Reason says what went wrong.
using TEntryFailed = std::function<void(TObject* Sender, int FileIndex, const std::string& FName,
                                        const std::string& Reason)>;
using TIncompleteZip = std::function<void(TObject* Sender, TIncompleteZipMode& IncompleteMode)>;
using TGetNextDisk = std::function<void(TObject* Sender, int NextDisk, std::string& FName)>;
using TUnZipComplete = std::function<void(TObject* Sender, int FileCount)>;
using TGetNextBuffer =
    std::function<void(TObject* Sender, uint8_t*& Buffer, const std::string& FName, int AmountUsed,
                       int BufferNum, bool& Quit)>;
using TDecryptEvent =
    std::function<void(TObject* Sender, uint8_t* Buffer, int Length, const std::string& Password)>;
using TFileNameForSplitPartEvent =
    std::function<void(TObject* Sender, std::string& FName, int PartNum, TSplitPartType SplitType)>;
using THandleMessageEvent =
    std::function<void(TObject* Sender, int MessageID, const std::string& Msg1,
                       const std::string& Msg2, uint32_t Flags, int& Return)>;

// The engine has no windows: a program that can show an open-file dialog installs this. It
// returns the chosen file, or "" when the user cancels.
using TChooseFileHook = std::function<std::string(
    const std::string& Title, const std::string& Filter, const std::string& InitialDir)>;
// The same for a folder-selection dialog (DestDir "?"): the chosen folder, or "" on cancel.
using TChooseFolderHook = std::function<std::string(const std::string& InitialDir)>;

// The archive file: a buffered stream that moves within its loaded block on a seek instead of
// reading the block again, since the directory reader steps over small gaps all the time. It
// reads what an archive source opened.
class TArchiveStream : public TBufferStream {
public:
    TArchiveStream(std::unique_ptr<TStream> File, int32_t BlockSize);
    ~TArchiveStream() override;
    std::string ClassName() const override { return "TArchiveStream"; }
    int64_t Seek(int64_t Offset, int Origin) override;
    // The size when first asked: the archive is only read, and asking the file each time
    // would drop the loaded block.
    int64_t GetSize() override;
    // The file changed: ask its size again.
    void ForgetSize() { FSize = -1; }
    // The stream the source opened.
    const TStream& File() const { return *FFile; }

private:
    std::unique_ptr<TStream> FFile;
    int64_t FSize = -1;
};

class TExtractRun;
class TExtractHost;

class TUnZip : public TPersistent {
public:
    explicit TUnZip(TObject* Owner = nullptr);
    ~TUnZip() override;
    TUnZip(const TUnZip&) = delete;
    TUnZip& operator=(const TUnZip&) = delete;
    std::string ClassName() const override { return "TUnZip"; }

    virtual void Assign(const TPersistent* Source);
    void Loaded();

    // ---- published properties -----------------------------------------------------------
    int ThisVersion() const { return FThisVersion; }
    void SetThisVersion(int) { FThisVersion = 451; }
    int ThisBuild() const { return FThisBuild; }
    void SetThisBuild(int) { FThisBuild = 1; }
    const std::string& ThisReleaseLevel() const { return FThisReleaseLevel; }
    void SetThisReleaseLevel(const std::string&) { FThisReleaseLevel = "Release"; }
    const std::string& ZipName() const { return FZipName; }
    virtual void SetZipName(const std::string& Value);
    std::string DestDir;
    std::string RootDir;
    // Writing DestDir drops one trailing separator ('C:\out\' reads back as 'C:\out'). The
    // value "?" asks ChooseFolderHook for a folder; without a hook, or when the user cancels,
    // EUserCanceled is raised and DestDir keeps its value.
    void SetDestDir(const std::string& Value);
    // Writing RootDir keeps it with a trailing backslash and makes it RelativePathList's only
    // line (an empty one when RootDir is empty).
    void SetRootDir(const std::string& Value);
    TStrings RelativePathList;
    // Writing only stores the value; the view changes at the next directory read.
    TZipSortMode SortMode = ByNone;
    bool RecreateDirs = false;
    TUZOverwriteMode OverwriteMode = TUZOverwriteMode::Prompt;
    const TStrings& FilesList() const { return FFilesList; }
    TStrings& FilesList() { return FFilesList; }
    void SetFilesList(const TStrings& Value) { FFilesList = Value; }
    // Entries whose stored path fits one of these patterns stay out of a run, even when DoAll or
    // FilesList chooses them.
    TStrings ExcludeList;
    // Entries made on Unix as symbolic links are made as links, when their target stays inside
    // the destination, after every file of the run; otherwise (and always when this is off)
    // they are skipped and reported. A link's data never becomes a file.
    bool RestoreSymbolicLinks = false;
    // Patterns compare letters as they are instead of ignoring their case.
    bool CaseSensitiveMatch = false;
    // When set, a test run hands the bytes of every chosen entry to this stream instead of
    // discarding them, in the run's order; the stream stays the caller's.
    TStream* TestOutput = nullptr;
    bool DoAll = false;
    TIncompleteZipMode IncompleteZipMode = izAssumeMulti;
    bool KeepZipOpen = false;
    bool DoProcessMessages = true;
    bool RetainAttributes = true;
    bool ReplaceReadOnly = false;
    bool FlushFilesOnClose = false;
    // Large entries of a single-file archive are decoded ahead of their turn, several at a time,
    // by workers of the run (one per core, up to a few). The events, their order and the results
    // are the same either way.
    bool DecodeInParallel = true;
    // Small files are made in batches by threads of the run while the next entries are decoded.
    // Only a run that nothing follows entry by entry can take it: with a handler of OnStartUnZip,
    // OnEndUnZip or a percentage event, or an overwrite question, each entry's events come before
    // the next entry's, and the files are made one by one. The files, the reports and their order
    // are the same either way.
    bool MakeFilesInBatches = true;
    // While OnEntryFailed runs: whether the entry failed because the engine does not read its
    // compression method, its encryption or the version of the format it needs (rather than
    // because its data is damaged or could not be written).
    bool FailedUnsupported() const { return FFailedUnsupported; }
    TBlockMode BlockMode = bmStandard;
    TStartUnzipInfo OnStartUnZipInfo;
    TFilePercentDone OnFilePercentDone;
    TTotalPercentDone OnTotalPercentDone;
    TStartUnZipEvent OnStartUnZip;
    TEndUnZipEvent OnEndUnZip;
    TPromptForOverwrite OnPromptForOverwrite;
    TSkippingFile OnSkippingFile;
    TBadPassword OnBadPassword;
    TBadCRC OnBadCRC;
    TIncompleteZip OnInCompleteZip;
    TGetNextDisk OnGetNextDisk;
    TUnZipComplete OnUnZipComplete;
    TGetNextBuffer OnGetNextBuffer;
    TDecryptEvent OnDecrypt;
    TOEMConvert OEMConvert = oemAlways;
    // The password for encrypted entries; an OnBadPassword answer replaces it.
    std::string Password;
    // Any value but 0 lets every check of the traditional cipher pass.
    int Tag = 0;
    TFileNameForSplitPartEvent OnFileNameForSplitPart;
    THandleMessageEvent OnHandleMessage;
    // Raised for an entry whose data is damaged, cut short, overlaps another entry, or cannot
    // be written out (a full disk); its partial file is gone and the run goes on with the next
    // entry. Without a handler, the first such failure is raised to the caller of
    // ExtractFiles or TestFiles once the run has ended.
    TEntryFailed OnEntryFailed;

    TChooseFileHook ChooseFileHook;
    TChooseFolderHook ChooseFolderHook;

    // When set, the archive, its volumes and its side file are read from these files by name
    // instead of from the file system (the names ZipName and the volume naming give).
    std::shared_ptr<const TMemoryFiles> MemoryFiles;
    // When set (it wins over MemoryFiles), the archive, its volumes and its side file are read
    // through this source, by the same names.
    std::shared_ptr<const TArchiveSource> CustomSource;

    // ---- working state ------------------------------------------------------------------
    std::unique_ptr<TArchiveStream> ArchiveStream;
    std::unique_ptr<TSortedZip> Entries;
    // The main list itself under ByNone, else FSortedView.
    TSortedZip* SortedEntries = nullptr;
    std::unique_ptr<TEndCentral> EndRecord;
    std::unique_ptr<TZipHeaderInfo> CurrentEntry;
    uint8_t OperationMark = 0;
    double DirectoryStamp = 0;
    bool DirectoryRebuilt = false;
    bool IrregularArchive = false;
    // What was irregular about the archive's directory when IrregularArchive is set, in words
    // for the user ("" when nothing was).
    std::string IrregularNote;
    int CurrentVolume = 0;
    int VolumeCount = 1;
    virtual uint8_t SpanMode() const { return FSpanMode; }
    virtual void SetSpanMode(uint8_t Value) { FSpanMode = Value; }
    virtual bool CheckVolumeLabels() const { return FCheckVolumeLabels; }
    virtual void SetCheckVolumeLabels(bool Value) { FCheckVolumeLabels = Value; }
    std::string ZipBaseName;
    int StreamBufferSize = 8192;
    int64_t RunTotalBytes = 0;
    int64_t RunBytesDone = 0;

    // ---- operations ---------------------------------------------------------------------
    int EntryCount() const { return Entries ? Entries->Count() : 0; }
    // The entry at Index of the sorted view; the list error 179 outside it.
    TZipHeaderInfo* EntryAt(int Index) const;
    std::string EntryName(int Index) const;
    // The path an extraction gives the entry at Index (the name OnStartUnZip is handed).
    std::string OutputName(int Index) const;
    std::string EntryComment(int Index);
    void SetEntryComment(int Index, const std::string& Text);
    std::string ArchiveComment();
    void SetArchiveComment(const std::string& Text);

    void ResetArchive();
    std::unique_ptr<TZipHeaderInfo> CreateEntryRecord() const;
    int HandleEngineMessage(int MessageID, const std::string& Text, const std::string& Caption,
                            uint32_t Flags);
    void ApplySortMode(TZipSortMode Mode);

    void LoadZipDirectory();
    void PrepareDirectory();
    void CloseArchive();
    void ReadDirectory(TStream* Stream);
    // The steps of ReadDirectory. Each may move `s` to another volume or the side file.
    bool LocateEndRecord(TStream*& s, std::unique_ptr<TArchiveStream>& SideFile);
    void SeekToDirectory(TStream*& s, bool SideInUse);
    void HandleMissingEndRecord(TStream*& s);
    // Whether the directory the end record describes can lie where it says, before the end
    // record; a single file's only.
    bool EndRecordFits() const;
    // Whether the first volume of a set of split files is missing beside this one.
    bool OtherVolumesMissing();
    // Sets IrregularArchive and adds What to IrregularNote.
    void NoteIrregular(const std::string& What);
    void PrepareEntryList(TStream& s);
    void ReadCentralHeaders(TStream*& s, bool SideInUse);
    bool CentralHeaderWithin(TStream& s, int64_t DirStart) const;
    void ReadArchiveComment(TStream& s, bool SideInUse);
    bool RecoverDirectory(TStream*& Stream);
    // After a rebuild: how far past the end record's directory offset the entries' own headers
    // ended, which central offsets may lack.
    uint64_t FRebuildShift = 0;

    TStream* SwitchToVolume(int Number);
    void AdvanceVolume(TZipHeaderInfo* Entry, TStream*& Stream);
    void AskForVolume(int Number, std::string& FileName);
    void SplitPartName(std::string& FileName, int Number, TSplitPartType PartType);
    bool VolumeLabelMatches(int Number);
    // The same for the volume in the file FileName, before it is opened.
    bool VolumeLabelMatches(int Number, const std::string& FileName);

    // Extraction (the run, its selection of entries, output paths and decoding) lives in the
    // extract/ folder. Returns the number of entries extracted.
    int ExtractFiles();
    // The same run without writing anything: every chosen file entry is decoded and checked
    // (CRC-32, authentication code) into a discarding stream; no folder or file is made.
    // Returns the number of entries that passed.
    int TestFiles();
    // Asks a running extraction to stop; safe to call from any thread. The run notices it at
    // its next pause between chunks or entries and ends with EUserCanceled.
    void RequestCancel() { FCancelRequested.store(true); }

private:
    // A run's state and steps (extract/ExtractRun.h) reach the component's working state.
    friend class TExtractRun;
    friend class TExtractHost;
    // The tests' view of how the last run went (UnZipInternals.h).
    friend struct TUnZipInternals;
    // Ends a run: defined with the run, which the component's own unit does not include.
    struct TRunEnd {
        void operator()(TExtractRun* Run) const;
    };
    std::unique_ptr<TExtractRun, TRunEnd> FRun;

    int ExtractOrTest(bool TestOnly);
    // A run: its frame (sort order, marks, the first and last events) around the steps of a
    // TExtractRun made for it.
    int RunExtraction(bool TestOnly);
    void ThrowIfCancelRequested();
    std::atomic<bool> FCancelRequested{false};
    int FDecodedInParallel = 0;
    // The end record names a disk of a set, but no other disk of it is beside the archive.
    bool FVolumesMissing = false;
    bool FFailedUnsupported = false;
    int FMadeInBatches = 0;

    void ReleaseDirectory();
    void CheckIndex(int Index) const;
    // The archive file's last-write time as a date and time, to DOS resolution.
    double ArchiveStamp() const;
    // Where the archive is read from: CustomSource or MemoryFiles when set, else the file
    // system.
    const TArchiveSource& Source() const;
    // Opens Name from the source, buffered.
    std::unique_ptr<TArchiveStream> OpenArchiveFile(const std::string& Name, uint16_t Mode) const;

    int FThisVersion = 451;
    int FThisBuild = 1;
    std::string FThisReleaseLevel = "Release";
    std::string FZipName;
    TStrings FFilesList;
    uint8_t FSpanMode = 0;
    bool FCheckVolumeLabels = true;
    std::unique_ptr<TSortedZip> FSortedView;
    // The source made for MemoryFiles, and the files it was made for.
    mutable std::unique_ptr<TArchiveSource> FMemorySource;
    mutable std::shared_ptr<const TMemoryFiles> FMemorySourceFiles;
};

} // namespace korvella
