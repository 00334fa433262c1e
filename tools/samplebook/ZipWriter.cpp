/*
 * Writes a ZIP archive. Add computes each entry's size and CRC-32, raw-deflates it, and keeps the
 * deflated bytes only when they are smaller, storing the entry as-is otherwise. Entries stay in
 * memory in the order they were added. Save writes one local header and data block per entry,
 * collects the central-directory records alongside, each with its entry's local offset, then
 * appends the end record and writes the whole buffer in one go. Save leaves the entries in place.
 */
#include "ZipWriter.h"

#include <zlib.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace samplebook {
namespace {

// 2026-01-01 00:00:00 in DOS form: a fixed stamp keeps the sample book reproducible.
constexpr uint16_t kDosTime = 0;
constexpr uint16_t kDosDate = ((2026 - 1980) << 9) | (1 << 5) | 1;

// Little-endian, as every ZIP integer field is stored.
void PutU16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

// A window-bits value of -15 gives raw deflate with no zlib header or checksum, which is what ZIP
// method 8 holds. The buffer is sized by deflateBound so a single Z_FINISH call can finish; any
// other result throws after deflateEnd has freed the stream.
std::vector<uint8_t> RawDeflate(const std::vector<uint8_t>& data) {
    z_stream zs{};
    if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflate could not start");
    std::vector<uint8_t> out(deflateBound(&zs, uLong(data.size())));
    zs.next_in = const_cast<Bytef*>(data.data());
    zs.avail_in = uInt(data.size());
    zs.next_out = out.data();
    zs.avail_out = uInt(out.size());
    int rc = deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
    return out;
}

} // namespace

void ZipWriter::Add(const std::string& name, const std::vector<uint8_t>& data) {
    Entry e;
    e.Name = name;
    e.Size = uint32_t(data.size());
    e.Crc = uint32_t(crc32(0L, data.data(), uInt(data.size())));
    std::vector<uint8_t> packed = RawDeflate(data);
    // Falls back to method 0 when deflate does not shrink the data; empty input, for instance,
    // still deflates to some bytes, so it is stored.
    if (packed.size() < data.size()) {
        e.Method = 8;
        e.Packed = std::move(packed);
    } else {
        e.Method = 0;
        e.Packed = data;
    }
    FEntries.push_back(std::move(e));
}

void ZipWriter::Save(const std::string& path) const {
    std::vector<uint8_t> out, central;
    for (const Entry& e : FEntries) {
        uint32_t localOffset = uint32_t(out.size());
        // Writes the fields shared by the local and central headers, each with its own signature;
        // only the central one adds version-made-by, comment, disk, attributes and the local
        // offset.
        auto header = [&](std::vector<uint8_t>& v, bool isCentral) {
            PutU32(v, isCentral ? 0x02014b50 : 0x04034b50);
            if (isCentral) PutU16(v, (3 << 8) | 20); // made on Unix, version 2.0
            PutU16(v, 20);                           // needed to extract
            PutU16(v, 0);                            // flags
            PutU16(v, e.Method);
            PutU16(v, kDosTime);
            PutU16(v, kDosDate);
            PutU32(v, e.Crc);
            PutU32(v, uint32_t(e.Packed.size()));
            PutU32(v, e.Size);
            PutU16(v, uint16_t(e.Name.size()));
            PutU16(v, 0); // extra field
            if (isCentral) {
                PutU16(v, 0);              // comment
                PutU16(v, 0);              // disk
                PutU16(v, 0);              // internal attributes
                // The high 16 bits carry a Unix mode: regular file, rw-r--r--.
                PutU32(v, 0100644u << 16); // rw-r--r--
                PutU32(v, localOffset);
            }
            v.insert(v.end(), e.Name.begin(), e.Name.end());
        };
        header(out, false);
        out.insert(out.end(), e.Packed.begin(), e.Packed.end());
        header(central, true);
    }
    // The central directory starts right after the last entry's data, and the end record points to
    // it.
    uint32_t centralOffset = uint32_t(out.size());
    out.insert(out.end(), central.begin(), central.end());
    // End-of-central-directory: disk numbers 0, the entry count twice (this disk and total),
    // directory size and offset, and an empty comment.
    PutU32(out, 0x06054b50);
    PutU16(out, 0);
    PutU16(out, 0);
    PutU16(out, uint16_t(FEntries.size()));
    PutU16(out, uint16_t(FEntries.size()));
    PutU32(out, uint32_t(central.size()));
    PutU32(out, centralOffset);
    PutU16(out, 0);

    // The unique_ptr closes the file on every path, including the throw below. fflush is checked
    // so that a failure in writing the buffered data is also reported.
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!f) throw std::runtime_error("cannot create " + path);
    if (std::fwrite(out.data(), 1, out.size(), f.get()) != out.size() || std::fflush(f.get()) != 0)
        throw std::runtime_error("cannot write " + path);
}

} // namespace samplebook
