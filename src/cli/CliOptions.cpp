/*
 * Gathers the run's options into one Options record and finds the archive files they name.
 * parseOptions reads the UNZIP (or UNZIPOPT) variable first and then the command line, each with
 * its own TParser writing into the same record, so a later word overrides an earlier one. After
 * parsing it handles help, version and a missing archive, and returns -1 when the run should go
 * on. The remaining functions work out which file an archive name means: classic NAME.001 parts,
 * NAME.z01 split volumes, a set of pieces cut by size and read as one archive, a name missing its
 * .zip, or a wildcard.
 */
#include "cli/CliOptions.h"

#include "platform/Platform.h"
#include "support/ByteOrder.h"
#include "unzip/archive/ArchiveSource.h"
#include "unzip/archive/uzZipObj.h"
#include "unzip/extract/uzMatch.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

using namespace korvella;

namespace cli {

#ifndef KORVELLA_VERSION
// Used when the build gives no version of its own.
#define KORVELLA_VERSION "1.0.0"
#endif

void printVersion() {
    std::printf("korvella-unzip %s\n", KORVELLA_VERSION);
}

void printUsage(FILE* out) {
    std::fprintf(out, "korvella-unzip %s: list, test and extract ZIP archives\n", KORVELLA_VERSION);
    std::fputs(
        "\n"
        "usage: korvella-unzip [-l | -v | -1 | -z | -t | -p | -c] [-d DIR] [-j]\n"
        "                      [-o | -n | -u | -f] [-q[q]] [-a[a] | -b] [-C] [-L[L]] [-X] [-K]\n"
        "                      [-U[U]] [-O CHARSET] [-I CHARSET] [-P PASSWORD] [--sort MODE]\n"
        "                      [--classic] [--recover] [--disks]\n"
        "                      ARCHIVE[.zip] [PATTERN ...] [-x PATTERN ...] [-d DIR]\n"
        "       korvella-unzip -Z [ZIPINFO OPTIONS] ARCHIVE[.zip] [PATTERN ...]\n"
        "       korvella-unzip --version | -h | -hh | --help\n"
        "\n"
        "  (no option)  extract every entry, recreating its folders\n"
        "  -l           list entries (length, date, time, name)\n"
        "  -v           list verbosely (method, sizes, ratio, CRC-32); alone, show the version\n"
        "  -1           list stored names only, one per line\n"
        "  -z           show the archive comment only\n"
        "  -t           test entries without writing anything\n"
        "  -p           write the entries' bytes to standard output, and nothing else\n"
        "  -c           write the entries to standard output, each after its name\n"
        "  -Z           zipinfo mode: the listings of zipinfo (korvella-unzip -Z for its options)\n"
        "  -d DIR       extract into DIR (default: the current folder); every folder of DIR is "
        "made\n"
        "  -j           junk folders: extract every file into DIR itself\n"
        "  -o           overwrite existing files without asking\n"
        "  -n           never overwrite existing files (wins over -o)\n"
        "  -u           update: extract files that are missing or older than the entry\n"
        "  -f           freshen: replace only existing files that are older than the entry;\n"
        "               nothing new is made, folders included\n"
        "  -q, -qq      quiet, quieter\n"
        "  -a           give entries marked as text this system's line ends; -aa: every entry\n"
        "  -b           treat every entry as binary (no line end conversion)\n"
        "  -C           match patterns without regard to case\n"
        "  -L           lower-case names made on systems of upper-case names; -LL: every name\n"
        "  -X           restore owners (user and group) stored by Unix zip tools\n"
        "  -K           keep set-user-id, set-group-id and sticky bits (dropped otherwise)\n"
        "  -U           write names that are not ASCII with #Uxxxx escapes; -UU: ignore the\n"
        "               Unicode name fields\n"
        "  -O CHARSET   names not marked as UTF-8 that were made on DOS or Windows are in CHARSET\n"
        "               (default CP437)\n"
        "  -I CHARSET   names not marked as UTF-8 that were made on other systems are in CHARSET\n"
        "  -x PATTERN   leave out the entries that PATTERN matches (every argument after -x)\n"
        "  -P PASSWORD  password for encrypted entries (other users may see it: prefer the "
        "prompt)\n"
        "  --sort MODE  list in another order: ByName, ByFileName, ByDirectoryName, ByDate,\n"
        "               ByCompressedSize, ByUnCompressedSize, ByRate or ByNone (archive order)\n"
        "  --classic    split parts are named NAME.001, NAME.002, ... (chosen by itself when\n"
        "               ARCHIVE ends in a dot and three digits); parts that are one archive\n"
        "               cut by size (7-Zip's volumes) are read as that archive\n"
        "  --recover    rebuild a damaged directory from the entries' own headers\n"
        "  --disks      take a multi-volume archive for a set of disks that each hold a volume\n"
        "               under the archive's name (volumes copied into folders): each disk is\n"
        "               asked for; answer with Enter, the path of its file or folder, or q\n"
        "  -h, --help   show this help; -hh: more\n"
        "  --version    show the version\n"
        "  -:           not offered: names that leave the destination (\"../\") are never written\n"
        "\n"
        "ARCHIVE may be a wildcard (quote it): every archive it matches is taken in turn.\n"
        "PATTERN may hold * (any run of characters), ? (one character) and sets such as [abc],\n"
        "[a-z] or [!abc] (one character of, or not of, the set).\n"
        "Default options may be given in the environment variable UNZIP (or UNZIPOPT); those on\n"
        "the command line win, and -q, -a, -o (...) given with a minus in front (--q) undo them.\n"
        "Exit status: 0 fine, 1 some entry skipped or failed, 2 damaged archive or data,\n"
        "3 unreadable directory, 5 input ended where a password was needed, 9 archive not\n"
        "found or not a ZIP archive, 10 bad options, 11 a name matched nothing, 80 interrupted,\n"
        "81 unsupported method or encryption, 82 every encrypted entry failed its password.\n",
        out);
}

void printExtendedHelp(FILE* out) {
    printUsage(out);
    std::fputs(
        "\n"
        "Where korvella-unzip differs from Info-ZIP unzip on purpose:\n"
        "  - a name that leaves the destination (\"../\", or a link leading out) is refused and\n"
        "    reported, never rewritten; an absolute name is extracted beneath the destination;\n"
        "  - every folder of -d DIR is made, however deep;\n"
        "  - a file whose data fails its CRC is removed, not left behind;\n"
        "  - an existing file is replaced only by a whole, checked file, never written over:\n"
        "    one that fails leaves it as it was, and its other names (hard links) keep it;\n"
        "  - -O and -I convert names from another character set (iconv names);\n"
        "  - --version, --sort, --classic and --recover are its own.\n"
        "Questions (replace a file, a password) are asked on the terminal. Without one, an\n"
        "existing file is kept as if the answer were [N]one, which is said so and ends with 1.\n"
        "SIGINT, SIGTERM and SIGHUP stop the run: the file being written is removed, and one\n"
        "it was to replace stays as it was (status 80).\n",
        out);
}

// -n wins over -o. With both set the mode is Never, with only -o it is Always, and with neither it
// is Prompt.
TUZOverwriteMode Options::OverwriteMode() const {
    if (overwriteNone) return TUZOverwriteMode::Never;
    return overwriteAll ? TUZOverwriteMode::Always : TUZOverwriteMode::Prompt;
}

namespace {

// The name arrives by value so that it can be lower-cased in place. The match index is cast
// straight to TZipSortMode, so the order of this table must follow that enum. For example,
// "ByRate" becomes "byrate", index 6.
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

// One count of a repeatable option up (-qq) or, given with a minus, down.
void count(int& level, bool negative, int most) {
    // Each count goes up to Most and never below 0. For example, -qqq-q gives 1, 2, 3 and then
    // back down to 2, and a minus on a level of 0 leaves it at 0.
    level = negative ? std::max(0, level - 1) : std::min(most, level + 1);
}

// A negated mode resets to Extract only when that same mode is in force, so --t undoes an earlier
// -t but leaves -l alone.
void setMode(Options& opt, Mode mode, bool negative) {
    if (negative) {
        if (opt.mode == mode) opt.mode = Mode::Extract;
        return;
    }
    // -v added to -l lists verbosely, as with Info-ZIP.
    if ((mode == Mode::List && opt.mode == Mode::Verbose) ||
        (mode == Mode::Verbose && opt.mode == Mode::List))
        mode = Mode::Verbose;
    opt.mode = mode;
}

// Reads the options of one source (the environment's words, or the command line). Returns -1,
// or the exit status.
class TParser {
public:
    // Words from the environment may set options but are never taken as the archive or patterns;
    // see take.
    TParser(Options& AOpt, bool AFromEnvironment) : opt(AOpt), fromEnvironment(AFromEnvironment) {}

