// The engine's archive records: one entry's header, the end-of-central-directory record, and
// the sorted list of entries an open archive is kept in.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "support/uzCntn.h"
#include "support/uzSStrm.h"

namespace korvella {

// How an entry name's code page is treated.
enum TOEMConvert : uint8_t { oemAlways, oemNever, oemFlexible };

enum TZipSortMode : uint8_t {
    ByName,
    ByFileName,
    ByDirectoryName,
    ByDate,
    ByCompressedSize,
    ByUnCompressedSize,
    ByRate,
    ByNone
};

// Record signatures, set once at start-up; SetHeaderSignatures(0, 0, 0) selects the standard ones.
extern uint32_t CentralSignature;
extern uint32_t LocalSignature;
extern uint32_t EndSignature;
extern uint32_t Zip64LocatorSignature;
constexpr uint32_t Zip64EndSignature = 0x06064B50;
void SetHeaderSignatures(uint32_t Central, uint32_t Local, uint32_t End);

// Clamps the parts of a DOS date and time that are out of range; a valid stamp comes back as is.
uint32_t RepairDosStamp(uint32_t Value);
// A DOS stamp as a date and time value (days since 1899-12-30 with the time as the fraction);
// 0 for a day that does not exist.
double DosStampToDateTime(uint32_t Value);

// Block tags of the extra field the engine understands.
constexpr uint16_t tagZip64 = 0x0001;
constexpr uint16_t tagUnicodePath = 0x7075;
constexpr uint16_t tagAes = 0x9901;
constexpr uint16_t tagExtendedTime = 0x5455;
constexpr uint16_t tagNtfs = 0x000A;

// The file type in the high half of a Unix entry's external attributes (the mode as the
// archiver's system stored it).
constexpr uint32_t kUnixTypeMask = 0170000;
constexpr uint32_t kUnixFolder = 0040000;
constexpr uint32_t kUnixLink = 0120000;

struct TZip64Block {
    uint16_t Tag = tagZip64;
    uint16_t Size = 0;
    uint64_t UnpackedSize = 0;
    uint64_t PackedSize = 0;
    uint64_t HeaderOffset = 0;
    uint32_t StartDisk = 0;
};

// The AES block as stored, tag first.
struct TAesBlock {
    uint16_t Tag = tagAes;
    uint16_t Size = 7;
    uint16_t VendorVersion = 1;
    uint16_t VendorId = 0x4541; // "AE"
    uint8_t KeyStrength = 0;
    uint16_t ActualMethod = 0;
};

struct TUnicodePathBlock {
    uint16_t Tag = tagUnicodePath;
    uint16_t Size = 0;
    uint8_t Version = 1;
    uint32_t NameCrc = 0;
};

class TZipHeaderInfo;

// Leaves in Stream a stream opened on the next volume, positioned at its start.
using TNextVolumeProc = std::function<void(TZipHeaderInfo* Entry, TStream*& Stream)>;

// Copying between records of different classes is refused the way the class library does.
[[noreturn]] void RaiseAssignError(const TObject* Source, const TObject* Dest);

// One archive entry.
class TZipHeaderInfo : public TPersistent {
public:
    TZipHeaderInfo() { Reset(); }
    TZipHeaderInfo(const TZipHeaderInfo&) = delete;
    TZipHeaderInfo& operator=(const TZipHeaderInfo&) = delete;
    std::string ClassName() const override { return "TZipHeaderInfo"; }

    virtual void AssignTo(TPersistent* Dest) const;
    virtual void Assign(const TPersistent* Source);

    void Reset();
    bool ReadCentralHeader(TStream*& Stream, const TNextVolumeProc& NextVolume = {});
    bool ReadLocalHeader(TStream& Stream);
    void ParseExtraField(TStream& Stream, int32_t Length);
    bool ConvertOemName(std::string& Name) const;

    uint64_t PackedSize() const;
    void SetPackedSize(uint64_t Value);
    uint64_t UnpackedSize() const;
    void SetUnpackedSize(uint64_t Value);
    uint64_t HeaderOffset() const;
    void SetHeaderOffset(uint64_t Value);
    uint32_t StartDisk() const;
    void SetStartDisk(uint32_t Value);

    void SetBaseName(const std::string& Value);
    void SetFolderPath(const std::string& Value);
    void SetCommentText(const std::string& Value);
    bool HasComment() const { return CommentLen != 0; }
    bool IsEncrypted() const { return (BitFlags & 1) != 0 || Method == 99; }
    uint16_t EffectiveMethod() const;
    bool HasDescriptor() const { return (BitFlags & 8) != 0; }
    // Strong encryption (flag bit 6), which the engine does not read.
    bool HasStrongEncryption() const { return (BitFlags & 0x41) == 0x41; }
    // A folder: its name ends in a separator. An entry whose name is empty is not one.
    bool IsFolder() const { return BaseName.empty() && !FolderPath.empty(); }
    // The host that made the entry marks it as a folder in its attributes.
    bool FolderByAttributes() const;

    TZip64Block& Zip64Info();
    TAesBlock& AesInfo();
    TUnicodePathBlock& UnicodePathInfo();

    // Stored names keep '\' between folders.
    std::string FullName() const { return FolderPath + BaseName; }
    // The last-write time in seconds since 1970 (UTC): from the extended-timestamp or NTFS block
    // when the entry has one, else from the DOS stamp, which is local time.
    int64_t ModifiedUnixTime() const;

