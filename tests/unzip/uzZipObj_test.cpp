/*
 * Tests how the ZIP reader parses headers, finds the end record and orders entries. Most tests
 * build an archive in memory with TestZipWriter, load its bytes into a TMemoryStream positioned at
 * a header, and then check the fields that ReadCentralHeader, ReadLocalHeader or FindEndRecord
 * fill in. They also check where the stream is left afterwards and how cut or malformed input is
 * handled. The TSortedZip tests build TZipHeaderInfo entries directly through their setters and
 * compare the FullName order produced by each sort mode.
 */
#include "support/Exceptions.h"
#include "support/TestZipWriter.h"
#include "unzip/archive/uzZipObj.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

using namespace korvella;

namespace {

using W = TestZipWriter;

// A memory stream holding the given bytes, positioned at `at`.
std::unique_ptr<TMemoryStream> streamOf(const std::string& bytes, int64_t at = 0) {
    auto s = std::make_unique<TMemoryStream>();
    s->Data() = bytes;
    // The seek comes after the bytes are set, so a reader can start at a header offset inside the
    // data, such as the central directory offset, instead of at 0.
    s->Seek(at, soFromBeginning);
    return s;
}

// Reads the central header of the first entry of a one-entry archive.
bool readCentral(const TestZipWriter& w, TZipHeaderInfo& rec, TMemoryStream** keep = nullptr) {
    TestZipArchive a = w.Build();
    // The stream is static so that a pointer handed back through keep stays valid after return.
    // Each call replaces the previous stream and frees it, so a kept pointer is good only until
    // the next readCentral.
    static std::unique_ptr<TMemoryStream> s;
    // Starting at centralOffset makes the read see the first central header, which is the only one
    // in a one-entry archive.
    s = streamOf(a.bytes, static_cast<int64_t>(a.centralOffset));
    TStream* st = s.get();
    if (keep) *keep = s.get();
    return rec.ReadCentralHeader(st);
}

// Each case sets the raw name bytes, the general-purpose flags (0x800 is the UTF-8 name bit), the
// made-by word (its high byte names the host) and the conversion mode. The expectation is always a
// name with '/' turned into '\' and split into a folder part, which keeps its trailing backslash,
// and a base name. For example "docs/img/a.jpg" gives "docs\img\" and "a.jpg".
TEST(TZipHeaderInfo, NameDecodingBySettingFlagsAndMaker) {
    struct Case {
        const char* what;
        std::string raw;
        uint16_t flags;
        uint16_t madeBy;
        TOEMConvert mode;
        std::string folder, base;
    } cases[] = {
        {"ascii, always", "docs/img/a.jpg", 0, 0, oemAlways, "docs\\img\\", "a.jpg"},
        {"ascii, never", "docs/img/a.jpg", 0, 0, oemNever, "docs\\img\\", "a.jpg"},
        {"folder entry", "dir/", 0, 0, oemAlways, "dir\\", ""},
        {"leading slash", "/a.txt", 0, 0, oemAlways, "\\\\", "a.txt"},
        {"drive colon", "c:a.txt", 0, 0, oemAlways, "c:\\", "a.txt"},
        {"cp437 e-acute converted", "caf\x82", 0, 0, oemAlways, "", "caf\xC3\xA9"},
        {"utf-8 flag wins over always", "caf\xC3\xA9", 0x800, 0, oemAlways, "", "caf\xC3\xA9"},
        {"never keeps valid utf-8", "caf\xC3\xA9", 0, 0, oemNever, "", "caf\xC3\xA9"},
        // A name that is not UTF-8 is never emptied: read as the other hosts' code page, or
        // escaped when no code page is to be used.
        {"never escapes invalid utf-8", "caf\x82", 0, 0, oemNever, "", "caf#82"},
        {"utf-8 flag on bytes that are not", "caf\x82", 0x800, 0, oemFlexible, "", "caf\xC3\xA9"},
        {"flexible: NTFS maker with OEM bytes", "caf\x82", 0, 0x0B14, oemFlexible, "",
         "caf\xC3\xA9"},
        {"flexible: NTFS maker is ANSI", "caf\xC3\xA9", 0, 0x0B14, oemFlexible, "", "caf\xC3\xA9"},
        {"flexible: Unix maker is UTF-8", "caf\xC3\xA9", 0, 0x0314, oemFlexible, "", "caf\xC3\xA9"},
        {"flexible: UTF-8 from any maker", "caf\xC3\xA9", 0, 0, oemFlexible, "", "caf\xC3\xA9"},
        {"flexible: DOS maker is OEM", "caf\x82", 0, 0x0014, oemFlexible, "", "caf\xC3\xA9"},
        {"four-byte sequence kept", "\xF0\x9F\x93\x96.txt", 0x800, 0, oemAlways, "",
         "\xF0\x9F\x93\x96.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh writer for each case keeps every archive down to one entry, which is what
        // readCentral expects.
        TestZipWriter w;
        TestZipEntry& e = w.Add(c.raw, "x");
        e.flags = c.flags;
        e.madeBy = c.madeBy;
        TZipHeaderInfo rec;
        rec.NameConversion = c.mode;
        ASSERT_TRUE(readCentral(w, rec));
        EXPECT_EQ(rec.FolderPath, c.folder);
        EXPECT_EQ(rec.BaseName, c.base);
    }
}

TEST(TZipHeaderInfo, NameLengthFollowsTheParts) {
    TestZipWriter w;
    w.Add("dir/", "");
    TZipHeaderInfo rec;
    ASSERT_TRUE(readCentral(w, rec));
    // NameLen counts the stored, converted name: "dir/" becomes "dir\", which is 4 characters.
    EXPECT_EQ(rec.NameLen, 4);

    // A name that is escaped counts its escaped length.
    TestZipWriter bad;
    bad.Add("ab\xFF", "");
    TZipHeaderInfo escaped;
    escaped.NameConversion = oemNever;
    ASSERT_TRUE(readCentral(bad, escaped));
    EXPECT_EQ(escaped.FullName(), "ab#FF");
    // The raw name is 3 bytes, but NameLen follows the escaped form "ab#FF", which is 5
    // characters.
    EXPECT_EQ(escaped.NameLen, 5);
}

TEST(TZipHeaderInfo, CentralHeaderFieldsAndPosition) {
    TestZipWriter w;
    w.Add("first.txt", "one");
    TestZipEntry& e = w.Add("second.txt", "hello hello hello", 8);
    e.madeBy = 0x031E;
    e.externalAttr = 0x81A40000;
    e.comment = "a comment";
    // An extra block is a 2-byte id and a 2-byte length in front of its data, so 32 bytes of data
    // give the CentralExtraLen of 36 checked below.
    e.centralExtra = W::Block(0x000A, std::string(32, '\0'));
    TestZipArchive a = w.Build();
    auto s = streamOf(a.bytes, static_cast<int64_t>(a.centralOffset));
    TStream* st = s.get();
    TZipHeaderInfo first, second;
    ASSERT_TRUE(first.ReadCentralHeader(st));
    // ReadCentralHeader stops at the start of the extra field, as the end of this test shows.
    // Skipping the extra field and the comment is therefore needed to reach the next central
    // header.
    st->Seek(first.CentralExtraLen + first.CommentLen, soFromCurrent);
    int64_t at = st->Position();
    ASSERT_TRUE(second.ReadCentralHeader(st));
    EXPECT_EQ(second.CentralPos, at);
    EXPECT_EQ(second.CreatorVersion, 0x031E);
    EXPECT_EQ(second.Method, 8);
    EXPECT_EQ(second.Checksum, W::Crc32("hello hello hello"));
    // "hello hello hello" is 17 bytes long.
    EXPECT_EQ(second.UnpackedSize(), 17u);
    EXPECT_EQ(second.HeaderOffset(), a.localOffsets[1]);
    EXPECT_EQ(second.ExternalAttr, 0x81A40000u);
    EXPECT_EQ(second.CommentLen, 9);
    // The length of the comment is recorded, but the central header read leaves CommentText empty;
    // the 9 comment bytes stay unread in the stream.
    EXPECT_EQ(second.CommentText, "");
    EXPECT_EQ(second.CentralExtraLen, 36);
    // Left at the start of the extra field.
    EXPECT_EQ(st->Position(), at + 46 + 10);
    EXPECT_EQ(second.ExtraPos, at + 46 + 10);
}

// Every failed read must put the stream back where it started. The "junk" prefix makes that start
// 4, so a reader that only rewinds to 0 would fail. Taking 50 bytes gives the 46 fixed bytes plus
// only 4 of the 8 bytes in "name.txt". Reading from offset 0 meets a local header's signature
// instead of a central one.
TEST(TZipHeaderInfo, ShortOrWrongHeadersLeaveTheStreamWhereItWas) {
    TestZipWriter w;
    w.Add("name.txt", "data");
    TestZipArchive a = w.Build();
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"fewer than 46 bytes", a.bytes.substr(a.centralOffset, 40)},
        {"name cut short", a.bytes.substr(a.centralOffset, 50)},
        {"local signature", a.bytes.substr(0, 60)},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto s = streamOf("junk" + c.bytes, 4);
        TStream* st = s.get();
        TZipHeaderInfo rec;
        EXPECT_FALSE(rec.ReadCentralHeader(st));
        EXPECT_EQ(st->Position(), 4);
    }
    // 35 bytes is shorter than the 30 fixed bytes of a local header plus its 8-byte name, so
    // ReadLocalHeader must fail and leave the position at 0.
    auto s = streamOf(a.bytes.substr(0, 35));
    TZipHeaderInfo rec;
    EXPECT_FALSE(rec.ReadLocalHeader(*s));
    EXPECT_EQ(s->Position(), 0);
}

