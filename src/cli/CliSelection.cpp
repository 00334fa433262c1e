/*
 * Turns the user's patterns and -x exclusions into the matcher's form, decides name by name
 * whether a run takes an entry, reports the patterns that choose nothing, and hands the selection
 * to the engine. Takes is the one test, and ReportUnmatched and AnyMatched walk the archive's
 * entries through it. ApplyTo and LeaveOutFolders both write into the engine's own lists. ApplyTo
 * assigns ExcludeList whole, so calling it after LeaveOutFolders would drop the folder exclusions.
 */
#include "cli/CliSelection.h"

#include "unzip/extract/uzMatch.h"

#include <algorithm>
#include <cstdio>

using namespace korvella;

namespace cli {

// Both lists are converted once, in the order given, so patterns[k] stays the converted form of
// opt.patterns[k]; ReportUnmatched relies on that to print the user's own text.
TSelection::TSelection(const Options& opt) : foldCase(opt.foldCase) {
    for (const std::string& p : opt.patterns)
        patterns.push_back(PatternFromShell(p));
    for (const std::string& p : opt.excludes)
        excludes.push_back(PatternFromShell(p));
}

// With no patterns every name is chosen, and one matching pattern is enough otherwise. used must
// hold one slot per pattern.
bool TSelection::Takes(const std::string& name, std::vector<bool>* used) const {
    bool take = patterns.empty();
    if (used == nullptr) {
        take = take || AnyPatternMatches(patterns, name, foldCase);
    } else {
        // With used given, the loop goes on past the first match, so every pattern that chooses
        // the name is marked and not only the first.
        for (size_t k = 0; k < patterns.size(); ++k) {
            if (PatternMatches(patterns[k], name, foldCase)) {
                take = true;
                (*used)[k] = true;
            }
        }
    }
    // Exclusions are checked last and override any choice: a name that a pattern takes and an
    // exclusion also matches is left out.
    return take && !AnyPatternMatches(excludes, name, foldCase);
}

bool TSelection::ReportUnmatched(const TUnZip& zip, const Options& opt, bool* AllMatched,
                                 FILE* Out) const {
    // used is filled by walking every entry through Takes; with no patterns the walk is skipped
    // and used stays empty.
    std::vector<bool> used(patterns.size(), false);
    for (int i = 0; i < zip.EntryCount() && !patterns.empty(); ++i)
        Takes(zip.EntryAt(i)->FullName(), &used);
    // any starts true when there are no patterns, since everything is then chosen; with an empty
    // used, AllMatched below comes out true.
    bool any = patterns.empty();
    for (size_t k = 0; k < patterns.size(); ++k) {
        if (!used[k] && Out != nullptr)
            std::fprintf(Out, "caution: filename not matched:  %s\n", opt.patterns[k].c_str());
        any = any || used[k];
    }
    // An exclusion that leaves out nothing is said too, on the messages' side.
    if (Out != nullptr && opt.mode != Mode::List && opt.mode != Mode::Verbose &&
        opt.mode != Mode::NamesOnly) {
        // Each exclusion is tried against the entries only until one matches; only exclusions that
        // match no entry at all are reported.
        for (size_t k = 0; k < excludes.size(); ++k) {
            bool excludedAny = false;
            for (int i = 0; i < zip.EntryCount() && !excludedAny; ++i)
                excludedAny = PatternMatches(excludes[k], zip.EntryAt(i)->FullName(), foldCase);
            if (!excludedAny)
                std::fprintf(Out, "caution: excluded filename not matched:  %s\n",
                             opt.excludes[k].c_str());
        }
    }
    if (AllMatched != nullptr)
        *AllMatched = std::find(used.begin(), used.end(), false) == used.end();
    return any;
}

// Stops at the first entry taken, so it costs one Takes call per entry at most.
bool TSelection::AnyMatched(const TUnZip& zip) const {
    for (int i = 0; i < zip.EntryCount(); ++i)
        if (Takes(zip.EntryAt(i)->FullName())) return true;
    return false;
}

void TSelection::LeaveOutFolders(TUnZip& zip) const {
    for (int i = 0; i < zip.EntryCount(); ++i) {
        const TZipHeaderInfo& e = *zip.EntryAt(i);
        if (!e.IsFolder()) continue;
        // The name as a pattern that matches it alone: its wildcards as sets of one character.
        std::string pattern;
        // For example, a folder named "a?b/" becomes the pattern "a<?>b/".
        for (char c : e.FullName()) {
            if (c == '*' || c == '?' || c == '<' || c == '>')
                pattern += std::string("<") + c + ">";
            else
                pattern += c;
        }
        // Appended, not assigned, so exclusions already handed over by ApplyTo stay in the list.
        zip.ExcludeList.push_back(pattern);
    }
}

// DoAll is set only when no pattern was given, and CaseSensitiveMatch is the opposite of -C's
// folding.
void TSelection::ApplyTo(TUnZip& zip) const {
    zip.DoAll = patterns.empty();
    zip.SetFilesList(patterns);
    zip.ExcludeList = excludes;
    zip.CaseSensitiveMatch = !foldCase;
}

} // namespace cli
