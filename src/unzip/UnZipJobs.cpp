// The usual jobs in one call each, set up as korvella-unzip sets the component up.
#include "unzip/UnZipJobs.h"

#include <algorithm>
#include <map>

#include "unzip/UnZip.h"
#include "unzip/extract/UnZipLinks.h"
#include "unzip/extract/uzMatch.h"

namespace korvella {

namespace {

std::string storedName(const TZipHeaderInfo& Entry) {
    std::string name = Entry.FullName();
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

// The component as korvella-unzip has it, its archive's directory read.
void openArchive(TUnZip& Zip, const std::string& Archive) {
    Zip.DoProcessMessages = false;
    Zip.StreamBufferSize = 65536;
    // Names made on Unix are already in this system's character set.
    Zip.OEMConvert = oemFlexible;
    Zip.IncompleteZipMode = izAssumeNotAZip;
    Zip.SetZipName(Archive);
    Zip.LoadZipDirectory();
}

std::string skipReason(TSkipReason Reason, const TUnZip& Zip, const TZipHeaderInfo& Entry) {
    switch (Reason) {
    case srBadPassword:
        return Zip.Password.empty() ? "it is encrypted and no password was given"
                                    : "the password is wrong";
    case srNoOverwrite:
        return "a file of that name is there and was kept";
    case srCreateError:
        if (Entry.FullName().empty()) return "the entry has no name to give its file";
        if (IsSymbolicLinkEntry(Entry))
            return "symbolic link not made: it is off, or its target leaves the destination";
        return "its file cannot be made there (its name leaves the destination, or something "
               "else is in the way)";
    default:
        return "skipped";
    }
}

// Follows a run entry by entry and gathers what became of each chosen entry.
class TReporter {
public:
    TReporter(TUnZip& Zip, bool Test) : FZip(Zip), FTest(Test) {
        Zip.OnEndUnZip = [this](TObject*, int FileIndex, const std::string&) {
            Set(FileIndex, FTest ? TEntryResult::Passed : TEntryResult::Made, "");
        };
        Zip.OnSkippingFile = [this](TObject*, TSkipReason Reason, const std::string&, int FileIndex,
                                    bool&) {
            Set(FileIndex, TEntryResult::Skipped,
                skipReason(Reason, FZip, *FZip.EntryAt(FileIndex)));
        };
        Zip.OnBadCRC = [this](TObject*, uint32_t, uint32_t, int FileIndex) {
            Set(FileIndex, TEntryResult::Failed, "the data fails its CRC-32 check: it is damaged");
        };
        Zip.OnEntryFailed = [this](TObject*, int FileIndex, const std::string&,
                                   const std::string& Reason) {
            Set(FileIndex, TEntryResult::Failed, Reason);
        };
    }

    TJobReport Report() const {
        TJobReport report;
        for (int i = 0; i < FZip.EntryCount(); ++i) {
            const TZipHeaderInfo& e = *FZip.EntryAt(i);
            if (!e.Chosen) continue;
            TEntryOutcome outcome;
            outcome.Name = storedName(e);
            const auto known = FOutcomes.find(i);
            if (known != FOutcomes.end()) {
                outcome.Result = known->second.first;
                outcome.Reason = known->second.second;
            } else if (e.IsFolder()) {
                // Folders raise no event of their own: made (or tested) with the run.
                outcome.Result = FTest ? TEntryResult::Passed : TEntryResult::Made;
            } else {
                outcome.Reason = "not extracted";
            }
            report.Entries.push_back(std::move(outcome));
        }
        return report;
    }

private:
    void Set(int FileIndex, TEntryResult Result, const std::string& Reason) {
        FOutcomes[FileIndex] = {Result, Reason};
    }

    TUnZip& FZip;
    const bool FTest;
    std::map<int, std::pair<TEntryResult, std::string>> FOutcomes;
};

} // namespace

size_t TJobReport::Done() const {
    return static_cast<size_t>(std::count_if(Entries.begin(), Entries.end(), [](const auto& e) {
        return e.Result == TEntryResult::Made || e.Result == TEntryResult::Passed;
    }));
}

size_t TJobReport::Problems() const {
    return Entries.size() - Done();
}

std::vector<TArchiveEntry> ListArchive(const std::string& Archive) {
    TUnZip zip;
    openArchive(zip, Archive);
    std::vector<TArchiveEntry> entries;
    for (int i = 0; i < zip.EntryCount(); ++i) {
        const TZipHeaderInfo& e = *zip.EntryAt(i);
        TArchiveEntry entry;
        entry.Name = storedName(e);
        entry.Folder = e.IsFolder();
        entry.Encrypted = e.IsEncrypted();
        entry.Size = e.UnpackedSize();
        entry.PackedSize = e.PackedSize();
        entry.Method = e.EffectiveMethod();
        entry.Crc = e.Checksum;
        entry.Modified = e.ModifiedUnixTime();
        entries.push_back(std::move(entry));
    }
    return entries;
}

TJobReport ExtractArchive(const std::string& Archive, const std::string& Destination,
                          const TExtractOptions& Options) {
    TUnZip zip;
    openArchive(zip, Archive);
    zip.DoAll = Options.Patterns.empty();
    TStrings patterns, excludes;
    for (const std::string& pattern : Options.Patterns)
        patterns.push_back(PatternFromShell(pattern));
    for (const std::string& pattern : Options.Excludes)
        excludes.push_back(PatternFromShell(pattern));
    zip.SetFilesList(patterns);
    zip.ExcludeList = excludes;
    zip.RecreateDirs = Options.Folders;
    zip.RestoreSymbolicLinks = Options.Links;
    zip.OverwriteMode = Options.Overwrite ? TUZOverwriteMode::Always : TUZOverwriteMode::Never;
    zip.ReplaceReadOnly = true;
    zip.Password = Options.Password;
    zip.SetDestDir(Destination.empty() ? "." : Destination);
    TReporter reporter(zip, false);
    zip.ExtractFiles();
    return reporter.Report();
}

TJobReport TestArchive(const std::string& Archive, const std::string& Password) {
    TUnZip zip;
    openArchive(zip, Archive);
    zip.DoAll = true;
    zip.Password = Password;
    TReporter reporter(zip, true);
    zip.TestFiles();
    return reporter.Report();
}

} // namespace korvella
