/*
 * Models the ZIP records: an entry header read from the central directory or a local header, the
 * end-of-directory record with its ZIP64 locator and end block, and a list that sorts entries.
 * ReadCentralHeader and ReadLocalHeader decode the fixed fields and turn the raw name into a
 * folder and a base name. They then parse the extra field, whose ZIP64, Unicode-path, time and AES
 * blocks override what the fixed fields gave. Every short field whose all-ones value escapes to a
 * 64-bit block is read and written through wideValue and needsWideBlock. The signature variables
 * are shared by every reader here and can be replaced through SetHeaderSignatures.
 */
#include "unzip/archive/uzZipObj.h"

#include "platform/Platform.h"
#include "support/ByteOrder.h"
#include "support/Exceptions.h"
#include "support/uzUtil.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace korvella {

// Every record reader here compares against these signatures. They are plain variables so that
// SetHeaderSignatures can change them for all later reads.
uint32_t CentralSignature = 0x02014B50;
uint32_t LocalSignature = 0x04034B50;
uint32_t EndSignature = 0x06054B50;
uint32_t Zip64LocatorSignature = 0x07064B50;

// A zero argument restores that record's default instead of storing zero. The ZIP64 locator
// signature is not changed here.
void SetHeaderSignatures(uint32_t Central, uint32_t Local, uint32_t End) {
    CentralSignature = Central != 0 ? Central : 0x02014B50;
    LocalSignature = Local != 0 ? Local : 0x04034B50;
    EndSignature = End != 0 ? End : 0x06054B50;
}

namespace {

// A number kept in a short field of a record, whose all-ones value says that the number is in
// the record's 64-bit block instead.
template <typename Short, typename Wide, typename Block>
Wide wideValue(Short Stored, const std::unique_ptr<Block>& Extended, Wide Block::*Field) {
    // The wide field is used only when the stored value is the escape and the block exists. An
    // escaped value with no block comes back as the escape itself: a PackedSize32 of 0xFFFFFFFF
    // with no ZIP64 block reads as 4294967295.
    return Stored == std::numeric_limits<Short>::max() && Extended ? (*Extended).*Field : Stored;
}

// Stores Value in the short field when it fits below the all-ones value; otherwise the field
// takes that value and the caller keeps Value in the 64-bit block (true).
template <typename Short, typename Wide> bool needsWideBlock(Short& Stored, Wide Value) {
    constexpr Short escape = std::numeric_limits<Short>::max();
    // A value equal to the escape also goes to the wide block, because storing it short would read
    // back as an escape. A 32-bit field given exactly 0xFFFFFFFF stores the escape and returns
    // true.
    if (Value >= escape) {
        Stored = escape;
        return true;
    }
    Stored = static_cast<Short>(Value);
    return false;
}

// A name in no character set this system can show: every byte beyond ASCII written as #XX, so
// that the entry keeps a name of its own and nothing of it is lost.
std::string escapedName(const std::string& raw) {
    // Each byte from 0x80 up becomes three characters, so byte 0xE9 gives #E9. ASCII bytes pass
    // unchanged.
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (char c : raw) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x80) {
            out += c;
        } else {
            out += '#';
            out += digits[u >> 4];
            out += digits[u & 15];
        }
    }
    return out;
}

bool isAscii(const std::string& s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

// Only a to z are folded, so bytes beyond ASCII must match exactly, and strings of different
// lengths never match.
bool sameIgnoringAsciiCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'a' && x <= 'z') x -= 32;
        if (y >= 'a' && y <= 'z') y -= 32;
        if (x != y) return false;
    }
    return true;
}

// Names read from archives keep '\' between folders.
void toBackslashes(std::string& s) {
    std::replace(s.begin(), s.end(), '/', '\\');
}

// Reads up to Count bytes, never returning a negative count.
int32_t readSome(TStream& Stream, void* Buffer, int32_t Count) {
    // A negative count, the stream's error, reads as no bytes, so callers need only compare the
    // result with what they asked for.
    int32_t n = Stream.Read(Buffer, Count);
    return n < 0 ? 0 : n;
}

} // namespace

// Dest must not be null; a null Source prints as nil. This always throws.
[[noreturn]] void RaiseAssignError(const TObject* Source, const TObject* Dest) {
    throw EConvertError(Format("Cannot assign a %s to a %s",
                               Source ? Source->ClassName().c_str() : "nil",
                               Dest->ClassName().c_str()));
}

// ---- DOS stamps -------------------------------------------------------------------------------