    // Returns -1 once every word is read, or the exit status that ends the run. The value lambda
    // and Long can move i past the word they consume.
    int Parse(std::vector<char*>& args) {
        for (size_t i = 0; i < args.size(); ++i) {
            std::string a = args[i];
            // K is the index of the option letter within the word. For "-dOUT", k is 1 and out is
            // "OUT". A bare "-d" takes the next word, and fails when none is left.
            auto value = [&](size_t k, const char* what, std::string& out) -> bool {
                // Attached ("-dDIR") or the next word.
                if (k + 1 < a.size()) {
                    out = a.substr(k + 1);
                    return true;
                }
                if (i + 1 >= args.size()) {
                    std::fprintf(stderr, "korvella-unzip: -%c needs %s\n", a[k], what);
                    return false;
                }
                out = args[++i];
                return true;
            };
            // Once the archive is named, later words are read differently: --help, -- and long
            // options become names, and only -d and -x stay options.
            const bool afterArchive = !opt.archive.empty();
            if (a == "--help" && !afterArchive) {
                opt.help = std::max(opt.help, 1);
                continue;
            }
            // Empty words, a lone "-", words without a leading minus and every word after "--" are
            // names.
            if (optionsEnded || a.empty() || a[0] != '-' || a == "-") {
                take(a);
                continue;
            }
            if (a == "--" && !afterArchive) {
                optionsEnded = true;
                continue;
            }
            // Long gives an exit status (0 or more), -1 when it took the word, or kNoLong. On
            // kNoLong the word falls through to the letter loop, where its second '-' makes the
            // letters negative.
            if (a.rfind("--", 0) == 0 && !afterArchive) {
                if (int status = Long(a, args, i); status != kNoLong) {
                    if (status >= 0) return status;
                    continue;
                }
            }
            if (afterArchive) {
                // After the archive's name only -d and -x are options, as with Info-ZIP.
                if (a.size() >= 2 && a[1] == 'd') {
                    std::string dir;
                    if (!value(1, "a folder", dir)) return kBadOptions;
                    opt.destDir = dir;
                } else if (a == "-x") {
                    // From here on, names become exclusions, because the archive is already set.
                    excluding = true;
                } else {
                    take(a);
                }
                continue;
            }
            // A minus applies to every letter after it in the same word. In "-a-qq" the a counts
            // up and both q's count down.
            bool negative = false;
            for (size_t k = 1; k < a.size(); ++k) {
                const char c = a[k];
                std::string v;
                switch (c) {
                case '-':
                    negative = true;
                    break;
                case 'l':
                    setMode(opt, Mode::List, negative);
                    break;
                case 'v':
                    setMode(opt, Mode::Verbose, negative);
                    // Only the last -v or --v counts; parseOptions treats -v with no archive as a
                    // request for the version.
                    sawVerbose = !negative;
                    break;
                case '1':
                    setMode(opt, Mode::NamesOnly, negative);
                    break;
                case 't':
                    setMode(opt, Mode::Test, negative);
                    break;
                case 'z':
                    setMode(opt, Mode::Comment, negative);
                    break;
                case 'p':
                    setMode(opt, Mode::Pipe, negative);
                    break;
                case 'c':
                    setMode(opt, Mode::Console, negative);
                    break;
                case 'q':
                    // Counted on beyond two, as with Info-ZIP: -qqq-q is still -qq.
                    count(opt.quiet, negative, 9);
                    break;
                case 'a':
                    count(opt.textMode, negative, 2);
                    break;
                case 'b':
                    opt.binary = !negative;
                    break;
                case 'L':
                    count(opt.lowerCase, negative, 2);
                    break;
                case 'U':
                    count(opt.unicode, negative, 2);
                    break;
                case 'X':
                    opt.owners = !negative;
                    break;
                case 'K':
                    opt.specialBits = !negative;
                    break;
                case 'j':
                    opt.junkFolders = !negative;
                    break;
                case 'o':
                    opt.overwriteAll = !negative;
                    break;
                case 'n':
                    opt.overwriteNone = !negative;
                    break;
                case 'u':
                    // --u and --f both set All, so either one undoes whichever of -u and -f came
                    // before.
                    opt.refresh = negative ? Refresh::All : Refresh::Update;
                    break;
                case 'f':
                    opt.refresh = negative ? Refresh::All : Refresh::Freshen;
                    break;
                case 'C':
                    opt.foldCase = !negative;
                    break;
                case 'h':
                    count(opt.help, negative, 2);
                    break;
                case 'x':
                    excluding = true;
                    break;
                case 'd':
                    // The value takes the rest of the word, so setting k to the word's size ends
                    // the letter loop. In "-qdOUT", q is counted and then OUT becomes the
                    // destination.
                    if (!value(k, "a folder", v)) return kBadOptions;
                    opt.destDir = v;
                    k = a.size();
                    break;
                case 'O':
                case 'I':
                    // Both options read their value the same way and differ only in the field they
                    // fill.
                    if (!value(k, "a character set", v)) return kBadOptions;
                    (c == 'O' ? opt.oemCharset : opt.isoCharset) = v;
                    k = a.size();
                    break;
                case 'P':
                    // After value, i may point at the password's own word. That index is what the
                    // blotting below is given.
                    if (!value(k, "a password", v)) return kBadOptions;
                    opt.password = v;
                    opt.havePassword = true;
                    // Other users can read a process's arguments; keep the password out of them.
                    blot(args, i, a, k);
                    k = a.size();
                    break;
                // Refused outright rather than ignored, so the run stops before anything is
                // extracted.
                case ':':
                    std::fputs("korvella-unzip: -: is not offered: names that leave the "
                               "destination are never written\n",
                               stderr);
                    return kBadOptions;
                // An unknown letter stops the parse at once, even when other letters of the same
                // word were already applied.
                default:
                    std::fprintf(stderr, "korvella-unzip: unknown option -%c\n", c);
                    return kBadOptions;
                }
            }
        }
        // -1 tells parseOptions that every word was read and the parse may go on.
        return -1;
    }

