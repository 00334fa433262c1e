/*
 * Lists an archive as zipinfo does for -Z: it parses zipinfo's options, finds the end record, then
 * walks the central directory header by header straight from the file and prints each entry taken
 * in one of several layouts, with optional header, comment and totals lines. zipInfoMain parses
 * the options and calls run. run opens the archive, has openArchive fill a TArchiveFacts, reads
 * each TRawEntry with readCentralHeader, filters it through TSelection and formats it with oneLine
 * or verboseEntry. The listing is gathered in one string and written in chunks, while problems go
 * into it or to standard error depending on whether totals are printed.
 */
#include "cli/CliZipInfo.h"

#include "cli/CliOptions.h"
#include "cli/CliSelection.h"
#include "cli/CliTerminal.h"
#include "platform/Platform.h"
#include "support/ByteOrder.h"
#include "support/Exceptions.h"
#include "support/uzSStrm.h"
#include "support/uzUtil.h"
#include "unzip/UnZip.h"
#include "unzip/archive/uzZipObj.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace korvella;

// The directory is read here header by header, as stored: zipinfo's listings show the fields
// as they are in the archive (the maker's version and host, the raw method, the attributes, the
// extra fields), which the engine reads into its own terms. Where the archive starts after
// other data, the offsets are shown as stored and the local headers are looked for where that
// data puts them, as zipinfo does.

