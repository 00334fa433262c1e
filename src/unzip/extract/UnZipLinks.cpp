#include "unzip/extract/UnZipLinks.h"

#include <unordered_set>

#include "platform/Platform.h"
#include "unzip/archive/uzZipObj.h"

namespace korvella {

// The property guarded here: once a run has ended, no symbolic link that it made resolves to a
// place outside the destination, whatever the order of the entries and whatever links stood in
// the destination before the run.
//
// Checking each link as it is made cannot give that: a link may route through one made after
// it ("A -> d/B/.." made before "d/B -> .."), or through one that was there already ("x -> pre"
// where pre points out). So every link of the run is judged at the end of the run, before any
// is made, against the tree as it will stand: the files of the run are on disk by then, every
// link entry of the run counts as a link at its place (made or not, and whichever entry of a
// name comes last), and every link already in the destination is seen with lstat.
//
// A link is made only when
//  - its own path, walked below the destination, never climbs above it and passes through no
//    link: the folders it stands in are real folders (or none yet, and then it is not made);
//  - its target is not empty, holds no NUL and is relative;
//  - its target, walked one component at a time from the link's folder, meets no link, not even
//    as its last component (naming a link resolves through it), and each of its ".." follows a
//    real folder (one that is there, not a link) and never climbs above the destination. Empty
//    components ("a//b", a trailing '/') and "." are passed over; only '/' separates
//    components, as for the system ('\' belongs to a name).
// Because no component on either walk is a link, each ".." leads back to the folder the walk
// came from, so this walk of names is the one the system makes when the link is followed after
// the run: the target stays inside. A chain of links is refused whichever way round its links
// come, and so is any link to a link. And since a ".." only ever follows a real folder, which
// no later extraction turns into a link (folders never give way to links), a link made now
// cannot be turned outward by one that a later run makes where nothing stood ("A -> d/B/.."
// with no d/B yet, then "d/B -> ..").

namespace {

// The parts of a native path between '/', "." and empty parts left out.
std::vector<std::string> partsOf(const std::string& Path) {
    std::vector<std::string> parts;
    size_t i = 0;
    while (i <= Path.size()) {
        size_t j = Path.find('/', i);
        if (j == std::string::npos) j = Path.size();
        std::string part = Path.substr(i, j - i);
        if (!part.empty() && part != ".") parts.push_back(part);
        i = j + 1;
    }
    return parts;
}

std::string joined(const std::vector<std::string>& Parts) {
    std::string out;
    for (const std::string& part : Parts) {
        if (!out.empty()) out += '/';
        out += part;
    }
    return out;
}

// The destination and the links of the run, as the tree will stand when the run ends.
class TTreeAfterRun {
public:
    explicit TTreeAfterRun(const std::string& DestDir) : dest(platform::NativePath(DestDir)) {}

    // A link's place below the destination as parts, or false when the path is not below it or
    // climbs above it with "..". The place is found as the output side finds it, by its names.
    bool PlaceOf(const std::string& LinkPath, std::vector<std::string>& Place) const {
        const std::string path = platform::NativePath(LinkPath);
        if (path.size() <= dest.size() || path.compare(0, dest.size(), dest) != 0 ||
            path[dest.size()] != '/')
            return false;
        Place.clear();
        for (const std::string& part : partsOf(path.substr(dest.size() + 1))) {
            if (part != "..") {
                Place.push_back(part);
            } else if (Place.empty()) {
                return false;
            } else {
                Place.pop_back();
            }
        }
        return !Place.empty();
    }

    void AddRunLink(const std::vector<std::string>& Place) { runLinks.insert(joined(Place)); }

    // The walk of one link: its own path, then its target from its folder.
    bool StaysInside(const std::string& LinkPath, const std::string& Target) const {
        if (Target.empty() || Target[0] == '/' || Target.find('\0') != std::string::npos)
            return false;
        // The folders the link stands in; the walk of its target starts in the last of them.
        const std::vector<std::string> own =
            partsOf(platform::NativePath(LinkPath).substr(dest.size()));
        if (own.empty() || own.back() == "..") return false;
        TWalk walk;
        for (size_t k = 0; k + 1 < own.size(); ++k)
            if (!step(walk, own[k])) return false;
        for (const std::string& part : partsOf(Target))
            if (!step(walk, part)) return false;
        return true;
    }

private:
    // Where a walk stands: the parts below the destination, and for each whether it is a real
    // folder.
    struct TWalk {
        std::vector<std::string> Parts;
        std::vector<bool> RealFolder;
    };

    // One component of a walk: false when it is a link, or a ".." that does not follow a real
    // folder or would climb above the destination.
    bool step(TWalk& Walk, const std::string& Part) const {
        if (Part == "..") {
            if (Walk.Parts.empty() || !Walk.RealFolder.back()) return false;
            Walk.Parts.pop_back();
            Walk.RealFolder.pop_back();
            return true;
        }
        Walk.Parts.push_back(Part);
        const std::string rel = joined(Walk.Parts);
        if (runLinks.count(rel) != 0) return false;
        const platform::FileStatus st = platform::StatNativePath(dest + "/" + rel);
        if (st.isSymlink) return false;
        Walk.RealFolder.push_back(st.isDirectory);
        return true;
    }

    std::string dest;
    std::unordered_set<std::string> runLinks;
};

} // namespace

bool IsSymbolicLinkEntry(const TZipHeaderInfo& Entry) {
    const uint32_t mode = Entry.ExternalAttr >> 16;
    return (Entry.CreatorVersion >> 8) == 3 && (mode & kUnixTypeMask) == kUnixLink;
}

std::vector<bool> LinksStayingInside(const std::string& DestDir,
                                     const std::vector<TPendingLink>& Links) {
    TTreeAfterRun tree(DestDir);
    std::vector<bool> placed(Links.size(), false);
    std::vector<std::string> place;
    for (size_t i = 0; i < Links.size(); ++i) {
        placed[i] = tree.PlaceOf(Links[i].Path, place);
        if (placed[i]) tree.AddRunLink(place);
    }
    std::vector<bool> inside(Links.size(), false);
    for (size_t i = 0; i < Links.size(); ++i)
        inside[i] = placed[i] && tree.StaysInside(Links[i].Path, Links[i].Target);
    return inside;
}

bool LinkTargetStaysInside(const std::string& DestDir, const std::string& LinkPath,
                           const std::string& Target) {
    return LinksStayingInside(DestDir, {TPendingLink{0, LinkPath, Target}}).front();
}

} // namespace korvella
