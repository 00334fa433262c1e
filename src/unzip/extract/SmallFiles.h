// Small files. For an archive of many small entries, making a file (creating it, writing it,
// giving it its date and mode, closing it) costs several times more than reading and decoding
// its data. So a small entry is decoded into memory first, with its progress events noted
// instead of raised; once its own events come due they are raised from the notes, and the file
// is made in one go: created with its final mode when it is new, written with one call, dated
// and closed, a handful of system calls. An entry that fails its checks never touches the disk.
//
// When nothing follows the entries one by one, the files are made in batches by the file
// writer's threads (workers/FileWriter.h) while the next entries are decoded; every event is
// still raised on the engine's thread, in archive order.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "support/uzSStrm.h"
#include "unzip/codecs/UnZipDecode.h"

namespace korvella {

// Entries up to this size are decoded ahead into memory (the writer's block size: larger
// decoded entries have their blocks written beside the decoding instead).
constexpr uint64_t kDecodedAheadLimit = 256 * 1024;

// An entry decoded ahead of its events.
struct TDecodedAhead {
    int FileIndex = -1;
    // What made reading the local header fail, raised where the header would have been read.
    std::exception_ptr HeaderFailure;
    // What made the decoding fail, raised once the notes before it are raised.
    std::exception_ptr DecodeFailure;
    TMemoryStream Data;
    uint32_t Crc = 0;
    int64_t BytesWritten = 0;
    int64_t UncompressedSize = 0;
    std::vector<TProgressNote> Notes;
    // The entry's bytes counted for the total so far (the decoders read and set it).
    int64_t BytesCounted = 0;

    void Clear();
};

} // namespace korvella
