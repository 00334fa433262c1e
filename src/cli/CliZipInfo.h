// korvella-unzip -Z: the archive's directory in the listing formats of Info-ZIP's zipinfo.
#pragma once

namespace cli {

// argv[1] is "-Z"; the options, the archive and its patterns follow. The exit status.
int zipInfoMain(int argc, char** argv);

} // namespace cli
