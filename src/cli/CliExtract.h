// korvella-unzip's extraction, test (-t) and pipe (-p) runs, and what they report.
#pragma once

#include "cli/CliOptions.h"

namespace cli {

// Extracts, tests or pipes the selected entries; the exit status.
int extract(korvella::TUnZip& zip, const Options& opt);

} // namespace cli
