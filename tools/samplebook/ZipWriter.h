// Writes a plain ZIP archive (deflated entries, no ZIP64) to a file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace samplebook {

class ZipWriter {
public:
    // Names use '/' between folders, as stored in the archive.
    void Add(const std::string& name, const std::vector<uint8_t>& data);
    // Throws std::runtime_error when the file cannot be written.
    void Save(const std::string& path) const;

private:
    struct Entry {
        std::string Name;
        uint32_t Crc = 0;
        uint32_t Size = 0;
        uint16_t Method = 0;
        std::vector<uint8_t> Packed;
    };
    std::vector<Entry> FEntries;
};

} // namespace samplebook
