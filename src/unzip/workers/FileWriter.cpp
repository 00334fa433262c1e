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

void TReplacement::Discard() {
    if (!FHidden.empty()) platform::RemoveFileIn(FFolder, FHidden);
    FHidden.clear();
    FFolder = -1;
}

bool TReplacement::Prepare(int Folder, const std::string& Leaf, bool ReplaceReadOnly) {
    Discard();
    const platform::FileStatus there = platform::StatIn(Folder, Leaf);
    if (!there.exists) return true;
    if (there.isDirectory || there.isSymlink) {
        errno = there.isDirectory ? EISDIR : ELOOP;
        return false;
    }
    if (there.isRegular && !ReplaceReadOnly &&
        (isReadOnly(there) || !platform::WritableIn(Folder, Leaf))) {
        errno = EACCES;
        return false;
    }
    FFolder = Folder;
    FLeaf = Leaf;
    FOldRegular = there.isRegular;
    // Read-only, it is replaced by one that may be written, as the attribute is cleared.
    FOldMode = (there.mode & 0777) | (isReadOnly(there) ? 0200u : 0u);
    return true;
}

int TReplacement::MakeFile(unsigned Mode) {
    if (!Active()) return -1;
    const int made = platform::CreateUnnamedFileIn(FFolder, Mode);
    return made >= 0 ? made : platform::CreateTemporaryFileIn(FFolder, FHidden, Mode);
}

int CreateOutputIn(int Folder, const std::string& Leaf, bool ReplaceReadOnly,
                   TReplacement& Replacing, unsigned Mode) {
    Replacing.Discard();
    const int fd = platform::CreateNewFileIn(Folder, Leaf, Mode);
    if (fd >= 0 || errno != EEXIST) return fd;
    if (!Replacing.Prepare(Folder, Leaf, ReplaceReadOnly)) return -1;
    // Gone meanwhile: made anew once more, and no further.
    if (!Replacing.Active()) return platform::CreateNewFileIn(Folder, Leaf, Mode);
    return Replacing.MakeFile(Mode);
}

bool CommitOutput(int Handle, TReplacement& Replacing, const TFileFacts& Facts) {
    if (!Replacing.Active()) return true;
    // Without the entry's attributes the file keeps the permissions of the one it replaces.
    if (!Facts.Attributes && Replacing.FOldRegular)
        platform::SetHandleMode(Handle, Replacing.FOldMode);
    const bool placed =
        Replacing.FHidden.empty()
            ? platform::ReplaceWithUnnamedFileIn(Handle, Replacing.FFolder, Replacing.FLeaf,
                                                 Facts.Sync)
            : platform::RenameIn(Replacing.FFolder, Replacing.FHidden, Replacing.FLeaf);
    const int error = errno;
    if (placed) Replacing.FHidden.clear();
    Replacing.Discard();
    errno = error;
    return placed;
}

void FinishFile(int Handle, const TFileFacts& Facts, bool ModeSet) {
    if (Facts.Sync) platform::FlushFileBuffers(Handle);
    platform::SetHandleModified(Handle, Facts.Modified);
    if (Facts.Attributes && !ModeSet)
        platform::ApplyHandleAttributes(Handle, Facts.ExternalAttr, Facts.HostSystem);
}

void MakeFile(TFileJob& Job) {
    // A file is made with the mode its attributes give it, when the mask lets that mode through
    // whole: no later change of mode is needed then.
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
    TReplacement replacing;
    const int fd = CreateOutputIn(Job.Folder, Job.Leaf, Job.ReplaceReadOnly, replacing, mode);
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
        if (!replacing.Active()) platform::RemoveFileIn(Job.Folder, Job.Leaf);
        return;
    }
    FinishFile(fd, Job.Facts, modeSet);
    if (!CommitOutput(fd, replacing, Job.Facts)) {
        Job.Outcome = TFileJob::foNotCreated;
        return;
    }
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
