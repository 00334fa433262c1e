// The entries a run of korvella-unzip takes.
#pragma once

#include "cli/CliOptions.h"

#include <string>
#include <vector>

namespace cli {

// Those the patterns choose (all when there are none), less those an exclusion matches; the
// patterns as the matcher reads them.
struct TSelection {
    std::vector<std::string> patterns;
    std::vector<std::string> excludes;
    bool foldCase = false;

    explicit TSelection(const Options& opt);

    // Marks in used[k] each pattern that chooses the name.
    bool Takes(const std::string& name, std::vector<bool>* used = nullptr) const;

    // Names the patterns that choose nothing, as Info-ZIP names them; false when none of them
    // chooses anything. AllMatched, when given, tells whether every one chose something.
    // Said on Out (nothing when it is null).
    bool ReportUnmatched(const korvella::TUnZip& zip, const Options& opt,
                         bool* AllMatched = nullptr, FILE* Out = stderr) const;

    // Whether the selection takes any entry at all.
    bool AnyMatched(const korvella::TUnZip& zip) const;

    // Leaves the folder entries out of the engine's run (freshening makes no folder).
    void LeaveOutFolders(korvella::TUnZip& zip) const;

    // Hands the selection to the engine for an extraction or a test.
    void ApplyTo(korvella::TUnZip& zip) const;
};

} // namespace cli