    bool sawVerbose = false;

private:
    // Kept apart from -1 (word taken) and from exit statuses, which are never negative.
    static constexpr int kNoLong = -2;

    // A long option; kNoLong when the word is not one (--q undoes -q).
    int Long(const std::string& a, std::vector<char*>& args, size_t& i) {
        // The mode is always the next word. "--sort=ByDate" is not matched here and falls to the
        // letter loop, where 's' is an unknown option.
        if (a == "--sort") {
            if (i + 1 >= args.size()) {
                std::fputs("korvella-unzip: --sort needs a mode\n", stderr);
                return kBadOptions;
            }
            const char* v = args[++i];
            if (!parseSortMode(v, opt.sort)) {
                std::fprintf(stderr, "korvella-unzip: unknown sort mode \"%s\"\n", v);
                return kBadOptions;
            }
            return -1;
        }
        if (a == "--classic") {
            opt.classic = true;
            return -1;
        }
        if (a == "--recover") {
            opt.recover = true;
            return -1;
        }
        if (a == "--disks") {
            opt.disks = true;
            return -1;
        }
        // Recorded on this parser only. parseOptions reads it from the command-line parser alone,
        // so --version in UNZIP has no effect.
        if (a == "--version") {
            version = true;
            return -1;
        }
        return kNoLong;
    }

