// The output side of extraction: whether an existing file is replaced, how the output file is
// made, and the date and attributes a finished file receives.
#include <algorithm>
#include <cerrno>
#include <limits>
#include <unistd.h>

#include "platform/Platform.h"
#include "support/Exceptions.h"
#include "unzip/UnZipExtract.h"
#include "unzip/UnZipPaths.h"

int32_t TOutputFileStream::Write(const void* Buffer, int32_t Count) {
    if (Count < FBlockSize || FMode == bmReading) return TBufferedFileStream::Write(Buffer, Count);
    // Whatever is still in the block goes first, so the bytes land in their order.
    if (FMode == bmWriting && !StoreBlock()) return 0;
    int32_t n = FSource->Write(Buffer, Count);
    if (n != Count)
        FSourcePos = -1;
    else if (FSourcePos >= 0)
        FSourcePos += n;
    FCursor = FBlock.get();
    FLimit = FBlock.get() + FBlockSize;
    FMode = bmIdle;
    FHasWritten = true;
    return n < 0 ? 0 : n;
}

void TOutputFileStream::SetSize(int64_t NewSize) {
    if (::ftruncate(Handle(), static_cast<off_t>(NewSize)) != 0)
        throw EStreamError(Format("Stream size error: %s", SysErrorMessage(errno).c_str()));
}

namespace {

// A file's last-write time as the overwrite policy compares it: local time in DOS steps.
int64_t fileStampSeconds(const std::string& Path) {
    platform::FileStatus st = platform::StatPath(Path);
    return DosStampToSeconds(platform::UnixToDosDateTime(st.modified));
}

bool isReadOnlyFile(const std::string& Path) {
    int32_t attr = platform::GetFileAttributes(Path);
    return attr >= 0 && (attr & platform::faDirectory) == 0 && (attr & platform::faReadOnly) != 0;
}

} // namespace

void TUnZip::SetDestDir(const std::string& Value) {
    DestDir = Value;
    if (!DestDir.empty() && (DestDir.back() == '\\' || DestDir.back() == '/')) DestDir.pop_back();
}

void TUnZip::SetRootDir(const std::string& Value) {
    RootDir = Value;
    if (!RootDir.empty() && RootDir.back() != '\\') RootDir += '\\';
    RelativePathList = {RootDir};
}

bool TUnZip::DecideOverwrite(int FileIndex, std::string& FName) {
    if (OverwriteMode == Always) return true;
    if (!platform::FileExists(FName)) return true;
    switch (OverwriteMode) {
    case Prompt: {
        if (OnPromptForOverwrite) {
            bool overWriteIt = false;
            OnPromptForOverwrite(this, overWriteIt, FileIndex, FName);
            return overWriteIt;
        }
        std::string text =
            (std::string(EngineMessage(msgReplaceExisting)) + EntryName(FileIndex) + "?")
                .substr(0, 300);
        return HandleEngineMessage(msgFileExistsAlert, text, EngineMessage(msgFileExistsAlert),
                                   platform::MB_YESNO) == platform::IDYES;
    }
    case Never:
        return false;
    case ifNewer:
        return DosStampToSeconds(CurrentEntry->DosStamp) > fileStampSeconds(FName);
    case ifOlder:
        return DosStampToSeconds(CurrentEntry->DosStamp) < fileStampSeconds(FName);
    default:
        return true;
    }
}

bool TUnZip::CreateOutputFile(const std::string& FName) {
    TExtractRun& run = *FRun;
    run.Output.reset();
    const int64_t size = static_cast<int64_t>(
        std::min<uint64_t>(CurrentEntry->UnpackedSize(), std::numeric_limits<int64_t>::max() / 4));
    if (run.TestOnly) {
        auto discard = std::make_unique<TDiscardStream>();
        discard->SetSize(size);
        discard->SetPosition(0);
        run.Output = std::move(discard);
        return true;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::unique_ptr<TOutputFileStream> stream;
        try {
            // The system would let a privileged user write a read-only file; it stays read-only
            // for everyone, as the attribute says.
            if (run.AsRoot && isReadOnlyFile(FName))
                throw EFCreateError(Format("Cannot create file \"%s\". %s", FName.c_str(),
                                           SysErrorMessage(EACCES).c_str()));
            stream =
                std::make_unique<TOutputFileStream>(FName, FlushFilesOnClose, StreamBufferSize);
        } catch (const EFCreateError&) {
            if (attempt == 0 && ReplaceReadOnly && isReadOnlyFile(FName)) {
                platform::ClearReadOnly(FName);
                continue;
            }
            return false;
        } catch (const Exception&) {
            return false;
        }
        try {
            stream->SetSize(size);
            stream->SetPosition(0);
        } catch (const Exception&) {
            return false; // the file stays as created
        }
        run.Output = run.Writer.Wrap(std::move(stream), size, CurrentEntry->EffectiveMethod() != 0);
        return true;
    }
    return false;
}

void TUnZip::FlushOutputFile() {
    // The last partial block is written when the file is closed; a write that fails there (a
    // full disk) must not pass for a finished file.
    TStream* out = FRun->Output.get();
    // Blocks may still wait for the writer's thread; a write that failed there fails here.
    if (auto* queued = dynamic_cast<TWriterStream*>(out)) {
        if (!queued->Finish()) throw ECantWriteUCF(EngineMessage(msgCantWriteUCF));
        out = queued->Target();
    }
    if (auto* file = dynamic_cast<TOutputFileStream*>(out); file && !file->Flush())
        throw ECantWriteUCF(EngineMessage(msgCantWriteUCF));
}

void TUnZip::FinishOutputFile(const std::string& FName, bool Decoded) {
    TExtractRun& run = *FRun;
    run.Output.reset();
    if (!Decoded || run.TestOnly) return;
    platform::SetFileModified(FName,
                              platform::DosDateTimeToUnix(RepairDosStamp(CurrentEntry->DosStamp)));
    if (RetainAttributes)
        platform::ApplyFileAttributes(FName, CurrentEntry->ExternalAttr,
                                      static_cast<uint8_t>(CurrentEntry->CreatorVersion >> 8));
}
