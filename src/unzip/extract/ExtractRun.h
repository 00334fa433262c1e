// The extraction run's own state, shared by the units of the extraction driver: the decoding
// host that ties the decoders to the component, the run's buffers and counters, and the output
// file stream. Not part of the engine's public surface.
#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>

#include "platform/Platform.h"
#include "support/uzSStrm.h"
#include "unzip/UnZip.h"
#include "unzip/archive/EntryData.h"
#include "unzip/codecs/UnZipDecode.h"
#include "unzip/extract/UnZipLinks.h"
#include "unzip/workers/AesKeyAhead.h"

#include "unzip/extract/SmallFiles.h"
#include "unzip/extract/UnZipPaths.h"
#include "unzip/workers/BlockWriter.h"
#include "unzip/workers/FileWriter.h"
#include "unzip/workers/ParallelDecoder.h"

namespace korvella {

class TExtractRun;

// What the decoders take from the component: the working copy of the entry, the volumes, the
// ciphers, the progress events and the message routine.
class TExtractHost : public TDecodeHost {
public:
    TExtractHost(TUnZip& Owner, TExtractRun& Run) : FOwner(Owner), FRun(Run) {}

    int64_t PackedSize() const override;
    void SetPackedSize(int64_t Value) override;
    uint16_t BitFlags() const override { return FOwner.CurrentEntry->BitFlags; }
    int EffectiveMethod() const override { return FOwner.CurrentEntry->EffectiveMethod(); }
    bool IsEncrypted() const override { return FOwner.CurrentEntry->IsEncrypted(); }
    bool PasswordEmpty() const override { return FOwner.Password.empty(); }
    bool IsMultiDisk() const override { return FOwner.EndRecord->ThisDisk() != 0; }
    TStream* NextVolume() override { return FOwner.SwitchToVolume(FOwner.CurrentVolume + 2); }
    bool HasDecryptEvent() const override { return static_cast<bool>(FOwner.OnDecrypt); }
    void DecryptEvent(uint8_t* Buffer, int32_t Count) override;
    void DecryptBuffer(uint8_t* Buffer, int32_t Count) override;
    // The decoders ask this right before they pump messages (once per chunk read), which is
    // where a cancellation request is honoured.
    bool DoProcessMessages() const override;
    // While an entry is decoded ahead, its progress is noted in it instead of raised.
    bool HasFilePercentDone() const override {
        return FAhead != nullptr || static_cast<bool>(FOwner.OnFilePercentDone);
    }
    void FilePercentDone(int Percent) override;
    bool HasTotalPercentDone() const override {
        return FAhead != nullptr || static_cast<bool>(FOwner.OnTotalPercentDone);
    }
    void TotalPercentDone(int Percent) override;
    int64_t RunBytesDone() const override {
        return FAhead != nullptr ? FAhead->BytesCounted : FOwner.RunBytesDone;
    }
    void SetRunBytesDone(int64_t Value) override {
        (FAhead != nullptr ? FAhead->BytesCounted : FOwner.RunBytesDone) = Value;
    }
    int64_t RunTotalBytes() const override { return FOwner.RunTotalBytes; }
    int HandleEngineMessage(int MessageID, const std::string& Text, const std::string& Caption,
                            unsigned Flags) override {
        return FOwner.HandleEngineMessage(MessageID, Text, Caption, Flags);
    }

    // Notes the progress in Ahead from now on; nullptr raises it again.
    void SetAhead(TDecodedAhead* Ahead) { FAhead = Ahead; }

private:
    TUnZip& FOwner;
    TExtractRun& FRun;
    TDecodedAhead* FAhead = nullptr;
};

// An extracted file. Whole chunks of decoded data go straight to the file; only smaller writes
// pass through the block buffer, so a large entry costs one system call per chunk.
class TOutputFileStream : public TBufferedFileStream {
public:
    // Writes to File, a new file (which takes its name once whole) positioned at its start.
    TOutputFileStream(std::unique_ptr<TFileStream> File, bool FlushOnClose, int32_t BlockSize)
        : TBufferedFileStream(std::move(File), fmCreate, FlushOnClose, BlockSize) {
        FSourcePos = 0;
    }
    std::string ClassName() const override { return "TOutputFileStream"; }
    int32_t Write(const void* Buffer, int32_t Count) override;
    bool StoreBlock() override;
    // The system's error code of the last write that fell short; 0 when none did.
    int LastError() const { return FLastError; }
    // Drops what is still buffered: the file is being given up.
    void Discard() {
        FMode = bmIdle;
        FSyncOnFree = false;
    }

private:
    int FLastError = 0;
};

// One extraction or test run of the component: its state and its steps, from choosing the
// entries to the report of the last one. The component makes one for each run and drops it
// when the run ends.
class TExtractRun {
public:
    TExtractRun(TUnZip& Owner, bool ATestOnly)
        : Zip(Owner), Host(Owner, *this), State(Host), TestOnly(ATestOnly) {}
    TExtractRun(const TExtractRun&) = delete;
    TExtractRun& operator=(const TExtractRun&) = delete;