    // Names fill the archive first and the patterns after it. After -x they become exclusions, but
    // only once the archive is known: with "-x a.zip b", a.zip is still the archive and b is
    // excluded.
    void take(const std::string& a) {
        if (fromEnvironment) return;
        if (excluding && !opt.archive.empty())
            opt.excludes.push_back(a);
        else if (opt.archive.empty())
            opt.archive = a;
        else
            opt.patterns.push_back(a);
    }

    // Overwrites the password's characters where the system shows the arguments.
    static void blot(std::vector<char*>& args, size_t i, const std::string& word, size_t k) {
        // For "-Psecret", k is 1, so the 6 characters after "-P" become stars. For "-P secret",
        // the word "-P" has nothing after the P, and args[i] is now the password's word, so all of
        // it is overwritten.
        char* arg = args[i];
        if (k + 1 < word.size())
            std::memset(arg + k + 1, '*', word.size() - k - 1);
        else
            std::memset(arg, '*', std::strlen(arg));
    }

    Options& opt;
    const bool fromEnvironment;
    // Set by "--" before the archive; every later word is then a name.
    bool optionsEnded = false;
    // After -x, names are patterns to leave out.
    bool excluding = false;

public:
    bool version = false;
};

// The words of an environment variable; they stay alive in Storage.
std::vector<char*> environmentWords(const char* value, std::vector<std::string>& storage) {
    std::vector<char*> words;
    if (value == nullptr) return words;
    std::string text = value;
    for (size_t i = 0; i < text.size();) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
        size_t j = i;
        while (j < text.size() && !std::isspace(static_cast<unsigned char>(text[j])))
            ++j;
        if (j > i) storage.push_back(text.substr(i, j - i));
        i = j;
    }
    for (std::string& w : storage)
        words.push_back(w.data());
    return words;
}

} // namespace

