#include "cli/CliSelection.h"

#include "unzip/uzMatch.h"

#include <cstdio>

namespace cli {

TSelection::TSelection(const Options& opt) : foldCase(opt.foldCase) {
    for (const std::string& p : opt.patterns)
        patterns.push_back(PatternFromShell(p));
    for (const std::string& p : opt.excludes)
        excludes.push_back(PatternFromShell(p));
}

bool TSelection::Takes(const std::string& name, std::vector<bool>* used) const {
    bool take = patterns.empty();
    if (used == nullptr) {
        take = take || AnyPatternMatches(patterns, name, foldCase);
    } else {
        for (size_t k = 0; k < patterns.size(); ++k) {
            if (PatternMatches(patterns[k], name, foldCase)) {
                take = true;
                (*used)[k] = true;
            }
        }
    }
    return take && !AnyPatternMatches(excludes, name, foldCase);
}

bool TSelection::ReportUnmatched(const TUnZip& zip, const Options& opt) const {
    std::vector<bool> used(patterns.size(), false);
    for (int i = 0; i < zip.EntryCount(); ++i)
        Takes(zip.EntryAt(i)->FullName(), &used);
    bool any = patterns.empty();
    for (size_t k = 0; k < patterns.size(); ++k) {
        if (!used[k])
            std::fprintf(stderr, "caution: filename not matched:  %s\n", opt.patterns[k].c_str());
        any = any || used[k];
    }
    return any;
}

void TSelection::ApplyTo(TUnZip& zip) const {
    zip.DoAll = patterns.empty();
    zip.SetFilesList(patterns);
    zip.ExcludeList = excludes;
    zip.CaseSensitiveMatch = !foldCase;
}

} // namespace cli
