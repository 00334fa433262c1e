// korvella-unzip: the engine on the command line.
#include "platform/Platform.h"
#include "unzip/UnZip.h"
#include "unzip/UnZipLinks.h"
#include "unzip/uzMatch.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

// Exit statuses, as Info-ZIP's.
constexpr int kOk = 0;
constexpr int kEntryProblems = 1;
constexpr int kBadArchive = 2;
constexpr int kBadOptions = 10;
constexpr int kCannotOpen = 9;
constexpr int kNothingMatched = 11;
constexpr int kInterrupted = 80;
constexpr int kBadPassword = 82;

#ifndef KORVELLA_VERSION
#define KORVELLA_VERSION "1.0.0"
#endif

void printVersion() {
    std::printf("korvella-unzip %s\n", KORVELLA_VERSION);
}

void printUsage(FILE* out) {
    std::fprintf(out, "korvella-unzip %s: list, test and extract ZIP archives\n", KORVELLA_VERSION);
    std::fputs(
        "\n"
        "usage: korvella-unzip [-l | -v | -1 | -t | -p] [-d DIR] [-j] [-o | -n | -u | -f] [-C]\n"
        "                      [-P PASSWORD] [-q] [--sort MODE] [--classic] [--recover]\n"
        "                      ARCHIVE[.zip] [PATTERN ...] [-x PATTERN ...]\n"
        "       korvella-unzip --version | --help\n"
        "\n"
        "  (no option)  extract every entry, recreating its folders\n"
        "  -l           list entries (length, date, time, name)\n"
        "  -v           list verbosely (method, sizes, ratio, CRC-32); alone, show the version\n"
        "  -1           list stored names only, one per line\n"
        "  -t           test entries without writing anything\n"
        "  -p           write the entries' bytes to standard output, and nothing else\n"
        "  -d DIR       extract into DIR (default: the current folder)\n"
        "  -j           junk folders: extract every file into DIR itself\n"
        "  -o           overwrite existing files without asking\n"
        "  -n           never overwrite existing files\n"
        "  -u           update: extract files that are missing or older than the entry\n"
        "  -f           freshen: replace only existing files that are older than the entry\n"
        "  -C           match patterns without regard to case\n"
        "  -x PATTERN   leave out the entries that PATTERN matches (every argument after -x)\n"
        "  -P PASSWORD  password for encrypted entries\n"
        "  -q           quiet\n"
        "  --sort MODE  list in another order: ByName, ByFileName, ByDirectoryName, ByDate,\n"
        "               ByCompressedSize, ByUnCompressedSize, ByRate or ByNone (archive order)\n"
        "  --classic    split parts are named NAME.001, NAME.002, ... (chosen by itself when\n"
        "               ARCHIVE ends in a dot and three digits)\n"
        "  --recover    rebuild a damaged directory from the entries' own headers\n"
        "  -h, --help   show this help\n"
        "  --version    show the version\n"
        "\n"
        "PATTERN may hold * (any run of characters), ? (one character) and sets such as [abc],\n"
        "[a-z] or [!abc] (one character of, or not of, the set).\n"
        "Exit status: 0 fine, 1 some entry skipped or failed, 2 damaged archive, 9 archive not\n"
        "found or not a ZIP archive, 10 bad options, 11 nothing matched, 80 interrupted,\n"
        "82 every encrypted entry failed its password.\n",
        out);
}

enum class Mode { Extract, Test, Pipe, List, Verbose, NamesOnly };
// Which existing files an extraction replaces beyond what -o and -n say.
enum class Refresh { All, Update, Freshen };

struct Options {
    Mode mode = Mode::Extract;
    std::string archive;
    std::vector<std::string> patterns;
    std::vector<std::string> excludes;
    bool foldCase = false;
    Refresh refresh = Refresh::All;
    TZipSortMode sort = ByNone;
    bool classic = false;
    bool recover = false;
    bool quiet = false;
    std::string destDir;
    bool junkFolders = false;
    TUZOverwriteMode overwrite = Prompt;
    bool havePassword = false;
    std::string password;
};

bool parseSortMode(std::string name, TZipSortMode& mode) {
    static const char* const names[] = {
        "byname",           "byfilename",         "bydirectoryname", "bydate",
        "bycompressedsize", "byuncompressedsize", "byrate",          "bynone"};
    for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (int i = 0; i < 8; ++i) {
        if (name == names[i]) {
            mode = static_cast<TZipSortMode>(i);
            return true;
        }
    }
    return false;
}

