// korvella-unzip's command line: what the user asked for, and the exit statuses it answers with.
#pragma once

#include "unzip/UnZip.h"

#include <cstdio>
#include <string>
#include <vector>

namespace cli {

// Exit statuses, as Info-ZIP's.
constexpr int kOk = 0;
constexpr int kEntryProblems = 1;
constexpr int kBadArchive = 2;
// The archive's structure is too damaged to read.
constexpr int kDamagedArchive = 3;
// An entry's compression method or encryption is not supported.
constexpr int kUnsupported = 81;
constexpr int kBadOptions = 10;
constexpr int kCannotOpen = 9;
constexpr int kNothingMatched = 11;
constexpr int kInterrupted = 80;
constexpr int kBadPassword = 82;

enum class Mode { Extract, Test, Pipe, List, Verbose, NamesOnly, Comment };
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
    // A multi-volume archive is a set of disks whatever media it lies on.
    bool disks = false;
    bool quiet = false;
    std::string destDir;
    bool junkFolders = false;
    TUZOverwriteMode overwrite = Prompt;
    bool havePassword = false;
    std::string password;
};

void printVersion();
void printUsage(FILE* out);

// Returns -1 when the options are good, else the exit status. A password given with -P is
// blotted out of argv.
int parseOptions(int argc, char** argv, Options& opt);

// The file to open for the archive the user named: NAME.zip or NAME.ZIP when NAME does not
// exist, as Info-ZIP finds it.
std::string existingArchiveName(const std::string& name);
// True for names such as NAME.001: a set split into numbered parts.
bool endsInThreeDigits(const std::string& name);
// The end record of a set named NAME.001, NAME.002, ... is in its last part: given any part,
// the last one that exists.
std::string lastClassicPart(const std::string& name);

} // namespace cli
