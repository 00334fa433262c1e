// Symbolic-link entries: which entries are links, and which of a run's links may be made. Links
// are made after every file of a run, so nothing is ever written through one.
#pragma once

#include <string>
#include <vector>

namespace korvella {

class TZipHeaderInfo;

// An entry made on Unix whose mode says it is a symbolic link: its data is the link's target.
bool IsSymbolicLinkEntry(const TZipHeaderInfo& Entry);

// A link waiting for the end of the run.
struct TPendingLink {
    int FileIndex = 0;
    std::string Path; // where the link goes
    std::string Target;
};

// The links of one run, judged together when the run ends, before any of them is made: one
// flag per link, true when it may be made. The rule and why it holds are written beside the
// code (UnZipLinks.cpp). In short: a link is made only when neither its own path nor its
// target passes through a link (of the run or one already in the destination), its target is
// relative, and no ".." of either climbs above DestDir.
std::vector<bool> LinksStayingInside(const std::string& DestDir,
                                     const std::vector<TPendingLink>& Links);

// The same for a run of one link at LinkPath, below DestDir, pointing at Target.
bool LinkTargetStaysInside(const std::string& DestDir, const std::string& LinkPath,
                           const std::string& Target);

} // namespace korvella
