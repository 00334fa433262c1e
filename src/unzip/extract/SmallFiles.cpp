// Small files: an entry decoded ahead of its events.
#include "unzip/extract/SmallFiles.h"

namespace korvella {

void TDecodedAhead::Clear() {
    FileIndex = -1;
    HeaderFailure = nullptr;
    DecodeFailure = nullptr;
    Data.Data().clear();
    Data.SetPosition(0);
    Crc = 0;
    BytesWritten = 0;
    UncompressedSize = 0;
    Notes.clear();
    BytesCounted = 0;
}

} // namespace korvella