    // Marks the entries the run takes (Chosen) and counts their bytes into the run's total;
    // returns how many there are.
    int ChooseEntries(bool TestOnly);
    // The keys of the chosen AES entries are derived ahead (every entry lies in the one file).
    void QueueAesKeys();
    // One entry; sets the run's retry mark when it should be extracted again.
    void ExtractEntry(int FileIndex);
    void DropFromTotals();
    // True to write the file; may change FName.
    bool DecideOverwrite(int FileIndex, std::string& FName);
    // The file entry after its output path is known; raises what makes the entry fail.
    void ExtractFileEntry(int FileIndex, std::string& FName);
    // Its steps. The start event, the password and the overwrite decision: false when the
    // entry is skipped (FName may change). The output (a file, or memory for a link) and the
    // decoding state: false when it cannot be made. The decoding: false for a method without
    // a decoder; DataRejected when an encrypted entry's data proved garbage. The checks (size,
    // CRC, authentication code): true when the entry passed. The report of an entry whose
    // checks failed, which may ask for it again with another password.
    bool EntryGoesAhead(int FileIndex, std::string& FName);
    bool OpenEntryOutput(int FileIndex, const std::string& FName);
    bool DecodeEntryData(bool& DataRejected);
    bool EntryPassed(bool Supported, bool DataRejected, uint32_t Crc);
    void ReportRejectedEntry(int FileIndex, const std::string& StoredPath, uint32_t Crc);
    void ReportSkipped(int FileIndex, TSkipReason Reason, const std::string& Name);
    // Reads the current entry's local header and puts the archive stream at its data; raises
    // what makes the entry unreadable.
    void SeekEntryData(int FileIndex);
    // Small files (extract/SmallFiles.cpp): whether an entry is decoded into memory ahead of its
    // events; decoding it; raising its events and making its file in one go (or handing it to
    // the batches).
    bool DecodesAhead(const TZipHeaderInfo& Entry) const;
    void DecodeAhead(int FileIndex);
    void FinishDecodedAhead(int FileIndex, const std::string& FName);
    // Opens the folder a file made in one go lies in, and its place; -1 when it cannot be had
    // (the file reported skipped).
    int OpenFolderOfFile(int FileIndex, const std::string& FName, TOutputPlace& Place);
    // Raises the events noted while an entry was decoded ahead of them.
    void ReplayProgress(const std::vector<TProgressNote>& Notes);
    // Large entries decoded by the run's workers (workers/ParallelDecoder.h): whether an entry may
    // go to them, the handing over of the entries from FileIndex on, and the end of an entry
    // decoded there.
    bool DecodesInParallel(const TZipHeaderInfo& Entry) const;
    void DealEntries(int FileIndex);
    bool StartParallel();
    void FinishParallelEntry(int FileIndex, const std::string& FName, TParallelJob& Job);
    // Raises the events of an entry decoded there and checks it; false after a bad CRC.
    bool EntryChecksOut(int FileIndex, const TParallelJob& Job);
    // Small files in batches (TExtractRun::Batched): one more file for the batch, handed to the
    // thread once full; the report of a batch the thread made; and, before anything else is
    // reported, the report of every file handed over or gathered so far, in archive order.
    void AddToBatch(TFileJob&& Job);
    // Whether files handed to the batches since every file was last reported lie in the folder
    // of a folder entry: its attributes wait for them.
    bool FolderHasBatchedFiles(const TZipHeaderInfo& Folder) const;
    // Whether a folder on the way to an entry's output (its own, for a folder entry) has the
    // name of a file handed to the batches and not yet reported: that file is made first, as
    // one by one it would be.
    bool CrossesBatchedFile(const TZipHeaderInfo& Entry);
    void ReportMadeBatch(const std::vector<TFileJob>& Jobs);
    void ReportMadeFiles();
    void ReportMadeFile(const TFileJob& Job);
    // A file that could not be made after its entry's events were raised: out of the totals
    // again, and reported skipped.
    void ReportNotMade(int FileIndex, const std::string& FName, int64_t Size);
    // Reports an entry that failed (OnEntryFailed, or kept to be raised at the end of the run).
    void EntryFailed(int FileIndex, const std::string& FName, const std::string& Reason);
    // Opens the output of the current entry; false when it cannot be made. Nothing is written
    // ahead: the file grows as its data arrives.
    bool CreateOutputFile(const std::string& FName);
    // Writes out what the output file still holds, gives it its date and attributes, and
    // closes it; ECantWriteUCF (with the system's reason) when the last write fails.
    void FinishOutputFile();
    // What the file of Entry is given when it is finished, as the component's settings say.
    TFileFacts FactsOf(const TZipHeaderInfo& Entry) const;
    // Closes the output file of an entry that failed or was interrupted and removes it.
    void AbandonOutputFile();
    // Gives the folders of the run's folder entries their times, now that their contents are in.
    void RestoreFolderTimes();
    // Makes the run's symbolic links, now that every file is in place.
    void MakePendingLinks();
    // Raises ECantWriteUCF with the file system's reason for the failed write.
    [[noreturn]] void ThrowWriteError();
    // Makes a folder entry's folder (when RecreateDirs is set) and gives it its attributes.
    void MakeOutputFolder(const std::string& OutFolder);
    // Checks Password against the current entry (asking OnBadPassword for another); false
    // when the entry has been skipped.
    bool CheckEntryPassword(int FileIndex, TStream& Archive);
    // Reads the salt and verifier of the current AES entry and sets its keys up from Password;
    // false (the stream put back) when the verifier does not match.
    bool StartAesEntry(int FileIndex, TStream& Archive, int Strength);
    // The thread deriving the keys of the AES entries after FileIndex with Password, if any.
    TAesKeyAhead* KeysAhead(int FileIndex);
    // Reads the stored authentication code of the current AES entry and compares it.
    bool AesCodeMatches();
    // Decrypts a chunk of the current entry in place with its cipher.
    void DecryptBuffer(uint8_t* Buffer, int32_t Count);
    // Pumps messages when asked to and honours a cancellation request.
    void PausePoint();

