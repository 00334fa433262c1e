// The usual jobs in one call each, for programs that use the engine as a library: list an
// archive, extract it (all of it, or the names that match patterns) into a folder, test it.
// The settings are those of korvella-unzip: stored folders recreated beneath the destination,
// symbolic links made only when they stay inside it, names decoded as korvella-unzip shows them,
// damaged or dangerous entries refused. Every chosen entry comes back with what became of it,
// so nothing fails silently. An archive that cannot be read at all raises the engine's
// exceptions (EUnZipException and its kind, or EStreamError for a file that cannot be opened).
//
// The component (TUnZip, in unzip/UnZip.h) stays the way to follow a run event by event; its
// own defaults are unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvella {

// An entry as the archive's directory gives it.
struct TArchiveEntry {
    // The stored path, '/' between folders; a folder's ends in '/'.
    std::string Name;
    bool Folder = false;
    bool Encrypted = false;
    uint64_t Size = 0;       // uncompressed bytes
    uint64_t PackedSize = 0; // compressed bytes as stored
    // The ZIP compression method (for a WinZip AES entry, the method under the encryption).
    int Method = 0;
    uint32_t Crc = 0;
    // Last modified, in seconds since 1970 (UTC).
    int64_t Modified = 0;
};

enum class TEntryResult {
    Made,    // its file, folder or link is in the destination
    Passed,  // a test found it whole
    Skipped, // left alone: no or a wrong password, a file that was kept, a name that leaves
    Failed,  // damaged, or written only in part: nothing of it is left
};

struct TEntryOutcome {
    std::string Name; // the stored path, as in TArchiveEntry
    TEntryResult Result = TEntryResult::Skipped;
    std::string Reason; // why it was skipped or failed; empty otherwise
};

struct TJobReport {
    // Every chosen entry, in the order of the archive.
    std::vector<TEntryOutcome> Entries;
    // The entries made (or passed), and those skipped or failed.
    size_t Done() const;
    size_t Problems() const;
    bool Ok() const { return Problems() == 0; }
};

struct TExtractOptions {
    // Wildcard patterns (*, ?, [set]) the stored paths are matched against; none: every entry.
    std::vector<std::string> Patterns;
    std::vector<std::string> Excludes;
    std::string Password;
    // Files that are there are replaced; when off they are kept, and their entries skipped.
    bool Overwrite = true;
    // Stored folders are recreated; when off every file lands in the destination itself.
    bool Folders = true;
    // Symbolic links are made (when they stay inside the destination); when off, skipped.
    bool Links = true;
};

// The archive's entries, in the order of its directory.
std::vector<TArchiveEntry> ListArchive(const std::string& Archive);
// Extracts the chosen entries beneath Destination, which is made when it is not there.
TJobReport ExtractArchive(const std::string& Archive, const std::string& Destination,
                          const TExtractOptions& Options = {});
// Decodes every entry and checks it, writing nothing.
TJobReport TestArchive(const std::string& Archive, const std::string& Password = {});

} // namespace korvella
