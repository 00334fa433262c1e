// Where an entry goes on disk: the output folder from the stored folder and the destination,
// the containment rule, prefix removal, and the dates the overwrite policy compares.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// A DOS date and time as a comparable number of seconds (calendar arithmetic, no time zone).
// Raises EConvertError when the date does not exist (31 April, month 13, ...).
int64_t DosStampToSeconds(uint32_t DosStamp);
