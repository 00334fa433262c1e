// A small ZIP writer for tests: builds well-formed archives and, through its overrides, the
// damaged and unusual ones that real tools never write.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct TestZipEntry {
    std::string name; // as stored, '/' between folders
    std::string data; // the uncompressed contents
    // 0 stores data as it is; 8 deflates it; any other method stores `packed` when given,
    // else data, unchanged (for methods the writer cannot produce).
    uint16_t method = 0;
    std::optional<std::string> packed;
    uint16_t flags = 0;
    uint16_t madeBy = 20; // low byte version, high byte host system (0 DOS, 3 Unix)
    uint16_t neededVersion = 20;
    uint32_t dosStamp = 0x5A8F6C20; // 2025-04-15 13:33:00
    uint16_t internalAttr = 0;
    uint32_t externalAttr = 0x20;
    std::string localExtra;
    std::string centralExtra;
    std::string comment;
    // A data descriptor after the data; the local header then holds zero CRC and sizes.
    bool descriptor = false;
    // The descriptor begins with its signature (old writers left it out).
    bool descriptorSigned = true;
    // ZIP64 blocks with every size (and, in the central header, the offset) escaped. With a
    // descriptor, the local block holds zero sizes and the descriptor's sizes take 8 bytes.
    bool zip64 = false;
    // Field overrides, written as given whatever the real values are.
    struct Fields {
        std::optional<uint32_t> crc, packedSize, unpackedSize, headerOffset;
        std::optional<uint16_t> nameLen, extraLen, commentLen, startDisk, method, flags;
        std::optional<uint32_t> signature;
    };
    Fields local, central;
};

struct TestZipArchive {
    std::string bytes;
    std::vector<uint64_t> localOffsets; // positions in bytes
    uint64_t centralOffset = 0;         // position in bytes of the central directory
    uint64_t endOffset = 0;             // position in bytes of the end record
};

class TestZipWriter {
public:
    std::vector<TestZipEntry> entries;
    std::string comment;
    // Bytes before the archive proper (a self-extractor's program, or junk).
    std::string prefix;
    // Offsets in the directory count from the start of the archive proper, not of the file, as
    // a self-extractor whose offsets were never adjusted has them.
    bool offsetsIgnorePrefix = false;
    // A ZIP64 end record and locator, with the 16- and 32-bit end-record fields escaped.
    bool zip64End = false;
    struct EndFields {
        std::optional<uint16_t> thisDisk, dirStartDisk, diskEntries, totalEntries, commentLen;
        std::optional<uint32_t> dirSize, dirOffset;
    } end;
    // Leave out the end record (and ZIP64 end records) entirely.
    bool omitEnd = false;
    // Cut the finished archive to this many bytes (the layout still tells where records were).
    std::optional<uint64_t> cutAt;

    TestZipEntry& Add(std::string name, std::string data, uint16_t method = 0);
    // A symbolic link as a Unix zip tool stores one: the target is the data.
    TestZipEntry& AddLink(std::string name, std::string target);
    TestZipArchive Build() const;
    // Build() written to a file; returns the layout.
    TestZipArchive Write(const std::string& path) const;

    // Extra-field blocks.
    static std::string Block(uint16_t tag, const std::string& data);
    static std::string Zip64Block(const std::vector<uint64_t>& values64,
                                  std::optional<uint32_t> startDisk = std::nullopt);
    static std::string AesBlock(uint16_t actualMethod, uint8_t strength, uint16_t version = 2);
    static std::string UnicodePathBlock(const std::string& utf8Name, uint32_t nameCrc = 0);

    // Little-endian pieces and raw deflate, for hand-made records.
    static std::string U16(uint16_t v);
    static std::string U32(uint32_t v);
    static std::string U64(uint64_t v);
    static std::string Deflate(const std::string& data);
    static uint32_t Crc32(const std::string& data);
    // The CRC-32 of count zero bytes, without making them (for entries of several GiB).
    static uint32_t Crc32OfZeros(uint64_t count);
};