// Returns -1 when the options are good, else the exit status.
int parseOptions(int argc, char** argv, Options& opt) {
    bool optionsEnded = false;
    // After -x, names are patterns to leave out.
    bool excluding = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto needValue = [&](const char* what) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "korvella-unzip: %s needs %s\n", a.c_str(), what);
                return nullptr;
            }
            return argv[++i];
        };
        if (optionsEnded || a.empty() || a[0] != '-' || a == "-") {
            if (excluding && !opt.archive.empty())
                opt.excludes.push_back(a);
            else if (opt.archive.empty())
                opt.archive = a;
            else
                opt.patterns.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnded = true;
        } else if (a == "--sort") {
            const char* v = needValue("a mode");
            if (v == nullptr) return kBadOptions;
            if (!parseSortMode(v, opt.sort)) {
                std::fprintf(stderr, "korvella-unzip: unknown sort mode \"%s\"\n", v);
                return kBadOptions;
            }
        } else if (a == "--classic") {
            opt.classic = true;
        } else if (a == "--recover") {
            opt.recover = true;
        } else if (a == "-d") {
            const char* v = needValue("a folder");
            if (v == nullptr) return kBadOptions;
            opt.destDir = v;
        } else if (a == "-P") {
            char* v = const_cast<char*>(needValue("a password"));
            if (v == nullptr) return kBadOptions;
            opt.password = v;
            opt.havePassword = true;
            // Other users can read a process's arguments; keep the password out of them.
            std::memset(v, '*', std::strlen(v));
        } else if (a.size() > 1 && a[1] != '-') {
            for (size_t k = 1; k < a.size(); ++k) {
                switch (a[k]) {
                case 'l':
                    opt.mode = Mode::List;
                    break;
                case 'v':
                    opt.mode = Mode::Verbose;
                    break;
                case '1':
                    opt.mode = Mode::NamesOnly;
                    break;
                case 't':
                    opt.mode = Mode::Test;
                    break;
                case 'q':
                    opt.quiet = true;
                    break;
                case 'j':
                    opt.junkFolders = true;
                    break;
                case 'o':
                    opt.overwrite = Always;
                    break;
                case 'n':
                    opt.overwrite = Never;
                    break;
                case 'p':
                    opt.mode = Mode::Pipe;
                    break;
                case 'u':
                    opt.refresh = Refresh::Update;
                    break;
                case 'f':
                    opt.refresh = Refresh::Freshen;
                    break;
                case 'C':
                    opt.foldCase = true;
                    break;
                case 'x':
                    excluding = true;
                    break;
                default:
                    std::fprintf(stderr, "korvella-unzip: unknown option -%c\n", a[k]);
                    return kBadOptions;
                }
            }
        } else {
            std::fprintf(stderr, "korvella-unzip: unknown option %s\n", a.c_str());
            return kBadOptions;
        }
    }
    if (opt.archive.empty()) {
        printUsage(stderr);
        return kBadOptions;
    }
    return -1;
}

bool endsInThreeDigits(const std::string& name) {
    size_t n = name.size();
    return n >= 4 && name[n - 4] == '.' && std::isdigit(static_cast<unsigned char>(name[n - 3])) &&
           std::isdigit(static_cast<unsigned char>(name[n - 2])) &&
           std::isdigit(static_cast<unsigned char>(name[n - 1]));
}

// The end record of a set named NAME.001, NAME.002, ... is in its last part: given any part,
// open the last one that exists.
std::string lastClassicPart(const std::string& name) {
    std::string stem = name.substr(0, name.size() - 4);
    int number = std::atoi(name.c_str() + name.size() - 3);
    std::string last = name;
    for (int n = number + 1; n <= 999; ++n) {
        std::string next = stem + Format(".%3.3d", n);
        if (!platform::FileExists(next)) break;
        last = next;
    }
    return last;
}

// An archive named without its extension is found as NAME.zip or NAME.ZIP, as Info-ZIP finds it.
std::string existingArchiveName(const std::string& name) {
    if (platform::FileExists(name)) return name;
    for (const char* ext : {".zip", ".ZIP"})
        if (platform::FileExists(name + ext)) return name + ext;
    return name;
}