uint32_t RepairDosStamp(uint32_t Value) {
    // Unpacks the DOS fields from the bits: seconds in two-second steps in bits 0 to 4, minute in
    // 5 to 10, hour in 11 to 15, day in 16 to 20, month in 21 to 24, and years since 1980 in 25 to
    // 31.
    uint32_t seconds = (Value & 0x1F) * 2;
    uint32_t minute = (Value >> 5) & 0x3F;
    uint32_t hour = (Value >> 11) & 0x1F;
    uint32_t day = (Value >> 16) & 0x1F;
    uint32_t month = (Value >> 21) & 0x0F;
    uint32_t year = ((Value >> 25) & 0x7F) + 1980;
    // A stamp with no field out of range comes back bit for bit. Only when a field is clamped is
    // the stamp rebuilt: month 0 becomes 1, hour 31 becomes 23, and a seconds field of 31 (62 s)
    // becomes 59 s, stored as 29.
    bool clamped = false;
    auto clamp = [&clamped](uint32_t& v, uint32_t lo, uint32_t hi) {
        if (v < lo) v = lo, clamped = true;
        if (v > hi) v = hi, clamped = true;
    };
    clamp(hour, 0, 23);
    clamp(minute, 0, 59);
    clamp(seconds, 0, 59);
    // Years past 2099 are pulled back to 2099, although the field can hold up to 2107.
    clamp(year, 1980, 2099);
    clamp(month, 1, 12);
    clamp(day, 1, 31);
    if (!clamped) return Value;
    return ((year - 1980) << 25) | (month << 21) | (day << 16) | (hour << 11) | (minute << 5) |
           (seconds / 2);
}

// Returns days since 1899-12-30 with the time of day as the fraction. Any date or time that does
// not exist, such as 31 April or minute 60, gives 0.
double DosStampToDateTime(uint32_t Value) {
    int day = static_cast<int>((Value >> 16) & 0x1F);
    int month = static_cast<int>((Value >> 21) & 0x0F);
    int year = static_cast<int>((Value >> 25) & 0x7F) + 1980;
    static constexpr int monthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1) return 0;
    // Gregorian leap rule: 2000 is a leap year and 2100 is not.
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    int last = monthDays[month - 1] + (month == 2 && leap ? 1 : 0);
    if (day > last) return 0;
    int hour = static_cast<int>((Value >> 11) & 0x1F);
    int minute = static_cast<int>((Value >> 5) & 0x3F);
    int second = static_cast<int>(Value & 0x1F) * 2;
    if (hour > 23 || minute > 59 || second > 59) return 0;
    // Days from the civil date, counted from 1899-12-30.
    int y = year - (month <= 2 ? 1 : 0);
    // The year is counted from March so that 29 February falls at its end. era and yoe split it
    // into 400-year cycles of 146097 days each.
    int era = y / 400;
    int yoe = y - era * 400;
    // mp numbers the months from March as 0, so January is 10 and February is 11. doy is the day
    // within that March-based year.
    int mp = (month + 9) % 12;
    int doy = (153 * mp + 2) / 5 + day - 1;
    int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // Subtracting 719468 moves the origin to 1970-01-01. For 1980-01-01 this gives 3652, and 29221
    // after the next line.
    long days = static_cast<long>(era) * 146097 + doe - 719468; // since 1970-01-01
    days += 25569;                                              // 1899-12-30 to 1970-01-01
    // The time of day is added as a share of 86400 seconds, so 12:00:00 adds 0.5.
    return static_cast<double>(days) + (hour * 3600 + minute * 60 + second) / 86400.0;
}

// ---- TZipHeaderInfo ---------------------------------------------------------------------------

void TZipHeaderInfo::Reset() {
    // Defaults for an entry that is built rather than read: method 8 (deflate), 20 needed to
    // extract, an all-ones checksum, no ZIP64 block, and DataLimit at UINT64_MAX, which
    // EntryDataStart takes as no limit.
    CreatorVersion = 45;
    ExtractVersion = 20;
    BitFlags = 0;
    DosStamp = 0;
    Checksum = 0xFFFFFFFF;
    PackedSize32 = 0;
    UnpackedSize32 = 0;
    NameLen = 0;
    CentralExtraLen = 0;
    LocalExtraLen = 0;
    CommentLen = 0;
    StartDisk16 = 0;
    InternalAttr = 1;
    ExternalAttr = 0x20;
    HeaderOffset32 = 0;
    CentralPos = 0;
    BaseName.clear();
    FolderPath.clear();
    Zip64Block.reset();
    CommentText.clear();
    Chosen = false;
    Overlaps = false;
    DataLimit = UINT64_MAX;
    UnknownAesStrength = false;
    Zip64FieldsMissing = false;
    StatusFlag = false;
    Picked = false;
    NameConversion = oemNever;
    Method = 8;
    HasUnixModified = false;
    UnixModified = 0;
}

int64_t TZipHeaderInfo::ModifiedUnixTime() const {
    // A time from the extended-time or NTFS block wins over the DOS stamp. The stamp is repaired
    // first so that no out-of-range field reaches the conversion.
    return HasUnixModified ? UnixModified : platform::DosDateTimeToUnix(RepairDosStamp(DosStamp));
}

TZip64Block& TZipHeaderInfo::Zip64Info() {
    // The block is created empty on first use. Calling this, even only to read, makes the entry
    // count as having a ZIP64 block from then on, and both wideValue and TSortedZip's
    // HasZip64Entries look at that.
    if (!Zip64Block) Zip64Block = std::make_unique<TZip64Block>();
    return *Zip64Block;
}

TAesBlock& TZipHeaderInfo::AesInfo() {
    if (!AesBlock) AesBlock = std::make_unique<TAesBlock>();
    return *AesBlock;
}

TUnicodePathBlock& TZipHeaderInfo::UnicodePathInfo() {
    if (!UnicodePathBlock) UnicodePathBlock = std::make_unique<TUnicodePathBlock>();
    return *UnicodePathBlock;
}

uint64_t TZipHeaderInfo::PackedSize() const {
    return wideValue(PackedSize32, Zip64Block, &TZip64Block::PackedSize);
}

