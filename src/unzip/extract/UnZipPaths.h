// Where an entry goes on disk: the output folder from the stored folder and the destination,
// the containment rule, prefix removal, and the dates the overwrite policy compares.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvella {

// The folder less the first line of RelativePathList that is a prefix of it (ASCII letters
// compared without case). Only one prefix is removed; an empty line removes nothing.
std::string StripRelativePath(const std::string& Folder,
                              const std::vector<std::string>& RelativePathList);

// The output folder of an entry, ending with a backslash. DestDir is kept without a trailing
// backslash; FolderPath is the stored folder, with backslashes and a trailing one.
std::string BuildOutputFolder(const std::string& DestDir, const std::string& FolderPath,
                              bool RecreateDirs, const std::vector<std::string>& RelativePathList);

// True when OutFolder + BaseName, walked after DestDir one component at a time ("." ignored,
// ".." taking back the component before it), never climbs above DestDir.
bool IsInsideDestination(const std::string& DestDir, const std::string& OutFolder,
                         const std::string& BaseName);
// The same walk's result: how many components below DestDir the path ends (0 for DestDir
// itself), or -1 when it climbs above DestDir or does not start with it.
int DestinationDepth(const std::string& DestDir, const std::string& OutFolder,
                     const std::string& BaseName);

// Where an output path is made on disk. A path beneath DestDir is made from DestDir down with
// every folder in between opened without following a link: Root is DestDir, Folder the
// folders between ('/' between them, "." and ".." already walked), Leaf the last name ("" for a
// folder path ending in a separator). Any other path (one an event handler chose) has its own
// folder as Root and an empty Folder.
struct TOutputPlace {
    std::string Root;
    std::string Folder;
    std::string Leaf;
    bool BeneathDest = false;
};
TOutputPlace PlaceOfOutput(const std::string& DestDir, const std::string& Path);

// A DOS date and time as a comparable number of seconds (calendar arithmetic, no time zone).
// Raises EConvertError when the date does not exist (31 April, month 13, ...).
int64_t DosStampToSeconds(uint32_t DosStamp);

} // namespace korvella
