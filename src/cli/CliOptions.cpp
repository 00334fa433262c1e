#include "cli/CliOptions.h"

#include "platform/Platform.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace cli {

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
        "usage: korvella-unzip [-l | -v | -1 | -z | -t | -p] [-d DIR] [-j] [-o | -n | -u | -f]\n"
        "                      [-C] [-P PASSWORD] [-q] [--sort MODE] [--classic] [--recover]\n"
        "                      [--disks]\n"
        "                      ARCHIVE[.zip] [PATTERN ...] [-x PATTERN ...]\n"
        "       korvella-unzip --version | --help\n"
        "\n"
        "  (no option)  extract every entry, recreating its folders\n"
        "  -l           list entries (length, date, time, name)\n"
        "  -v           list verbosely (method, sizes, ratio, CRC-32); alone, show the version\n"
        "  -1           list stored names only, one per line\n"
        "  -z           show the archive comment only\n"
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
        "  --disks      take a multi-volume archive for a set of disks that each hold a volume\n"
        "               under the archive's name (volumes copied into folders): each disk is\n"
        "               asked for; answer with Enter, the path of its file or folder, or q\n"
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

namespace {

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

} // namespace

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
        } else if (a == "--disks") {
            opt.disks = true;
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
                case 'z':
                    opt.mode = Mode::Comment;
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

std::string existingArchiveName(const std::string& name) {
    if (platform::FileExists(name)) return name;
    for (const char* ext : {".zip", ".ZIP"})
        if (platform::FileExists(name + ext)) return name + ext;
    return name;
}

} // namespace cli
