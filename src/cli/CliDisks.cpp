/*
 * Answers the engine's requests for the next disk of a multi-disk set. It prompts on standard
 * error and reads lines from standard input, repeating until the user confirms, names an existing
 * regular file or cancels. The only state kept between requests is the number of the disk asked
 * for last.
 */
#include "cli/CliDisks.h"

#include "cli/CliTerminal.h"
#include "platform/Platform.h"
#include "unzip/UnZipErrors.h"

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

using namespace korvella;

namespace cli {

namespace {

// Only '/' counts as a separator; a path without one is returned whole.
std::string fileNameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

void answerDiskRequests(TUnZip& zip) {
    // The disk asked for last, and whether the answer named a file that exists: asked for the
    // same disk again, the engine did not take that one (its label tells another number).
    auto lastAsked = std::make_shared<int>(0);
    zip.OnGetNextDisk = [lastAsked](TObject*, int disk, std::string& name) {
        const std::string archiveName = fileNameOf(name);
        // lastAsked is set before the prompt loop, so retries within one request never trigger
        // this warning.
        if (*lastAsked == disk)
            std::fprintf(stderr, "korvella-unzip: that is not disk %d of the set\n", disk);
        *lastAsked = disk;
        for (;;) {
            std::fprintf(stderr, "%s%d%s\n", EngineMessage(msgInsertDisk), disk,
                         EngineMessage(msgOfMultiDiskSet));
            std::fprintf(stderr, "Press Enter when it is in place, or give the path of its file "
                                 "or folder (q to cancel): ");
            std::fflush(stderr);
            std::string line;
            // End of input clears name, which cancels just as q does.
            if (!std::getline(std::cin, line)) {
                std::fputc('\n', stderr);
                name.clear();
                return;
            }
            // Drops the carriage return left by a line that ended in CRLF.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line == "q" || line == "Q") {
                name.clear();
                return;
            }
            // An empty line leaves name as the engine gave it.
            if (line.empty()) return;
            const platform::FileStatus status = platform::StatNativePath(line);
            // Asked with name /media/a/set.zip and given the folder /mnt/usb, the candidate
            // becomes /mnt/usb/set.zip.
            std::string candidate = status.isDirectory ? line + "/" + archiveName : line;
            if (platform::StatNativePath(candidate).isRegular) {
                name = candidate;
                return;
            }
            std::fprintf(stderr, "korvella-unzip: %s: no such file\n",
                         visibleName(candidate).c_str());
        }
    };
}

} // namespace cli
