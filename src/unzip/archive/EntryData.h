// Where an entry's data lies and whether the engine can read it at all, from its records.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include "unzip/archive/uzZipObj.h"

namespace korvella {

// Sizes as read from an archive are untrusted: kept where 64-bit arithmetic stays exact.
inline int64_t ClampSize(uint64_t Value) {
    constexpr uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max() / 4);
    return static_cast<int64_t>(Value > limit ? limit : Value);
}

// The local header's fixed part.
constexpr int kLocalHeaderSize = 30;
// The highest version of the format an entry may need: 6.3, the version of its latest
// methods and records.
constexpr int kHighestVersionNeeded = 63;
// Whether the engine can read an entry at all, told before anything of it is read: Reason says
// why not.
enum class TUnreadable { None, Damaged, Unsupported };
TUnreadable UnreadableEntry(const TZipHeaderInfo& Entry, std::string& Reason);
inline bool EntryReadable(const TZipHeaderInfo& Entry) {
    std::string reason;
    return UnreadableEntry(Entry, reason) == TUnreadable::None;
}
// Whether a deflated entry may hold more than its size says by whole multiples of 4 GiB: a writer
// without ZIP64 keeps only the low 32 bits of a size beyond them (as some desktop archivers do),
// and the data is long enough to reach 4 GiB (deflate makes at most 1032 bytes of each one).
inline bool SizeMayWrap(const TZipHeaderInfo& Entry) {
    constexpr uint64_t kShortestToReach4GiB = (uint64_t{1} << 32) / 1032;
    return Entry.EffectiveMethod() == 8 && Entry.UnpackedSize32 != 0xFFFFFFFF &&
           Entry.PackedSize() >= kShortestToReach4GiB;
}
// Raises EDamagedData or EUnsupportedEntry for an entry the engine cannot read.
void CheckEntryReadable(const TZipHeaderInfo& Entry);
// Where an entry's data begins, from its local header at HeaderAt (nullptr: the archive ended
// before the header did). Raises what a missing header, data past the end of an archive of
// ArchiveSize bytes (-1: a multi-disk set, not checked), overlapping entries or data that
// reaches DataLimit (where the next local header of the file starts) raise.
int64_t EntryDataStart(const uint8_t* Header, int64_t HeaderAt, int64_t Packed, int64_t ArchiveSize,
                       bool Overlaps, uint64_t DataLimit);

} // namespace korvella
