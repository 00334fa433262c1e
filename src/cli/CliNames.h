// The names korvella-unzip gives the files it makes beyond the engine's own: a new name the
// user typed for an existing file, -L's lower case, names from another character set (-O, -I);
// and what it restores of an entry beyond the engine (-K's special bits, -X's owners).
#pragma once

#include "cli/CliOptions.h"

#include <map>
#include <string>
#include <vector>

namespace cli {

class TOutputNames {
public:
    void Configure(const korvella::TUnZip& Zip, const Options& Opt);
    // Whether names are changed at all.
    bool Active() const { return lowerCase > 0 || !oemCharset.empty() || !isoCharset.empty(); }
    // The output path of the entry at Index, given the engine's FName for it: only the part
    // beneath the destination changes, so the file stays there.
    std::string Output(const korvella::TUnZip& Zip, int Index, const std::string& FName) const;
    // The entry's stored name as it is shown and matched, in the character set -O or -I gave.
    std::string StoredName(const korvella::TZipHeaderInfo& Entry) const;
    // A name typed in answer to the replace question: beneath the destination, as with Info-ZIP,
    // unless it begins at the root.
    std::string Renamed(const korvella::TUnZip& Zip, const std::string& Typed) const;

private:
    int lowerCase = 0;
    std::string oemCharset;
    std::string isoCharset;
};

// The targets of the symbolic-link entries at Indexes, read from the archive ahead of the run.
std::map<int, std::string> ReadLinkTargets(korvella::TUnZip& Zip, const std::vector<int>& Indexes);

// Gives a file or folder made from a Unix entry its set-user-id, set-group-id and sticky bits.
void KeepSpecialBits(const korvella::TZipHeaderInfo& Entry, const std::string& Path);

// Gives a file or folder the owner the entry's Unix extra field stores (0x7875, or the older
// 0x5855); a failure is said and counted in Problems.
void RestoreOwner(korvella::TUnZip& Zip, const korvella::TZipHeaderInfo& Entry,
                  const std::string& Path, int& Problems);

} // namespace cli
