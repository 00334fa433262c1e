#include "cli/CliExtract.h"

#include "cli/CliListing.h"
#include "cli/CliNames.h"
#include "cli/CliSelection.h"
#include "cli/CliTerminal.h"
#include "cli/CliText.h"
#include "platform/Platform.h"
#include "unzip/extract/UnZipLinks.h"
#include "unzip/extract/UnZipPaths.h"

#include <cstdio>
#include <ctime>
#include <map>
#include <set>

using namespace korvella;

namespace cli {

namespace {

// Whether the destination is the current folder by default (no -d).
bool defaultDestination = true;

// A path as the user reads it: '/' between folders, control characters visible, and no "./" in
// front of names extracted into the current folder when no -d named it.
std::string shown(const std::string& Path) {
    std::string out = visibleName(Path);
    if (defaultDestination && out.rfind("./", 0) == 0) out.erase(0, 2);
    return out;
}

// The verb Info-ZIP puts before an entry it extracts, by the entry's method.
const char* verbOf(const TZipHeaderInfo& e, bool linksToo = true) {
    if (linksToo && IsSymbolicLinkEntry(e)) return "linking";
    switch (e.EffectiveMethod()) {
    case 0:
        return "extracting";
    case 1:
        return "unshrinking";
    case 6:
        return "exploding";
    case 8:
    case 9:
        return "inflating";
    case 12:
        return "bunzipping";
    default:
        return e.EffectiveMethod() <= 5 ? "unreducing" : "extracting";
    }
}

// Whether the entry's stored name begins at the root ("/abs/file").
bool absoluteName(const TZipHeaderInfo& e) {
    const std::string& name = e.FolderPath.empty() ? e.BaseName : e.FolderPath;
    return !name.empty() && (name[0] == '\\' || name[0] == '/');
}

// A folder path with '/' between folders and one at its end.
std::string folderKey(std::string path) {
    if (path.empty() || path.back() != '/') path += '/';
    return path;
}

// What is shown while entries are extracted, tested or written to standard output, in Info-ZIP's
// words: a name per line ("%11s: %-22s  "), ended once the entry is done or its problem said;
// a bar on a terminal for large jobs.
class TReporter {
public:
    TReporter(const Options& AOpt, TUnZip& AZip, const TSelection& ASelection)
        : opt(AOpt), zip(AZip), selection(ASelection), test(AOpt.mode == Mode::Test),
          console(AOpt.mode == Mode::Console), pipe(AOpt.mode == Mode::Pipe),
          names(!pipe && AOpt.quiet == 0) {}