// Both parsers write the same Options record, and the command line is read second, so its words
// override the environment's defaults.
int parseOptions(int argc, char** argv, Options& opt) {
    // The environment's defaults first: UNZIP, or UNZIPOPT when UNZIP is not set.
    const char* env = std::getenv("UNZIP");
    if (env == nullptr) env = std::getenv("UNZIPOPT");
    std::vector<std::string> storage;
    std::vector<char*> envWords = environmentWords(env, storage);
    TParser fromEnvironment(opt, true);
    // A bad word in the environment variable ends the run with its status before the command line
    // is read.
    if (int status = fromEnvironment.Parse(envWords); status >= 0) return status;

    // argv[0] is the program's own name and is skipped.
    std::vector<char*> args(argv + 1, argv + argc);
    TParser fromCommandLine(opt, false);
    if (int status = fromCommandLine.Parse(args); status >= 0) return status;
    // Help is printed and the run ends even when an archive was named.
    if (opt.help > 0) {
        opt.help > 1 ? printExtendedHelp(stdout) : printUsage(stdout);
        return kOk;
    }
    // -v with no archive asks for the version, as with Info-ZIP.
    if (fromCommandLine.version || (opt.archive.empty() && fromCommandLine.sawVerbose)) {
        printVersion();
        return kOk;
    }
    // With no arguments at all, the usage is printed to standard output with status 0. With
    // arguments but no archive, as in "korvella-unzip -q", it goes to standard error with
    // kBadOptions.
    if (opt.archive.empty()) {
        printUsage(argc < 2 ? stdout : stderr);
        return argc < 2 ? kOk : kBadOptions;
    }
    // Only a warning is given here; OverwriteMode already makes -n win.
    if (opt.overwriteAll && opt.overwriteNone)
        std::fputs("caution:  both -n and -o specified; ignoring -o\n", stderr);
    return -1;
}

namespace {

// Where the part number of NAME.001, NAME.002, ... NAME.999, NAME.1000, ... begins (after the
// dot); 0 when the name has none. A number of more than three digits is a part only where the
// set has reached NAME.999, so that a lone "backup.2024" stays an archive of its own.
size_t partNumberAt(const std::string& name) {
    // For "a.001" the dot is at index 1 and the result is 2. "a.01" is too short and gives 0.
    // "a.0123" starts with a zero and gives 0. "backup.2024" counts as a part only if "backup.999"
    // exists.
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return 0;
    const size_t digits = name.size() - dot - 1;
    if (digits < 3) return 0;
    for (size_t i = dot + 1; i < name.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) return 0;
    if (digits > 3 && (name[dot + 1] == '0' || !platform::FileExists(name.substr(0, dot) + ".999")))
        return 0;
    return dot + 1;
}

// The name of part Number of the set whose part number begins at At in Name.
std::string partName(const std::string& name, size_t at, int number) {
    // The format pads to at least three digits: 7 gives "007", and 1000 stays "1000".
    return name.substr(0, at) + Format("%3.3d", number);
}

} // namespace

bool endsInPartNumber(const std::string& name) {
    return partNumberAt(name) != 0;
}

// Steps upward from the part named and stops at the first part that is missing. For "x.003" with
// x.004 and x.005 present, the result is "x.005". A name without a part number is returned as it
// is.
std::string lastClassicPart(const std::string& name) {
    const size_t at = partNumberAt(name);
    if (at == 0) return name;
    std::string last = name;
    for (int n = std::atoi(name.c_str() + at) + 1; n < INT_MAX; ++n) {
        std::string next = partName(name, at, n);
        if (!platform::FileExists(next)) break;
        last = std::move(next);
    }
    return last;
}