void TZipHeaderInfo::SetPackedSize(uint64_t Value) {
    // A value below the escape is stored in the 32-bit field alone. One at or above it goes to the
    // ZIP64 block, which is created if needed.
    if (needsWideBlock(PackedSize32, Value)) Zip64Info().PackedSize = Value;
}

uint64_t TZipHeaderInfo::UnpackedSize() const {
    return wideValue(UnpackedSize32, Zip64Block, &TZip64Block::UnpackedSize);
}

void TZipHeaderInfo::SetUnpackedSize(uint64_t Value) {
    if (needsWideBlock(UnpackedSize32, Value)) Zip64Info().UnpackedSize = Value;
}

uint64_t TZipHeaderInfo::HeaderOffset() const {
    return wideValue(HeaderOffset32, Zip64Block, &TZip64Block::HeaderOffset);
}

void TZipHeaderInfo::SetHeaderOffset(uint64_t Value) {
    if (needsWideBlock(HeaderOffset32, Value)) Zip64Info().HeaderOffset = Value;
}

uint32_t TZipHeaderInfo::StartDisk() const {
    return wideValue(StartDisk16, Zip64Block, &TZip64Block::StartDisk);
}

void TZipHeaderInfo::SetStartDisk(uint32_t Value) {
    if (needsWideBlock(StartDisk16, Value)) Zip64Info().StartDisk = Value;
}

void TZipHeaderInfo::SetBaseName(const std::string& Value) {
    // NameLen is kept as the joined length of FolderPath and BaseName, cut to 16 bits.
    if (Value == BaseName) return;
    BaseName = Value;
    NameLen = static_cast<uint16_t>(FolderPath.size() + BaseName.size());
}

void TZipHeaderInfo::SetFolderPath(const std::string& Value) {
    std::string folder = Value;
    // A folder that is not empty always ends in a backslash, so FolderPath followed by BaseName is
    // the full name. An empty folder stays empty.
    if (!folder.empty() && folder.back() != '\\') folder += '\\';
    if (folder == FolderPath) return;
    FolderPath = std::move(folder);
    NameLen = static_cast<uint16_t>(FolderPath.size() + BaseName.size());
}

void TZipHeaderInfo::SetCommentText(const std::string& Value) {
    // CommentLen follows the text's length, cut to 16 bits.
    CommentText = Value;
    CommentLen = static_cast<uint16_t>(Value.size());
}

uint16_t TZipHeaderInfo::EffectiveMethod() const {
    // For method 99 the AES block's method is the one the data was packed with. Without an AES
    // block, 99 is returned as it is.
    return Method == 99 && AesBlock ? AesBlock->ActualMethod : Method;
}

// The OEM-to-ANSI result is taken only when converting it back gives the original name again,
// ignoring ASCII case. A name that does not survive that round trip is left unchanged and false is
// returned.
bool TZipHeaderInfo::ConvertOemName(std::string& Name) const {
    // ASCII is the same in both code pages.
    if (isAscii(Name)) return true;
    std::string ansi = platform::OemToAnsi(Name);
    if (!sameIgnoringAsciiCase(platform::AnsiToOem(ansi), Name)) return false;
    Name = std::move(ansi);
    return true;
}

void TZipHeaderInfo::TakeName(std::string Raw, uint16_t Flags, uint16_t MadeBy) {
    toBackslashes(Raw);
    // Flag bit 0x0800 marks the name as UTF-8, which rules out the OEM code page. oemNever rules
    // it out in every case.
    bool tryOem = (Flags & 0x0800) == 0 && NameConversion != oemNever;
    if (tryOem && NameConversion == oemFlexible) {
        // Names made on NTFS are in the system code page already. So is a name that reads as
        // UTF-8, this system's code page: Unix tools store names that way without saying so, and
        // an OEM name beyond ASCII is practically never valid UTF-8.
        if ((MadeBy & 0x0B00) == 0x0B00) tryOem = false;
        if (platform::IsValidUtf8(Raw)) tryOem = false;
        // A name made on Unix is in its maker's character set, whatever that was: its bytes are
        // kept, as every Unix unzip keeps them.
        if ((MadeBy >> 8) == 3) {
            SplitName(Raw);
            return;
        }
    }
    // A failed conversion leaves name unchanged, so the fallbacks below start again from the raw
    // bytes.
    std::string name = Raw;
    if (!(tryOem && ConvertOemName(name))) {
        // A name that is not the UTF-8 it claims to be (or a maker's bytes from a host whose
        // names are UTF-16 on disk) is read by the code-page rule of the other hosts; one that
        // even that cannot read is shown escaped. No entry loses its name.
        if (platform::IsValidUtf8(Raw))
            name = std::move(Raw);
        else if (NameConversion == oemNever || !ConvertOemName(name))
            name = escapedName(Raw);
    }
    // Every path ends in SplitName, which also drops whatever follows a NUL.
    SplitName(name);
}

