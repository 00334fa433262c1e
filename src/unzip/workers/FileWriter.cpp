#include "unzip/workers/FileWriter.h"

#include <cerrno>

#include "platform/Platform.h"
#include "support/uzSStrm.h"

namespace korvella {

namespace {

bool isReadOnly(const platform::FileStatus& St) {
    return St.isRegular && (St.mode & 0222) == 0;
}

} // namespace

int CreateOutputIn(int Folder, const std::string& Leaf, bool AsRoot, bool ReplaceReadOnly) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The system would let a privileged user write a read-only file; it stays read-only
        // for everyone, as the attribute says.
        const bool refused = AsRoot && isReadOnly(platform::StatIn(Folder, Leaf));
        const int fd = refused ? -1 : platform::CreateFileIn(Folder, Leaf);
        if (fd >= 0) return fd;
        const int error = errno;
        if (attempt == 0 && ReplaceReadOnly && isReadOnly(platform::StatIn(Folder, Leaf)) &&
            platform::ClearReadOnlyIn(Folder, Leaf))
            continue;
        // A file the user may not write (another user's) but may replace in its folder is
        // removed and made anew, as every Unix unzip tool replaces it.
        if (attempt == 0 && ReplaceReadOnly && !refused && (error == EACCES || error == EPERM) &&
            platform::StatIn(Folder, Leaf).isRegular && platform::RemoveFileIn(Folder, Leaf))
            continue;
        break;
    }
    return -1;
}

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

void TFileWriter::Submit(std::vector<TFileJob>&& Jobs) {
    FQueue.Start(static_cast<unsigned>(FWanted));
    FQueue.Submit(std::move(Jobs));
}

void TFileWriter::MakeFiles(std::vector<TFileJob>& Jobs) {
    for (TFileJob& job : Jobs) {
        try {
            MakeFile(job);
        } catch (...) {
            // Out of memory for the file's stream, say.
            job.Outcome = TFileJob::foNotCreated;
        }
    }
}

} // namespace korvella
