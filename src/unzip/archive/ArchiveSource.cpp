#include "unzip/archive/ArchiveSource.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/Platform.h"
#include "support/Exceptions.h"
#include "support/uzSStrm.h"

namespace korvella {

namespace {

// Reads exactly Count bytes at Offset by ReadSome(Offset, Buffer, Count), which reads some of
// them (0 at the end, below 0 on an error); false when they are not all there.
template <class TReadSome>
bool readExactly(const TReadSome& ReadSome, int64_t Offset, void* Buffer, size_t Count) {
    auto* p = static_cast<uint8_t*>(Buffer);
    while (Count > 0) {
        const int64_t n = ReadSome(Offset, p, Count);
        if (n <= 0) return false;
        p += n;
        Offset += n;
        Count -= static_cast<size_t>(n);
    }
    return true;
}

// Where a seek of a read-only stream at Position, of Size bytes, leads: never before the start
// (nor anywhere on an overflow, which stays at the seek's base).
int64_t seekTarget(int64_t Position, int64_t Size, int64_t Offset, int Origin) {
    const int64_t base = Origin == soFromBeginning ? 0 : Origin == soFromCurrent ? Position : Size;
    int64_t target = 0;
    if (__builtin_add_overflow(base, Offset, &target)) target = base;
    return std::max<int64_t>(0, target);
}

// ---- the file system ------------------------------------------------------------------------

class TFileReader : public TPositionalReader {
public:
    explicit TFileReader(std::unique_ptr<TFileStream> File) : FFile(std::move(File)) {}
    bool ReadAt(int64_t Offset, void* Buffer, size_t Count) const override {
        return readExactly(
            [this](int64_t At, void* To, size_t Bytes) {
                return platform::ReadHandleAt(FFile->Handle(), To, Bytes, At);
            },
            Offset, Buffer, Count);
    }

private:
    std::unique_ptr<TFileStream> FFile;
};

class TFileSource : public TArchiveSource {
public:
    bool Exists(const std::string& Name) const override { return platform::FileExists(Name); }
    std::unique_ptr<TStream> Open(const std::string& Name, uint16_t Mode) const override {
        return std::make_unique<TFileStream>(Name, Mode);
    }
    std::unique_ptr<TPositionalReader> OpenPositional(const std::string& Name) const override {
        try {
            return std::make_unique<TFileReader>(
                std::make_unique<TFileStream>(Name, fmOpenRead | fmShareDenyNone));
        } catch (...) {
            return nullptr;
        }
    }
    int64_t LastWrite(const TStream& File) const override {
        const auto* file = dynamic_cast<const THandleStream*>(&File);
        return file ? platform::StatHandle(file->Handle()).modified : 0;
    }
};

// ---- memory ---------------------------------------------------------------------------------

// One of the memory files, read where it lies.
class TMemoryFileStream : public TStream {
public:
    TMemoryFileStream(std::shared_ptr<const TMemoryFiles> Files, const std::string& Data)
        : FFiles(std::move(Files)), FData(Data) {}
    std::string ClassName() const override { return "TMemoryFileStream"; }
    int32_t Read(void* Buffer, int32_t Count) override {
        const auto size = static_cast<int64_t>(FData.size());
        if (Count <= 0 || FPosition >= size) return 0;
        const int64_t n = std::min<int64_t>(Count, size - FPosition);
        std::memcpy(Buffer, FData.data() + FPosition, static_cast<size_t>(n));
        FPosition += n;
        return static_cast<int32_t>(n);
    }
    int32_t Write(const void*, int32_t) override { return 0; }
    int64_t Seek(int64_t Offset, int Origin) override {
        FPosition = seekTarget(FPosition, static_cast<int64_t>(FData.size()), Offset, Origin);
        return FPosition;
    }
    int64_t GetSize() override { return static_cast<int64_t>(FData.size()); }

private:
    std::shared_ptr<const TMemoryFiles> FFiles; // keeps FData alive
    const std::string& FData;
    int64_t FPosition = 0;
};

class TMemoryReader : public TPositionalReader {
public:
    TMemoryReader(std::shared_ptr<const TMemoryFiles> Files, const std::string& Data)
        : FFiles(std::move(Files)), FData(Data) {}
    bool ReadAt(int64_t Offset, void* Buffer, size_t Count) const override {
        if (Offset < 0 || static_cast<uint64_t>(Offset) > FData.size() ||
            Count > FData.size() - static_cast<size_t>(Offset))
            return false;
        std::memcpy(Buffer, FData.data() + Offset, Count);
        return true;
    }

private:
    std::shared_ptr<const TMemoryFiles> FFiles; // keeps FData alive
    const std::string& FData;
};

class TMemorySource : public TArchiveSource {
public:
    explicit TMemorySource(std::shared_ptr<const TMemoryFiles> Files) : FFiles(std::move(Files)) {}
    bool Exists(const std::string& Name) const override { return FFiles->count(Name) != 0; }
    std::unique_ptr<TStream> Open(const std::string& Name, uint16_t) const override {
        auto it = FFiles->find(Name);
        if (it == FFiles->end())
            throw EFOpenError(Format("Cannot open file \"%s\". %s", Name.c_str(),
                                     SysErrorMessage(ENOENT).c_str()));
        return std::make_unique<TMemoryFileStream>(FFiles, it->second);
    }
    std::unique_ptr<TPositionalReader> OpenPositional(const std::string& Name) const override {
        auto it = FFiles->find(Name);
        if (it == FFiles->end()) return nullptr;
        return std::make_unique<TMemoryReader>(FFiles, it->second);
    }
    // Files in memory do not change.
    int64_t LastWrite(const TStream&) const override { return 0; }

private:
    std::shared_ptr<const TMemoryFiles> FFiles;
};

// ---- pieces joined end to end ---------------------------------------------------------------

// The pieces and where each starts in the whole. A set can have thousands of pieces, more than
// a process may hold open (1024 files is a common limit), so only the last few read stay open;
// a piece opened again must still be the file first seen (its size and time unchanged), or its
// read fails.
class TPieces {
public:
    // EFOpenError when a piece cannot be opened.
    TPieces(std::vector<std::string> Names, size_t MaxOpen)
        : FNames(std::move(Names)), FMaxOpen(std::max<size_t>(1, MaxOpen)) {
        int64_t at = 0;
        for (size_t k = 0; k < FNames.size(); ++k) {
            FStarts.push_back(at);
            const std::shared_ptr<TFileStream> file = openPiece(k);
            const platform::FileStatus status = platform::StatHandle(file->Handle());
            FModified.push_back(status.modified);
            at += file->Size();
            keepOpen(k, file);
        }
        FStarts.push_back(at);
    }
    int64_t Size() const { return FStarts.back(); }
    // Up to Count bytes at Offset, from one piece; 0 at the end, -1 on a read error.
    int64_t ReadSome(int64_t Offset, void* Buffer, size_t Count) const {
        if (Offset < 0 || Offset >= Size() || Count == 0) return 0;
        const size_t k = pieceAt(Offset);
        const std::shared_ptr<TFileStream> file = piece(k);
        if (!file) return -1;
        const auto n = static_cast<size_t>(
            std::min<int64_t>(static_cast<int64_t>(Count), FStarts[k + 1] - Offset));
        return platform::ReadHandleAt(file->Handle(), Buffer, n, Offset - FStarts[k]);
    }
    // The newest of the pieces' times, as they are now.
    int64_t LastWrite() const {
        int64_t newest = 0;
        for (const std::string& name : FNames)
            newest = std::max(newest, platform::StatNativePath(name).modified);
        return newest;
    }

private:
    // The piece that holds Offset (below Size()).
    size_t pieceAt(int64_t Offset) const {
        return static_cast<size_t>(std::upper_bound(FStarts.begin(), FStarts.end(), Offset) -
                                   FStarts.begin() - 1);
    }
    std::shared_ptr<TFileStream> openPiece(size_t k) const {
        return std::make_shared<TFileStream>(FNames[k], fmOpenRead | fmShareDenyWrite);
    }
    // Piece k, open; null when it cannot be opened or is no longer the file it was.
    std::shared_ptr<TFileStream> piece(size_t k) const {
        {
            std::lock_guard<std::mutex> lock(FLock);
            for (auto it = FOpen.begin(); it != FOpen.end(); ++it)
                if (it->first == k) {
                    // The most recently read comes first.
                    std::rotate(FOpen.begin(), it, it + 1);
                    return FOpen.front().second;
                }
        }
        std::shared_ptr<TFileStream> file;
        try {
            file = openPiece(k);
        } catch (const EFOpenError&) {
            return nullptr;
        }
        const platform::FileStatus status = platform::StatHandle(file->Handle());
        if (static_cast<int64_t>(status.size) != FStarts[k + 1] - FStarts[k] ||
            status.modified != FModified[k])
            return nullptr;
        keepOpen(k, file);
        return file;
    }
    // Keeps File open as piece k, closing the piece read longest ago past FMaxOpen. A reader
    // holds its own reference, so a piece closed here stays open until its read ends.
    void keepOpen(size_t k, const std::shared_ptr<TFileStream>& File) const {
        std::lock_guard<std::mutex> lock(FLock);
        for (const auto& open : FOpen)
            if (open.first == k) return;
        FOpen.emplace(FOpen.begin(), k, File);
        if (FOpen.size() > FMaxOpen) FOpen.pop_back();
    }