// A pattern as the user types it, in the engine's language: '/' between folders is '\', and the
// sets [abc], [a-z], [!abc] and [^abc] become <abc>, <a-z>, <!abc> and <^abc>. A '<' of the
// user's own is a character, written as the set that holds it; a '[' without its ']' is a
// character too.
std::string enginePattern(const std::string& typed) {
    std::string out;
    out.reserve(typed.size() + 8);
    for (size_t i = 0; i < typed.size(); ++i) {
        const char c = typed[i];
        if (c == '/') {
            out += '\\';
        } else if (c == '<') {
            out += "<<>";
        } else if (c == '[') {
            // The set's items begin after any '!' or '^'; a ']' right there is an item.
            size_t first = i + 1;
            if (first < typed.size() && (typed[first] == '!' || typed[first] == '^')) ++first;
            size_t close = typed.find(']', first + 1);
            if (first >= typed.size() || close == std::string::npos) {
                out += c;
                continue;
            }
            out += '<';
            out.append(typed, i + 1, close - i - 1);
            out += '>';
            i = close;
        } else {
            out += c;
        }
    }
    return out;
}

// The entries a run takes: those the patterns choose (all when there are none), less those
// an exclusion matches.
struct TSelection {
    std::vector<std::string> patterns;
    std::vector<std::string> excludes;
    bool foldCase = false;

    explicit TSelection(const Options& opt) : foldCase(opt.foldCase) {
        for (const std::string& p : opt.patterns)
            patterns.push_back(enginePattern(p));
        for (const std::string& p : opt.excludes)
            excludes.push_back(enginePattern(p));
    }

    // Marks in used[k] each pattern that chooses the name.
    bool Takes(const std::string& name, std::vector<bool>* used = nullptr) const {
        bool take = patterns.empty();
        for (size_t k = 0; k < patterns.size(); ++k) {
            if (PatternMatches(patterns[k], name, foldCase)) {
                take = true;
                if (used == nullptr) break;
                (*used)[k] = true;
            }
        }
        if (!take) return false;
        for (const std::string& x : excludes)
            if (PatternMatches(x, name, foldCase)) return false;
        return true;
    }

    // Names the patterns that choose nothing, as Info-ZIP names them; false when none of them
    // chooses anything.
    bool ReportUnmatched(const TUnZip& zip, const Options& opt) const {
        std::vector<bool> used(patterns.size(), false);
        for (int i = 0; i < zip.EntryCount(); ++i)
            Takes(zip.EntryAt(i)->FullName(), &used);
        bool any = patterns.empty();
        for (size_t k = 0; k < patterns.size(); ++k) {
            if (!used[k])
                std::fprintf(stderr, "caution: filename not matched:  %s\n",
                             opt.patterns[k].c_str());
            any = any || used[k];
        }
        return any;
    }
};

// A name with '/' between folders. Control characters are shown as ^X, as Info-ZIP shows them,
// so that a name can neither break the one-per-line listing nor steer the terminal.
std::string visibleName(const std::string& name) {
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        if (c == '\\') {
            out += '/';
        } else if (static_cast<unsigned char>(c) < 0x20) {
            out += '^';
            out += static_cast<char>(c + 64);
        } else {
            out += c;
        }
    }
    return out;
}

std::string displayName(const TZipHeaderInfo& e) {
    return visibleName(e.FullName());
}

// The time a listing shows: the entry's UTC time in this zone when it has one, as Info-ZIP shows
// it, else its DOS stamp as stored.
uint32_t listedStamp(const TZipHeaderInfo& e) {
    return e.HasUnixModified ? platform::UnixToDosDateTime(e.UnixModified) : e.DosStamp;
}

std::string dateOf(uint32_t dos) {
    return Format("%04u-%02u-%02u", ((dos >> 25) & 0x7F) + 1980, (dos >> 21) & 0x0F,
                  (dos >> 16) & 0x1F);
}

std::string timeOf(uint32_t dos) {
    return Format("%02u:%02u", (dos >> 11) & 0x1F, (dos >> 5) & 0x3F);
}

std::string methodName(const TZipHeaderInfo& e) {
    switch (e.EffectiveMethod()) {
    case 0:
        return "Stored";
    case 1:
        return "Shrunk";
    case 2:
    case 3:
    case 4:
    case 5:
        return Format("Reduce%d", e.EffectiveMethod() - 1);
    case 6:
        return "Implode";
    case 7:
        return "Token";
    case 8: {
        static const char level[] = {'N', 'X', 'F', 'S'};
        return Format("Defl:%c", level[(e.BitFlags >> 1) & 3]);
    }
    case 9:
        return "Defl64";
    case 12:
        return "BZip2";
    case 14:
        return "LZMA";
    default:
        return Format("Unk:%03u", e.EffectiveMethod());
    }
}