bool TZipHeaderInfo::FolderByAttributes() const {
    // The host is the high byte of the maker's version. Only the hosts listed below have a known
    // folder mark, so any other host never counts as a folder here.
    const uint8_t host = static_cast<uint8_t>(CreatorVersion >> 8);
    switch (host) {
    case 0:  // MS-DOS and OS/2 FAT
    case 6:  // OS/2 HPFS
    case 11: // NTFS
    case 14: // VFAT
        return (ExternalAttr & 0x10) != 0;
    case 3:  // Unix
    case 19: // OS X
        // For Unix makers the high 16 bits of the external attributes hold the file mode, and its
        // type bits are compared with the folder type.
        return ((ExternalAttr >> 16) & kUnixTypeMask) == kUnixFolder;
    default:
        return false;
    }
}

// A colon counts as a delimiter just as a backslash does, so a drive prefix ends up in the folder
// part.
void TZipHeaderInfo::SplitName(const std::string& Whole) {
    // A NUL ends the name, as the system calls that receive it would end it.
    const std::string Name = Whole.substr(0, Whole.find('\0'));
    size_t i = 0; // 1-based position of the last delimiter, 0 when there is none
    for (size_t k = Name.size(); k > 0; --k) {
        if (Name[k - 1] == '\\' || Name[k - 1] == ':') {
            i = k;
            break;
        }
    }
    std::string base = Name.substr(i);
    std::string folder = Name.substr(0, i);
    if (i > 1 && Name[i - 1] == '\\' && Name[i - 2] != '\\' && Name[i - 2] != ':')
        folder.pop_back();
    if (!folder.empty()) folder += '\\';
    SetFolderPath(folder);
    SetBaseName(base);
}

// Stream is a reference to a pointer because NextVolume may replace it with the next volume's
// stream. On failure the position is restored only if the stream was not switched. On success the
// stream is left just after the name, where the extra field starts.
bool TZipHeaderInfo::ReadCentralHeader(TStream*& Stream, const TNextVolumeProc& NextVolume) {
    TStream* start = Stream;
    int64_t p = Stream->Position();
    uint8_t h[46] = {};
    int32_t got = readSome(*Stream, h, 46);
    if (NextVolume && got < 46) {
        // A header cut by the end of a volume goes on at the start of the next one.
        uint8_t le[4] = {static_cast<uint8_t>(CentralSignature),
                         static_cast<uint8_t>(CentralSignature >> 8),
                         static_cast<uint8_t>(CentralSignature >> 16),
                         static_cast<uint8_t>(CentralSignature >> 24)};
        // Volumes are switched only when nothing was read or the bytes read so far match the start
        // of the signature. A short read of anything else still fails; if 2 bytes were read, they
        // must equal the signature's first 2.
        bool headerBegun =
            got == 0 || std::memcmp(h, le, static_cast<size_t>(std::min(got, 4))) == 0;
        if (headerBegun) {
            NextVolume(this, Stream);
            got += readSome(*Stream, h + got, 46 - got);
        }
    }
    auto fail = [&]() {
        if (Stream == start) Stream->Seek(p, soFromBeginning);
        return false;
    };
    // The signature is checked only after any switch of volumes, over the joined bytes.
    if (got < 46 || le32(h) != CentralSignature) return fail();
    uint16_t n = le16(h + 28);
    std::string raw(n, '\0');
    if (n != 0 && readSome(*Stream, raw.data(), n) < n) return fail();

    CreatorVersion = le16(h + 4);
    ExtractVersion = le16(h + 6);
    BitFlags = le16(h + 8);
    Method = le16(h + 10);
    // The DOS time is the low half of the stamp and the date the high half. The stamp is repaired
    // before it is kept.
    DosStamp = RepairDosStamp(static_cast<uint32_t>(le16(h + 12)) |
                              (static_cast<uint32_t>(le16(h + 14)) << 16));
    Checksum = le32(h + 16);
    PackedSize32 = le32(h + 20);
    UnpackedSize32 = le32(h + 24);
    NameLen = n;
    CentralExtraLen = le16(h + 30);
    CommentLen = le16(h + 32);
    StartDisk16 = le16(h + 34);
    InternalAttr = le16(h + 36);
    ExternalAttr = le32(h + 38);
    HeaderOffset32 = le32(h + 42);
    CentralPos = p;
    // TakeName runs before the extra field is parsed, so a Unicode-path block found there can
    // replace the name it set.
    TakeName(std::move(raw), BitFlags, CreatorVersion);
    CommentText.clear();
    Chosen = false;
    Picked = false;

    if (CentralExtraLen != 0) {
        // ExtraPos and SavedCentralExtraLen let the extra field be found again. Seeking back after
        // parsing leaves the stream where the extra field starts.
        ExtraPos = Stream->Position();
        SavedCentralExtraLen = CentralExtraLen;
        ParseExtraField(*Stream, CentralExtraLen);
        Stream->Seek(ExtraPos, soFromBeginning);
    }
    // For AES, Method becomes the block's actual method, and the strength is kept only when it is
    // 1 to 3; anything else sets UnknownAesStrength. If the extra field had no AES block, AesInfo
    // creates one here.
    if (Method == 99) {
        TAesBlock& aes = AesInfo();
        AesKeyStrength = aes.KeyStrength <= 3 ? aes.KeyStrength : 0;
        UnknownAesStrength = AesKeyStrength == 0;
        Method = aes.ActualMethod;
    }
    // This runs after the extra field, because only then is the ZIP64 block's length known.
    Zip64FieldsMissing = CentralZip64Short();
    // A folder whose maker marked it by its attributes alone, without the trailing slash.
    if (!BaseName.empty() && UnpackedSize() == 0 && FolderByAttributes())
        SplitName(FullName() + '\\');
    return true;
}