    uint16_t CreatorVersion;
    uint16_t ExtractVersion;
    uint16_t BitFlags;
    uint32_t DosStamp;
    uint32_t Checksum;
    uint32_t PackedSize32;
    uint32_t UnpackedSize32;
    uint16_t NameLen;
    uint16_t CentralExtraLen;
    uint16_t LocalExtraLen;
    uint16_t CommentLen;
    uint16_t StartDisk16;
    uint16_t InternalAttr;
    uint32_t ExternalAttr;
    uint32_t HeaderOffset32;
    int64_t CentralPos;
    std::string BaseName;
    std::string FolderPath;
    std::unique_ptr<TZip64Block> Zip64Block;
    std::unique_ptr<TAesBlock> AesBlock;
    std::unique_ptr<TUnicodePathBlock> UnicodePathBlock;
    uint8_t AesKeyStrength = 0;
    std::string CommentText;
    bool Chosen;
    // The entry's local header lies inside the data of an entry before it, or another entry
    // of the directory starts at the same place: its data cannot be trusted (a zip bomb).
    bool Overlaps = false;
    // Where the next entry of the same archive file starts (UINT64_MAX: none known after it):
    // the entry's data, as its local header places it, must end before. No byte of a file is
    // then decoded for two entries, whatever their headers say.
    uint64_t DataLimit = UINT64_MAX;
    // A WinZip AES entry whose extra field gives no key strength the format knows.
    bool UnknownAesStrength = false;
    // A size or offset of the central header is escaped (all ones) but its ZIP64 block does
    // not give it.
    bool Zip64FieldsMissing = false;
    bool StatusFlag;
    bool Picked;
    TOEMConvert NameConversion;
    int64_t ExtraPos = 0;
    uint16_t SavedCentralExtraLen = 0;
    uint16_t Zip64BlockLen = 0;
    uint16_t Method;
    // The last-write time from the extended-timestamp or NTFS block, seconds since 1970 (UTC).
    bool HasUnixModified = false;
    int64_t UnixModified = 0;

private:
    // Decodes a raw name as the flags and the maker's version say, and splits it.
    void TakeName(std::string Raw, uint16_t Flags, uint16_t MadeBy);
    void SplitName(const std::string& Name);
    void ParseExtraBytes(const uint8_t* Data, int32_t Length);
    bool CentralZip64Short() const;
};

// The end-of-central-directory record with its ZIP64 companions.
struct TZip64EndBlock {
    uint32_t Signature = Zip64EndSignature;
    uint64_t RecordSize = 44;
    uint16_t MadeBy = 45;
    uint16_t NeededVersion = 45;
    uint32_t ThisDisk = 0;
    uint32_t DirStartDisk = 0;
    uint64_t DiskEntries = 0;
    uint64_t TotalEntries = 0;
    uint64_t DirSize = 0;
    uint64_t DirOffset = 0;
};

struct TZip64LocatorBlock {
    uint32_t Signature = 0x07064B50;
    uint32_t EndDisk = 0;
    uint64_t EndOffset = 0;
    uint32_t TotalDisks = 1;
};

class TEndCentral : public TPersistent {
public:
    static constexpr int32_t RecordSize = 22;
    static constexpr int32_t MaxSearch = RecordSize + 65535;

    TEndCentral() { Reset(); }
    TEndCentral(const TEndCentral&) = delete;
    TEndCentral& operator=(const TEndCentral&) = delete;
    std::string ClassName() const override { return "TEndCentral"; }

    virtual void AssignTo(TPersistent* Dest) const;
    virtual void Assign(const TPersistent* Source);

    void Reset();
    bool FindEndRecord(TStream& Stream);

    uint32_t ThisDisk() const;
    void SetThisDisk(uint32_t Value);
    uint32_t DirStartDisk() const;
    uint64_t TotalEntries() const;
    void SetTotalEntries(uint64_t Value);
    uint64_t DirOffset() const;
    void SetDirOffset(uint64_t Value);
    uint64_t DirSize() const;
    bool HasComment() const { return CommentLen != 0; }
    void SetCommentText(const std::string& Text);

    TZip64EndBlock& Zip64EndInfo();
    TZip64LocatorBlock& Zip64LocatorInfo();

    uint32_t Signature;
    uint16_t ThisDisk16;
    uint16_t DirStartDisk16;
    uint16_t DiskEntries16;
    uint16_t TotalEntries16;
    uint32_t DirSize32;
    uint32_t DirOffset32;
    uint16_t CommentLen;
    std::string CommentText;
    int64_t CommentPos;
    bool Modified;
    std::unique_ptr<TZip64EndBlock> Zip64EndBlock;
    std::unique_ptr<TZip64LocatorBlock> Zip64LocatorBlock;
};

// A sorted list of entries.
class TSortedZip : public TSortedObjectList {
public:
    explicit TSortedZip(uint8_t DupPolicy) : TSortedObjectList(DupPolicy) {}
    std::string ClassName() const override { return "TSortedZip"; }

    int32_t Add(TObject* Entry) override;
    // Appends an entry of a directory being read, to be put in order with SortItems.
    void AddUnsorted(TZipHeaderInfo* Entry);
    int32_t Compare(const void* Item1, const void* Item2) const override;

    TZipHeaderInfo* Entry(int32_t Index) const {
        return static_cast<TZipHeaderInfo*>(GetItem(Index));
    }

    TZipSortMode SortMode = ByNone;
    // Every entry lies in one file (a single-file archive): ByNone orders by the local
    // header's place alone, whatever disk number an entry claims.
    bool OneFile = false;
    bool HasZip64Entries = false;
};

} // namespace korvella