    void Attach() {
        // Entries followed one by one when anything is shown of them or done to them; a quiet
        // extraction otherwise lets the engine make small files in batches beside the decoding.
        const bool extract = !test && !console && !pipe;
        entryByEntry = !extract || opt.quiet == 0 || opt.refresh != Refresh::All ||
                       opt.textMode > 0 || opt.lowerCase > 0 || opt.specialBits || opt.owners ||
                       renames.Active() || !folderTimes.empty();
        zip.OnStartUnZipInfo = [this](TObject*, int NumFiles, int64_t TotalBytes, bool&) {
            chosen = NumFiles;
            // Only a job that takes a while is worth a bar; the names are still shown, so it is
            // drawn only where they are not (standard output taken elsewhere).
            bar = names && !test && errorsGoToTerminal() &&
                  !platform::IsTerminal(platform::StandardOutput) &&
                  (TotalBytes >= (int64_t{32} << 20) || NumFiles >= 2000);
        };
        if (entryByEntry) AttachEntryByEntry();
        zip.OnBadCRC = [this](TObject*, uint32_t Calc, uint32_t Stored, int FileIndex) {
            ++errors;
            ++problems;
            if (!entryByEntry) current = shown(zip.OutputName(FileIndex));
            if (!lineOpen && pending.empty()) OpenLine(FileIndex, current);
            EndLine(Format(" bad CRC %08x  (should be %08x)\n", Calc, Stored), !test);
            openIndex = -1;
        };
        // Each failed entry is named with its reason, and the run goes on with the next one.
        zip.OnEntryFailed = [this](TObject*, int FileIndex, const std::string& FName,
                                   const std::string& Reason) {
            ++problems;
            ++(zip.FailedUnsupported() ? unsupported : errors);
            // What cannot be read is skipped, as Info-ZIP says it; damage is said after the name.
            if (zip.FailedUnsupported() && openIndex == FileIndex) pending.clear();
            if (openIndex == FileIndex && (lineOpen || !pending.empty())) {
                EndLine(" " + visibleText(Reason) + "\n", !test);
            } else {
                CloseLine();
                Message(Format("   skipping: %-22s  %s\n", shown(FName).c_str(),
                               visibleText(Reason).c_str()),
                        !test);
            }
            openIndex = -1;
        };
        zip.OnSkippingFile = [this](TObject*, TSkipReason Reason, const std::string& FName,
                                    int FileIndex, bool&) {
            if (openIndex == FileIndex) {
                pending.clear();
                openIndex = -1;
            }
            skipped.insert(FileIndex);
            // Keeping a file is what -n, -u, -f or the answer asked for, as with Info-ZIP.
            if (Reason == srNoOverwrite) return;
            ++problems;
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
                if (zip.Password.empty())
                    ++passwordsMissing;
                else
                    ++badPasswords;
                why = zip.Password.empty() ? "unable to get password" : "incorrect password";
                break;
            default:
                why = "skipped";
                break;
            }
            CloseLine();
            // A quiet test says only its summary of them.
            if (!test || names || (Reason == srBadPassword && zip.Password.empty()))
                Message(Format("   skipping: %-22s  %s\n", shown(FName).c_str(), why), !test);
        };
    }

    // Before the run: the folders that are there already, the names that begin at the root,
    // and the targets of the links, which are shown before the links are made.
    void Prepare() {
        const bool extract = !test && !console && !pipe;
        for (int i = 0; i < zip.EntryCount(); ++i) {
            const TZipHeaderInfo& e = *zip.EntryAt(i);
            if (!selection.Takes(e.FullName())) continue;
            if (extract && absoluteName(e)) {
                ++problems;
                std::fprintf(stderr, "warning:  stripped the leading / from the absolute path %s\n",
                             visibleName("/" + e.FullName().substr(1)).c_str());
            }
            if (e.IsFolder() && extract && !opt.junkFolders) {
                const std::string path = renames.Output(zip, i, zip.OutputName(i));
                const platform::FileStatus st = platform::StatPath(path);
                folderThere[i] = st.isDirectory;
                if (st.isDirectory) folderTimes[i] = st.modified;
            }
            if (extract && names && IsSymbolicLinkEntry(e)) linkIndexes.push_back(i);
        }
        if (!linkIndexes.empty()) linkTargets = ReadLinkTargets(zip, linkIndexes);
    }

    // The folder entries before Index, which raise no event of their own: "creating:" for a
    // folder the run made, "testing: ... OK" in a test.
    void CatchUpFolders(int Index) {
        for (; nextFolder < Index && nextFolder < zip.EntryCount(); ++nextFolder) {
            const TZipHeaderInfo& e = *zip.EntryAt(nextFolder);
            if (!e.IsFolder()) continue;
            if (console || pipe) {
                // -c names a folder as an entry of no bytes.
                if (console && names && selection.Takes(e.FullName()))
                    std::printf("%11s: %-22s  %s\n\n", verbOf(e, false),
                                shown(e.FullName()).c_str(), TextTag(e).c_str());
                continue;
            }
            if (test) {
                if (!selection.Takes(e.FullName())) continue;
                ++passed;
                if (names) std::printf("    testing: %-22s   OK\n", shown(e.FullName()).c_str());
                continue;
            }
            auto there = folderThere.find(nextFolder);
            if (there == folderThere.end() || opt.refresh == Refresh::Freshen) continue;
            const std::string path = renames.Output(zip, nextFolder, zip.OutputName(nextFolder));
            const std::string key = folderKey(shown(path));
            // Folders under names of the command line's own (-L, -O, -I) are made here, beneath
            // the destination and through no link, as the engine makes its own.
            if (renames.Active()) {
                const TOutputPlace place = PlaceOfOutput(zip.DestDir, path);
                const int folder = place.BeneathDest
                                       ? platform::OpenFolderBeneath(
                                             place.Root, place.Folder + "/" + place.Leaf, true)
                                       : -1;
                if (folder >= 0)
                    platform::ApplyHandleAttributes(folder, e.ExternalAttr,
                                                    static_cast<uint8_t>(e.CreatorVersion >> 8));
                platform::CloseHandle(folder);
            }
            if (names && !there->second && made.count(key) == 0 && platform::DirectoryExists(path))
                std::printf("   creating: %s\n", key.c_str());
            made.insert(key);
            if (opt.owners) RestoreOwner(zip, e, path, ownerProblems);
            if (opt.specialBits) KeepSpecialBits(e, path);
        }
    }