bool TZipHeaderInfo::CentralZip64Short() const {
    // The escaped fields the ZIP64 block gives, in its order; a short block leaves the last out.
    int32_t wanted = 0;
    if (UnpackedSize32 == 0xFFFFFFFF) wanted += 8;
    if (PackedSize32 == 0xFFFFFFFF) wanted += 8;
    if (HeaderOffset32 == 0xFFFFFFFF) wanted += 8;
    if (StartDisk16 == 0xFFFF) wanted += 4;
    if (wanted == 0) return false;
    return !Zip64Block || Zip64Block->Size < wanted;
}

// On a short read or a wrong signature the stream returns to where it was and false is returned.
// The fields a local header lacks are zeroed.
bool TZipHeaderInfo::ReadLocalHeader(TStream& Stream) {
    int64_t p = Stream.Position();
    uint8_t h[30];
    if (readSome(Stream, h, 30) < 30 || le32(h) != LocalSignature) {
        Stream.Seek(p, soFromBeginning);
        return false;
    }
    uint16_t n = le16(h + 26);
    std::string raw(n, '\0');
    if (n != 0 && readSome(Stream, raw.data(), n) < n) {
        Stream.Seek(p, soFromBeginning);
        return false;
    }
    // A local header names no maker, so 0 goes to TakeName as the maker, and it matches neither
    // the NTFS nor the Unix rule there.
    CreatorVersion = 0;
    ExtractVersion = le16(h + 4);
    BitFlags = le16(h + 6);
    Method = le16(h + 8);
    DosStamp = RepairDosStamp(static_cast<uint32_t>(le16(h + 10)) |
                              (static_cast<uint32_t>(le16(h + 12)) << 16));
    Checksum = le32(h + 14);
    PackedSize32 = le32(h + 18);
    UnpackedSize32 = le32(h + 22);
    NameLen = n;
    LocalExtraLen = le16(h + 28);
    CommentLen = 0;
    StartDisk16 = 0;
    InternalAttr = 0;
    ExternalAttr = 0;
    HeaderOffset32 = 0;
    CentralPos = 0;
    TakeName(std::move(raw), BitFlags, 0);
    CommentText.clear();
    Chosen = false;
    Picked = false;
    if (LocalExtraLen != 0) {
        int64_t here = Stream.Position();
        ParseExtraField(Stream, LocalExtraLen);
        Stream.Seek(here, soFromBeginning);
    }
    // The full position, so that entries beyond 4 GiB are found again by their offset.
    SetHeaderOffset(static_cast<uint64_t>(p));
    return true;
}

// Lengths up to 512 bytes are read into the stack buffer and longer ones into a vector. Bytes the
// stream could not supply are zeroed, so ParseExtraBytes always sees Length bytes.
void TZipHeaderInfo::ParseExtraField(TStream& Stream, int32_t Length) {
    if (Length <= 0) return;
    uint8_t small[512];
    std::vector<uint8_t> large;
    uint8_t* data = small;
    if (Length > static_cast<int32_t>(sizeof small)) {
        large.resize(static_cast<size_t>(Length));
        data = large.data();
    }
    int32_t got = readSome(Stream, data, Length);
    std::memset(data + got, 0, static_cast<size_t>(Length - got));
    ParseExtraBytes(data, Length);
}

