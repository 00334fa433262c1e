#include "cli/CliExtract.h"

#include "cli/CliListing.h"
#include "cli/CliSelection.h"
#include "cli/CliTerminal.h"
#include "platform/Platform.h"
#include "unzip/UnZipLinks.h"

#include <cstdio>

namespace cli {

namespace {

// What is shown while entries are extracted: a bar on a terminal for large jobs, otherwise the
// names one per line.
class TReporter {
public:
    TReporter(const Options& AOpt, TUnZip& AZip)
        : opt(AOpt), zip(AZip), quiet(AOpt.quiet || AOpt.mode == Mode::Pipe) {}

    void Attach() {
        const bool test = opt.mode == Mode::Test;
        // A quiet extraction shows nothing entry by entry but its problems: the engine, with no
        // one following the entries, then makes small files in batches beside the decoding.
        entryByEntry = !(quiet && opt.mode == Mode::Extract && opt.refresh != Refresh::Freshen);
        zip.OnStartUnZipInfo = [this](TObject*, int NumFiles, int64_t TotalBytes, bool&) {
            chosen = NumFiles;
            // Only a job that takes a while is worth a bar.
            bar = !quiet && errorsGoToTerminal() &&
                  (TotalBytes >= (int64_t{32} << 20) || NumFiles >= 2000);
        };
        if (entryByEntry) AttachEntryByEntry(test);
        zip.OnBadCRC = [this, test](TObject*, uint32_t Calc, uint32_t Stored, int FileIndex) {
            if (!entryByEntry) current = shown(zip.OutputName(FileIndex));
            // Data that does not check out is an error of the archive, as with Info-ZIP.
            ++problems;
            ++errors;
            showPending();
            endBar();
            std::fprintf(test ? stdout : stderr, "%s: %-24s bad CRC %08x (should be %08x)\n",
                         test ? "    testing" : "  error", current.c_str(), Calc, Stored);
        };
        // Each failed entry is named with its reason, and the run goes on with the next one.
        zip.OnEntryFailed = [this, test](TObject*, int, const std::string& FName,
                                         const std::string& Reason) {
            ++problems;
            ++(zip.FailedUnsupported() ? unsupported : errors);
            endBar();
            std::fprintf(test ? stdout : stderr, "%s: %-24s %s\n", test ? "    testing" : "  error",
                         shown(FName).c_str(), visibleText(Reason).c_str());
        };
        zip.OnSkippingFile = [this](TObject*, TSkipReason Reason, const std::string& FName,
                                    int FileIndex, bool&) {
            pending.clear();
            // Keeping a file is what -n, -u, -f or the answer asked for, as with Info-ZIP.
            if (Reason == srNoOverwrite) return;
            ++problems;
            endBar();
            const char* why = "";
            switch (Reason) {
            case srCreateError:
                why = zip.EntryAt(FileIndex)->FullName().empty()
                          ? "the entry has no name to give its file"
                      : IsSymbolicLinkEntry(*zip.EntryAt(FileIndex))
                          ? "symbolic link not made: its target leaves the destination or passes "
                            "through a link"
                          : "cannot create the file here";
                break;
            case srBadPassword:
                ++badPasswords;
                why = zip.Password.empty() ? "unable to get password" : "incorrect password";
                break;
            default:
                why = "skipped";
                break;
            }
            std::fprintf(stderr, "   skipping: %-24s %s\n", shown(FName).c_str(), why);
        };
    }

    // The handlers that follow the entries one by one: names shown as they are extracted,
    // freshening, the bar and the count of entries that passed.
    void AttachEntryByEntry(bool test) {
        zip.OnStartUnZip = [this, test](TObject*, int FileIndex, std::string& FName, bool& Skip) {
            current = shown(FName);
            pending.clear();
            // Freshening makes no file that is not there already.
            if (!test && opt.refresh == Refresh::Freshen && !platform::FileExists(FName)) {
                Skip = true;
                return;
            }
            if (test || bar || quiet) return;
            // Shown once the file is really being written: a file that is kept instead is not
            // announced as extracted.
            pending = Format("%s: %s\n", verbOf(*zip.EntryAt(FileIndex)), current.c_str());
        };
        zip.OnFilePercentDone = [this](TObject*, int) { showPending(); };
        zip.OnEndUnZip = [this, test](TObject*, int, const std::string&) {
            ++passed;
            showPending();
            if (test && !quiet && !bar) std::printf("    testing: %-24s OK\n", current.c_str());
        };
        zip.OnTotalPercentDone = [this](TObject*, int Percent) { Progress(Percent); };
    }

    void Progress(int Percent) {
        if (!bar || Percent == lastPercent) return;
        lastPercent = Percent;
        constexpr int width = 40;
        int filled = Percent * width / 100;
        std::fprintf(stderr, "\r[%s%s] %3d%%",
                     std::string(static_cast<size_t>(filled), '#').c_str(),
                     std::string(static_cast<size_t>(width - filled), '-').c_str(), Percent);
        std::fflush(stderr);
        barShown = true;
    }

