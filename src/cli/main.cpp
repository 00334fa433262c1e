// korvella-unzip: the engine on the command line.
#include "platform/Platform.h"
#include "unzip/UnZip.h"
#include "unzip/uzMatch.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Exit statuses, as Info-ZIP's.
constexpr int kOk = 0;
constexpr int kBadArchive = 2;
constexpr int kBadOptions = 10;
constexpr int kCannotOpen = 9;
constexpr int kNothingMatched = 11;
constexpr int kInterrupted = 80;

void printUsage(FILE* out) {
    std::fputs(
        "korvella-unzip 1.0.0: list, test and extract ZIP archives\n"
        "\n"
        "usage: korvella-unzip [-l | -v | -1 | -t] [-d DIR] [-j] [-o | -n] [-P PASSWORD] [-q]\n"
        "                      [--sort MODE] [--classic] [--recover] ARCHIVE [PATTERN ...]\n"
        "\n"
        "  (no option)  extract every entry, recreating its folders\n"
        "  -l           list entries (length, date, time, name)\n"
        "  -v           list verbosely (method, sizes, ratio, CRC-32)\n"
        "  -1           list stored names only, one per line\n"
        "  -t           test entries without writing anything\n"
        "  -d DIR       extract into DIR (default: the current folder)\n"
        "  -j           junk folders: extract every file into DIR itself\n"
        "  -o           overwrite existing files without asking\n"
        "  -n           never overwrite existing files\n"
        "  -P PASSWORD  password for encrypted entries\n"
        "  -q           quiet\n"
        "  --sort MODE  list in another order: ByName, ByFileName, ByDirectoryName, ByDate,\n"
        "               ByCompressedSize, ByUnCompressedSize, ByRate or ByNone (archive order)\n"
        "  --classic    split parts are named NAME.001, NAME.002, ... (chosen by itself when\n"
        "               ARCHIVE ends in a dot and three digits)\n"
        "  --recover    rebuild a damaged directory from the entries' own headers\n",
        out);
}

enum class Mode { Extract, Test, List, Verbose, NamesOnly };

struct Options {
    Mode mode = Mode::Extract;
    std::string archive;
    std::vector<std::string> patterns;
    TZipSortMode sort = ByNone;
    bool classic = false;
    bool recover = false;
    bool quiet = false;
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
            if (opt.archive.empty())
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
        } else if (a == "-d" || a == "-P") {
            if (needValue(a == "-d" ? "a folder" : "a password") == nullptr) return kBadOptions;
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
                case 'o':
                case 'n':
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

// The stored name with '/' between folders. Control characters are shown as ^X, as Info-ZIP
// shows them, so that a name can neither break the one-per-line listing nor steer the terminal.
std::string displayName(const TZipHeaderInfo& e) {
    std::string name;
    name.reserve(e.FolderPath.size() + e.BaseName.size());
    for (const std::string* part : {&e.FolderPath, &e.BaseName}) {
        for (char c : *part) {
            if (c == '\\') {
                name += '/';
            } else if (static_cast<unsigned char>(c) < 0x20) {
                name += '^';
                name += static_cast<char>(c + 64);
            } else {
                name += c;
            }
        }
    }
    return name;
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
    std::vector<TZipHeaderInfo*> chosen;
    std::vector<bool> patternUsed(opt.patterns.size(), false);
    chosen.reserve(static_cast<size_t>(zip.EntryCount()));
    std::vector<std::string> patterns = opt.patterns;
    for (std::string& p : patterns)
        std::replace(p.begin(), p.end(), '/', '\\');
    for (int i = 0; i < zip.EntryCount(); ++i) {
        TZipHeaderInfo* e = zip.EntryAt(i);
        if (patterns.empty()) {
            chosen.push_back(e);
            continue;
        }
        std::string name = e->FullName();
        bool take = false;
        for (size_t k = 0; k < patterns.size(); ++k) {
            if (PatternMatches(patterns[k], name)) {
                patternUsed[k] = true;
                take = true;
            }
        }
        if (take) chosen.push_back(e);
    }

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
                              dateOf(e->DosStamp).c_str(), timeOf(e->DosStamp).c_str(),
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
                    savedPercent(e->PackedSize(), e->UnpackedSize()), dateOf(e->DosStamp).c_str(),
                    timeOf(e->DosStamp).c_str(), e->Checksum, displayName(*e).c_str());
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

    bool anyUnmatched = false;
    for (size_t k = 0; k < patterns.size(); ++k) {
        if (!patternUsed[k]) {
            std::fprintf(stderr, "caution: filename not matched:  %s\n", opt.patterns[k].c_str());
            anyUnmatched = true;
        }
    }
    return anyUnmatched && chosen.empty() ? kNothingMatched : kOk;
}

// Questions of the engine are asked on the terminal; without one, the default button answers.
int askOnTerminal(const std::string& text, const std::string& caption, unsigned flags) {
    if (!isatty(STDIN_FILENO)) return platform::DefaultButton(flags);
    unsigned buttons = flags & 0x0F;
    bool yesNo = buttons == platform::MB_YESNO || buttons == platform::MB_YESNOCANCEL;
    std::fprintf(stderr, "%s%s%s %s ", caption.c_str(), caption.empty() ? "" : ": ", text.c_str(),
                 yesNo ? "[y]es, [n]o:" : "[o]k, [c]ancel:");
    std::string answer;
    if (!std::getline(std::cin, answer)) return platform::DefaultButton(flags);
    char c = answer.empty() ? '\0' : static_cast<char>(std::tolower(answer[0]));
    if (yesNo) return c == 'y' ? platform::IDYES : platform::IDNO;
    if (buttons == platform::MB_OK) return platform::IDOK;
    return c == 'c' ? platform::IDCANCEL : platform::IDOK;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0) {
        printUsage(stdout);
        return 0;
    }
    Options opt;
    if (int status = parseOptions(argc, argv, opt); status >= 0) return status;
    if (opt.mode == Mode::Extract || opt.mode == Mode::Test) {
        std::fprintf(stderr, "korvella-unzip: extracting and testing are not available yet; "
                             "use -l, -v or -1\n");
        return kBadOptions;
    }
    platform::SetMessageBoxHook(askOnTerminal);

    TUnZip zip;
    zip.DoProcessMessages = false;
    // One large read after another: the directory is read in one pass.
    zip.StreamBufferSize = 65536;
    // Names made on Unix are already in this system's character set.
    zip.OEMConvert = oemFlexible;
    zip.IncompleteZipMode = opt.recover ? izAssumeBad : izAssumeNotAZip;
    zip.SortMode = opt.sort;
    std::string archive = opt.archive;
    if (opt.classic || endsInThreeDigits(archive)) {
        zip.BlockMode = bmClassic;
        if (endsInThreeDigits(archive)) archive = lastClassicPart(archive);
    }
    try {
        zip.SetZipName(archive);
        zip.LoadZipDirectory();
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
        std::fprintf(stderr, "korvella-unzip: %s: %s\n", archive.c_str(), e.Message().c_str());
        return kBadArchive;
    }
}