// Applies only to an existing file whose extension is a z or Z followed by at least two digits,
// with no slash after the dot. For "a.z01" it tries "a.zip" and then "a.ZIP". It returns the one
// whose end record sits on a disk after the first, which marks the last volume of a split set.
// Otherwise the name comes back unchanged.
std::string lastSplitVolume(const std::string& name) {
    // NAME.z then two digits or more.
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || name.size() - dot < 4 ||
        (name[dot + 1] != 'z' && name[dot + 1] != 'Z') ||
        name.find('/', dot) != std::string::npos || !platform::FileExists(name))
        return name;
    for (size_t i = dot + 2; i < name.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) return name;
    for (const char* ext : {".zip", ".ZIP"}) {
        const std::string last = name.substr(0, dot) + ext;
        if (!platform::FileExists(last)) continue;
        try {
            // A file that cannot be opened is passed over, so that the next spelling is tried.
            TFileStream file(last, fmOpenRead | fmShareDenyWrite);
            TEndCentral end;
            if (end.FindEndRecord(file) && end.ThisDisk() > 0) return last;
        } catch (const EFOpenError&) {
        }
    }
    return name;
}

// Always starts at part 1, whichever part was named, and needs at least two consecutive pieces.
// First is set only when the joined pieces pass the checks below; on any failure nullptr is
// returned.
std::unique_ptr<TArchiveSource> piecesCutBySize(const std::string& name, std::string& first) {
    const size_t at = partNumberAt(name);
    if (at == 0) return nullptr;
    std::vector<std::string> pieces;
    for (int n = 1; n < INT_MAX; ++n) {
        std::string piece = partName(name, at, n);
        if (!platform::FileExists(piece)) break;
        pieces.push_back(std::move(piece));
    }
    if (pieces.size() < 2) return nullptr;
    try {
        // The source opens the pieces once, for this look and for the reading after it.
        auto joined = JoinedArchiveSource(pieces.front(), pieces);
        const auto stream = joined->Open(pieces.front(), fmOpenRead | fmShareDenyWrite);
        TEndCentral end;
        // The end record must say disk 0, which is how a single archive reads once its pieces are
        // joined.
        if (!end.FindEndRecord(*stream) || end.ThisDisk() != 0) return nullptr;
        // The directory ends where the (ZIP64) end record begins, counted from the first
        // piece: pieces that are archives of their own end their directories elsewhere.
        const uint64_t endsAt =
            end.Zip64LocatorBlock ? end.Zip64LocatorBlock->EndOffset
                                  : static_cast<uint64_t>(end.CommentPos - TEndCentral::RecordSize);
        if (end.DirOffset() > endsAt || endsAt - end.DirOffset() != end.DirSize()) return nullptr;
        // An archive with no entries has no directory header whose signature could be checked.
        if (end.TotalEntries() != 0) {
            uint8_t signature[4] = {};
            const auto at = static_cast<int64_t>(end.DirOffset());
            if (stream->Seek(at, soFromBeginning) != at || stream->Read(signature, 4) != 4 ||
                le32(signature) != CentralSignature)
                return nullptr;
        }
        first = pieces.front();
        return joined;
    } catch (const EFOpenError&) {
        return nullptr;
    }
}

// Tries the name as typed, then with ".zip", then with ".ZIP". When none of these exists, the name
// comes back unchanged.
std::string existingArchiveName(const std::string& name) {
    if (platform::FileExists(name)) return name;
    for (const char* ext : {".zip", ".ZIP"})
        if (platform::FileExists(name + ext)) return name + ext;
    return name;
}

} // namespace cli

namespace cli {

// Only the last path component is treated as a pattern, and an existing file whose name holds * ?
// or [ is taken literally. Matches keep the folder prefix, must be regular files, and come back
// sorted. A pattern that matches nothing gives an empty list with Wildcard set to true.
std::vector<std::string> archivesNamed(const std::string& name, bool& wildcard) {
    wildcard = false;
    const size_t slash = name.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : name.substr(0, slash + 1);
    const std::string leaf = name.substr(folder.size());
    if (leaf.find_first_of("*?[") == std::string::npos || platform::FileExists(name)) return {name};
    wildcard = true;
    const std::string pattern = PatternFromShell(leaf);
    std::vector<std::string> found;
    for (const std::string& entry : platform::NativeFolderNames(folder.empty() ? "." : folder)) {
        if (entry == "." || entry == "..") continue;
        if (PatternMatches(pattern, entry, false) &&
            platform::StatNativePath(folder + entry).isRegular)
            found.push_back(folder + entry);
    }
    std::sort(found.begin(), found.end());
    return found;
}

} // namespace cli