// Space saved in whole percent, rounded as Info-ZIP rounds it: to tenths first, then to whole
// percent, so that both listings agree to the digit.
int savedPercent(uint64_t packed, uint64_t unpacked) {
    if (unpacked == 0) return 0;
    uint64_t diff = unpacked >= packed ? unpacked - packed : packed - unpacked;
    uint64_t permille;
    if (unpacked > 2000000) {
        uint64_t denom = unpacked / 1000;
        permille = (diff + denom / 2) / denom;
    } else {
        permille = (1000 * diff + unpacked / 2) / unpacked;
    }
    int percent = static_cast<int>((permille + 5) / 10);
    return unpacked >= packed ? percent : -percent;
}

std::string filesWord(size_t n) {
    return n == 1 ? "file" : "files";
}

int list(TUnZip& zip, const Options& opt) {
    // Info-ZIP names the archive as it was given.
    const TSelection selection(opt);
    std::vector<TZipHeaderInfo*> chosen;
    chosen.reserve(static_cast<size_t>(zip.EntryCount()));
    for (int i = 0; i < zip.EntryCount(); ++i) {
        TZipHeaderInfo* e = zip.EntryAt(i);
        if (selection.Takes(e->FullName())) chosen.push_back(e);
    }
    const bool anyMatched = selection.ReportUnmatched(zip, opt);

    std::string out;
    out.reserve(chosen.size() * 32 + 256);
    if (opt.mode == Mode::NamesOnly) {
        for (TZipHeaderInfo* e : chosen) {
            out += displayName(*e);
            out += '\n';
        }
    } else {
        out += "Archive:  " + opt.archive + "\n";
        std::string comment = zip.ArchiveComment();
        // Comments are stored with DOS line ends; show them with this system's.
        for (size_t at; (at = comment.find("\r\n")) != std::string::npos;)
            comment.erase(at, 1);
        if (!comment.empty()) {
            out += comment;
            if (comment.back() != '\n') out += '\n';
        }
        uint64_t totalUnpacked = 0, totalPacked = 0;
        if (opt.mode == Mode::List) {
            out += "  Length      Date    Time    Name\n"
                   "---------  ---------- -----   ----\n";
            for (TZipHeaderInfo* e : chosen) {
                totalUnpacked += e->UnpackedSize();
                out += Format("%9llu  %s %s   %s\n",
                              static_cast<unsigned long long>(e->UnpackedSize()),
                              dateOf(listedStamp(*e)).c_str(), timeOf(listedStamp(*e)).c_str(),
                              displayName(*e).c_str());
            }
            out += "---------                     -------\n";
            out += Format("%9llu                     %zu %s\n",
                          static_cast<unsigned long long>(totalUnpacked), chosen.size(),
                          filesWord(chosen.size()).c_str());
        } else {
            out += " Length   Method    Size  Cmpr    Date    Time   CRC-32   Name\n"
                   "--------  ------  ------- ---- ---------- ----- --------  ----\n";
            for (TZipHeaderInfo* e : chosen) {
                totalUnpacked += e->UnpackedSize();
                totalPacked += e->PackedSize();
                out += Format(
                    "%8llu  %-7s%8llu %3d%% %s %s %08x  %s\n",
                    static_cast<unsigned long long>(e->UnpackedSize()), methodName(*e).c_str(),
                    static_cast<unsigned long long>(e->PackedSize()),
                    savedPercent(e->PackedSize(), e->UnpackedSize()), dateOf(listedStamp(*e)).c_str(),
                    timeOf(listedStamp(*e)).c_str(), e->Checksum, displayName(*e).c_str());
            }
            out += "--------          -------  ---                            -------\n";
            out += Format("%8llu         %8llu %3d%%                            %zu %s\n",
                          static_cast<unsigned long long>(totalUnpacked),
                          static_cast<unsigned long long>(totalPacked),
                          savedPercent(totalPacked, totalUnpacked), chosen.size(),
                          filesWord(chosen.size()).c_str());
        }
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return !anyMatched && chosen.empty() ? kNothingMatched : kOk;
}

// A yes/no question answered with "All" or "None" keeps that answer for the rest of the run.
int standingAnswer = 0;

// Questions of the engine are asked on the terminal. Without one, a box's default button
// answers, except the question whether to replace a file: nobody agreed to that, so the file
// is kept (use -o to replace files).
int askOnTerminal(const std::string& text, const std::string& caption, unsigned flags) {
    unsigned buttons = flags & 0x0F;
    bool yesNo = buttons == platform::MB_YESNO || buttons == platform::MB_YESNOCANCEL;
    if (buttons == platform::MB_OK) {
        // A notice, not a question: nothing to wait for.
        std::fprintf(stderr, "%s%s%s\n", caption.c_str(), caption.empty() ? "" : ": ",
                     text.c_str());
        return platform::IDOK;
    }
    if (yesNo && standingAnswer != 0) return standingAnswer;
    if (!isatty(STDIN_FILENO)) return yesNo ? platform::IDNO : platform::DefaultButton(flags);
    for (;;) {
        std::fprintf(stderr, "%s%s%s %s ", caption.c_str(), caption.empty() ? "" : ": ",
                     text.c_str(), yesNo ? "[y]es, [n]o, [A]ll, [N]one:" : "[o]k, [c]ancel:");
        std::string answer;
        if (!std::getline(std::cin, answer)) return yesNo ? platform::IDNO : platform::IDCANCEL;
        char c = answer.empty() ? '\0' : answer[0];
        if (yesNo) {
            if (c == 'A') standingAnswer = platform::IDYES;
            if (c == 'N') standingAnswer = platform::IDNO;
            if (standingAnswer != 0) return standingAnswer;
            if (c == 'y' || c == 'Y') return platform::IDYES;
            if (c == 'n') return platform::IDNO;
            continue;
        }
        return c == 'c' || c == 'C' ? platform::IDCANCEL : platform::IDOK;
    }
}

// Reads a line from the terminal without showing it.
bool readHidden(const std::string& prompt, std::string& line) {
    std::fputs(prompt.c_str(), stderr);
    std::fflush(stderr);
    termios saved{};
    bool restore = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (restore) {
        termios quiet = saved;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    bool ok = static_cast<bool>(std::getline(std::cin, line));
    if (restore) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::fputc('\n', stderr);
    return ok;
}

// The run being made, for the interrupt handler.
std::atomic<TUnZip*> runningZip{nullptr};

void onInterrupt(int) {
    if (TUnZip* zip = runningZip.load()) zip->RequestCancel();
    // A second interrupt ends the program at once.
    std::signal(SIGINT, SIG_DFL);
}

// What is shown while entries are extracted: a bar on a terminal for large jobs, otherwise the
// names one per line.
class TReporter {
public:
    TReporter(const Options& AOpt, TUnZip& AZip)
        : opt(AOpt), zip(AZip), quiet(AOpt.quiet || AOpt.mode == Mode::Pipe) {}

    void Attach() {
        const bool test = opt.mode == Mode::Test;
        zip.OnStartUnZipInfo = [this](TObject*, int NumFiles, int64_t TotalBytes, bool&) {
            chosen = NumFiles;
            // Only a job that takes a while is worth a bar.
            bar = !quiet && isatty(STDERR_FILENO) &&
                  (TotalBytes >= (int64_t{32} << 20) || NumFiles >= 2000);
        };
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
        zip.OnBadCRC = [this, test](TObject*, uint32_t Calc, uint32_t Stored, int) {
            ++problems;
            showPending();
            endBar();
            std::fprintf(test ? stdout : stderr, "%s: %-24s bad CRC %08x (should be %08x)\n",
                         test ? "    testing" : "  error", current.c_str(), Calc, Stored);
        };
        // Each failed entry is named with its reason, and the run goes on with the next one.
        zip.OnEntryFailed = [this, test](TObject*, int, const std::string& FName,
                                         const std::string& Reason) {
            ++problems;
            ++errors;
            endBar();
            std::fprintf(test ? stdout : stderr, "%s: %-24s %s\n", test ? "    testing" : "  error",
                         shown(FName).c_str(), Reason.c_str());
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
                why = IsSymbolicLinkEntry(*zip.EntryAt(FileIndex))
                          ? "symbolic link not made: its target leaves the destination"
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

    int problems = 0;
    // Entries whose data is damaged or could not be written (not a bad CRC nor a skip).
    int errors = 0;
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

int extract(TUnZip& zip, const Options& opt) {
    const bool test = opt.mode == Mode::Test;
    const bool pipe = opt.mode == Mode::Pipe;
    const TSelection selection(opt);
    if (!selection.ReportUnmatched(zip, opt)) return kNothingMatched;

    zip.DoAll = selection.patterns.empty();
    zip.SetFilesList(selection.patterns);
    zip.ExcludeList = selection.excludes;
    zip.CaseSensitiveMatch = !opt.foldCase;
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
    THandleStream standardOutput(STDOUT_FILENO);
    if (pipe) zip.TestOutput = &standardOutput;
    // The current folder by default: the engine would start an empty destination at the root.
    zip.SetDestDir(opt.destDir.empty() ? "." : opt.destDir);
    if (opt.havePassword) zip.Password = opt.password;
    if (!opt.havePassword && isatty(STDIN_FILENO)) {
        zip.OnBadPassword = [&zip, &opt](TObject*, int FileIndex, std::string& NewPassword) {
            std::string typed;
            std::string name = zip.EntryAt(FileIndex)->FullName();
            std::replace(name.begin(), name.end(), '\\', '/');
            if (readHidden("[" + opt.archive + "] " + name + " password: ", typed))
                NewPassword = typed;
        };
    }

    TReporter report(opt, zip);
    report.Attach();
    if (!opt.quiet && !pipe) std::printf("Archive:  %s\n", opt.archive.c_str());
    std::fflush(stdout);
    runningZip.store(&zip);
    // A program started with interrupts ignored (in the background) keeps ignoring them.
    struct sigaction previous {};
    if (sigaction(SIGINT, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN)
        std::signal(SIGINT, onInterrupt);
    struct Detach {
        TReporter& r;
        ~Detach() {
            runningZip.store(nullptr);
            r.endBar();
        }
    } detach{report};
    if (test || pipe)
        zip.TestFiles();
    else
        zip.ExtractFiles();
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
    if (report.badPasswords > 0 && report.passed == 0) return kBadPassword;
    return report.problems == 0 ? kOk : kEntryProblems;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0) {
        printUsage(stdout);
        return 0;
    }
    // -v alone asks for the version, as with Info-ZIP; with an archive it lists verbosely.
    if (std::strcmp(argv[1], "--version") == 0 || (argc == 2 && std::strcmp(argv[1], "-v") == 0)) {
        printVersion();
        return 0;
    }
    Options opt;
    if (int status = parseOptions(argc, argv, opt); status >= 0) return status;
    platform::SetMessageBoxHook(askOnTerminal);
    // A file size limit fails the file being written (its write reports it), not the program.
    std::signal(SIGXFSZ, SIG_IGN);
    // Local time is asked for every extracted file's date; naming the zone file once spares the
    // C library from looking at it again each time.
    if (std::getenv("TZ") == nullptr) setenv("TZ", ":/etc/localtime", 0);

    TUnZip zip;
    zip.DoProcessMessages = false;
    // One large read after another: the directory is read in one pass.
    zip.StreamBufferSize = 65536;
    // Names made on Unix are already in this system's character set.
    zip.OEMConvert = oemFlexible;
    zip.IncompleteZipMode = opt.recover ? izAssumeBad : izAssumeNotAZip;
    zip.SortMode = opt.sort;
    opt.archive = existingArchiveName(opt.archive);
    std::string archive = opt.archive;
    if (opt.classic || endsInThreeDigits(archive)) {
        zip.BlockMode = bmClassic;
        if (endsInThreeDigits(archive)) archive = lastClassicPart(archive);
    }
    try {
        zip.SetZipName(archive);
        zip.LoadZipDirectory();
        if (opt.mode == Mode::Extract || opt.mode == Mode::Test || opt.mode == Mode::Pipe)
            return extract(zip, opt);
        return list(zip, opt);
    } catch (const EFOpenError& e) {
        std::fprintf(stderr, "korvella-unzip: cannot find or open %s: %s\n", archive.c_str(),
                     e.Message().c_str());
        return kCannotOpen;
    } catch (const ENotAZipFile& e) {
        std::fprintf(stderr, "korvella-unzip: %s: %s (no end-of-central-directory record)\n",
                     archive.c_str(), e.Message().c_str());
        return kCannotOpen;
    } catch (const EUserCanceled& e) {
        std::fprintf(stderr, "korvella-unzip: %s\n", e.Message().c_str());
        return kInterrupted;
    } catch (const Exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "korvella-unzip: %s: %s\n", archive.c_str(), e.Message().c_str());
        return kBadArchive;
    }
}