// The central header is split after 20 bytes. When the first stream runs out, the callback runs
// and swaps the stream pointer, which it receives by reference, for the second stream. The read
// then goes on there, and the caller's st ends up pointing at the new stream.
TEST(TZipHeaderInfo, CentralHeaderCutByAVolumeEndGoesOnInTheNext) {
    TestZipWriter w;
    w.Add("spans.txt", "abc");
    TestZipArchive a = w.Build();
    std::string header = a.bytes.substr(a.centralOffset);
    auto first = streamOf(header.substr(0, 20));
    auto second = streamOf(header.substr(20));
    TStream* st = first.get();
    int calls = 0;
    TZipHeaderInfo rec;
    ASSERT_TRUE(rec.ReadCentralHeader(st, [&](TZipHeaderInfo*, TStream*& s) {
        ++calls;
        s = second.get();
    }));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(rec.BaseName, "spans.txt");
    EXPECT_EQ(st, second.get());
}

// A ZIP64 block holds values only for the fields whose 32-bit value is escaped. Here only the
// compressed size is 0xFFFFFFFF, so 5'000'000'000 becomes PackedSize, the extra 77 is ignored, and
// UnpackedSize keeps the header's 1000. Zip64BlockLen is 4 head bytes plus two 8-byte values,
// which is 20. The following AES block still parses, and its method 8 replaces the stored 99.
TEST(TZipHeaderInfo, Zip64BlockTakesOnlyTheEscapedValues) {
    // Compressed size escaped, uncompressed size not: the block holds the compressed size only,
    // followed by a value too many; the next block is still found.
    TestZipWriter w;
    TestZipEntry& e = w.Add("big.bin", std::string(1000, 'z'));
    e.central.packedSize = 0xFFFFFFFF;
    e.centralExtra = W::Zip64Block({5'000'000'000ull, 77}) + W::AesBlock(8, 3);
    e.central.method = 99;
    TZipHeaderInfo rec;
    ASSERT_TRUE(readCentral(w, rec));
    EXPECT_EQ(rec.PackedSize(), 5'000'000'000ull);
    EXPECT_EQ(rec.UnpackedSize(), 1000u);
    EXPECT_EQ(rec.Zip64BlockLen, 20);
    EXPECT_EQ(rec.Method, 8);
    EXPECT_EQ(rec.AesKeyStrength, 3);
    EXPECT_EQ(rec.EffectiveMethod(), 8);
}

// Flag bit 0 marks the entry as encrypted. Method 99 with no AES block falls back to method 0 with
// key strength 0, yet AesBlock is still allocated.
TEST(TZipHeaderInfo, Method99WithoutAnAesBlockBecomesStored) {
    TestZipWriter w;
    TestZipEntry& e = w.Add("secret", "x");
    e.central.method = 99;
    e.flags = 1;
    TZipHeaderInfo rec;
    ASSERT_TRUE(readCentral(w, rec));
    EXPECT_EQ(rec.Method, 0);
    EXPECT_EQ(rec.AesKeyStrength, 0);
    EXPECT_TRUE(rec.IsEncrypted());
    ASSERT_NE(rec.AesBlock, nullptr);
}

// Both sizes are escaped so that the ZIP64 parsing path runs for every case. Each extra field is
// cut or lies about its length: a block that claims 200 bytes but holds 8, a ZIP64 block too small
// for two escapes, three bytes that are less than a block head, and unicode path and AES blocks
// that are too short. The header must still read and keep its plain name.
TEST(TZipHeaderInfo, MalformedExtraFieldsNeverReadPastTheirData) {
    struct Case {
        const char* what;
        std::string extra;
    } cases[] = {
        {"block longer than the field", W::U16(0x0001) + W::U16(200) + W::U64(1)},
        {"zip64 block too short for its escapes", W::Block(0x0001, W::U32(7))},
        {"three stray bytes", std::string("\x01\x00\x08", 3)},
        {"unicode path shorter than its head", W::Block(0x7075, "\x01\x02")},
        {"aes block too short", W::Block(0x9901, "\x02")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestZipWriter w;
        TestZipEntry& e = w.Add("f.txt", "abc");
        e.centralExtra = c.extra;
        e.central.packedSize = 0xFFFFFFFF;
        e.central.unpackedSize = 0xFFFFFFFF;
        TZipHeaderInfo rec;
        ASSERT_TRUE(readCentral(w, rec));
        EXPECT_EQ(rec.BaseName, "f.txt");
    }
}

// The unicode path block overrides the raw name even under oemAlways, and its '/' is converted the
// same way as the raw name's would be.
TEST(TZipHeaderInfo, UnicodePathReplacesTheName) {
    TestZipWriter w;
    TestZipEntry& e = w.Add("docs/caf\x82.txt", "x");
    e.centralExtra = W::UnicodePathBlock("docs/caf\xC3\xA9-new.txt");
    TZipHeaderInfo rec;
    rec.NameConversion = oemAlways;
    ASSERT_TRUE(readCentral(w, rec));
    EXPECT_EQ(rec.FullName(), "docs\\caf\xC3\xA9-new.txt");
}

// The 4-byte "SFX!" prefix moves every offset by 4, so HeaderOffset is 4. CreatorVersion and
// ExternalAttr read 0 because a local header has no such fields. LocalExtraLen is 4 head bytes
// plus "12345", which is 9. The stream stops at the extra field, which is 4 + 30 fixed bytes + 7
// name bytes.
TEST(TZipHeaderInfo, LocalHeader) {
    TestZipWriter w;
    w.prefix = "SFX!";
    TestZipEntry& e = w.Add("a/b.txt", "payload", 8);
    e.localExtra = W::Block(0x5455, "12345");
    TestZipArchive a = w.Build();
    auto s = streamOf(a.bytes, 4);
    TZipHeaderInfo rec;
    ASSERT_TRUE(rec.ReadLocalHeader(*s));
    EXPECT_EQ(rec.CreatorVersion, 0);
    EXPECT_EQ(rec.FullName(), "a\\b.txt");
    EXPECT_EQ(rec.HeaderOffset(), 4u);
    EXPECT_EQ(rec.LocalExtraLen, 9);
    EXPECT_EQ(rec.ExternalAttr, 0u);
    EXPECT_EQ(rec.UnpackedSize(), 7u);
    EXPECT_EQ(s->Position(), 4 + 30 + 7);
}

// Setting 0xFFFFFFFF writes the escape into the 32-bit field and creates a Zip64Block that holds
// the real value. A later small size updates only the 32-bit field, and the block keeps its old
// value. A start disk of 0x10000 does not fit 16 bits, so 0xFFFF is stored while StartDisk() still
// returns the full value. Reset drops the ZIP64 block again.
TEST(TZipHeaderInfo, DerivedSizesAndEscapes) {
    TZipHeaderInfo rec;
    rec.SetPackedSize(0xFFFFFFFF);
    EXPECT_EQ(rec.PackedSize32, 0xFFFFFFFFu);
    EXPECT_EQ(rec.Zip64Block->PackedSize, 0xFFFFFFFFu);
    rec.SetPackedSize(5);
    EXPECT_EQ(rec.PackedSize32, 5u);
    EXPECT_EQ(rec.Zip64Block->PackedSize, 0xFFFFFFFFu);
    rec.SetStartDisk(0x10000);
    EXPECT_EQ(rec.StartDisk16, 0xFFFF);
    EXPECT_EQ(rec.StartDisk(), 0x10000u);
    rec.Reset();
    EXPECT_EQ(rec.Zip64Block, nullptr);
    EXPECT_EQ(rec.StartDisk(), 0u);
}

TEST(TZipHeaderInfo, RepairDosStamp) {
    // The lambda packs a DOS stamp: the year minus 1980 from bit 25, the month from bit 21, the
    // day from bit 16, the hour from bit 11, the minute from bit 5, and the seconds in 2-second
    // units in the low 5 bits.
    auto stamp = [](unsigned y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s2) {
        return static_cast<uint32_t>(((y - 1980) << 25) | (mo << 21) | (d << 16) | (h << 11) |
                                     (mi << 5) | s2);
    };
    struct Case {
        uint32_t in, out;
    } cases[] = {
        {stamp(2024, 5, 17, 13, 45, 10), stamp(2024, 5, 17, 13, 45, 10)},
        {stamp(2024, 0, 0, 13, 45, 10), stamp(2024, 1, 1, 13, 45, 10)},
        {stamp(2024, 13, 5, 25, 61, 31), stamp(2024, 12, 5, 23, 59, 29)},
        {stamp(2107, 1, 1, 0, 0, 0), stamp(2099, 1, 1, 0, 0, 0)},
        {stamp(2024, 4, 31, 0, 0, 0), stamp(2024, 4, 31, 0, 0, 0)}, // not corrected
    };
    // RepairDosStamp clamps each field on its own: month and day 0 rise to 1, month 13 drops to
    // 12, hour 25 to 23, minute 61 to 59, the 31st 2-second unit to 29, and year 2107 to 2099. A
    // day that is too large for its month, such as 31 April, is left as it is.
    for (const Case& c : cases)
        EXPECT_EQ(RepairDosStamp(c.in), c.out) << std::hex << c.in;
    // The uncorrected 31 April converts to 0.0. A valid stamp gives a whole day count plus the
    // time of day as a fraction, so noon adds 0.5.
    EXPECT_EQ(DosStampToDateTime(stamp(2024, 4, 31, 0, 0, 0)), 0.0);
    EXPECT_DOUBLE_EQ(DosStampToDateTime(stamp(2000, 1, 1, 12, 0, 0)), 36526.5);
}

// Assign copies the name, the sizes including the ZIP64 value, the comment and Chosen. It gives
// the copy its own AES block, so the pointers differ. NameConversion and ExtraPos are not copied:
// b keeps oemNever and 0. Passing an object that is not a TZipHeaderInfo, such as a TEndCentral,
// throws EConvertError.
TEST(TZipHeaderInfo, AssignCopiesTheEntryButNotItsReadingState) {
    TZipHeaderInfo a, b;
    a.SetFolderPath("x");
    a.SetBaseName("y.txt");
    a.SetPackedSize(6'000'000'000ull);
    a.AesInfo().ActualMethod = 8;
    a.SetCommentText("c");
    a.Chosen = true;
    a.NameConversion = oemFlexible;
    a.ExtraPos = 99;
    b.Assign(&a);
    EXPECT_EQ(b.FullName(), "x\\y.txt");
    EXPECT_EQ(b.PackedSize(), 6'000'000'000ull);
    EXPECT_EQ(b.AesBlock->ActualMethod, 8);
    EXPECT_NE(b.AesBlock.get(), a.AesBlock.get());
    EXPECT_EQ(b.CommentText, "c");
    EXPECT_TRUE(b.Chosen);
    EXPECT_EQ(b.NameConversion, oemNever);
    EXPECT_EQ(b.ExtraPos, 0);
    TEndCentral end;
    EXPECT_THROW(b.Assign(&end), EConvertError);
}

// ---- the end record ------------------------------------------------------------------------

TEST(TEndCentral, FindsTheRecordNearestTheEnd) {
    // A comment holding a whole record: that copy is nearer the end, so it is taken.
    const std::string fake = "xx" + W::U32(0x06054B50) + std::string(18, '\0');
    struct Case {
        const char* what;
        std::string comment;
        uint16_t commentLen;  // as found
        int64_t commentAfter; // CommentPos counted from the real end record
    } cases[] = {
        {"no comment", "", 0, 22},
        {"largest comment", std::string(65535, 'c'), 65535, 22},
        {"comment holding a record", fake, 0, 22 + 2 + 22},
    };
    // With the fake record inside the comment, the copy nearer the end wins. Its comment length is
    // 0, and its comment starts 22 + 2 + 22 bytes past the real record: the real record, then
    // "xx", then the fake record. The 65535-byte comment is the longest a 16-bit length allows,
    // and the record must still be found in front of it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestZipWriter w;
        w.Add("a", "1");
        w.comment = c.comment;
        TestZipArchive a = w.Build();
        auto s = streamOf(a.bytes);
        TEndCentral end;
        ASSERT_TRUE(end.FindEndRecord(*s));
        EXPECT_EQ(end.CommentLen, c.commentLen);
        EXPECT_EQ(end.CommentPos, static_cast<int64_t>(a.endOffset) + c.commentAfter);
    }
}

TEST(TEndCentral, EmptyShortAndMissing) {
    TEndCentral end;
    auto empty = streamOf("");
    // An empty stream counts as found, with no entries.
    EXPECT_TRUE(end.FindEndRecord(*empty));
    EXPECT_EQ(end.TotalEntries(), 0u);
    auto shortOne = streamOf(std::string(21, '\0'));
    // 21 bytes is one short of the 22-byte end record, so the search fails.
    EXPECT_FALSE(end.FindEndRecord(*shortOne));
    auto none = streamOf(std::string(70000, 'P'));
    // 70000 bytes is more than a record plus the longest comment, and holds no signature, so the
    // whole search range is scanned and nothing is found.
    EXPECT_FALSE(end.FindEndRecord(*none));
}

TEST(TEndCentral, Zip64RecordsAndEscapes) {
    TestZipWriter w;
    w.Add("a", "1");
    w.Add("b", "2");
    w.zip64End = true;
    TestZipArchive a = w.Build();
    auto s = streamOf(a.bytes);
    TEndCentral end;
    ASSERT_TRUE(end.FindEndRecord(*s));
    // With a ZIP64 end record the 16-bit field holds the escape 0xFFFF, and TotalEntries() reports
    // the real count of 2 from the ZIP64 record.
    EXPECT_EQ(end.TotalEntries16, 0xFFFF);
    EXPECT_EQ(end.TotalEntries(), 2u);
    EXPECT_EQ(end.DirOffset(), a.centralOffset);
    EXPECT_EQ(end.ThisDisk(), 0u);

    // Escapes without a locator read as they are; a reset forgets the ZIP64 blocks.
    TestZipWriter plain;
    plain.Add("a", "1");
    plain.end.totalEntries = 0xFFFF;
    auto p = streamOf(plain.Build().bytes);
    // Reset is called before reusing end so that the ZIP64 record from the previous archive does
    // not answer for this one. Without a locator, 0xFFFF is read as a plain count of 65535.
    end.Reset();
    ASSERT_TRUE(end.FindEndRecord(*p));
    EXPECT_EQ(end.TotalEntries(), 65535u);
}

TEST(TEndCentral, LocatorPointingOutsideTheFileReadsZeros) {
    TestZipWriter w;
    w.Add("a", "1");
    TestZipArchive a = w.Build();
    // A locator whose record offset is far beyond the end, right before the end record.
    std::string bytes = a.bytes.substr(0, a.endOffset) + W::U32(0x07064B50) + W::U32(0) +
                        W::U64(~0ull) + W::U32(1) + a.bytes.substr(a.endOffset);
    // The locator sits right before the end record and points far past the end of the file. The
    // ZIP64 block is still created but reads as zeros, and TotalEntries() then comes from the end
    // record's own unescaped count of 1.
    auto s = streamOf(bytes);
    TEndCentral end;
    ASSERT_TRUE(end.FindEndRecord(*s));
    EXPECT_EQ(end.Zip64EndBlock->TotalEntries, 0u);
    EXPECT_EQ(end.TotalEntries(), 1u);
}

// ---- the sorted list -------------------------------------------------------------------------

std::unique_ptr<TZipHeaderInfo> entry(const std::string& folder, const std::string& base,
                                      uint64_t offset, uint32_t stamp = 0x58210000,
                                      uint64_t packed = 0, uint64_t unpacked = 0) {
    // The helper builds an entry from its parts; packed and unpacked sizes default to 0.
    auto e = std::make_unique<TZipHeaderInfo>();
    e->SetFolderPath(folder);
    e->SetBaseName(base);
    e->SetHeaderOffset(offset);
    e->DosStamp = stamp;
    e->SetPackedSize(packed);
    e->SetUnpackedSize(unpacked);
    return e;
}

std::vector<std::string> order(const TSortedZip& list) {
    std::vector<std::string> names;
    // Entries are listed by full name, in list order.
    for (int32_t i = 0; i < list.Count(); ++i)
        names.push_back(list.Entry(i)->FullName());
    return names;
}

TEST(TSortedZip, OrdersByEachMode) {
    std::vector<std::unique_ptr<TZipHeaderInfo>> items;
    const uint32_t older = 0x50210000, newer = 0x58210000;
    items.push_back(entry("", "c.txt", 300, newer, 10, 100)); // rate 10
    items.push_back(entry("b\\", "a.txt", 100, older, 6'000'000'000ull, 6'000'000'000ull));
    items.push_back(entry("", "B.txt", 200, newer, 50, 100));                   // rate 50
    items.push_back(entry("a\\", "z.txt", 0, 0x50A00000 /* 31 April */, 0, 0)); // rate 0
    struct Case {
        TZipSortMode mode;
        std::vector<std::string> expected;
    } cases[] = {
        {ByName, {"a\\z.txt", "B.txt", "b\\a.txt", "c.txt"}}, // "." sorts before "\\"
        {ByFileName, {"b\\a.txt", "B.txt", "c.txt", "a\\z.txt"}},
        {ByDate, {"c.txt", "B.txt", "b\\a.txt", "a\\z.txt"}},
        {ByCompressedSize, {"b\\a.txt", "B.txt", "c.txt", "a\\z.txt"}},
        {ByUnCompressedSize, {"b\\a.txt", "c.txt", "B.txt", "a\\z.txt"}},
        {ByRate, {"b\\a.txt", "B.txt", "c.txt", "a\\z.txt"}},
        {ByNone, {"a\\z.txt", "b\\a.txt", "B.txt", "c.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        // ByNone orders by header offset, and two entries with the same offset are an error under
        // dupError, as the duplicates test shows. The other modes accept equal keys.
        // SetOwning(false) is needed because the vector owns the items.
        TSortedZip list(c.mode == ByNone ? dupError : dupAccept);
        list.SetOwning(false);
        list.SortMode = c.mode;
        for (auto& e : items)
            list.Add(e.get());
        EXPECT_EQ(order(list), c.expected);
    }
}

// Sorting a whole list at once gives the order that adding its items one after another gives,
// whatever order they came in: already in order (the common case, which skips the sort), in
// reverse, or shuffled, with items equal by the mode's key among them.
TEST(TSortedZip, SortingAtOnceOrdersAsAddingOneByOne) {
    std::vector<std::unique_ptr<TZipHeaderInfo>> items;
    const uint32_t older = 0x50210000, newer = 0x58210000;
    items.push_back(entry("", "c.txt", 300, newer, 10, 100));
    items.push_back(entry("b\\", "a.txt", 100, older, 50, 100));
    items.push_back(entry("", "C.TXT", 400, newer, 10, 100)); // equal to the first but by place
    items.push_back(entry("a\\", "z.txt", 0, older, 0, 0));
    items.push_back(entry("", "b.txt", 200, newer, 50, 100));
    for (TZipSortMode mode : {ByName, ByFileName, ByDirectoryName, ByDate, ByCompressedSize,
                              ByUnCompressedSize, ByRate, ByNone}) {
        std::vector<TZipHeaderInfo*> arrival;
        for (auto& e : items)
            arrival.push_back(e.get());
        // next_permutation visits every ordering only when it starts from the lowest one, so the
        // pointers are sorted first. Five items give 120 arrival orders for each mode.
        std::sort(arrival.begin(), arrival.end());
        do {
            const uint8_t policy = mode == ByNone ? dupError : dupAccept;
            TSortedZip added(policy), sorted(policy);
            added.SetOwning(false);
            sorted.SetOwning(false);
            added.SortMode = sorted.SortMode = mode;
            for (TZipHeaderInfo* e : arrival) {
                added.Add(e);
                sorted.AddUnsorted(e);
            }
            // The unsorted list is sorted once, after all items are in, and must then match the
            // list that was kept in order on every Add.
            sorted.SortItems();
            ASSERT_EQ(order(sorted), order(added)) << "mode " << static_cast<int>(mode);
        } while (std::next_permutation(arrival.begin(), arrival.end()));
    }
}

TEST(TSortedZip, EqualKeysAndDuplicates) {
    // Equal names: the later one goes first; equal dates: archive order is kept.
    auto upper = entry("", "A.TXT", 0), lower = entry("", "a.txt", 10);
    TSortedZip byName(dupAccept);
    byName.SetOwning(false);
    byName.SortMode = ByName;
    byName.Add(upper.get());
    byName.Add(lower.get());
    // Names equal apart from case go with the later-added entry first.
    EXPECT_EQ(order(byName), (std::vector<std::string>{"a.txt", "A.TXT"}));
    TSortedZip byDate(dupAccept);
    byDate.SetOwning(false);
    byDate.SortMode = ByDate;
    byDate.Add(upper.get());
    byDate.Add(lower.get());
    // Equal dates, here both the default stamp, keep the order in which the entries were added.
    EXPECT_EQ(order(byDate), (std::vector<std::string>{"A.TXT", "a.txt"}));

    // This list owns its entries, so they are released into it. The rejected entry stays owned by
    // its unique_ptr because Add throws before taking it.
    TSortedZip main(dupError);
    main.Add(entry("", "one", 42).release());
    auto again = entry("", "two", 42);
    EXPECT_THROW(main.Add(again.get()), EListError);
    EXPECT_FALSE(main.HasZip64Entries);
    main.Add(entry("", "big", 5'000'000'000ull).release());
    // HasZip64Entries turns on once an entry's header offset needs more than 32 bits.
    EXPECT_TRUE(main.HasZip64Entries);
}

} // namespace
