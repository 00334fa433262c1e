// The extraction run's own state, shared by the units of the extraction driver: the decoding
// host that ties the decoders to the component, the run's buffers and counters, and the output
// file stream. Not part of the engine's public surface.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Platform.h"
#include "support/uzSStrm.h"
#include "unzip/UnZip.h"
#include "unzip/UnZipDecode.h"
#include "unzip/UnZipKeyAhead.h"
#include "unzip/UnZipWriter.h"

// What the decoders take from the component: the working copy of the entry, the volumes, the
// ciphers, the progress events and the message routine.
class TExtractHost : public TDecodeHost {
public:
    explicit TExtractHost(TUnZip& Owner) : FOwner(Owner) {}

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
    void DecryptBuffer(uint8_t* Buffer, int32_t Count) override {
        FOwner.DecryptBuffer(Buffer, Count);
    }
    // The decoders ask this right before they pump messages (once per chunk read), which is
    // where a cancellation request is honoured.
    bool DoProcessMessages() const override;
    bool HasFilePercentDone() const override { return static_cast<bool>(FOwner.OnFilePercentDone); }
    void FilePercentDone(int Percent) override { FOwner.OnFilePercentDone(&FOwner, Percent); }
    bool HasTotalPercentDone() const override {
        return static_cast<bool>(FOwner.OnTotalPercentDone);
    }
    void TotalPercentDone(int Percent) override { FOwner.OnTotalPercentDone(&FOwner, Percent); }
    int64_t RunBytesDone() const override { return FOwner.RunBytesDone; }
    void SetRunBytesDone(int64_t Value) override { FOwner.RunBytesDone = Value; }
    int64_t RunTotalBytes() const override { return FOwner.RunTotalBytes; }
    int HandleEngineMessage(int MessageID, const std::string& Text, const std::string& Caption,
                            unsigned Flags) override {
        return FOwner.HandleEngineMessage(MessageID, Text, Caption, Flags);
    }

private:
    TUnZip& FOwner;
};

// An extracted file. Whole chunks of decoded data go straight to the file; only smaller writes
// pass through the block buffer, so a large entry costs one system call per chunk.
class TOutputFileStream : public TBufferedFileStream {
public:
    // Opens FileName in create mode: a new or emptied file, positioned at its start.
    TOutputFileStream(const std::string& FileName, bool FlushOnClose, int32_t BlockSize)
        : TBufferedFileStream(FileName, fmCreate, FlushOnClose, BlockSize) {
        FSourcePos = 0;
    }
    std::string ClassName() const override { return "TOutputFileStream"; }
    int32_t Write(const void* Buffer, int32_t Count) override;
    // Gives the file its length without moving its position.
    void SetSize(int64_t NewSize) override;
};

struct TExtractRun {
    explicit TExtractRun(TUnZip& Owner, bool ATestOnly)
        : Host(Owner), State(Host), TestOnly(ATestOnly), AsRoot(platform::RunningAsRoot()) {}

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
    // Asked once: the system lets a privileged user write read-only files.
    const bool AsRoot;
    // The folder most recently found or made for a file, so that a run of files in one folder
    // asks the file system once.
    std::string LastFolder;
    // The chosen AES entries of a single-file archive, in run order, and the thread that
    // derives their keys ahead (started at the first of them, again when the password changes).
    std::vector<TAesKeyAhead::TJob> AesJobs;
    std::unique_ptr<TAesKeyAhead> KeyAhead;
};

// The local header's fixed part.
constexpr int kLocalHeaderSize = 30;