    // After the run: the folders after the last file, the links the run made, the summary.
    void Finish() {
        CatchUpFolders(zip.EntryCount());
        CloseLine();
        if (names && !deferredLinks.empty()) {
            std::vector<std::pair<std::string, std::string>> madeLinks;
            for (const auto& [index, link] : deferredLinks)
                if (skipped.count(index) == 0) madeLinks.push_back(link);
            if (!madeLinks.empty()) {
                std::printf("finishing deferred symbolic links:\n");
                for (const auto& [name, target] : madeLinks)
                    std::printf("  %-22s -> %s\n", name.c_str(), target.c_str());
            }
        }
        problems += ownerProblems;
        // A folder that was there keeps its time, as with Info-ZIP, unless the run made or
        // replaced something in it: the system then gave it the time of that change.
        const int64_t now = static_cast<int64_t>(std::time(nullptr));
        for (const auto& [index, time] : folderTimes) {
            const std::string path = renames.Output(zip, index, zip.OutputName(index));
            platform::SetFileModified(path, writtenIn.count(folderKey(shown(path))) ? now : time);
        }
        std::fflush(stdout);
    }

    void AttachEntryByEntry() {
        zip.OnStartUnZip = [this](TObject*, int FileIndex, std::string& FName, bool& Skip) {
            CatchUpFolders(FileIndex);
            CloseLine();
            const TZipHeaderInfo& e = *zip.EntryAt(FileIndex);
            if (!test && !console && !pipe) FName = renames.Output(zip, FileIndex, FName);
            current = shown(test || console || pipe ? e.FullName() : FName);
            openIndex = FileIndex;
            pending.clear();
            // Freshening makes no file that is not there already.
            if (!test && opt.refresh == Refresh::Freshen && !platform::FileExists(FName)) {
                Skip = true;
                openIndex = -1;
                return;
            }
            // -n keeps a link that is there, saying so as Info-ZIP does.
            if (!test && !console && !pipe && zip.OverwriteMode == TUZOverwriteMode::Never &&
                platform::StatPath(FName).isSymlink) {
                const bool dangling =
                    !platform::FileExists(FName) && !platform::DirectoryExists(FName);
                if (names)
                    std::printf("%s exists and is a symbolic link%s.\n", current.c_str(),
                                dangling ? " with no real file" : "");
                Skip = true;
                openIndex = -1;
                return;
            }
            text = opt.binary          ? false
                   : opt.textMode > 1  ? true
                   : opt.textMode == 1 ? (e.InternalAttr & 1) != 0
                                       : false;
            if (pipe) {
                consoleOut.StartEntry(text);
                return;
            }
            if (console) {
                // The name, then the bytes, which go straight to standard output; the name is
                // shown with the first of them (an entry skipped before shows nothing).
                consoleOut.StartEntry(text);
                if (names) {
                    pending = Format("%11s: %-22s  %s\n", verbOf(e, false), current.c_str(),
                                     TextTag(e).c_str());
                    consoleOut.BeforeFirstWrite([this] {
                        std::fputs(pending.c_str(), stdout);
                        std::fflush(stdout);
                        pending.clear();
                    });
                }
                return;
            }
            if (!names) return;
            // Shown once the file is really being written: a file that is kept instead is not
            // announced as extracted.
            pending = Format("%11s: %-22s  %s", test ? "testing" : verbOf(e), current.c_str(),
                             test ? "" : TextTag(e).c_str());
        };
        // A large file's name is shown while it is written; a small file's once it is made, so
        // that a file that cannot be made is not announced first.
        zip.OnFilePercentDone = [this](TObject*, int) {
            if (openIndex >= 0 && zip.EntryAt(openIndex)->UnpackedSize() >= (uint64_t{1} << 20))
                ShowPending();
        };
        zip.OnEndUnZip = [this](TObject*, int FileIndex, const std::string& FName) {
            ++passed;
            const TZipHeaderInfo& e = *zip.EntryAt(FileIndex);
            if (pipe) {
                consoleOut.EndEntry();
                return;
            }
            if (console) {
                consoleOut.EndEntry();
                std::fputs(pending.c_str(), stdout);
                pending.clear();
                if (names) std::fputs("\n", stdout);
                openIndex = -1;
                return;
            }
            ShowPending();
            if (test) {
                if (names) EndLine(" OK\n", false);
            } else if (IsSymbolicLinkEntry(e)) {
                auto target = linkTargets.find(FileIndex);
                const std::string to = target == linkTargets.end() ? "" : target->second;
                if (names) {
                    EndLine("-> " + visibleText(to) + " \n", false);
                    deferredLinks[FileIndex] = {current, visibleText(to)};
                }
            } else {
                if (names) EndLine("\n", false);
                AfterFile(e, FName);
            }
            openIndex = -1;
            // The folders on the way to the file are there now (already noted when the entry
            // before lay in the same folder). A test makes none.
            if (!test) NoteFoldersOf(shown(FName));
        };
        zip.OnTotalPercentDone = [this](TObject*, int Percent) { Progress(Percent); };
    }

