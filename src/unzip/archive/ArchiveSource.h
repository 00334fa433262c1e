// Where the engine reads an archive: the archive file, its other volumes and its directory
// side file, each opened by the name the engine gives it (ZipName, the volume naming, the side
// file's name), from the file system or from memory. Every read of an archive goes through one:
// the directory reader, the extraction, the switching of volumes and the AES key-ahead thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace korvella {

class TStream;

// Archive files held in memory, by the name the engine would open: the archive, its other
// volumes and its directory side file. Read-only; shared by whoever reads from it.
using TMemoryFiles = std::map<std::string, std::string>;

// Reads a file at given offsets, from any thread, without moving anything another reader uses.
class TPositionalReader {
public:
    virtual ~TPositionalReader() = default;
    // Reads exactly Count bytes at Offset; false when they are not all there.
    virtual bool ReadAt(int64_t Offset, void* Buffer, size_t Count) const = 0;
};

class TArchiveSource {
public:
    virtual ~TArchiveSource() = default;
    virtual bool Exists(const std::string& Name) const = 0;
    // A stream over Name for reading (Mode: the fmOpen/fmShare flags of a file); EFOpenError
    // when it cannot be opened.
    virtual std::unique_ptr<TStream> Open(const std::string& Name, uint16_t Mode) const = 0;
    // A reader of Name for another thread, beside any stream open on it; null when none can be
    // had.
    virtual std::unique_ptr<TPositionalReader> OpenPositional(const std::string& Name) const = 0;
    // When the file a stream of this source reads last changed (seconds since 1970); 0 when it
    // cannot change.
    virtual int64_t LastWrite(const TStream& File) const = 0;
};

// The files of the file system.
const TArchiveSource& FileArchiveSource();
// Files (shared, kept alive by the source) in memory.
std::unique_ptr<TArchiveSource> MemoryArchiveSource(std::shared_ptr<const TMemoryFiles> Files);
// The file system's files, except that Name reads as the files Parts joined end to end, in
// their order: an archive cut into pieces by size alone (NAME.001, NAME.002, ...), whose
// offsets count from the start of the first piece. The pieces are looked at when Name is first
// opened; at most MaxOpen of them (the last read) stay open, so that a set of thousands of pieces
// needs no more files than that.
std::unique_ptr<TArchiveSource>
JoinedArchiveSource(std::string Name, std::vector<std::string> Parts, size_t MaxOpen = 16);

} // namespace korvella
