// korvella-unzip and the disks of a multi-disk set: the engine's request for a disk is answered
// on the terminal (or from standard input when it is not one).
#pragma once

#include "unzip/UnZip.h"

namespace cli {

// Installs the answer to the engine's requests for the next disk: the engine's message, then a
// line read from the user. An empty line means the disk is in place (the same path); a path
// names the volume's file, or the folder that holds a file of the archive's name; end of input
// or "q" cancels.
void answerDiskRequests(korvella::TUnZip& zip);

} // namespace cli
