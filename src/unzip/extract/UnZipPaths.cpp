/*
 * Turns a stored entry folder into an output folder under the destination, measures by a walk of
 * names how far below the destination a path ends, splits an output path into the root, folders
 * and leaf it is made from, and turns a DOS stamp into seconds. BuildOutputFolder and
 * DestinationDepth work on backslash paths, while PlaceOfOutput first turns every backslash into
 * '/'. Nothing here touches the disk; only DosStampToSeconds raises.
 */
#include "unzip/extract/UnZipPaths.h"

#include "support/Exceptions.h"

namespace korvella {

namespace {

// Folds only 'A' to 'Z'; every other byte, those above 127 included, is compared as it is.
char asciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

bool startsWithNoCase(const std::string& text, const std::string& prefix) {
    if (prefix.size() > text.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (asciiLower(text[i]) != asciiLower(prefix[i])) return false;
    return true;
}

bool isLeapYear(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int daysInMonth(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Callers pass m in 1 to 12: February 2024 gives 29, February 1900 gives 28.
    return m == 2 && isLeapYear(y) ? 29 : days[m - 1];
}

// Days since 1 January 1970 of a proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so the leap day ends a year, and eras of 400 years are 146097
    // days. For 1 January 1970: y 1969, era 4, yoe 369, doy 306, doe 135080, and 584388 + 135080 -
    // 719468 gives 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

} // namespace

std::string StripRelativePath(const std::string& Folder,
                              const std::vector<std::string>& RelativePathList) {
    for (const std::string& line : RelativePathList) {
        if (startsWithNoCase(Folder, line)) return Folder.substr(line.size());
    }
    return Folder;
}

std::string BuildOutputFolder(const std::string& DestDir, const std::string& FolderPath,
                              bool RecreateDirs, const std::vector<std::string>& RelativePathList) {
    // Without RecreateDirs every entry lands straight in DestDir, whatever folder it stored.
    if (!RecreateDirs || FolderPath.empty()) return DestDir + "\\";
    std::string f = FolderPath;
    if (!RelativePathList.empty()) f = StripRelativePath(f, RelativePathList);
    if (f.empty()) return DestDir + "\\";
    // The leading backslash already separates, so "\a\" gives DestDir + "\a\".
    if (f[0] == '\\') return DestDir + f;
    // "C:\x\" and "C:x\" both give DestDir + "\x\".
    if (f.size() >= 2 && f[1] == ':') {
        // A stored drive never selects a drive: what follows it goes under DestDir.
        std::string rest = f.substr(2);
        if (rest.empty() || rest[0] != '\\') rest.insert(rest.begin(), '\\');
        return DestDir + rest;
    }
    return DestDir + "\\" + f;
}

int DestinationDepth(const std::string& DestDir, const std::string& OutFolder,
                     const std::string& BaseName) {
    std::string whole = OutFolder + BaseName;
    if (whole.compare(0, DestDir.size(), DestDir) != 0) return -1;
    std::string rest = whole.substr(DestDir.size());
    // Both separators count: on this system either one divides a path.
    int depth = 0;
    size_t i = 0;
    // Running to i == size reads the part after the last separator; a trailing separator leaves an
    // empty part, which is skipped.
    while (i <= rest.size()) {
        size_t j = rest.find_first_of("\\/", i);
        if (j == std::string::npos) j = rest.size();
        std::string part = rest.substr(i, j - i);
        // Depth never goes below zero, so "\..\x" gives -1 even though x comes back inside.
        if (part == "..") {
            if (depth == 0) return -1;
            --depth;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        i = j + 1;
    }
    return depth;
}

bool IsInsideDestination(const std::string& DestDir, const std::string& OutFolder,
                         const std::string& BaseName) {
    return DestinationDepth(DestDir, OutFolder, BaseName) >= 0;
}

TOutputPlace PlaceOfOutput(const std::string& DestDir, const std::string& Path) {
    auto native = [](std::string p) {
        for (char& c : p)
            if (c == '\\') c = '/';
        return p;
    };
    const std::string dest = native(DestDir);
    const std::string path = native(Path);
    const size_t lastSep = path.rfind('/');
    // Root is the path's own folder with its trailing '/', or "." when the path has no '/'.
    TOutputPlace elsewhere{lastSep == std::string::npos ? "." : path.substr(0, lastSep + 1), "",
                           lastSep == std::string::npos ? path : path.substr(lastSep + 1), false};
    // A '/' must follow DestDir, so DestDir itself and a sibling such as DestDir + "x" are
    // elsewhere.
    if (path.size() <= dest.size() || path.compare(0, dest.size(), dest) != 0 ||
        path[dest.size()] != '/')
        return elsewhere;
    std::vector<std::string> parts;
    const std::string rest = path.substr(dest.size() + 1);
    for (size_t i = 0; i <= rest.size();) {
        size_t j = rest.find('/', i);
        if (j == std::string::npos) j = rest.size();
        std::string part = rest.substr(i, j - i);
        i = j + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // A ".." above DestDir makes the whole path elsewhere rather than being clamped at
            // DestDir.
            if (parts.empty()) return elsewhere;
            parts.pop_back();
        } else {
            parts.push_back(part);
        }
    }
    // Root keeps DestDir as given, not its '/' form.
    TOutputPlace place{DestDir, "", "", true};
    // DestDir + "/a/./b/../c" gives Folder "a/" and Leaf "c"; with a trailing '/', "a/c/" would
    // all go to Folder.
    const bool endsInFolder = path.back() == '/';
    if (!endsInFolder && !parts.empty()) {
        place.Leaf = parts.back();
        parts.pop_back();
    }
    for (const std::string& part : parts)
        place.Folder += part + '/';
    return place;
}

int64_t DosStampToSeconds(uint32_t DosStamp) {
    // The year counts from 1980 in the top 7 bits; month, day, hour and minute follow in the lower
    // fields.
    int year = static_cast<int>((DosStamp >> 25) & 0x7F) + 1980;
    int month = static_cast<int>((DosStamp >> 21) & 0x0F);
    int day = static_cast<int>((DosStamp >> 16) & 0x1F);
    int hour = static_cast<int>((DosStamp >> 11) & 0x1F);
    int minute = static_cast<int>((DosStamp >> 5) & 0x3F);
    // The field holds two-second units, so 29 gives 58; its largest value, 31, gives 62, which the
    // check below refuses.
    int second = static_cast<int>(DosStamp & 0x1F) * 2;
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month))
        throw EConvertError("Invalid argument to date encode");
    if (hour > 23 || minute > 59 || second > 59)
        throw EConvertError("Invalid argument to time encode");
    return daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
           hour * 3600 + minute * 60 + second;
}

} // namespace korvella