void TZipHeaderInfo::ParseExtraBytes(const uint8_t* Data, int32_t Length) {
    // Walks blocks of tag, 16-bit size and data. A block header or block that would run past
    // Length ends the walk, and unknown tags are stepped over by their size.
    int32_t off = 0;
    while (off < Length) {
        if (off + 4 > Length) break;
        uint16_t tag = le16(Data + off);
        int32_t size = le16(Data + off + 2);
        if (off + 4 + size > Length) break;
        const uint8_t* d = Data + off + 4;
        switch (tag) {
        case tagZip64: {
            // Zip64BlockLen counts the block's 4-byte tag and size as well as its data.
            Zip64BlockLen = static_cast<uint16_t>(size + 4);
            int32_t at = 0;
            // Only the escaped fields have a value here, in this order; a value the block
            // is too short for is not there.
            if (UnpackedSize32 == 0xFFFFFFFF) {
                if (at + 8 <= size) Zip64Info().UnpackedSize = le64(d + at);
                at += 8;
            }
            if (PackedSize32 == 0xFFFFFFFF) {
                if (at + 8 <= size) Zip64Info().PackedSize = le64(d + at);
                at += 8;
            }
            if (HeaderOffset32 == 0xFFFFFFFF) {
                if (at + 8 <= size) Zip64Info().HeaderOffset = le64(d + at);
                at += 8;
            }
            if (StartDisk16 == 0xFFFF) {
                if (at + 4 <= size) Zip64Info().StartDisk = le32(d + at);
                at += 4;
            }
            // Size keeps the length of the block's data alone, which CentralZip64Short compares
            // with what the escaped fields need. If no field is escaped, no block is created.
            if (Zip64Block) Zip64Block->Size = static_cast<uint16_t>(size);
            break;
        }
        case tagUnicodePath: {
            // The block needs a version byte and a four-byte CRC before the name itself.
            if (size < 5) break;
            TUnicodePathBlock& u = UnicodePathInfo();
            u.Size = static_cast<uint16_t>(size);
            u.Version = d[0];
            u.NameCrc = le32(d + 1);
            std::string name(reinterpret_cast<const char*>(d + 5), static_cast<size_t>(size - 5));
            // A Unicode name that is empty or not UTF-8 leaves the header's name as it is.
            if (name.empty() || name.find('\0') != std::string::npos ||
                !platform::IsValidUtf8(name))
                break;
            // A valid Unicode name replaces the folder and base name that TakeName set.
            toBackslashes(name);
            SplitName(name);
            break;
        }
        case tagExtendedTime:
            // Flags first; the last-write time comes first of the times they announce, in
            // central and local headers alike.
            if (size >= 5 && (d[0] & 1) != 0) {
                UnixModified = le32(d + 1);
                HasUnixModified = true;
            }
            break;
        case tagNtfs:
            // Four reserved bytes, then attribute blocks; block 1 holds the last-write, access
            // and creation times in 100-ns steps since 1601.
            for (int32_t at = 4; at + 4 <= size;) {
                const uint16_t attrTag = le16(d + at);
                const int32_t attrSize = le16(d + at + 2);
                if (at + 4 + attrSize > size) break;
                if (attrTag == 1 && attrSize >= 8) {
                    // Ticks are cut to whole seconds before the origin is shifted;
                    // 116444736000000000 ticks is 1970-01-01 and gives 0.
                    constexpr int64_t secondsFrom1601To1970 = 11644473600;
                    UnixModified =
                        static_cast<int64_t>(le64(d + at + 4) / 10000000) - secondsFrom1601To1970;
                    HasUnixModified = true;
                    // Only the first attribute block with tag 1 is used.
                    break;
                }
                at += 4 + attrSize;
            }
            break;
        case tagAes: {
            uint8_t b[11] = {};
            // Up to 11 bytes from the block's tag onward (tag, size, then data), stopping at the
            // end of the extra field, go into zeroed storage. A shorter block reads its missing
            // fields as zero. Byte 8 is the key strength and bytes 9 and 10 the actual method.
            std::memcpy(b, Data + off, static_cast<size_t>(std::min(11, Length - off)));
            TAesBlock& a = AesInfo();
            a.Tag = le16(b);
            a.Size = le16(b + 2);
            a.VendorVersion = le16(b + 4);
            a.VendorId = le16(b + 6);
            a.KeyStrength = b[8];
            a.ActualMethod = le16(b + 9);
            break;
        }
        default:
            break;
        }
        off += 4 + size;
    }
}

// A source that is not a header raises EConvertError, and assigning a header to itself does
// nothing. The comment text is copied only when the source has both a length and text.
void TZipHeaderInfo::Assign(const TPersistent* Source) {
    const auto* src = dynamic_cast<const TZipHeaderInfo*>(Source);
    if (src == nullptr) RaiseAssignError(Source, this);
    if (src == this) return;
    CreatorVersion = src->CreatorVersion;
    ExtractVersion = src->ExtractVersion;
    BitFlags = src->BitFlags;
    Method = src->Method;
    DosStamp = src->DosStamp;
    Checksum = src->Checksum;
    PackedSize32 = src->PackedSize32;
    UnpackedSize32 = src->UnpackedSize32;
    NameLen = src->NameLen;
    CentralExtraLen = src->CentralExtraLen;
    LocalExtraLen = src->LocalExtraLen;
    CommentLen = src->CommentLen;
    StartDisk16 = src->StartDisk16;
    InternalAttr = src->InternalAttr;
    ExternalAttr = src->ExternalAttr;
    HeaderOffset32 = src->HeaderOffset32;
    CentralPos = src->CentralPos;
    // The name parts go through the setters, so SetFolderPath adds a trailing backslash if the
    // source's folder has none.
    SetBaseName(src->BaseName);
    SetFolderPath(src->FolderPath);
    AesKeyStrength = src->AesKeyStrength;
    if (src->AesBlock) AesInfo() = *src->AesBlock;
    if (src->Zip64Block) Zip64Info() = *src->Zip64Block;
    if (src->CommentLen != 0 && !src->CommentText.empty()) CommentText = src->CommentText;
    Chosen = src->Chosen;
    StatusFlag = src->StatusFlag;
    Picked = src->Picked;
    HasUnixModified = src->HasUnixModified;
    UnixModified = src->UnixModified;
    Overlaps = src->Overlaps;
    DataLimit = src->DataLimit;
    UnknownAesStrength = src->UnknownAesStrength;
    Zip64FieldsMissing = src->Zip64FieldsMissing;
}

// The call goes through Dest's Assign, so the same field copy applies in both directions.
void TZipHeaderInfo::AssignTo(TPersistent* Dest) const {
    auto* dst = dynamic_cast<TZipHeaderInfo*>(Dest);
    if (dst == nullptr) RaiseAssignError(this, Dest);
    dst->Assign(this);
}

// ---- TEndCentral ------------------------------------------------------------------------------

