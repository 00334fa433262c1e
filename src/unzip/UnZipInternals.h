// What the engine's tests read of the component beyond its face: how the last run went about
// its work. Not part of the engine's public surface.
#pragma once

#include "unzip/UnZip.h"

namespace korvella {

struct TUnZipInternals {
    // How many entries of the last run were decoded by the workers.
    static int DecodedInParallel(const TUnZip& Zip) { return Zip.FDecodedInParallel; }
    // How many small files of the last run were made in batches (when no handler follows the
    // entries one by one and every file is replaced without a question, two threads make the
    // small files in batches while the next ones are decoded).
    static int MadeInBatches(const TUnZip& Zip) { return Zip.FMadeInBatches; }
};

} // namespace korvella
