/*
 * Builds ZIP archives in memory, byte by byte: each entry gets a local header, its stored or
 * raw-deflated data and an optional data descriptor, then the central directory and end records
 * follow, with ZIP64 records on request. Build reads the entries and the writer's switches, and
 * every set override replaces the value Build would have computed, which is how damaged archives
 * are made. The returned layout records where each record began before any cut.
 */
#include "support/TestZipWriter.h"

#include "support/TestTempDir.h"

#include <stdexcept>
#include <zlib.h>

// Little-endian: 0x1234 becomes the bytes 0x34 then 0x12; U32 and U64 join two halves, low half
// first.
std::string TestZipWriter::U16(uint16_t v) {
    return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

std::string TestZipWriter::U32(uint32_t v) {
    return U16(static_cast<uint16_t>(v)) + U16(static_cast<uint16_t>(v >> 16));
}

std::string TestZipWriter::U64(uint64_t v) {
    return U32(static_cast<uint32_t>(v)) + U32(static_cast<uint32_t>(v >> 32));
}

uint32_t TestZipWriter::Crc32(const std::string& data) {
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

uint32_t TestZipWriter::Crc32OfZeros(uint64_t count) {
    // From the CRCs of runs of 1, 2, 4, ... zero bytes, joined.
    uLong crc = 0, run = crc32(0, reinterpret_cast<const Bytef*>("\0"), 1);
    uint64_t runLength = 1;
    bool first = true;
    // Each set bit of count adds a run of that many zeros: for count 5 (binary 101), crc starts as
    // the CRC of 1 zero, run doubles to 2 and then 4 zeros, and the CRC of 4 zeros is appended,
    // giving 5. Count 0 never enters the loop and returns 0, the CRC of no bytes.
    for (uint64_t left = count; left != 0; left >>= 1) {
        if (left & 1) {
            crc = first ? run : crc32_combine(crc, run, static_cast<z_off_t>(runLength));
            first = false;
        }
        run = crc32_combine(run, run, static_cast<z_off_t>(runLength));
        runLength *= 2;
    }
    return static_cast<uint32_t>(crc);
}

std::string TestZipWriter::Deflate(const std::string& data) {
    z_stream z{};
    // Window bits of -15 ask zlib for raw deflate with no header or trailer, as ZIP stores it.
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // deflateBound leaves room for the worst case, so the single Z_FINISH call is expected to
    // reach Z_STREAM_END; anything else is treated as failure.
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    // The stream is released before the result is checked, so the throw below does not leave
    // zlib's state allocated.
    deflateEnd(&z);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
    return out;
}

std::string TestZipWriter::Block(uint16_t tag, const std::string& data) {
    return U16(tag) + U16(static_cast<uint16_t>(data.size())) + data;
}

std::string TestZipWriter::Zip64Block(const std::vector<uint64_t>& values64,
                                      std::optional<uint32_t> startDisk) {
    std::string data;
    for (uint64_t v : values64)
        data += U64(v);
    if (startDisk) data += U32(*startDisk);
    return Block(0x0001, data);
}

std::string TestZipWriter::AesBlock(uint16_t actualMethod, uint8_t strength, uint16_t version) {
    return Block(0x9901, U16(version) + "AE" + std::string(1, static_cast<char>(strength)) +
                             U16(actualMethod));
}

std::string TestZipWriter::UnicodePathBlock(const std::string& utf8Name, uint32_t nameCrc) {
    return Block(0x7075, std::string(1, '\1') + U32(nameCrc) + utf8Name);
}

TestZipEntry& TestZipWriter::Add(std::string name, std::string data, uint16_t method) {
    TestZipEntry e;
    e.name = std::move(name);
    e.data = std::move(data);
    e.method = method;
    entries.push_back(std::move(e));
    // The reference points into entries, so it stays usable only until the next Add or AddLink.
    return entries.back();
}

TestZipEntry& TestZipWriter::AddLink(std::string name, std::string target) {
    TestZipEntry& e = Add(std::move(name), std::move(target));
    e.madeBy = 0x031E;
    // External attributes carry a Unix mode in their upper 16 bits; 0120777 in octal is the
    // symbolic-link type with every permission bit.
    e.externalAttr = 0120777u << 16;
    return e;
}

TestZipArchive TestZipWriter::Build() const {
    TestZipArchive out;
    std::string& b = out.bytes;
    b = prefix;
    // With offsetsIgnorePrefix and a 100-byte prefix, the first entry sits at byte 100 of the file
    // but its recorded offset is 0, while localOffsets still keeps 100.
    const uint64_t base = offsetsIgnorePrefix ? prefix.size() : 0;

    struct Written {
        std::string packed;
        uint32_t crc;
        uint64_t offset;
    };
    std::vector<Written> written;
    for (const TestZipEntry& e : entries) {
        Written w;
        // Method 8 always deflates data and ignores packed; other methods take packed when it is
        // set.
        w.packed = e.method == 8 ? Deflate(e.data) : e.packed ? *e.packed : e.data;
        w.crc = Crc32(e.data);
        w.offset = b.size() - base;
        out.localOffsets.push_back(b.size());

        const auto& o = e.local;
        bool zeroes = e.descriptor;
        // zip64 comes first: its local size fields stay 0xFFFFFFFF even with a descriptor, and
        // only the ZIP64 block holds the zeros.
        uint32_t packed32 = e.zip64  ? 0xFFFFFFFF
                            : zeroes ? 0
                                     : static_cast<uint32_t>(w.packed.size());
        uint32_t unpacked32 = e.zip64  ? 0xFFFFFFFF
                              : zeroes ? 0
                                       : static_cast<uint32_t>(e.data.size());
        std::string extra = e.localExtra;
        if (e.zip64)
            extra = Zip64Block(zeroes ? std::vector<uint64_t>{0, 0}
                                      : std::vector<uint64_t>{e.data.size(), w.packed.size()}) +
                    extra;
        b += U32(o.signature.value_or(0x04034B50));
        b += U16(e.neededVersion);
        b += U16(o.flags.value_or(e.flags | (e.descriptor ? 8 : 0)));
        b += U16(o.method.value_or(e.method));
        b += U32(e.dosStamp);
        b += U32(o.crc.value_or(zeroes ? 0 : w.crc));
        b += U32(o.packedSize.value_or(packed32));
        b += U32(o.unpackedSize.value_or(unpacked32));
        b += U16(o.nameLen.value_or(static_cast<uint16_t>(e.name.size())));
        b += U16(o.extraLen.value_or(static_cast<uint16_t>(extra.size())));
        b += e.name + extra + w.packed;
        const std::string signature = e.descriptorSigned ? U32(0x08074B50) : std::string();
        // A ZIP64 descriptor widens both sizes to 8 bytes; its CRC stays 4 bytes either way.
        if (e.descriptor && e.zip64)
            b += signature + U32(w.crc) + U64(w.packed.size()) + U64(e.data.size());
        else if (e.descriptor)
            b += signature + U32(w.crc) + U32(static_cast<uint32_t>(w.packed.size())) +
                 U32(static_cast<uint32_t>(e.data.size()));
        written.push_back(std::move(w));
    }

    out.centralOffset = b.size();
    for (size_t i = 0; i < entries.size(); ++i) {
        const TestZipEntry& e = entries[i];
        const Written& w = written[i];
        const auto& o = e.central;
        std::string extra = e.centralExtra;
        // The central ZIP64 block lists unpacked size, packed size and header offset in that
        // order, the three fields escaped below.
        if (e.zip64) extra = Zip64Block({e.data.size(), w.packed.size(), w.offset}) + extra;
        b += U32(o.signature.value_or(0x02014B50));
        b += U16(e.madeBy);
        b += U16(e.neededVersion);
        b += U16(o.flags.value_or(e.flags | (e.descriptor ? 8 : 0)));
        b += U16(o.method.value_or(e.method));
        b += U32(e.dosStamp);
        // Unlike the local header, the central CRC and sizes are the real ones even when a
        // descriptor is used.
        b += U32(o.crc.value_or(w.crc));
        b += U32(
            o.packedSize.value_or(e.zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(w.packed.size())));
        b += U32(
            o.unpackedSize.value_or(e.zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(e.data.size())));
        b += U16(o.nameLen.value_or(static_cast<uint16_t>(e.name.size())));
        b += U16(o.extraLen.value_or(static_cast<uint16_t>(extra.size())));
        b += U16(o.commentLen.value_or(static_cast<uint16_t>(e.comment.size())));
        b += U16(o.startDisk.value_or(0));
        b += U16(e.internalAttr);
        b += U32(e.externalAttr);
        b += U32(o.headerOffset.value_or(e.zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(w.offset)));
        b += e.name + extra + e.comment;
    }
    const uint64_t dirSize = b.size() - out.centralOffset;
    // The directory offset, like the entry offsets and the locator's pointer, subtracts base.
    const uint64_t dirOffset = out.centralOffset - base;
    auto finish = [&]() -> TestZipArchive {
        // The cut comes after every offset was recorded, so the returned layout can point past the
        // end of the bytes.
        if (cutAt && *cutAt < b.size()) b.resize(*cutAt);
        return out;
    };
    if (omitEnd) return finish();

    if (zip64End) {
        uint64_t z64At = b.size();
        // The 44 is the record's length after its size field: two versions of 2 bytes, two disk
        // numbers of 4, two counts of 8, then size and offset of 8 each.
        b += U32(0x06064B50) + U64(44) + U16(45) + U16(45) + U32(end.thisDisk.value_or(0)) +
             U32(end.dirStartDisk.value_or(0)) + U64(entries.size()) + U64(entries.size()) +
             U64(dirSize) + U64(dirOffset);
        b += U32(0x07064B50) + U32(0) + U64(z64At - base) + U32(1);
    }
    out.endOffset = b.size();
    uint16_t count = zip64End ? 0xFFFF : static_cast<uint16_t>(entries.size());
    b += U32(0x06054B50);
    // The thisDisk and dirStartDisk overrides were also written into the ZIP64 record above, so
    // one override changes both records.
    b += U16(end.thisDisk.value_or(zip64End ? 0xFFFF : 0));
    b += U16(end.dirStartDisk.value_or(zip64End ? 0xFFFF : 0));
    b += U16(end.diskEntries.value_or(count));
    b += U16(end.totalEntries.value_or(count));
    b += U32(end.dirSize.value_or(zip64End ? 0xFFFFFFFF : static_cast<uint32_t>(dirSize)));
    b += U32(end.dirOffset.value_or(zip64End ? 0xFFFFFFFF : static_cast<uint32_t>(dirOffset)));
    b += U16(end.commentLen.value_or(static_cast<uint16_t>(comment.size())));
    b += comment;
    return finish();
}

TestZipArchive TestZipWriter::Write(const std::string& path) const {
    TestZipArchive a = Build();
    TestTempDir::WriteFile(path, a.bytes);
    return a;
}
