#include "unzip/UnZipLinks.h"

#include <sys/stat.h>
#include <vector>

#include "platform/Platform.h"
#include "unzip/uzZipObj.h"

namespace {

// The parts of a path between separators, "." and empty parts left out.
std::vector<std::string> partsOf(const std::string& Path) {
    std::vector<std::string> parts;
    size_t i = 0;
    while (i <= Path.size()) {
        size_t j = Path.find_first_of("\\/", i);
        if (j == std::string::npos) j = Path.size();
        std::string part = Path.substr(i, j - i);
        if (!part.empty() && part != ".") parts.push_back(part);
        i = j + 1;
    }
    return parts;
}

} // namespace

bool IsSymbolicLinkEntry(const TZipHeaderInfo& Entry) {
    const uint32_t mode = Entry.ExternalAttr >> 16;
    return (Entry.CreatorVersion >> 8) == 3 && (mode & S_IFMT) == S_IFLNK;
}

bool LinkTargetStaysInside(const std::string& DestDir, const std::string& LinkPath,
                           const std::string& Target) {
    if (Target.empty() || Target[0] == '/' || Target.find('\0') != std::string::npos) return false;
    const std::string dest = platform::NativePath(DestDir);
    const std::string link = platform::NativePath(LinkPath);
    if (link.compare(0, dest.size(), dest) != 0) return false;
    // Where the link stands, as parts below the destination.
    std::vector<std::string> at = partsOf(link.substr(dest.size()));
    if (at.empty()) return false;
    at.pop_back();
    for (const std::string& part : at)
        if (part == "..") return false;
    const std::vector<std::string> steps = partsOf(Target);
    for (size_t k = 0; k < steps.size(); ++k) {
        if (steps[k] == "..") {
            if (at.empty()) return false;
            at.pop_back();
            continue;
        }
        at.push_back(steps[k]);
        if (k + 1 == steps.size()) break;
        std::string folder = dest;
        for (const std::string& part : at)
            folder += "/" + part;
        if (platform::StatPath(folder).isSymlink) return false;
    }
    return true;
}
