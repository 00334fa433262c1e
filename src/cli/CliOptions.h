// korvella-unzip's command line: what the user asked for, and the exit statuses it answers with.
#pragma once

#include "unzip/UnZip.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace cli {

// Exit statuses, as Info-ZIP's.
constexpr int kOk = 0;
constexpr int kEntryProblems = 1;
constexpr int kBadArchive = 2;
// The archive's structure is too damaged to read.
constexpr int kDamagedArchive = 3;
// Input ended where an answer was needed (a password with no terminal to ask on).
constexpr int kInputEnded = 5;
// An entry's compression method or encryption is not supported.
constexpr int kUnsupported = 81;
constexpr int kBadOptions = 10;
constexpr int kCannotOpen = 9;
constexpr int kNothingMatched = 11;
constexpr int kInterrupted = 80;
constexpr int kBadPassword = 82;

enum class Mode { Extract, Test, Pipe, Console, List, Verbose, NamesOnly, Comment };
// Which existing files an extraction replaces beyond what -o and -n say.
enum class Refresh { All, Update, Freshen };

struct Options {
    Mode mode = Mode::Extract;
    std::string archive;
    std::vector<std::string> patterns;
    std::vector<std::string> excludes;
    bool foldCase = false;
    Refresh refresh = Refresh::All;
    korvella::TZipSortMode sort = korvella::ByNone;
    bool classic = false;
    bool recover = false;
    // -q once (1) or twice (2).
    int quiet = 0;
    // A multi-volume archive is a set of disks whatever media it lies on.
    bool disks = false;
    std::string destDir;
    bool junkFolders = false;
    // -o and -n as given; -n wins when both are.
    bool overwriteAll = false;
    bool overwriteNone = false;
    bool havePassword = false;
    std::string password;
    // -a: entries marked as text get this system's line ends; -aa: every entry.
    int textMode = 0;
    // -b: every entry as binary.
    bool binary = false;
    // -L: names made on systems of upper-case names in lower case; -LL: every name.
    int lowerCase = 0;
    // -X: owners restored from the entries' Unix extra fields.
    bool owners = false;
    // -K: set-user-id, set-group-id and sticky bits kept.
    bool specialBits = false;
    // -U: names that are not ASCII written with #Uxxxx escapes; -UU: Unicode fields ignored.
    int unicode = 0;
    // -O / -I: the character set of names not marked as UTF-8, made on DOS and Windows (-O)
    // or on other systems (-I).
    std::string oemCharset;
    std::string isoCharset;
    // -h once or twice (extended help).
    int help = 0;
    // Several archives named by a wildcard: each one's own messages are told apart.
    bool severalArchives = false;

    korvella::TUZOverwriteMode OverwriteMode() const;
};

void printVersion();
void printUsage(FILE* out);
void printExtendedHelp(FILE* out);

// Reads the options of the UNZIP (or, when it is not set, UNZIPOPT) environment variable, then
// the command line's, which win. Returns -1 when the options are good, else the exit status. A
// password given with -P is blotted out of argv.
int parseOptions(int argc, char** argv, Options& opt);

// The file to open for the archive the user named: NAME.zip or NAME.ZIP when NAME does not
// exist, as Info-ZIP finds it.
std::string existingArchiveName(const std::string& name);
// True for names such as NAME.001: a set split into numbered parts (NAME.001 to NAME.999, then
// NAME.1000 and on where the set has reached NAME.999).
bool endsInPartNumber(const std::string& name);
// The end record of a set named NAME.001, NAME.002, ... is in its last part: given any part,
// the last one that exists (the name itself when it is no part).
std::string lastClassicPart(const std::string& name);
// Given a volume NAME.z01, NAME.z02, ... of a split archive, the volume that ends the set
// (NAME.zip or NAME.ZIP), where it exists and its end record says it is the last of several
// disks; otherwise the name itself.
std::string lastSplitVolume(const std::string& name);
// When the part name (NAME.001, NAME.002, ...) belongs to one archive cut into pieces by size,
// as 7-Zip's volumes and file splitters make them, the source that reads the pieces (from
// NAME.001 as far as they follow one another without a gap) as that archive, under the name
// put in first (NAME.001). Otherwise (the volumes of a split archive, or archives of their own
// under numbered names) null. The end record, read from the pieces joined, must say the
// archive is on a single disk, and its directory must lie where it says in the pieces joined:
// starting with a central header and ending where the end record (or the ZIP64 end record)
// begins.
std::unique_ptr<korvella::TArchiveSource> piecesCutBySize(const std::string& name,
                                                          std::string& first);
// The files a wildcard archive name (*, ?, [...] in its last part) matches, sorted; the name
// itself when it holds no wildcard or names a file as it is.
std::vector<std::string> archivesNamed(const std::string& name, bool& wildcard);

} // namespace cli
