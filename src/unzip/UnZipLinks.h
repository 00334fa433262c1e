// Symbolic-link entries: which entries are links, and whether a link's target stays inside the
// destination. Links are made after every file of a run, so nothing is ever written through one.
#pragma once

#include <string>

class TZipHeaderInfo;

// An entry made on Unix whose mode says it is a symbolic link: its data is the link's target.
bool IsSymbolicLinkEntry(const TZipHeaderInfo& Entry);

// True when a link at LinkPath, below DestDir, pointing at Target reaches a place inside
// DestDir: the target is relative and not empty, its ".." never climbs above DestDir, and no
// folder it passes through on the way is itself a link (whose own target nobody checked here).
bool LinkTargetStaysInside(const std::string& DestDir, const std::string& LinkPath,
                           const std::string& Target);

// A link waiting for the end of the run.
struct TPendingLink {
    int FileIndex = 0;
    std::string Path; // where the link goes
    std::string Target;
};