    void endBar() {
        // Messages on standard error come after the names already shown.
        std::fflush(stdout);
        if (barShown) std::fputc('\n', stderr);
        barShown = false;
        lastPercent = -1;
    }

    // Whether the entries are followed one by one (else their files are counted at the end).
    bool entryByEntry = true;
    int problems = 0;
    // Entries whose data is damaged, fails its CRC or could not be written (not a skip).
    int errors = 0;
    // Entries in a method, encryption or format version the engine does not read.
    int unsupported = 0;
    int chosen = 0;
    int passed = 0;
    int badPasswords = 0;

private:
    void showPending() {
        if (pending.empty()) return;
        std::fputs(pending.c_str(), stdout);
        pending.clear();
    }

    static const char* verbOf(const TZipHeaderInfo& e) {
        switch (e.EffectiveMethod()) {
        case 0:
            return " extracting";
        case 1:
            return "unshrinking";
        case 6:
            return "  exploding";
        case 8:
            return "  inflating";
        default:
            return e.EffectiveMethod() <= 5 ? "  unreducing" : " extracting";
        }
    }

    // A path as the user reads it: '/' between folders, control characters visible, and no
    // "./" in front of names extracted into the current folder.
    static std::string shown(const std::string& Path) {
        std::string out = visibleName(Path);
        if (out.rfind("./", 0) == 0) out.erase(0, 2);
        return out;
    }

    const Options& opt;
    TUnZip& zip;
    const bool quiet;
    std::string current;
    std::string pending;
    bool bar = false;
    bool barShown = false;
    int lastPercent = -1;
};

} // namespace

int extract(TUnZip& zip, const Options& opt) {
    const bool test = opt.mode == Mode::Test;
    const bool pipe = opt.mode == Mode::Pipe;
    const TSelection selection(opt);
    if (!selection.ReportUnmatched(zip, opt)) return kNothingMatched;

    selection.ApplyTo(zip);
    zip.RecreateDirs = !opt.junkFolders;
    zip.RestoreSymbolicLinks = true;
    zip.OverwriteMode = opt.overwrite;
    // -u and -f replace a file only with a newer entry (asking first, unless -o); -f makes no
    // file that is not there.
    if (opt.refresh != Refresh::All && opt.overwrite == Always) zip.OverwriteMode = ifNewer;
    if (opt.refresh != Refresh::All && opt.overwrite == Prompt) {
        zip.OnPromptForOverwrite = [&zip](TObject*, bool& OverWriteIt, int FileIndex,
                                          std::string& FName) {
            platform::FileStatus st = platform::StatPath(FName);
            OverWriteIt = zip.EntryAt(FileIndex)->ModifiedUnixTime() > st.modified &&
                          askOnTerminal("replace " + visibleName(FName) + "?", "",
                                        platform::MB_YESNO) == platform::IDYES;
        };
    }
    THandleStream standardOutput(platform::StandardOutput);
    if (pipe) zip.TestOutput = &standardOutput;
    // The current folder by default: the engine would start an empty destination at the root.
    zip.SetDestDir(opt.destDir.empty() ? "." : opt.destDir);
    if (opt.havePassword) zip.Password = opt.password;
    if (!opt.havePassword && inputIsTerminal()) {
        zip.OnBadPassword = [&zip, &opt](TObject*, int FileIndex, std::string& NewPassword) {
            std::string typed;
            const std::string name = visibleName(zip.EntryAt(FileIndex)->FullName());
            if (readHidden("[" + opt.archive + "] " + name + " password: ", typed))
                NewPassword = typed;
        };
    }

    TReporter report(opt, zip);
    report.Attach();
    if (!opt.quiet && !pipe) std::printf("Archive:  %s\n", opt.archive.c_str());
    std::fflush(stdout);
    struct Detach {
        TReporter& r;
        ~Detach() { r.endBar(); }
    } detach{report};
    const TInterruptGuard interrupts(zip);
    if (test || pipe) {
        zip.TestFiles();
    } else {
        const int made = zip.ExtractFiles();
        if (!report.entryByEntry) {
            // The run counts the folders it made too.
            report.passed = made;
            for (int i = 0; i < zip.EntryCount(); ++i)
                if (zip.EntryAt(i)->Chosen && zip.EntryAt(i)->IsFolder()) --report.passed;
        }
    }
    report.endBar();
    if (test && !opt.quiet) {
        if (report.problems == 0)
            std::printf("No errors detected in compressed data of %s.\n", opt.archive.c_str());
        else
            std::printf("At least one error was detected in %s (%d of %d %s failed).\n",
                        opt.archive.c_str(), report.problems, report.chosen,
                        report.chosen == 1 ? "entry" : "entries");
    }
    if (report.errors > 0) return kBadArchive;
    if (report.unsupported > 0) return kUnsupported;
    if (report.badPasswords > 0 && report.passed == 0) return kBadPassword;
    return report.problems == 0 ? kOk : kEntryProblems;
}

} // namespace cli
