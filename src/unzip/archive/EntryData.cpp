/*
 * Decides from an entry's directory record whether the engine can read it, and finds where its
 * data starts from its local header while refusing data that runs past the archive or into another
 * entry. UnreadableEntry sorts an entry into a class and fills Reason. CheckEntryReadable turns
 * that class into the matching exception. EntryDataStart is called once the local header's bytes
 * are at hand and returns the absolute offset of the packed data.
 */
#include "unzip/archive/EntryData.h"

#include "support/ByteOrder.h"
#include "support/uzUtil.h"
#include "unzip/UnZipErrors.h"

namespace korvella {

namespace {

// Header must hold at least four bytes; all four signature bytes must match.
bool isLocalHeader(const uint8_t* Header) {
    return Header[0] == 'P' && Header[1] == 'K' && Header[2] == 3 && Header[3] == 4;
}

} // namespace

// The checks run in a fixed order, so an entry that is both damaged and unsupported is reported as
// damaged. Reason is written only when the result is not None.
TUnreadable UnreadableEntry(const TZipHeaderInfo& Entry, std::string& Reason) {
    if (Entry.Zip64FieldsMissing) {
        Reason = "the entry's header leaves a size or offset to a ZIP64 field it does not have";
        return TUnreadable::Damaged;
    }
    if (Entry.UnknownAesStrength) {
        Reason = "the entry's AES field gives no key strength the format knows";
        return TUnreadable::Damaged;
    }
    if (Entry.HasStrongEncryption()) {
        Reason = "the entry uses strong encryption, which is not supported";
        return TUnreadable::Unsupported;
    }
    // Only the low byte holds the version, as major times ten plus minor; 63 reads as 6.3 and 51
    // as 5.1.
    const int needed = Entry.ExtractVersion & 0xFF;
    if (needed > kHighestVersionNeeded) {
        Reason = Format("the entry needs version %d.%d of the format to extract (this engine reads "
                        "up to %d.%d)",
                        needed / 10, needed % 10, kHighestVersionNeeded / 10,
                        kHighestVersionNeeded % 10);
        return TUnreadable::Unsupported;
    }
    return TUnreadable::None;
}

void CheckEntryReadable(const TZipHeaderInfo& Entry) {
    std::string reason;
    // Every enumerator has a case, so each outcome either returns or throws.
    switch (UnreadableEntry(Entry, reason)) {
    case TUnreadable::None:
        return;
    case TUnreadable::Damaged:
        throw EDamagedData(reason);
    case TUnreadable::Unsupported:
        throw EUnsupportedEntry(reason);
    }
}

// When Header is not null it must hold at least kLocalHeaderSize bytes, since the name and extra
// lengths are read at offsets 26 and 28.
int64_t EntryDataStart(const uint8_t* Header, int64_t HeaderAt, int64_t Packed, int64_t ArchiveSize,
                       bool Overlaps, uint64_t DataLimit) {
    if (Header == nullptr) throw EFatalUnzipError(EngineMessage(msgPrematureEnd));
    if (!isLocalHeader(Header))
        throw EDamagedData("no local header where the directory says the entry starts");
    // The local header's own lengths say where the data begins.
    const int64_t dataAt = HeaderAt + kLocalHeaderSize + le16(Header + 26) + le16(Header + 28);
    // Packed is compared with the room left after dataAt rather than added to it, so the sum
    // cannot overflow. With ArchiveSize 1000 and dataAt 940, 60 bytes remain and a Packed of 61 is
    // refused. A negative ArchiveSize skips this check.
    if (ArchiveSize >= 0 && Packed > ArchiveSize - dataAt)
        throw EFatalUnzipError("the entry's data would run past the end of the archive");
    // UINT64_MAX stands for no known next header. Otherwise, data that ends past DataLimit reaches
    // into the following local header.
    if (Overlaps || (DataLimit != UINT64_MAX &&
                     static_cast<uint64_t>(dataAt) + static_cast<uint64_t>(Packed) > DataLimit))
        throw EDamagedData("the entry overlaps another entry's data (a possible zip bomb)");
    return dataAt;
}

} // namespace korvella