void TEndCentral::Reset() {
    // The record becomes an empty one under the current end signature, and any ZIP64 blocks are
    // dropped.
    Signature = EndSignature;
    ThisDisk16 = 0;
    DirStartDisk16 = 0;
    DiskEntries16 = 0;
    TotalEntries16 = 0;
    DirSize32 = 0;
    DirOffset32 = 0;
    CommentLen = 0;
    CommentText.clear();
    CommentPos = 0;
    Modified = false;
    Zip64EndBlock.reset();
    Zip64LocatorBlock.reset();
}

TZip64EndBlock& TEndCentral::Zip64EndInfo() {
    if (!Zip64EndBlock) Zip64EndBlock = std::make_unique<TZip64EndBlock>();
    return *Zip64EndBlock;
}

TZip64LocatorBlock& TEndCentral::Zip64LocatorInfo() {
    if (!Zip64LocatorBlock) Zip64LocatorBlock = std::make_unique<TZip64LocatorBlock>();
    return *Zip64LocatorBlock;
}

uint32_t TEndCentral::ThisDisk() const {
    return wideValue(ThisDisk16, Zip64EndBlock, &TZip64EndBlock::ThisDisk);
}

void TEndCentral::SetThisDisk(uint32_t Value) {
    if (needsWideBlock(ThisDisk16, Value)) Zip64EndInfo().ThisDisk = Value;
}

uint32_t TEndCentral::DirStartDisk() const {
    return wideValue(DirStartDisk16, Zip64EndBlock, &TZip64EndBlock::DirStartDisk);
}

uint64_t TEndCentral::TotalEntries() const {
    return wideValue(TotalEntries16, Zip64EndBlock, &TZip64EndBlock::TotalEntries);
}

// A count below the escape is also written to an existing ZIP64 end block, which keeps that block
// in step with the short field.
void TEndCentral::SetTotalEntries(uint64_t Value) {
    if (needsWideBlock(TotalEntries16, Value))
        Zip64EndInfo().TotalEntries = Value;
    else if (Zip64EndBlock)
        Zip64EndBlock->TotalEntries = Value;
}

uint64_t TEndCentral::DirOffset() const {
    return wideValue(DirOffset32, Zip64EndBlock, &TZip64EndBlock::DirOffset);
}

uint64_t TEndCentral::DirSize() const {
    return wideValue(DirSize32, Zip64EndBlock, &TZip64EndBlock::DirSize);
}

void TEndCentral::SetDirOffset(uint64_t Value) {
    if (needsWideBlock(DirOffset32, Value)) Zip64EndInfo().DirOffset = Value;
}

void TEndCentral::SetCommentText(const std::string& Text) {
    CommentText = Text;
    CommentLen = static_cast<uint16_t>(Text.size());
}

// Only the last MaxSearch bytes are searched, backwards, so the record nearest the end wins. An
// empty stream counts as found; one that is shorter than a record but not empty counts as not
// found. The stream is left wherever the last read ended.
bool TEndCentral::FindEndRecord(TStream& Stream) {
    int64_t size = Stream.Size();
    if (size < RecordSize) return size == 0;
    int32_t window = static_cast<int32_t>(std::min<int64_t>(size, MaxSearch));
    std::vector<uint8_t> buf(static_cast<size_t>(window));
    Stream.Seek(size - window, soFromBeginning);
    if (readSome(Stream, buf.data(), window) < window) return false;

    // Only bytes equal to the signature's low byte go on to the full 32-bit comparison.
    const uint8_t low = static_cast<uint8_t>(EndSignature);
    // Starting RecordSize before the window's end keeps the whole fixed record inside the buffer.
    int32_t i = window - RecordSize;
    for (; i >= 0; --i)
        if (buf[static_cast<size_t>(i)] == low &&
            le32(&buf[static_cast<size_t>(i)]) == EndSignature)
            break;
    if (i < 0) return false;

    const uint8_t* r = &buf[static_cast<size_t>(i)];
    ThisDisk16 = le16(r + 4);
    DirStartDisk16 = le16(r + 6);
    DiskEntries16 = le16(r + 8);
    TotalEntries16 = le16(r + 10);
    DirSize32 = le32(r + 12);
    DirOffset32 = le32(r + 16);
    CommentLen = le16(r + 20);
    // This is the absolute offset of the comment, just past the fixed record, since the window
    // starts at size - window.
    CommentPos = size - window + i + RecordSize;

    // A ZIP64 locator is the 20 bytes just before the end record. It is looked for only when the
    // window holds those bytes.
    if (i >= 20 && le32(r - 20) == Zip64LocatorSignature) {
        const uint8_t* l = r - 20;
        TZip64LocatorBlock& loc = Zip64LocatorInfo();
        loc.Signature = le32(l);
        loc.EndDisk = le32(l + 4);
        loc.EndOffset = le64(l + 8);
        loc.TotalDisks = le32(l + 16);
        // A record that lies outside the file reads as zeros.
        uint8_t e[56] = {};
        // Reads the 56-byte fixed part of the ZIP64 end record. A short read leaves the rest as
        // zeros.
        if (loc.EndOffset < static_cast<uint64_t>(size)) {
            Stream.Seek(static_cast<int64_t>(loc.EndOffset), soFromBeginning);
            readSome(Stream, e, 56);
        }
        TZip64EndBlock& z = Zip64EndInfo();
        z.Signature = le32(e);
        z.RecordSize = le64(e + 4);
        z.MadeBy = le16(e + 12);
        z.NeededVersion = le16(e + 14);
        z.ThisDisk = le32(e + 16);
        z.DirStartDisk = le32(e + 20);
        z.DiskEntries = le64(e + 24);
        z.TotalEntries = le64(e + 32);
        z.DirSize = le64(e + 40);
        z.DirOffset = le64(e + 48);
    }
    return true;
}

