// Following symbolic links in a destination as the system follows them, for tests of the rule
// that no link a run made leads out of its destination.
#pragma once

#include <deque>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

// Where Path leads when it is followed (every link on the way, the last part too), as the system
// walks it; parts that do not exist are taken by their names, so a dangling link leads where a
// file made through it would go. Empty when the walk meets a loop.
inline std::filesystem::path FollowedPath(const std::filesystem::path& Path) {
    namespace fs = std::filesystem;
    std::deque<std::string> todo;
    for (const fs::path& part : fs::absolute(Path).relative_path())
        todo.push_back(part.string());
    fs::path at = "/";
    int hops = 0;
    while (!todo.empty()) {
        const std::string part = todo.front();
        todo.pop_front();
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            at = at.parent_path();
            continue;
        }
        const fs::path next = at / part;
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(next, ec))) {
            at = next;
            continue;
        }
        if (++hops > 40) return {};
        const fs::path target = fs::read_symlink(next, ec);
        if (target.is_absolute()) at = "/";
        std::vector<std::string> parts;
        for (const fs::path& p : target.relative_path())
            parts.push_back(p.string());
        todo.insert(todo.begin(), parts.begin(), parts.end());
    }
    return at;
}

// The links below Dest (not counting those named in Before, relative to Dest) that lead outside
// it when followed, relative to Dest.
inline std::set<std::string> LinksLeadingOutside(const std::string& Dest,
                                                 const std::set<std::string>& Before = {}) {
    namespace fs = std::filesystem;
    std::set<std::string> out;
    std::error_code ec;
    const fs::path root = fs::canonical(Dest, ec);
    if (ec) return out;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        if (!it->is_symlink()) continue;
        const std::string name = it->path().lexically_relative(root).string();
        if (Before.count(name) != 0) continue;
        const fs::path to = FollowedPath(it->path());
        if (to.empty()) continue; // a loop leads nowhere
        const std::string rel = to.lexically_relative(root).string();
        if (rel.empty() || rel == ".." || rel.rfind("../", 0) == 0) out.insert(name);
    }
    return out;
}
