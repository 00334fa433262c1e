// korvella-unzip's listings (-l, -v, -1) and the archive comment alone (-z).
#pragma once

#include "cli/CliOptions.h"

#include <string>

namespace cli {

// The archive comment as it is shown, ending in a line feed; nothing when there is none.
std::string commentLines(korvella::TUnZip& zip);

// Lists the selected entries in the form the mode asks for; the exit status.
int list(korvella::TUnZip& zip, const Options& opt);

} // namespace cli