namespace cli {

namespace {

// Unset means no layout option was given, and run turns it into None (header or totals only) or
// Short. Names is -1 and NamesPlus is -2.
enum class Layout { Unset, None, Names, NamesPlus, Short, Medium, Long, Verbose };

// select reuses the main program's Options only for the archive name, the patterns, the exclusions
// and -C's case folding.
struct TInfoOptions {
    Layout format = Layout::Unset;
    // Each of -h, -t and -z: 0 not given, 1 given, -1 given negated.
    int header = 0;
    int totals = 0;
    int comment = 0;
    // -T: times as yyyymmdd.hhmmss, to the second.
    bool decimalTime = false;
    Options select;
};

// One central directory header as stored, with the ZIP64 values already in place.
struct TRawEntry {
    // High byte: the host system; low byte: the version times ten. needed has the same layout.
    uint16_t madeBy = 0;
    uint16_t needed = 0;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint16_t dosTime = 0;
    uint16_t dosDate = 0;
    uint32_t crc = 0;
    // packed includes a traditional encryption header when there is one, which dataSize and the
    // totals take off.
    uint64_t packed = 0;
    uint64_t unpacked = 0;
    // Stored from zero; the verbose listing shows it plus one.
    uint32_t disk = 0;
    uint16_t internalAttr = 0;
    // The low byte holds the MS-DOS attributes and the high 16 bits a Unix mode for makers that
    // store one.
    uint32_t externalAttr = 0;
    uint64_t offset = 0;
    std::string name;
    std::string extra;
    std::string comment;
};

struct TArchiveFacts {
    std::string shownName;
    uint64_t fileSize = 0;
    TEndCentral end;
    // Where the end record (or, for ZIP64, its ZIP64 record) lies, and where the directory
    // says it should.
    uint64_t actualEnd = 0;
    uint64_t expectedEnd = 0;
    // actualEnd minus expectedEnd: positive when data lies in front of the archive, negative when
    // bytes are missing from it.
    int64_t extraBytes = 0;
    std::string comment;
    // The end record's length of the comment, which the file may cut short.
    size_t commentLength = 0;
};

const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A month that does not exist is shown by its number.
std::string monthName(unsigned month) {
    // A zeroed DOS date has month 0, which is shown as 000.
    return month >= 1 && month <= 12 ? kMonths[month - 1] : Format("%03u", month);
}

// ---- what the headers say -----------------------------------------------------------------

const char* shortHost(unsigned host) {
    static const char* const names[] = {"fat", "ami", "vms", "unx", "cms", "atr", "hpf",
                                        "mac", "zzz", "cpm", "t20", "ntf", "qds", "aco",
                                        "vft", "mvs", "be ", "nsk", "ths", "osx"};
    if (host < 20) return names[host];
    if (host == 30) return "ath";
    return "???";
}

std::string longHost(unsigned host) {
    static const char* const names[] = {"MS-DOS, OS/2 or NT FAT",
                                        "Amiga",
                                        "VMS",
                                        "Unix",
                                        "VM/CMS",
                                        "Atari ST",
                                        "OS/2 or NT HPFS",
                                        "Macintosh HFS",
                                        "Z-System",
                                        "CP/M",
                                        "TOPS-20",
                                        "NTFS",
                                        "SMS/QDOS",
                                        "Acorn RISC OS",
                                        "Win32 VFAT",
                                        "MVS",
                                        "BeOS",
                                        "Tandem NSK",
                                        "Theos",
                                        "Mac OS/X (Darwin)"};
    // Hosts 0 to 19 index the table, and 30 has a name of its own.
    if (host < 20) return names[host];
    // zipinfo's table has no names for these hosts and prints the C library's text for none.
    if (host < 30) return "(null)";
    if (host == 30) return "AtheOS";
    return Format("unknown (%u)", host);
}

enum class AttrStyle { Unix, Dos, Amiga, Vms, Theos };

// Chooses how the external attributes are read: these hosts keep MS-DOS attributes in the low
// byte, Amiga, VMS and Theos have layouts of their own, and every other host, known or not, is
// read as Unix.
AttrStyle attrStyle(unsigned host) {
    switch (host) {
    case 0:
    case 4:
    case 6:
    case 11:
    case 13:
    case 14:
    case 15:
        return AttrStyle::Dos;
    case 1:
        return AttrStyle::Amiga;
    case 2:
        return AttrStyle::Vms;
    case 18:
        return AttrStyle::Theos;
    default:
        return AttrStyle::Unix;
    }
}

std::string shortMethod(const TRawEntry& e) {
    // Bits 1 and 2 of the flags index the deflate level letter: flags 0x0002 give (2 >> 1) & 3 =
    // 1, the letter X, so "defX".
    static const char deflateLevel[] = {'N', 'X', 'F', 'S'};
    const unsigned m = e.method;
    switch (m) {
    case 0:
        return "stor";
    case 1:
        return "shrk";
    case 2:
    case 3:
    case 4:
    case 5:
        // Methods 2 to 5 are reduce with factors 1 to 4, so method 3 gives re:2.
        return Format("re:%u", m - 1);
    case 6:
        // Implode's flag bit 1 picks the 8K or 4K dictionary and bit 2 three or two trees: flags 6
        // give i8:3.
        return Format("i%c:%c", (e.flags & 2) ? '8' : '4', (e.flags & 4) ? '3' : '2');
    case 7:
        return "tokn";
    case 8:
        return Format("def%c", deflateLevel[(e.flags >> 1) & 3]);
    case 9:
        return Format("d64%c", deflateLevel[(e.flags >> 1) & 3]);
    case 10:
        return "dcli";
    case 12:
        return "bzp2";
    case 14:
        return "lzma";
    case 18:
        return "ters";
    case 19:
        return "lz77";
    case 97:
        return "wavp";
    case 98:
        return "ppmd";
    default:
        // Unknown methods below 1000 get u and three digits (method 99 gives u099); larger ones
        // get four hex digits.
        return m < 1000 ? Format("u%03u", m) : Format("%04X", m);
    }
}

std::string longMethod(unsigned m) {
    switch (m) {
    case 0:
        return "none (stored)";
    case 1:
        return "shrunk";
    case 2:
    case 3:
    case 4:
    case 5:
        return Format("reduced (factor %u)", m - 1);
    case 6:
        return "imploded";
    case 7:
        return "tokenized";
    case 8:
        return "deflated";
    case 9:
        return "deflated (enhanced-64k)";
    case 10:
        return "imploded (PK DCL)";
    case 12:
        return "bzipped";
    case 14:
        return "LZMA-ed";
    case 18:
        return "tersed (IBM)";
    case 19:
        return "LZ77-compressed (IBM)";
    case 97:
        return "WavPacked";
    case 98:
        return "PPMd-ed";
    default:
        return Format("unknown (%u)", m);
    }
}

// The permissions of a Unix mode as ls shows them.
// The two listings differ in one place: a set-group-id bit without group execution is S in
// the one-line listing and l (mandatory locking) in the verbose one.
std::string unixMode(unsigned mode, bool verbose = false) {
    std::string s(10, '-');
    // The top four bits of the mode choose the type letter, and a type not in the list is '?'.
    switch (mode & 0170000) {
    case 0040000:
        s[0] = 'd';
        break;
    case 0100000:
        s[0] = '-';
        break;
    case 0120000:
        s[0] = 'l';
        break;
    case 0020000:
        s[0] = 'c';
        break;
    case 0060000:
        s[0] = 'b';
        break;
    case 0010000:
        s[0] = 'p';
        break;
    case 0140000:
        s[0] = 's';
        break;
    default:
        s[0] = '?';
        break;
    }
    static const char rwx[] = "rwxrwxrwx";
    // Bit 0400 >> i walks from the owner's read (0400) down to others' execute (0001), one place
    // each: mode 0100644 gives -rw-r--r--.
    for (int i = 0; i < 9; ++i)
        if (mode & (0400u >> i)) s[static_cast<size_t>(i + 1)] = rwx[i];
    // Special bits take the execute places, lower case when execute is also set and upper case
    // when not: 0104755 gives -rwsr-xr-x.
    if (mode & 04000) s[3] = (mode & 0100) ? 's' : 'S';
    if (mode & 02000) s[6] = (mode & 0010) ? 's' : (verbose ? 'l' : 'S');
    if (mode & 01000) s[9] = (mode & 0001) ? 't' : 'T';
    return s;
}

bool endsWithIgnoringCase(const std::string& name, const char* tail) {
    // Lowers only the name's ASCII letters, so tail must already be lower case.
    const size_t n = std::strlen(tail);
    if (name.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
        char c = name[name.size() - n + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != tail[i]) return false;
    }
    return true;
}

// The MS-DOS attributes in the seven places of zipinfo's listing: folder, read, write, run
// (guessed from the name), archive, hidden, system.
// A volume label is marked V, and its name says nothing of running it.
std::string dosMode(uint32_t attr, const std::string& name) {
    // Read is shown always, and every other place starts as a dash. Example: attributes 0x21 on
    // "setup.EXE" give -r-xa--, with x from the name and a from the archive bit.
    std::string s = "-r-----";
    if (attr & 0x08)
        s[0] = 'V';
    else if (attr & 0x10)
        s[0] = 'd';
    // Write is shown when the read-only bit 0x01 is clear.
    if (!(attr & 0x01)) s[2] = 'w';
    if (attr & 0x10) s[3] = 'x';
    if (!(attr & 0x08))
        for (const char* tail : {".exe", ".com", ".bat", ".cmd", ".btm"})
            if (endsWithIgnoringCase(name, tail)) s[3] = 'x';
    if (attr & 0x20) s[4] = 'a';
    if (attr & 0x02) s[5] = 'h';
    if (attr & 0x04) s[6] = 's';
    return s;
}

std::string amigaMode(unsigned bits) {
    std::string s = "?hsparwed";
    // Bits 0x800 and 0x400 give the type, d or -, and both or neither leave '?'. Each clear bit of
    // the low eight turns its letter into a dash: 0x80F gives d----rwed.
    if ((bits & 0xC00) == 0x800)
        s[0] = 'd';
    else if ((bits & 0xC00) == 0x400)
        s[0] = '-';
    static const unsigned masks[] = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01};
    for (int i = 0; i < 8; ++i)
        if (!(bits & masks[i])) s[static_cast<size_t>(i + 1)] = '-';
    return s;
}

// The Unix mode zipinfo reads from the attributes; an entry that says its records carry
// control fields has none.
unsigned unixBits(const TRawEntry& e) {
    return (e.internalAttr & 4) ? 0 : e.externalAttr >> 16;
}

// VMS protection from a Unix mode, class by class: R for read, W and D for write, E for run.
std::string vmsClass(unsigned bits) {
    // A write bit gives both W and D: 7 gives RWED, 5 gives RE.
    std::string c;
    if (bits & 4) c += 'R';
    if (bits & 2) c += 'W';
    if (bits & 1) c += 'E';
    if (bits & 2) c += 'D';
    return c;
}

// Owner, group and world; the verbose listing puts the system class (the owner's) first.
std::string vmsMode(unsigned mode, bool withSystem) {
    // With withSystem the owner's bits are shown twice, so mode 0754 gives RWED,RWED,RE,R.
    std::string s = withSystem ? vmsClass((mode >> 6) & 7) + "," : "";
    return s + vmsClass((mode >> 6) & 7) + "," + vmsClass((mode >> 3) & 7) + "," +
           vmsClass(mode & 7);
}

const char* theosType(unsigned mode) {
    static const char* const names[] = {"???",        "???",         "???",         "???",
                                        "Directory",  "Library",     "???",         "???",
                                        "Sequential", "Direct",      "Keyed",       "Indexed",
                                        "???",        " 86 program", "286 program", "386 program"};
    // The top four of the mode's sixteen bits index the type names.
    return names[(mode >> 12) & 0xF];
}

// Theos permissions: a set bit takes the right away.
std::string theosRights(unsigned mode) {
    static const unsigned masks[] = {0x400, 0x800, 0x02, 0x04, 0x200, 0x40, 0x80, 0x100};
    std::string s = "HMWREXWR";
    // Each of the eight letters becomes a dot when its mask bit is set: mode 0x0002 gives
    // HM.REXWR.
    for (size_t i = 0; i < s.size(); ++i)
        if (mode & masks[i]) s[i] = '.';
    return s;
}

std::string permissions(const TRawEntry& e) {
    // The host byte chooses how the attributes are read; the Amiga, VMS and Theos forms read the
    // Unix high bits, which unixBits makes zero when the internal attributes say records carry
    // control fields.
    const unsigned host = e.madeBy >> 8;
    const unsigned high = unixBits(e);
    switch (attrStyle(host)) {
    case AttrStyle::Dos:
        // A maker of this kind that left the MS-DOS byte empty but gave a Unix mode.
        if ((e.externalAttr & 0xFF) == 0 && high != 0) return unixMode(high);
        return dosMode(e.externalAttr, e.name);
    case AttrStyle::Amiga:
        return amigaMode(high);
    case AttrStyle::Vms:
        return vmsMode(high, false);
    case AttrStyle::Theos:
        // One type letter from the top four bits, then the rights.
        return std::string(1, "??C?DL??SRKI?P23"[(high >> 12) & 0xF]) + theosRights(high);
    case AttrStyle::Unix:
    default:
        return unixMode(high);
    }
}

bool isTextEntry(const TRawEntry& e) {
    // Bit 0 of the internal attributes marks an entry its maker took for text.
    return (e.internalAttr & 1) != 0;
}

// Calls visit(id, data, length) for each block of an extra field, while it returns false.
template <typename Visit> void forEachBlock(const std::string& extra, Visit visit) {
    const auto* p = reinterpret_cast<const uint8_t*>(extra.data());
    size_t left = extra.size();
    // Each block is a 2-byte id and a 2-byte length, then the data; the walk ends at a block whose
    // length overruns the field, or with fewer than four bytes left.
    while (left >= 4) {
        const uint16_t id = le16(p);
        const size_t len = le16(p + 2);
        if (len > left - 4) break;
        if (visit(id, p + 4, len)) return;
        p += 4 + len;
        left -= 4 + len;
    }
}

// Whether zipinfo counts the entry as having an extra field (see localExtraGrowth).
bool hasExtra(const TRawEntry& e) {
    // The 0x8000 attribute bit counts as an extra field even when the central one is empty,
    // matching the eight bytes localExtraGrowth adds for it.
    return !e.extra.empty() || (e.externalAttr & 0x8000) != 0;
}

// The Unix modification time of the central header's extra field: the extended timestamp's,
// else that of the older Unix blocks (Info-ZIP's and PKWARE's, access time first).
bool extendedMTime(const TRawEntry& e, int64_t& when) {
    bool found = false, fromTimestamp = false;
    // An extended timestamp with its modification flag wins and ends the walk; an older Unix block
    // is taken only while nothing is found, and a later timestamp still replaces it.
    forEachBlock(e.extra, [&](uint16_t id, const uint8_t* d, size_t len) {
        if (id == 0x5455 && len >= 5 && (d[0] & 1)) {
            // The 32-bit value is read as signed, so a time before 1970 stays negative.
            when = static_cast<int32_t>(le32(d + 1));
            found = fromTimestamp = true;
        } else if ((id == 0x5855 || id == 0x000d) && len >= 8 && !found) {
            // The older Unix blocks put the access time first, so the modification time is at
            // offset 4.
            when = static_cast<int32_t>(le32(d + 4));
            found = true;
        }
        return fromTimestamp;
    });
    return found;
}

// How much longer zipinfo takes the local extra field to be than the central one, by the blocks
// whose central copies are shorter: the extended timestamp keeps only the modification time
// there (the local one has the other times its flags name), the Unix blocks leave out the user
// and group, and the BeOS block keeps only the size of the attributes. zipinfo places the next
// local header by that.
uint64_t localExtraGrowth(const TRawEntry& e) {
    uint64_t growth = 0;
    forEachBlock(e.extra, [&](uint16_t id, const uint8_t* d, size_t len) {
        // For example, an extended timestamp with flags 7 (all three times) grows by 8 bytes: the
        // access and creation times of 4 bytes each.
        if (id == 0x5455 && len >= 1) growth += ((d[0] & 2) ? 4 : 0) + ((d[0] & 4) ? 4 : 0);
        if (id == 0x5855 || id == 0x7855) growth += 4;
        // The BeOS block's first four data bytes hold the attributes' size, which is added as it
        // is.
        if (id == 0x6542 && len >= 5) growth += le32(d);
        return false;
    });
    // The attribute bit some makers set for "Unix mode present" reads to zipinfo as a local Unix
    // block of eight bytes.
    if (e.externalAttr & 0x8000) growth += 8;
    return growth;
}

// The UTF-8 name of a Unicode path block whose checksum matches the stored name; "" when there
// is none. A block whose checksum does not match sets badChecksum.
std::string unicodePath(const TRawEntry& e, bool& badChecksum) {
    std::string path;
    badChecksum = false;
    // Only a version-1 block counts, and only when the UTF-8 flag 0x800 is clear: one version
    // byte, then the CRC-32 of the stored name, then the UTF-8 name. The first such block ends the
    // walk whether its checksum matched or not.
    forEachBlock(e.extra, [&](uint16_t id, const uint8_t* d, size_t len) {
        if (id != 0x7075 || len < 5 || d[0] != 1 || (e.flags & 0x800)) return false;
        // The stored name's CRC-32, seeded with all ones and inverted afterwards, is compared with
        // the block's.
        const uint32_t crc = ~UpdateCrc32(0xFFFFFFFF, e.name.data(), e.name.size());
        if (crc != le32(d + 1))
            badChecksum = true;
        else
            path.assign(reinterpret_cast<const char*>(d + 5), len - 5);
        return true;
    });
    return path;
}

struct TStamp {
    unsigned year = 1980, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

TStamp dosStamp(const TRawEntry& e) {
    // DOS date: 7 bits of years since 1980, 4 of month, 5 of day; DOS time: 5 bits of hours, 6 of
    // minutes, 5 of two-second units. Time 0x6B2F gives 13:25:30.
    TStamp t;
    t.year = 1980 + (e.dosDate >> 9);
    t.month = (e.dosDate >> 5) & 0x0F;
    t.day = e.dosDate & 0x1F;
    t.hour = e.dosTime >> 11;
    t.minute = (e.dosTime >> 5) & 0x3F;
    t.second = (e.dosTime & 0x1F) * 2u;
    return t;
}

// utc chooses UTC or local time; false when the platform cannot break the value down, and callers
// then fall back to the DOS stamp or leave the lines out.
bool calendarStamp(int64_t when, bool utc, TStamp& t) {
    platform::CalendarTime c;
    if (!platform::BreakDownTime(when, utc, c)) return false;
    t.year = static_cast<unsigned>(c.Year);
    t.month = static_cast<unsigned>(c.Month);
    t.day = static_cast<unsigned>(c.Day);
    t.hour = static_cast<unsigned>(c.Hour);
    t.minute = static_cast<unsigned>(c.Minute);
    t.second = static_cast<unsigned>(c.Second);
    return true;
}

// The time a one-line listing shows: the extended timestamp in this zone, else the DOS stamp.
TStamp listedStamp(const TRawEntry& e) {
    int64_t when = 0;
    TStamp t;
    if (extendedMTime(e, when) && calendarStamp(when, false, t)) return t;
    return dosStamp(e);
}

std::string shortTime(const TStamp& t, bool decimal) {
    if (decimal)
        return Format("%04u%02u%02u.%02u%02u%02u", t.year, t.month, t.day, t.hour, t.minute,
                      t.second);
    // The short form has a two-digit year and no seconds.
    return Format("%02u-%s-%02u %02u:%02u", t.year % 100, monthName(t.month).c_str(), t.day, t.hour,
                  t.minute);
}

std::string longTime(const TStamp& t) {
    return Format("%u %s %u %02u:%02u:%02u", t.year, monthName(t.month).c_str(), t.day, t.hour,
                  t.minute, t.second);
}

// Space saved in tenths of a percent, rounded as zipinfo rounds it.
int64_t savedPermille(uint64_t packed, uint64_t unpacked) {
    // Works on the absolute difference and puts the sign back, so an entry that grew gives a
    // negative value; an empty entry saves 0.
    if (unpacked == 0) return 0;
    const uint64_t diff = unpacked >= packed ? unpacked - packed : packed - unpacked;
    uint64_t permille;
    // For large sizes the divisor is cut by 1000 in place of multiplying the difference by 1000,
    // keeping the product in range. Below that, 400 bytes packed from 1000 give (600000 + 500) /
    // 1000 = 600, that is 60.0%.
    if (unpacked > 2000000) {
        const uint64_t denom = unpacked / 1000;
        permille = (diff + denom / 2) / denom;
    } else {
        permille = (1000 * diff + unpacked / 2) / unpacked;
    }
    return unpacked >= packed ? static_cast<int64_t>(permille) : -static_cast<int64_t>(permille);
}

std::string entryPercent(uint64_t packed, uint64_t unpacked) {
    const int64_t permille = savedPermille(packed, unpacked);
    // Rounded up by half a percent and cut toward zero, for losses too, as zipinfo does.
    const int64_t percent = (permille + 5) / 10;
    return Format("%3lld%%", static_cast<long long>(percent));
}

std::string totalPercent(uint64_t packed, uint64_t unpacked) {
    const int64_t permille = savedPermille(packed, unpacked);
    // Shown to one decimal: permille 600 is 60.0%, and -45 is -4.5%.
    const int64_t a = permille < 0 ? -permille : permille;
    return Format("%s%lld.%lld%%", permille < 0 ? "-" : "", static_cast<long long>(a / 10),
                  static_cast<long long>(a % 10));
}

// The compressed size without the traditional encryption header.
uint64_t dataSize(const TRawEntry& e) {
    // Flag bit 0 marks encryption; a size under 12 is left as it is.
    return (e.flags & 1) && e.packed >= 12 ? e.packed - 12 : e.packed;
}

std::string shownName(const TRawEntry& e) {
    bool badChecksum = false;
    // A Unicode path block whose checksum matches wins. Then a name without the UTF-8 flag that is
    // not valid UTF-8, made on a host other than Unix (3) or NTFS (11), is converted from the OEM
    // code page; any other name is shown as stored.
    const std::string unicode = unicodePath(e, badChecksum);
    if (!unicode.empty()) return visibleText(unicode);
    // A name made on MS-DOS or OS/2 without the UTF-8 flag is in the OEM code page; it is shown
    // in this system's, as everywhere in korvella-unzip (zipinfo shows it in ISO 8859-1).
    const unsigned host = e.madeBy >> 8;
    if (!(e.flags & 0x800) && host != 3 && host != 11 && !platform::IsValidUtf8(e.name))
        return visibleText(platform::OemToAnsi(e.name));
    return visibleText(e.name);
}

// Comments are stored with DOS line ends; shown with this system's.
std::string shownComment(std::string text) {
    // Each CR LF loses its CR; a lone CR stays and is shown by visibleText as ^M.
    for (size_t at; (at = text.find("\r\n")) != std::string::npos;)
        text.erase(at, 1);
    return visibleText(text, true);
}

// The same, ending in exactly one line feed of its own.
std::string commentBlock(const std::string& text) {
    std::string shown = shownComment(text);
    if (!shown.empty() && shown.back() != '\n') shown += '\n';
    return shown;
}

// ---- reading the archive ------------------------------------------------------------------

bool readAt(TStream& s, uint64_t at, void* buffer, size_t count) {
    // An offset beyond INT64_MAX fails before the seek. The read goes in slices of at most 1 MiB
    // so each fits the stream's 32-bit count, and a read that returns zero or less fails the whole
    // call.
    if (at > static_cast<uint64_t>(INT64_MAX)) return false;
    s.Seek(static_cast<int64_t>(at), soFromBeginning);
    size_t got = 0;
    auto* b = static_cast<uint8_t*>(buffer);
    while (got < count) {
        const int32_t n =
            s.Read(b + got, static_cast<int32_t>(std::min<size_t>(count - got, 1 << 20)));
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

// Puts the ZIP64 values of a central header's extra field in place of the escaped ones.
void applyZip64(TRawEntry& e, uint32_t packed32, uint32_t unpacked32, uint32_t offset32,
                uint16_t disk16) {
    // Only values whose 32-bit field (16-bit for the disk) is all ones are replaced, from the
    // first 0x0001 block, in the order unpacked, packed, offset, disk. A block too short for the
    // next value leaves that value as stored.
    const auto* p = reinterpret_cast<const uint8_t*>(e.extra.data());
    size_t left = e.extra.size();
    while (left >= 4) {
        const uint16_t id = le16(p);
        const size_t len = le16(p + 2);
        if (len > left - 4) break;
        if (id == 0x0001) {
            const uint8_t* q = p + 4;
            size_t have = len;
            auto take64 = [&](uint64_t& v) {
                if (have < 8) return;
                v = le64(q);
                q += 8;
                have -= 8;
            };
            if (unpacked32 == 0xFFFFFFFF) take64(e.unpacked);
            if (packed32 == 0xFFFFFFFF) take64(e.packed);
            if (offset32 == 0xFFFFFFFF) take64(e.offset);
            // The disk number is four bytes in the ZIP64 block.
            if (disk16 == 0xFFFF && have >= 4) e.disk = le32(q);
            return;
        }
        p += 4 + len;
        left -= 4 + len;
    }
}

// NotThere: no header signature at the place. CutShort: the signature is there, but the fixed part
// or the name, extra field and comment run past the end of the data.
enum class HeaderRead { Read, NotThere, CutShort };

HeaderRead readCentralHeader(TStream& s, uint64_t at, TRawEntry& e, uint64_t& next) {
    uint8_t h[46];
    // The 4-byte signature is read alone first, so the end of the directory (no signature) is told
    // apart from a header the file cuts short.
    if (!readAt(s, at, h, 4) || le32(h) != 0x02014B50) return HeaderRead::NotThere;
    if (!readAt(s, at, h, sizeof h)) return HeaderRead::CutShort;
    e.madeBy = le16(h + 4);
    e.needed = le16(h + 6);
    e.flags = le16(h + 8);
    e.method = le16(h + 10);
    e.dosTime = le16(h + 12);
    e.dosDate = le16(h + 14);
    e.crc = le32(h + 16);
    const uint32_t packed32 = le32(h + 20);
    const uint32_t unpacked32 = le32(h + 24);
    const uint16_t nameLen = le16(h + 28);
    const uint16_t extraLen = le16(h + 30);
    const uint16_t commentLen = le16(h + 32);
    const uint16_t disk16 = le16(h + 34);
    e.internalAttr = le16(h + 36);
    e.externalAttr = le32(h + 38);
    const uint32_t offset32 = le32(h + 42);
    // The three variable fields follow the 46 fixed bytes in one run: name, extra field, comment.
    std::string var(static_cast<size_t>(nameLen) + extraLen + commentLen, '\0');
    if (!var.empty() && !readAt(s, at + 46, var.data(), var.size())) return HeaderRead::CutShort;
    e.name = var.substr(0, nameLen);
    e.extra = var.substr(nameLen, extraLen);
    e.comment = var.substr(static_cast<size_t>(nameLen) + extraLen);
    e.packed = packed32;
    e.unpacked = unpacked32;
    e.offset = offset32;
    e.disk = disk16;
    applyZip64(e, packed32, unpacked32, offset32, disk16);
    // next, set only on success, points just past the comment, where the following header should
    // start.
    next = at + 46 + var.size();
    return HeaderRead::Read;
}

// ---- the listings -------------------------------------------------------------------------

std::string hexBytes(const uint8_t* p, size_t n) {
    // Lower-case hex pairs with single spaces: bytes 0x01 0xab give "01 ab".
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        if (i) s += ' ';
        s += Format("%02x", p[i]);
    }
    return s;
}

const char* extraFieldName(uint16_t id) {
    switch (id) {
    case 0x0001:
        return "PKWARE 64-bit sizes";
    case 0x0007:
        return "PKWARE AV";
    case 0x0009:
        return "OS/2";
    case 0x000a:
        return "PKWARE Win32";
    case 0x000c:
        return "PKWARE VMS";
    case 0x000d:
        return "PKWARE Unix";
    case 0x07c8:
        return "old Info-ZIP Macintosh";
    case 0x2605:
        return "ZipIt Macintosh";
    case 0x2705:
        return "ZipIt Macintosh (short)";
    case 0x334d:
        return "new Info-ZIP Macintosh";
    case 0x4154:
        return "Tandem NSK";
    case 0x4341:
        return "Acorn SparkFS";
    case 0x4453:
        return "Security Descriptor";
    case 0x4704:
        return "VM/CMS";
    case 0x470f:
        return "MVS";
    case 0x4b46:
        return "Fred Kantor MD5";
    case 0x4c41:
        return "OS/2 ACL";
    case 0x4d49:
        return "Info-ZIP VMS";
    case 0x4d63:
        return "SmartZip Macintosh";
    case 0x5356:
        return "AOS/VS";
    case 0x5455:
        return "universal time";
    case 0x5855:
        return "old Info-ZIP Unix/OS2/NT";
    case 0x6375:
        return "UTF8 entry comment";
    case 0x6542:
        return "BeOS";
    case 0x7075:
        return "UTF8 path name";
    case 0x756e:
        return "ASi Unix";
    case 0x7855:
        return "Unix UID/GID (16-bit)";
    case 0x7875:
        return "Unix UID/GID (any size)";
    case 0xfb4a:
        return "SMS/QDOS";
    default:
        return "unknown";
    }
}

void describeExtraField(std::string& out, const TRawEntry& e) {
    // Lists each block of the central extra field. Some ids get what their data says; the others
    // get their bytes in hex, all of them up to 24 bytes, otherwise the first 20.
    out += "\n  The central-directory extra field contains:";
    const auto* p = reinterpret_cast<const uint8_t*>(e.extra.data());
    size_t left = e.extra.size();
    while (left >= 4) {
        const uint16_t id = le16(p);
        const size_t stated = le16(p + 2);
        // have is the stated length capped to what is left, so a block that claims more is shown
        // with only the bytes present, and the walk ends after it with a note on standard error.
        const size_t have = std::min(stated, left - 4);
        const uint8_t* d = p + 4;
        // A block longer than what is left of the field is shown cut to it.
        const size_t len = have;
        out += Format("\n  - A subfield with ID 0x%04x (%s) and %zu data bytes", id,
                      extraFieldName(id), len);
        const char* eaKind = nullptr;
        switch (id) {
        case 0x0009:
            eaKind = "OS/2 extended attributes";
            break;
        case 0x4453:
            eaKind = "NT security descriptor data";
            break;
        case 0x4c41:
            eaKind = "access control list information";
            break;
        case 0x6542:
            eaKind = "uncompressed BeOS file attributes";
            break;
        default:
            break;
        }
        if (id == 0x5455) {
            out += '.';
            // Flag bits 0 to 2 name the modification, access and creation times: flags 3 give
            // "modification/access times".
            if (have >= 1 && (d[0] & 7)) {
                std::vector<const char*> kinds;
                if (d[0] & 1) kinds.push_back("modification");
                if (d[0] & 2) kinds.push_back("access");
                if (d[0] & 4) kinds.push_back("creation");
                std::string list;
                for (const char* k : kinds)
                    list += (list.empty() ? "" : "/") + std::string(k);
                out += Format("\n    The local extra field has UTC/GMT %s time%s.", list.c_str(),
                              kinds.size() > 1 ? "s" : "");
            }
        } else if (eaKind != nullptr && have >= 4) {
            // For these blocks the first four data bytes hold the size of the data the local copy
            // carries.
            out += Format(".\n    The local extra field has %lu bytes of %s.",
                          static_cast<unsigned long>(le32(d)), eaKind);
            if (id == 0x0009)
                out += "\n    (May not match OS/2 \"dir\" amount due to storage method).";
        } else if (id == 0x5356 && have >= 5) {
            // The fifth data byte holds the revision as tens and units: 12 is shown as 1.2.
            out += Format(".\n    The AOS/VS extra field revision is %d.%d.", d[4] / 10, d[4] % 10);
        } else if ((id == 0x7075 || id == 0x6375) && have >= 5) {
            // The version byte, the CRC of the stored name, then the UTF-8 bytes themselves in
            // hex.
            out += Format(
                ".\n    The UTF8 data of the extra field (V%u, ASCII name CRC `%08lx') are:", d[0],
                static_cast<unsigned long>(le32(d + 1)));
            out += "\n    " + hexBytes(d + 5, have - 5) + ".";
        } else if (id == 0xfb4a && have >= 4) {
            out += ".\n    The QDOS extra field subtype is `" +
                   visibleText(std::string(reinterpret_cast<const char*>(d), 4)) + "'.";
        } else if (len == 0) {
            out += '.';
        } else if (len <= 24) {
            out += ":\n    " + hexBytes(d, have) + ".";
        } else {
            out += ".  The first\n    20 are:   " + hexBytes(d, std::min<size_t>(have, 20)) + ".";
        }
        // Checked after the block is described, so a cut block still gets its line before the walk
        // ends.
        if (stated > left - 4) {
            std::fprintf(stderr,
                         "korvella-unzip: extra field block 0x%04x of %zu bytes is cut to the %zu "
                         "left\n",
                         id, stated, have);
            break;
        }
        p += 4 + len;
        left -= 4 + len;
    }
    out += '\n';
}

std::string dosAttributeWords(uint32_t attr) {
    // Exactly 0x01 reads as read-only; otherwise one abbreviation per set bit, so 0x21 gives "rdo
    // arc " and 0 gives none.
    if (attr == 0x01) return "read-only";
    std::string s;
    if (attr & 0x01) s += "rdo ";
    if (attr & 0x02) s += "hid ";
    if (attr & 0x04) s += "sys ";
    if (attr & 0x08) s += "lab ";
    if (attr & 0x10) s += "dir ";
    if (attr & 0x20) s += "arc ";
    if (attr & 0x40) s += "lnk ";
    if (attr & 0x80) s += "exe";
    return s.empty() ? "none" : s;
}

// Fifty spaces: the indent that puts a continuation value under the values of the rows above.
const char* const kColumn = "                                                  ";

// gap is the number of bytes between where the previous entry's data was expected to end and this
// entry's local header; number is the entry's place in the directory.
void verboseEntry(std::string& out, const TRawEntry& e, uint64_t number, int64_t gap) {
    const std::string title =
        Format("Central directory entry #%llu:", static_cast<unsigned long long>(number));
    out += "\n" + title + "\n---------------------------\n\n";
    if (gap != 0)
        out += Format("  There are an extra %lld bytes preceding this file.\n\n",
                      static_cast<long long>(gap));
    out += "  " + shownName(e) + "\n\n";
    out += Format("  offset of local header from start of archive:   %llu\n",
                  static_cast<unsigned long long>(e.offset));
    // The same offset again, in 16 hex digits, on its own indented line.
    out += Format("%s(%016llXh) bytes\n", kColumn, static_cast<unsigned long long>(e.offset));
    out += "  file system or operating system of origin:      " + longHost(e.madeBy >> 8) + "\n";
    out += Format("  version of encoding software:                   %u.%u\n",
                  (e.madeBy & 0xFF) / 10, (e.madeBy & 0xFF) % 10);
    out += "  minimum file system compatibility required:     " + longHost(e.needed >> 8) + "\n";
    out += Format("  minimum software version required to extract:   %u.%u\n",
                  (e.needed & 0xFF) / 10, (e.needed & 0xFF) % 10);
    out += "  compression method:                             " + longMethod(e.method) + "\n";
    if (e.method == 6) {
        out += Format("  size of sliding dictionary (implosion):         %cK\n",
                      (e.flags & 2) ? '8' : '4');
        out += Format("  number of Shannon-Fano trees (implosion):       %c\n",
                      (e.flags & 4) ? '3' : '2');
    } else if (e.method == 8 || e.method == 9) {
        static const char* const levels[] = {"normal", "maximum", "fast", "superfast"};
        out += Format("  compression sub-type (deflation):               %s\n",
                      levels[(e.flags >> 1) & 3]);
    }
    out += Format("  file security status:                           %sencrypted\n",
                  (e.flags & 1) ? "" : "not ");
    out += Format("  extended local header:                          %s\n",
                  (e.flags & 8) ? "yes" : "no");
    // The DOS stamp is shown always; the two UT lines only when an extended time exists and breaks
    // down both ways.
    out += "  file last modified on (DOS date/time):          " + longTime(dosStamp(e)) + "\n";
    int64_t when = 0;
    TStamp local, utc;
    if (extendedMTime(e, when) && calendarStamp(when, false, local) &&
        calendarStamp(when, true, utc)) {
        out += "  file last modified on (UT extra field modtime): " + longTime(local) + " local\n";
        out += "  file last modified on (UT extra field modtime): " + longTime(utc) + " UTC\n";
    }
    out += Format("  32-bit CRC value (hex):                         %.8lx\n",
                  static_cast<unsigned long>(e.crc));
    out += Format("  compressed size:                                %llu bytes\n",
                  static_cast<unsigned long long>(e.packed));
    out += Format("  uncompressed size:                              %llu bytes\n",
                  static_cast<unsigned long long>(e.unpacked));
    out +=
        Format("  length of filename:                             %zu characters\n", e.name.size());
    out += Format("  length of extra field:                          %zu bytes\n", e.extra.size());
    out += Format("  length of file comment:                         %zu characters\n",
                  e.comment.size());
    // Disk numbers are stored from zero and shown from one.
    out += Format("  disk number on which file begins:               disk %lu\n",
                  static_cast<unsigned long>(e.disk) + 1);
    out += Format("  apparent file type:                             %s\n",
                  (e.internalAttr & 1)   ? "text"
                  : (e.internalAttr & 2) ? "ebcdic"
                                         : "binary");
    const unsigned high = unixBits(e);
    switch (attrStyle(e.madeBy >> 8)) {
    case AttrStyle::Dos:
        // For MS-DOS style hosts the bytes above the low one are shown raw in hex, not as a mode.
        out += Format("  non-MSDOS external file attributes:             %06lX hex\n",
                      static_cast<unsigned long>(e.externalAttr >> 8));
        break;
    case AttrStyle::Amiga:
        out += Format("  Amiga file attributes (%06o octal):           %s\n", high,
                      amigaMode(high).c_str());
        break;
    case AttrStyle::Vms:
        out += Format("  VMS file attributes (%06o octal):             (%s)\n", high,
                      vmsMode(high, true).c_str());
        break;
    case AttrStyle::Theos:
        out += Format("  Theos file attributes (%04X hex):               %-12s%s\n", high,
                      theosType(high), theosRights(high).c_str());
        break;
    case AttrStyle::Unix:
    default:
        out += Format("  Unix file attributes (%06o octal):            %s\n", high,
                      unixMode(high, true).c_str());
        break;
    }
    out += Format("  MS-DOS file attributes (%02X hex):                %s\n", e.externalAttr & 0xFF,
                  dosAttributeWords(e.externalAttr & 0xFF).c_str());
    if (!e.extra.empty()) describeExtraField(out, e);
    // The 0x8000 bit is reported as a local Unix block of eight bytes, as localExtraGrowth counts
    // it.
    if (e.externalAttr & 0x8000)
        out += "\n  There is a local extra field with ID 0x5855 (old Info-ZIP Unix/OS2/NT) and\n"
               "  8 data bytes (GMT modification/access times only).\n";
    if (e.comment.empty()) {
        out += "\n  There is no file comment.\n";
    } else {
        out += "\n------------------------- file comment begins ----------------------------\n";
        out += commentBlock(e.comment);
        out += "-------------------------- file comment ends -----------------------------\n";
    }
}

void verboseHeader(std::string& out, const TArchiveFacts& a) {
    // The stated comment length decides whether a comment is reported, even when the file holds
    // none of its bytes.
    if (a.commentLength == 0) {
        out += "There is no zipfile comment.\n";
    } else {
        out += Format("The zipfile comment is %zu bytes long and contains the following text:\n",
                      a.commentLength);
        out += "======================== zipfile comment begins ==========================\n";
        // A comment the file cuts short is shown as far as it goes, without a line end added.
        out +=
            a.comment.size() < a.commentLength ? shownComment(a.comment) : commentBlock(a.comment);
        out += "========================= zipfile comment ends ===========================\n";
        if (a.comment.size() < a.commentLength) out += "\n  The zipfile comment is truncated.\n";
    }
    auto both = [](uint64_t v) {
        return Format("%llu (%016llXh)", static_cast<unsigned long long>(v),
                      static_cast<unsigned long long>(v));
    };
    // The values stand right-aligned in one column.
    auto row = [&](const char* label, uint64_t v) {
        const std::string value = std::to_string(v);
        const size_t used = std::strlen(label) + value.size();
        return label + std::string(used < 50 ? 50 - used : 0, ' ') + both(v) + "\n";
    };
    out += "\nEnd-of-central-directory record:\n-------------------------------\n\n";
    out += row("  Zip archive file size:", a.fileSize);
    out += row("  Actual end-cent-dir record offset:", a.actualEnd);
    out += row("  Expected end-cent-dir record offset:", a.expectedEnd);
    out += "  (based on the length of the central directory and its expected offset)\n\n";
    const uint64_t count = a.end.TotalEntries();
    // Disk 0 reads as a single-part archive; any other disk number is reported as the last part of
    // a split set.
    if (a.end.ThisDisk() == 0) {
        out += "  This zipfile constitutes the sole disk of a single-part archive; its\n";
        out += Format("  central directory contains %llu %s.\n",
                      static_cast<unsigned long long>(count), count == 1 ? "entry" : "entries");
        out += "  The central directory is " + both(a.end.DirSize()) + " bytes long,\n";
        out += "  and its (expected) offset in bytes from the beginning of the zipfile\n";
        out += "  is " + both(a.end.DirOffset()) + ".\n\n";
        return;
    }
    // The last part of a split archive.
    const uint64_t here = a.end.Zip64EndBlock && a.end.Zip64EndBlock->Signature == Zip64EndSignature
                              ? a.end.Zip64EndBlock->DiskEntries
                              : a.end.DiskEntries16;
    // The count on this disk, here, comes from a ZIP64 end record with a valid signature when
    // there is one, else from the 16-bit field.
    out += Format("  This zipfile constitutes disk %llu of a multi-part archive.  The central\n",
                  static_cast<unsigned long long>(a.end.ThisDisk()) + 1);
    out += Format("  directory starts on disk %llu at an offset within that archive part\n",
                  static_cast<unsigned long long>(a.end.DirStartDisk()) + 1);
    out += "  of " + both(a.end.DirOffset()) + " bytes.  The entire\n";
    out += "  central directory is " + both(a.end.DirSize()) + " bytes long.\n";
    out += Format("  %llu of the archive entries %s contained within this zipfile volume,\n",
                  static_cast<unsigned long long>(here), here == 1 ? "is" : "are");
    out += Format("  out of a total of %llu %s.\n\n", static_cast<unsigned long long>(count),
                  count == 1 ? "entry" : "entries");
}

std::string oneLine(const TRawEntry& e, Layout format, bool decimalTime) {
    const unsigned host = e.madeBy >> 8;
    // Permissions longer than their column (VMS ones) take the place of the version.
    const std::string mode = permissions(e);
    // VMS permissions run longer than ten characters and take the version's place in a 15-wide
    // column.
    const std::string head =
        mode.size() <= 10
            ? Format("%-10s %2u.%u", mode.c_str(), (e.madeBy & 0xFF) / 10, (e.madeBy & 0xFF) % 10)
            : Format("%-15s", mode.c_str());
    // Upper-case T or B marks an encrypted text or binary entry. With a data descriptor (flag bit
    // 3) the next letter is X with an extra field and l without; otherwise it is x with one and -
    // without.
    std::string line =
        Format("%s %s %8llu %c%c", head.c_str(), shortHost(host),
               static_cast<unsigned long long>(e.unpacked),
               isTextEntry(e) ? ((e.flags & 1) ? 'T' : 't') : ((e.flags & 1) ? 'B' : 'b'),
               (e.flags & 8) ? (hasExtra(e) ? 'X' : 'l') : (hasExtra(e) ? 'x' : '-'));
    // The medium listing measures the saving without the encryption header; the long one shows the
    // packed size as stored.
    if (format == Layout::Medium) line += entryPercent(dataSize(e), e.unpacked);
    if (format == Layout::Long) line += Format(" %8llu", static_cast<unsigned long long>(e.packed));
    line += " " + shortMethod(e) + " " + shortTime(listedStamp(e), decimalTime) + " " +
            shownName(e) + "\n";
    return line;
}

std::string totalsLine(uint64_t files, uint64_t unpacked, uint64_t packed) {
    // One file takes no plural; the percentage is the one-decimal form of totalPercent.
    return Format("%llu file%s, %llu bytes uncompressed, %llu bytes compressed:  %s\n",
                  static_cast<unsigned long long>(files), files == 1 ? "" : "s",
                  static_cast<unsigned long long>(unpacked),
                  static_cast<unsigned long long>(packed), totalPercent(packed, unpacked).c_str());
}

// ---- the command line ---------------------------------------------------------------------

void printZipInfoUsage(FILE* out) {
    std::fputs(
        "usage: korvella-unzip -Z [-12smlvhMtTzC] ARCHIVE[.zip] [PATTERN ...] [-x PATTERN ...]\n"
        "  -1  names only, one per line (nothing else)\n"
        "  -2  names only, with -h, -t and -z if asked\n"
        "  -s  short ls -l style (the default)   -m  with the space saved\n"
        "  -l  with the compressed size          -v  every field of every header\n"
        "  -h  the header line    -t  the totals line    -z  the archive comment\n"
        "  -T  times as yyyymmdd.hhmmss    -C  patterns ignore case    -M  (accepted)\n",
        out);
}

int parseInfoOptions(int argc, char** argv, TInfoOptions& o) {
    // Options start at argv[2], after the program name and -Z, and stop at the first argument that
    // is not a dash followed by something.
    int i = 2;
    for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; ++i) {
        bool negative = false;
        for (const char* p = argv[i] + 1; *p; ++p) {
            const int flag = negative ? -1 : 1;
            switch (*p) {
            // A '-' inside a group flips the negation for the letters after it: "-t-h" sets totals
            // to 1 and header to -1.
            case '-':
                negative = !negative;
                continue;
            case '1':
                o.format = Layout::Names;
                break;
            case '2':
                o.format = Layout::NamesPlus;
                break;
            case 's':
                o.format = Layout::Short;
                break;
            case 'm':
                o.format = Layout::Medium;
                break;
            case 'l':
                o.format = Layout::Long;
                break;
            case 'v':
                o.format = Layout::Verbose;
                break;
            case 'h':
                o.header = flag;
                break;
            case 't':
                o.totals = flag;
                break;
            case 'z':
                o.comment = flag;
                break;
            case 'T':
                o.decimalTime = !negative;
                break;
            case 'C':
                o.select.foldCase = !negative;
                break;
            case 'M':
                // No pager: the output goes where it is sent.
                break;
            default:
                std::fprintf(stderr, "korvella-unzip -Z: unknown option -%c\n", *p);
                printZipInfoUsage(stderr);
                // The status is returned to the caller at once; -1 later means go on.
                return kBadOptions;
            }
        }
    }
    // With no archive named, the usage goes to standard output and the run ends with kOk.
    if (i >= argc) {
        printZipInfoUsage(stdout);
        return kOk;
    }
    // The first argument that is not an option is the archive. The rest are patterns until -x and
    // exclusions after it, and options after the archive are not read as options.
    o.select.archive = argv[i++];
    bool excluding = false;
    for (; i < argc; ++i) {
        if (std::strcmp(argv[i], "-x") == 0) {
            excluding = true;
            continue;
        }
        (excluding ? o.select.excludes : o.select.patterns).push_back(argv[i]);
    }
    return -1;
}

// Finds the end record and the directory, as zipinfo reports them.
int openArchive(TStream& s, const std::string& shown, TArchiveFacts& a, std::string& out) {
    // Fills a from the end record, putting any complaint text into out for run to place;
    // kCannotOpen when no end record is found or the file is under 22 bytes.
    a.fileSize = static_cast<uint64_t>(s.Size());
    if (!a.end.FindEndRecord(s) || a.fileSize < 22) {
        out += "[" + visibleText(shown) +
               "]\n"
               "  End-of-central-directory signature not found.  Either this file is not\n"
               "  a zipfile, or it constitutes one disk of a multi-part archive.  In the\n"
               "  latter case the central directory and zipfile comment will be found on\n"
               "  the last disk(s) of this archive.\n";
        out += "korvella-unzip:  cannot find zipfile directory in one of " + visibleText(shown) +
               " or\n          " + visibleText(shown) + ".zip, and cannot find " +
               visibleText(shown) + ".ZIP, period.\n";
        return kCannotOpen;
    }
    // The end record lies RecordSize bytes before its comment.
    const uint64_t endAt = static_cast<uint64_t>(a.end.CommentPos) - TEndCentral::RecordSize;
    a.actualEnd = endAt;
    // With a valid ZIP64 end record, actualEnd moves back over the 20-byte locator, the record's
    // 12-byte signature and size field, and its stated size, to where that record begins.
    if (a.end.Zip64EndBlock && a.end.Zip64EndBlock->Signature == Zip64EndSignature &&
        endAt >= 20 + 12 + a.end.Zip64EndBlock->RecordSize)
        a.actualEnd = endAt - 20 - 12 - a.end.Zip64EndBlock->RecordSize;
    a.expectedEnd = a.end.DirOffset() + a.end.DirSize();
    // For example, a directory said to end at 1000 with the record found at 1100 gives 100 extra
    // bytes.
    a.extraBytes = static_cast<int64_t>(a.actualEnd - a.expectedEnd);
    std::string comment(a.end.CommentLen, '\0');
    // The comment is read only as far as the file goes, while commentLength keeps the stated
    // length so that a cut comment can be reported.
    const uint64_t available = a.fileSize - static_cast<uint64_t>(a.end.CommentPos);
    comment.resize(std::min<uint64_t>(comment.size(), available));
    if (!comment.empty())
        readAt(s, static_cast<uint64_t>(a.end.CommentPos), comment.data(), comment.size());
    a.comment = comment;
    a.commentLength = a.end.CommentLen;
    return kOk;
}

int run(const TInfoOptions& o) {
    // Works out the layout and the extra lines, opens the archive, reports its facts, then lists
    // the entries taken and the totals; returns the exit status.
    const bool selecting = !o.select.patterns.empty() || !o.select.excludes.empty();
    Layout format = o.format;
    // -h or -t alone ask for nothing but the header or totals; with patterns they go with the
    // short listing.
    if (format == Layout::Unset)
        format = (o.header > 0 || o.totals > 0) && !selecting ? Layout::None : Layout::Short;
    const bool full = format == Layout::Short || format == Layout::Medium || format == Layout::Long;
    bool header, totals;
    bool comment = o.comment > 0;
    if (full) {
        // In the full listings an explicit -h or -h- wins; with neither given, the header and the
        // totals appear only when no pattern or exclusion narrows the listing.
        header = o.header > 0 || (o.header == 0 && !selecting);
        totals = o.totals > 0 || (o.totals == 0 && !selecting);
    } else if (format == Layout::Verbose) {
        header = true;
        totals = o.totals > 0;
    } else {
        header = o.header > 0;
        totals = o.totals > 0;
    }
    // -1 prints names and nothing else, whatever -h, -t or -z say.
    if (format == Layout::Names) header = totals = comment = false;
    // zipinfo says what is wrong with the archive in the listing when it adds up the totals,
    // and on standard error otherwise.
    const bool chatty = totals;

    // The name given may need .zip or .ZIP added, and a split volume is swapped for the set's last
    // one, where the end record lies.
    const std::string name = lastSplitVolume(existingArchiveName(o.select.archive));
    if (!platform::FileExists(name)) {
        std::fprintf(chatty ? stdout : stderr,
                     "korvella-unzip:  cannot find or open %s, %s.zip or %s.ZIP.\n",
                     visibleText(o.select.archive).c_str(), visibleText(o.select.archive).c_str(),
                     visibleText(o.select.archive).c_str());
        return kCannotOpen;
    }
    // The headers are read one after another: through a buffer that moves within its block.
    std::unique_ptr<TArchiveStream> file;
    try {
        // An archive cut into pieces by size is read whole, from any of its pieces.
        std::string first;
        // pieces stays null unless the name ends in a part number and piecesCutBySize accepts the
        // set; first then names the piece to open.
        const std::unique_ptr<TArchiveSource> pieces =
            endsInPartNumber(name) ? piecesCutBySize(name, first) : nullptr;
        std::unique_ptr<TStream> raw =
            pieces ? pieces->Open(first, fmOpenRead | fmShareDenyWrite)
                   : std::make_unique<TFileStream>(name, fmOpenRead | fmShareDenyWrite);
        file = std::make_unique<TArchiveStream>(std::move(raw), 65536);
    } catch (const Exception&) {
        std::fprintf(chatty ? stdout : stderr,
                     "korvella-unzip:  cannot find or open %s, %s.zip or %s.ZIP.\n",
                     visibleText(o.select.archive).c_str(), visibleText(o.select.archive).c_str(),
                     visibleText(o.select.archive).c_str());
        return kCannotOpen;
    }
    TStream& s = *file;

    std::string out;
    const std::string shown = visibleText(name);
    TArchiveFacts a;
    // zipinfo names the archive before it knows whether it is one, unless only names are asked.
    if (format != Layout::Names) out += "Archive:  " + shown + "\n";
    std::string complaint;
    if (int status = openArchive(s, shown, a, complaint); status != kOk) {
        // On failure the Archive line stays only when a header was asked for or the layout is
        // verbose.
        if (!header && format != Layout::Verbose) out.clear();
        if (chatty) out += complaint;
        std::fwrite(out.data(), 1, out.size(), stdout);
        std::fflush(stdout);
        if (!chatty) std::fputs(complaint.c_str(), stderr);
        return status;
    }
    int status = kOk;
    if (format == Layout::Verbose) {
        verboseHeader(out, a);
        // A cut comment still lists the entries but makes the status kEntryProblems.
        if (a.comment.size() < a.commentLength) status = kEntryProblems;
    } else {
        if (comment && a.comment.size() < a.commentLength) {
            // Cut short by the end of the file: as far as it goes, and said so.
            out += shownComment(a.comment);
            if (chatty)
                out += "\ncaution:  zipfile comment truncated\n";
            else
                std::fputs("caution:  zipfile comment truncated\n", stderr);
            status = kEntryProblems;
        } else if (comment && !a.comment.empty()) {
            out += commentBlock(a.comment);
        }
        if (header)
            out += Format("Zip file size: %llu bytes, number of entries: %llu\n",
                          static_cast<unsigned long long>(a.fileSize),
                          static_cast<unsigned long long>(a.end.TotalEntries()));
        // Without a header line, the Archive line put at the top is removed again; -1 never had
        // one.
        if (format != Layout::Names && !header) out.erase(0, out.find('\n') + 1);
    }
    if (a.extraBytes != 0) {
        // The directory is read where the end record's place says it lies.
        const std::string warning =
            a.extraBytes > 0
                ? Format("warning [%s]:  %lld extra bytes at beginning or within zipfile\n"
                         "  (attempting to process anyway)\n",
                         shown.c_str(), static_cast<long long>(a.extraBytes))
                : Format("error [%s]:  missing %lld bytes in zipfile\n"
                         "  (attempting to process anyway)\n",
                         shown.c_str(), static_cast<long long>(-a.extraBytes));
        if (!chatty) {
            std::fwrite(out.data(), 1, out.size(), stdout);
            out.clear();
            std::fflush(stdout);
            std::fputs(warning.c_str(), stderr);
        } else {
            out += warning;
        }
        // Extra bytes in front are a warning with kEntryProblems, missing bytes an error with
        // kBadArchive; the listing goes on either way.
        status = a.extraBytes > 0 ? kEntryProblems : kBadArchive;
    }

    const TSelection selection(o.select);
    std::vector<bool> used(selection.patterns.size(), false);
    // The directory is found by counting back its size from where the end record really lies, so
    // data in front of the archive does not throw the reading off.
    uint64_t at = a.actualEnd - a.end.DirSize();
    uint64_t listed = 0, sumUnpacked = 0, sumPacked = 0;
    uint64_t allUnpacked = 0, allPacked = 0;
    uint64_t previousEnd = 0;
    const uint64_t count = a.end.TotalEntries();
    // The headers are read while they follow one another: a count kept in 16 bits may have
    // wrapped, so the directory ends where its headers do, and that must agree with the count.
    for (uint64_t n = 1;; ++n) {
        TRawEntry e;
        uint64_t next = 0;
        const HeaderRead got = readCentralHeader(s, at, e, next);
        std::string complaint;
        // The walk ends at a missing signature only when the headers read match the count,
        // directly or modulo 65536: with 65536 entries a 16-bit count of 0 still matches, since
        // 65536 & 0xFFFF is 0.
        if (got == HeaderRead::NotThere && ((n - 1) == count || ((n - 1) & 0xFFFF) == count)) break;
        if (got != HeaderRead::Read) {
            if (got == HeaderRead::NotThere)
                (chatty ? out : complaint) +=
                    Format("error:  expected central file header signature not found (file "
                           "#%llu).\n"
                           "  (please check that you have transferred or created the zipfile "
                           "in the\n"
                           "  appropriate BINARY mode and that you have compiled UnZip "
                           "properly)\n",
                           static_cast<unsigned long long>(n));
            // What was gathered is written first, so the complaint follows the listing so far.
            std::fwrite(out.data(), 1, out.size(), stdout);
            std::fflush(stdout);
            std::fputs(complaint.c_str(), stderr);
            if (got == HeaderRead::CutShort)
                std::fprintf(stderr, "korvella-unzip: %s: the central directory is cut short\n",
                             shown.c_str());
            // A signature missing part-way is a damaged archive; a header cut short gets a status
            // of its own.
            return got == HeaderRead::NotThere ? kDamagedArchive : 51;
        }
        at = next;
        // The encryption header is not counted in the totals.
        // Twelve bytes come off every encrypted entry, however small.
        const uint64_t packedData = e.packed - ((e.flags & 1) ? 12 : 0);
        // These sums cover every entry, taken or not, for a totals line with no listing.
        allUnpacked += e.unpacked;
        allPacked += packedData;
        // The patterns are tried on the name with backslashes between folders, the form that
        // visibleName turns back into slashes.
        std::string engineName = e.name;
        for (char& c : engineName)
            if (c == '/') c = '\\';
        const bool take = selection.Takes(engineName, &used);
        // Where this entry's data should end: the next local header follows it.
        int64_t gap = 0;
        if (format == Layout::Verbose) {
            // Nothing is said of what precedes the first entry.
            gap = n > 1 ? static_cast<int64_t>(e.offset - previousEnd) : 0;
            // 30 is the fixed size of a local header, followed by the name, the local extra field
            // (the central length plus its growth) and the packed data.
            previousEnd =
                e.offset + 30 + e.name.size() + e.extra.size() + localExtraGrowth(e) + e.packed;
        }
        bool badChecksum = false;
        // Checked for every entry, so the warning can appear even for an entry the patterns leave
        // out.
        unicodePath(e, badChecksum);
        if (badChecksum && chatty) out += "\nwarning:  Unicode Path checksum invalid\n";
        if (!take) continue;
        ++listed;
        sumUnpacked += e.unpacked;
        sumPacked += packedData;
        switch (format) {
        case Layout::Names:
        case Layout::NamesPlus:
            out += shownName(e) + "\n";
            break;
        case Layout::Short:
        case Layout::Medium:
        case Layout::Long:
            out += oneLine(e, format, o.decimalTime);
            break;
        case Layout::Verbose:
            verboseEntry(out, e, n, gap);
            break;
        default:
            break;
        }
        // Output past 1 MiB is written out early, so a large directory does not pile up in memory.
        if (out.size() > (1u << 20)) {
            std::fwrite(out.data(), 1, out.size(), stdout);
            out.clear();
        }
    }
    if (totals) {
        // -t alone with no patterns counts the entries by the end record's count; otherwise only
        // the entries listed count.
        if (format == Layout::None && !selecting)
            out += totalsLine(count, allUnpacked, allPacked);
        else
            out += totalsLine(listed, sumUnpacked, sumPacked);
    }
    if (format == Layout::Verbose) out += '\n';
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);

    // Patterns that chose nothing are named on standard error after the listing.
    for (size_t k = 0; k < used.size(); ++k)
        if (!used[k])
            std::fprintf(stderr, "caution: filename not matched:  %s\n",
                         visibleText(o.select.patterns[k]).c_str());
    // When patterns or exclusions were given and nothing was listed, kNothingMatched overrides any
    // earlier status.
    if (selecting && listed == 0) return kNothingMatched;
    return status;
}

} // namespace

int zipInfoMain(int argc, char** argv) {
    TInfoOptions o;
    // parseInfoOptions returns -1 to go on; any other value is the exit status.
    if (int status = parseInfoOptions(argc, argv, o); status >= 0) return status;
    // The listing's times are local times.
    platform::PinLocalTimeZone();
    try {
        return run(o);
    } catch (const Exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "korvella-unzip: %s: %s\n", visibleText(o.select.archive).c_str(),
                     visibleText(e.Message()).c_str());
        return kBadArchive;
    }
}

} // namespace cli