    // Notes the folders on the way to a file (its shown path) as made, and its own folder as
    // written in.
    void NoteFoldersOf(const std::string& Path) {
        std::string folder = Path.substr(0, Path.rfind('/') + 1);
        if (folder == lastFolder) return;
        for (size_t at = Path.find('/'); at != std::string::npos; at = Path.find('/', at + 1))
            made.insert(Path.substr(0, at + 1));
        writtenIn.insert(folder);
        lastFolder = std::move(folder);
    }

    // What is done to a file once it is written: line ends (-a), set-user-id, set-group-id and
    // sticky bits (-K), its owner (-X).
    void AfterFile(const TZipHeaderInfo& e, const std::string& FName) {
        if (text && e.UnpackedSize() > 0 && !ConvertTextFile(FName)) {
            ++problems;
            std::fprintf(stderr, "warning:  cannot convert the line ends of %s\n",
                         shown(FName).c_str());
        }
        // A new owner clears the set-user-id and set-group-id bits: they come after it.
        if (opt.owners) RestoreOwner(zip, e, FName, ownerProblems);
        if (opt.specialBits) KeepSpecialBits(e, FName);
    }

    std::string TextTag(const TZipHeaderInfo& e) const {
        // A link's line has no tag; -c writes a link's target as any other entry's bytes.
        if (opt.textMode != 1 || opt.binary || (IsSymbolicLinkEntry(e) && !console)) return "";
        // Empty by its stored data, as Info-ZIP judges it (deflated nothing is two bytes).
        if (e.PackedSize() == 0) return "[empty] ";
        return (e.InternalAttr & 1) != 0 ? "[text]  " : "[binary]";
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

    void EndBar() {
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
    // Passwords that could not be asked for: no terminal and none given.
    int passwordsMissing = 0;
    // Output names the user gave in place of existing files, and -L's lower case.
    TOutputNames renames;
    TConsoleStream consoleOut;
    // The line of the current entry, not yet shown.
    std::string pending;

private:
    void ShowPending() {
        if (pending.empty()) return;
        EndBar();
        std::fputs(pending.c_str(), stdout);
        pending.clear();
        lineOpen = true;
    }

    // The line of an entry whose problem comes before it was shown (quiet runs, batches).
    void OpenLine(int FileIndex, const std::string& Name) {
        if (names) {
            std::printf("%11s: %-22s  ", test ? "testing" : verbOf(*zip.EntryAt(FileIndex)),
                        Name.c_str());
        } else if (test) {
            std::printf("%-22s ", Name.c_str());
        } else {
            // A quiet extraction says it on standard error alone.
            std::fflush(stdout);
            std::fprintf(stderr, "%-22s ", Name.c_str());
            return;
        }
        lineOpen = true;
    }

    // Ends the line shown for the entry: on standard output, or (an error of an extraction) on
    // standard error, where the message goes.
    void EndLine(const std::string& Rest, bool toErrors) {
        ShowPending();
        Put(Rest, toErrors);
        lineOpen = false;
    }

    // A line left open (its entry was skipped after it was shown) ends before anything else.
    void CloseLine() {
        pending.clear();
        if (lineOpen) std::fputs("\n", stdout);
        lineOpen = false;
    }

    void Message(const std::string& Text, bool toErrors) {
        EndBar();
        Put(Text, toErrors);
    }

    // Text on standard output, or on standard error after what standard output holds.
    static void Put(const std::string& Text, bool toErrors) {
        if (toErrors) {
            std::fflush(stdout);
            std::fputs(Text.c_str(), stderr);
        } else {
            std::fputs(Text.c_str(), stdout);
        }
    }

    const Options& opt;
    TUnZip& zip;
    const TSelection& selection;
    const bool test;
    const bool console;
    const bool pipe;
    // Whether the entries' names are shown (not -q, not -p).
    const bool names;
    bool text = false;
    std::string current;
    int openIndex = -1;
    bool lineOpen = false;
    bool bar = false;
    bool barShown = false;
    int lastPercent = -1;
    int nextFolder = 0;
    int ownerProblems = 0;
    std::map<int, bool> folderThere;
    // The times of the folders that were there before the run, and the folders files were
    // written in.
    std::map<int, int64_t> folderTimes;
    std::set<std::string> writtenIn;
    std::set<std::string> made;
    std::string lastFolder = "?"; // the folder of the last file, whose folders are noted
    std::set<int> skipped;
    std::vector<int> linkIndexes;
    std::map<int, std::string> linkTargets;
    std::map<int, std::pair<std::string, std::string>> deferredLinks;
};

} // namespace

int extract(TUnZip& zip, const Options& opt) {
    const bool test = opt.mode == Mode::Test;
    const bool pipe = opt.mode == Mode::Pipe || opt.mode == Mode::Console;
    const TSelection selection(opt);
    defaultDestination = opt.destDir.empty();
    bool allMatched = true;
    // A test names them after its entries, in its report.
    selection.ReportUnmatched(zip, opt, &allMatched, test ? nullptr : stderr);
    const bool anyMatched = selection.AnyMatched(zip);

    selection.ApplyTo(zip);
    // Freshening makes no folder either; folders with names of the command line's own are made
    // by it.
    const bool ownNames = opt.lowerCase > 0 || !opt.oemCharset.empty() || !opt.isoCharset.empty();
    if ((opt.refresh == Refresh::Freshen || ownNames) && !test && !pipe)
        selection.LeaveOutFolders(zip);
    zip.RecreateDirs = !opt.junkFolders;
    zip.RestoreSymbolicLinks = true;
    zip.OverwriteMode = opt.OverwriteMode();
    // A file the user may not write is replaced as any other when the answer is to replace it.
    zip.ReplaceReadOnly = true;
    // -u and -f replace a file only with a newer entry (asking first, unless -o); -f makes no
    // file that is not there.
    if (opt.refresh != Refresh::All && zip.OverwriteMode == TUZOverwriteMode::Always)
        zip.OverwriteMode = TUZOverwriteMode::ifNewer;
    TReporter report(opt, zip, selection);
    zip.OnPromptForOverwrite = [&](TObject*, bool& OverWriteIt, int FileIndex, std::string& FName) {
        OverWriteIt = false;
        if (opt.refresh != Refresh::All) {
            platform::FileStatus st = platform::StatPath(FName);
            if (zip.EntryAt(FileIndex)->ModifiedUnixTime() <= st.modified) return;
        }
        std::string newName;
        bool ended = false;
        switch (askReplace(shown(FName), newName, ended)) {
        case TReplaceAnswer::Yes:
            OverWriteIt = true;
            break;
        case TReplaceAnswer::Rename:
            OverWriteIt = true;
            FName = report.renames.Renamed(zip, newName);
            report.pending =
                Format("%11s: %-22s  ", verbOf(*zip.EntryAt(FileIndex)), shown(FName).c_str());
            break;
        case TReplaceAnswer::No:
            // Input that ended kept a file nobody agreed to keep: said so, and the status is 1.
            if (ended) ++report.problems;
            break;
        }
    };
    THandleStream standardOutput(platform::StandardOutput);
    report.consoleOut.SetTarget(&standardOutput);
    if (pipe) zip.TestOutput = &report.consoleOut;
    // The current folder by default: the engine would start an empty destination at the root.
    zip.SetDestDir(opt.destDir.empty() ? "." : opt.destDir);
    report.renames.Configure(zip, opt);
    if (opt.havePassword) zip.Password = opt.password;
    if (!opt.havePassword && inputIsTerminal()) {
        // Three tries for each entry, as with Info-ZIP; a password that passed is kept for the
        // next entries.
        std::map<int, int> tries;
        zip.OnBadPassword = [&zip, &opt, tries](TObject*, int FileIndex,
                                                std::string& NewPassword) mutable {
            int& n = tries[FileIndex];
            if (n >= 3) return;
            std::string typed;
            const std::string name = visibleName(zip.EntryAt(FileIndex)->FullName());
            const std::string prompt =
                n == 0 ? "[" + visibleName(opt.archive) + "] " + name + " password: "
                       : "password incorrect--reenter: ";
            ++n;
            if (readHidden(prompt, typed) && !typed.empty()) NewPassword = typed;
        };
    }

    if (test && !opt.destDir.empty()) std::printf("caution:  not extracting; -d ignored\n");
    if (opt.quiet == 0 && opt.mode != Mode::Pipe) {
        std::printf("Archive:  %s\n", visibleName(opt.archive).c_str());
        std::fputs(commentLines(zip).c_str(), stdout);
    }
    std::fflush(stdout);
    struct Detach {
        TReporter& r;
        ~Detach() { r.EndBar(); }
    } detach{report};
    int status = kOk;
    if (anyMatched) {
        report.Prepare();
        report.Attach();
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
        report.Finish();
        report.EndBar();
    }
    if (test) {
        std::fflush(stdout);
        selection.ReportUnmatched(zip, opt, nullptr, stdout);
    }
    if (test && opt.quiet < 2) {
        const std::string name = visibleName(opt.archive);
        const int wrong = report.badPasswords;
        if (report.problems > wrong || !allMatched)
            std::printf("At least one error was detected in %s.\n", name.c_str());
        else if (wrong > 0 && report.passed == 0)
            std::printf("Caution:  zero files tested in %s.\n", name.c_str());
        else if (wrong > 0 || !opt.patterns.empty() || !opt.excludes.empty())
            std::printf("No errors detected in %s for the %d file%s tested.\n", name.c_str(),
                        report.passed, report.passed == 1 ? "" : "s");
        else
            std::printf("No errors detected in compressed data of %s.\n", name.c_str());
        if (wrong > 0)
            std::printf("%d file%s skipped because of incorrect password.\n", wrong,
                        wrong == 1 ? "" : "s");
    }
    if (anyMatched) {
        if (report.errors > 0)
            status = kBadArchive;
        else if (report.unsupported > 0)
            status = kUnsupported;
        else if (report.passwordsMissing > 0)
            status = kInputEnded;
        else if (report.badPasswords > 0 && report.passed == 0 &&
                 report.problems == report.badPasswords)
            status = kBadPassword;
        else
            status = report.problems == 0 ? kOk : kEntryProblems;
    }
    // A name on the command line that matched nothing ends with 11, also when others matched.
    if (!allMatched && status < kNothingMatched) status = kNothingMatched;
    return status;
}

} // namespace cli