    // The component whose settings and events the run follows.
    TUnZip& Zip;
    TCipherKeys FCipherKeys;
    std::unique_ptr<TAesContext> FAes;

    TExtractHost Host;
    TDecodeState State;
    // Decode and check only: nothing is created on disk.
    const bool TestOnly;
    int Extracted = 0;
    // Set when OnBadPassword gave a new password after the entry's data failed its check.
    bool Retry = false;
    // Writes large entries' blocks beside the decoding; outlives every Output it serves.
    TBlockWriter Writer;
    // The current entry's output: a file (queued to the writer when large), or a discarding
    // stream in a test run.
    std::unique_ptr<TStream> Output;
    // The file-creation mask, read once (-1 when the system does not say).
    const int Mask = platform::FileCreationMask();
    // The folder most recently opened (or made) for a file and its place, so that a run of
    // files in one folder opens it once; the current output file lies in it.
    int Folder = -1;
    std::string FolderRoot, FolderPath;
    // The current output file's name in Folder while the file is open, and the file there
    // that it is to replace once it is finished, if any.
    std::string OutputLeaf;
    TReplacement Replacing;
    // The folders made on the way to the current file entry (root, and path beneath it, outer
    // ones first), and whether the entry's file was kept (made, or handed to a batch to be
    // made). An entry that leaves no file (a wrong password, damaged data, a file that could
    // not be created) takes those of its folders that are still empty away again.
    std::vector<std::pair<std::string, std::string>> FoldersMadeForEntry;
    bool EntryFileKept = false;
    void RemoveFoldersMadeForEntry();
    // A file handed to a batch is made later, while other entries' files may go into its
    // folders: the folders made for it wait by its entry until it is reported, those of a file
    // that could not be made until the run ends. Then they go when they are still empty and no
    // folder entry names them.
    std::map<int, std::vector<std::pair<std::string, std::string>>> FoldersMadeForBatchedFile;
    std::vector<std::pair<std::string, std::string>> FoldersOfUnmadeFiles;
    std::set<std::string> FoldersNamed;
    void RemoveFoldersOfUnmadeFiles();
    // The first entry failure of a run without an OnEntryFailed handler, raised at its end.
    std::exception_ptr FirstFailure;
    ~TExtractRun() {
        // The writer's thread may still be making files in Folder and the retired folders.
        while (Files.Busy())
            Files.Wait();
        platform::CloseHandle(Folder);
        for (int folder : RetiredFolders)
            platform::CloseHandle(folder);
        for (const std::vector<int>& folders : RetiredPerBatch)
            for (int folder : folders)
                platform::CloseHandle(folder);
    }
    // The chosen AES entries of a single-file archive, in run order, and the thread that
    // derives their keys ahead (started at the first of them, again when the password changes).
    std::vector<TAesKeyAhead::TJob> AesJobs;
    std::unique_ptr<TAesKeyAhead> KeyAhead;
    // The folders made for folder entries with their last-write times, set when the run ends:
    // making their contents would change them again.
    std::vector<std::pair<std::string, int64_t>> FolderTimes;
    // The current entry is a symbolic link whose target is decoded into memory.
    bool LinkEntry = false;
    // Links whose targets were decoded and checked, made when the run ends.
    std::vector<TPendingLink> PendingLinks;
    // Small files: the entry decoded ahead of its events, and the threads that make the files.
    TDecodedAhead Ahead;
    TFileWriter Files;
    // Small files in batches: when nobody follows the entries one by one (no handler of the
    // per-entry events, every file replaced without a question), two threads make batches of
    // files while the engine's thread decodes the next ones. Every report (a file that could
    // not be made, a failure, a skipped or damaged entry) still comes in archive order: the
    // files before it are reported first. Batched is decided when the run starts.
    bool Batched = false;
    std::vector<TFileJob> Batch;
    int64_t BatchBytes = 0;
    // Folders the engine's thread has moved on from while files of the gathering batch (or of
    // batches on their way) still lie in them; closed once those are made.
    std::vector<int> RetiredFolders;
    // The folders (root and path) of the files handed to the batches since every file was last
    // reported.
    std::set<std::string> BatchedFolders;
    // Their files (root, path and name, in lower case).
    std::unordered_set<std::string> BatchedFiles;
    // The keys, as BatchedFiles has them, of the folders on the way to the entries of the
    // stored folder AncestorsOf.
    bool AncestorKeysKnown = false;
    std::string AncestorsOf;
    std::vector<std::string> AncestorKeys;
    // For each batch on its way, the folders retired while it was gathered.
    std::deque<std::vector<int>> RetiredPerBatch;
    bool Reporting = false;
    // Large entries: the decoding workers (made at the first entry they take; gone first, before
    // anything they read or write), and how far the entries were looked at for them: those
    // before DealtUpTo have been.
    bool ParallelUnavailable = false;
    int DealtUpTo = 0;
    // The password an AES entry of the run last passed its check with: no other is handed to
    // the workers (a wrong one would only be found wrong there again).
    std::optional<std::string> CheckedPassword;
    std::unique_ptr<TParallelDecoder> Parallel;
};

// Opens the folder a path of the run lies in (the one opened last when it is the same), never
// through a link beneath the destination; -1 when it cannot be opened or made. The writer's
// thread holds no file then.
int OpenRunFolder(TExtractRun& Run, const TOutputPlace& Place);

// A batch of small files goes to the thread at this many files or bytes.
constexpr size_t kBatchFiles = 64;
constexpr int64_t kBatchBytes = 1 << 20;
// Batches handed to the threads and not yet reported, at most.
constexpr size_t kBatchesOnTheirWay = 3;
// The key by which the batches know a file or folder: root, folder and name, ASCII letters in
// lower case (for file systems that ignore their case).
inline std::string BatchKey(const std::string& Root, const std::string& Folder,
                            const std::string& Leaf) {
    std::string key = Root + '\n' + Folder + '\n' + Leaf;
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return key;
}
// How the decoding of an entry went, wherever it was decoded (in its turn, ahead of its events,
// or by a worker).
struct TDecodeOutcome {
    // A decoder for its method was there.
    bool Supported = true;
    // An encrypted entry's data proved garbage (DataRejected).
    bool Rejected = false;
    // A WinZip AES entry's authentication code matched.
    bool Authentic = true;
    int64_t Written = 0;
    int64_t Expected = 0;
    uint32_t Crc = 0;
};
// Whether what the decoding of Entry raised (nullptr: nothing) is an encrypted entry's data
// proving garbage, a wrong password that passed its check: the entry's failure, reported as a
// bad password, not the archive's. Anything else is raised again.
bool DataRejected(const TZipHeaderInfo& Entry, const std::exception_ptr& Failure);
// The one check of an entry's decoded data against its records (size, CRC-32, authentication
// code): true when it passed, false when it is to be reported as rejected (ReportRejectedEntry).
// Raises the short data of an entry that is not encrypted.
bool EntryPasses(const TZipHeaderInfo& Entry, const TDecodeOutcome& Outcome);
// The longest symbolic-link target this system takes (PATH_MAX less its terminating zero).
constexpr uint64_t kLongestLinkTarget = 4095;

} // namespace korvella