    std::vector<std::string> FNames;
    size_t FMaxOpen;
    std::vector<int64_t> FStarts; // one more than the pieces: the last is the whole's size
    std::vector<int64_t> FModified;
    mutable std::mutex FLock;
    mutable std::vector<std::pair<size_t, std::shared_ptr<TFileStream>>> FOpen;
};

class TJoinedStream : public TStream {
public:
    explicit TJoinedStream(std::shared_ptr<const TPieces> Pieces) : FPieces(std::move(Pieces)) {}
    std::string ClassName() const override { return "TJoinedStream"; }
    int32_t Read(void* Buffer, int32_t Count) override {
        if (Count <= 0) return 0;
        auto* p = static_cast<uint8_t*>(Buffer);
        int32_t done = 0;
        while (done < Count) {
            const int64_t n =
                FPieces->ReadSome(FPosition, p + done, static_cast<size_t>(Count - done));
            // A read error ends the read short, as it does on a file.
            if (n <= 0) break;
            FPosition += n;
            done += static_cast<int32_t>(n);
        }
        return done;
    }
    int32_t Write(const void*, int32_t) override { return 0; }
    int64_t Seek(int64_t Offset, int Origin) override {
        FPosition = seekTarget(FPosition, FPieces->Size(), Offset, Origin);
        return FPosition;
    }
    int64_t GetSize() override { return FPieces->Size(); }
    const TPieces& Pieces() const { return *FPieces; }

private:
    std::shared_ptr<const TPieces> FPieces;
    int64_t FPosition = 0;
};

class TJoinedReader : public TPositionalReader {
public:
    explicit TJoinedReader(std::shared_ptr<const TPieces> Pieces) : FPieces(std::move(Pieces)) {}
    bool ReadAt(int64_t Offset, void* Buffer, size_t Count) const override {
        return readExactly(
            [this](int64_t At, void* To, size_t Bytes) { return FPieces->ReadSome(At, To, Bytes); },
            Offset, Buffer, Count);
    }

private:
    std::shared_ptr<const TPieces> FPieces;
};

class TJoinedSource : public TArchiveSource {
public:
    TJoinedSource(std::string Name, std::vector<std::string> Parts, size_t MaxOpen)
        : FName(std::move(Name)), FParts(std::move(Parts)), FMaxOpen(MaxOpen) {}
    bool Exists(const std::string& Name) const override {
        return Name == FName || FileArchiveSource().Exists(Name);
    }
    std::unique_ptr<TStream> Open(const std::string& Name, uint16_t Mode) const override {
        if (Name != FName) return FileArchiveSource().Open(Name, Mode);
        return std::make_unique<TJoinedStream>(pieces());
    }
    std::unique_ptr<TPositionalReader> OpenPositional(const std::string& Name) const override {
        if (Name != FName) return FileArchiveSource().OpenPositional(Name);
        try {
            return std::make_unique<TJoinedReader>(pieces());
        } catch (...) {
            return nullptr;
        }
    }
    int64_t LastWrite(const TStream& File) const override {
        if (const auto* joined = dynamic_cast<const TJoinedStream*>(&File))
            return joined->Pieces().LastWrite();
        return FileArchiveSource().LastWrite(File);
    }

private:
    // The pieces are looked at once, at the first use, and shared by every stream and reader
    // (they read at offsets, so they never move each other).
    std::shared_ptr<const TPieces> pieces() const {
        std::lock_guard<std::mutex> lock(FLock);
        if (!FPieces) FPieces = std::make_shared<const TPieces>(FParts, FMaxOpen);
        return FPieces;
    }
    std::string FName;
    std::vector<std::string> FParts;
    size_t FMaxOpen;
    mutable std::mutex FLock;
    mutable std::shared_ptr<const TPieces> FPieces;
};

} // namespace

const TArchiveSource& FileArchiveSource() {
    static const TFileSource source;
    return source;
}

std::unique_ptr<TArchiveSource> MemoryArchiveSource(std::shared_ptr<const TMemoryFiles> Files) {
    return std::make_unique<TMemorySource>(std::move(Files));
}

std::unique_ptr<TArchiveSource>
JoinedArchiveSource(std::string Name, std::vector<std::string> Parts, size_t MaxOpen) {
    return std::make_unique<TJoinedSource>(std::move(Name), std::move(Parts), MaxOpen);
}

} // namespace korvella