// Copies the fixed record fields and the comment's position, and the comment text when the source
// has both a length and text.
void TEndCentral::Assign(const TPersistent* Source) {
    const auto* src = dynamic_cast<const TEndCentral*>(Source);
    if (src == nullptr) RaiseAssignError(Source, this);
    if (src == this) return;
    Signature = src->Signature;
    ThisDisk16 = src->ThisDisk16;
    DirStartDisk16 = src->DirStartDisk16;
    DiskEntries16 = src->DiskEntries16;
    TotalEntries16 = src->TotalEntries16;
    DirSize32 = src->DirSize32;
    DirOffset32 = src->DirOffset32;
    CommentLen = src->CommentLen;
    if (src->CommentLen != 0 && !src->CommentText.empty()) SetCommentText(src->CommentText);
    CommentPos = src->CommentPos;
}

void TEndCentral::AssignTo(TPersistent* Dest) const {
    auto* dst = dynamic_cast<TEndCentral*>(Dest);
    if (dst == nullptr) RaiseAssignError(this, Dest);
    dst->Assign(this);
}

// ---- TSortedZip -------------------------------------------------------------------------------

namespace {

// Only ASCII letters are folded; bytes from 0x80 up compare by their value.
inline unsigned char upper(char c) {
    auto u = static_cast<unsigned char>(c);
    return u >= 'a' && u <= 'z' ? static_cast<unsigned char>(u - 32) : u;
}

// Compares the text a1 + a2 with b1 + b2, folding ASCII letters to upper case.
int compareText(const std::string& a1, const std::string& a2, const std::string& b1,
                const std::string& b2) {
    // The two parts are read as one string without joining them, so folder and base name compare
    // as the full name. A text that is a prefix of a longer one sorts first, so DOCS comes before
    // DOCS\A.
    size_t la = a1.size() + a2.size();
    size_t lb = b1.size() + b2.size();
    size_t n = std::min(la, lb);
    for (size_t k = 0; k < n; ++k) {
        unsigned char x = upper(k < a1.size() ? a1[k] : a2[k - a1.size()]);
        unsigned char y = upper(k < b1.size() ? b1[k] : b2[k - b1.size()]);
        if (x != y) return x < y ? -1 : 1;
    }
    return la < lb ? -1 : la > lb ? 1 : 0;
}

// The empty second part for comparisons on a single field.
const std::string kEmpty;

} // namespace

// HasZip64Entries only ever turns true, once an entry with a ZIP64 block is added.
int32_t TSortedZip::Add(TObject* Entry) {
    int32_t result = TSortedObjectList::Add(Entry);
    if (!HasZip64Entries) {
        auto* e = static_cast<TZipHeaderInfo*>(Entry);
        if (e->Zip64Block) HasZip64Entries = true;
    }
    return result;
}

void TSortedZip::AddUnsorted(TZipHeaderInfo* Entry) {
    TSortedObjectList::AddUnsorted(Entry);
    if (Entry->Zip64Block) HasZip64Entries = true;
}

// SortMode picks the order used for sorting. The date and size modes put the larger value first
// and never return 0, so equal keys compare as unequal.
int32_t TSortedZip::Compare(const void* Item1, const void* Item2) const {
    const auto* a = static_cast<const TZipHeaderInfo*>(Item1);
    const auto* b = static_cast<const TZipHeaderInfo*>(Item2);
    switch (SortMode) {
    case ByName:
        return compareText(a->FolderPath, a->BaseName, b->FolderPath, b->BaseName);
    case ByFileName:
        return compareText(a->BaseName, kEmpty, b->BaseName, kEmpty);
    case ByDirectoryName:
        return compareText(a->FolderPath, kEmpty, b->FolderPath, kEmpty);
    case ByDate:
        return DosStampToDateTime(b->DosStamp) > DosStampToDateTime(a->DosStamp) ? 1 : -1;
    case ByCompressedSize:
        return b->PackedSize() > a->PackedSize() ? 1 : -1;
    case ByUnCompressedSize:
        return b->UnpackedSize() > a->UnpackedSize() ? 1 : -1;
    case ByRate: {
        auto rate = [](const TZipHeaderInfo* e) {
            return PercentOf(static_cast<int64_t>(e->PackedSize()),
                             static_cast<int64_t>(e->UnpackedSize()));
        };
        // Entries with the larger PercentOf value come first, and equal values compare as 0.
        return rate(b) - rate(a);
    }
    case ByNone: {
        // With OneFile the disk numbers are ignored, so a single-file archive sorts by header
        // offset alone. Otherwise the disk comes first and then the offset, which is the order the
        // entries lie in the archive.
        uint32_t da = OneFile ? 0 : a->StartDisk(), db = OneFile ? 0 : b->StartDisk();
        if (da != db) return da < db ? -1 : 1;
        uint64_t oa = a->HeaderOffset(), ob = b->HeaderOffset();
        return oa > ob ? 1 : oa == ob ? 0 : -1;
    }
    default:
        return -1;
    }
}

} // namespace korvella
