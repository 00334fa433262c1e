// korvella-unzip's listings (-l, -v, -1) and how it shows names.
#pragma once

#include "cli/CliOptions.h"

#include <string>

namespace cli {

// A name with '/' between folders. Control characters are shown as ^X, as Info-ZIP shows them,
// so that a name can neither break the one-per-line listing nor steer the terminal.
std::string visibleName(const std::string& name);

// Lists the selected entries in the form the mode asks for; the exit status.
int list(TUnZip& zip, const Options& opt);

} // namespace cli
