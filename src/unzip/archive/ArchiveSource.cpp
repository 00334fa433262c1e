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

// The pieces, open, and where each starts in the whole.
struct TPieces {
    std::vector<std::unique_ptr<TFileStream>> Files;
    std::vector<int64_t> Starts; // one more than Files: the last is the whole's size

    explicit TPieces(const std::vector<std::string>& Names) {
        int64_t at = 0;
        for (const std::string& name : Names) {
            Files.push_back(std::make_unique<TFileStream>(name, fmOpenRead | fmShareDenyWrite));
            Starts.push_back(at);
            at += Files.back()->Size();
        }
        Starts.push_back(at);
    }
    int64_t Size() const { return Starts.back(); }
    // The piece that holds Offset (below Size()).
    size_t PieceAt(int64_t Offset) const {
        return static_cast<size_t>(std::upper_bound(Starts.begin(), Starts.end(), Offset) -
                                   Starts.begin() - 1);
    }
    // Up to Count bytes at Offset, from one piece; 0 at the end, -1 on a read error.
    int64_t ReadSome(int64_t Offset, void* Buffer, size_t Count) const {
        if (Offset < 0 || Offset >= Size() || Count == 0) return 0;
        const size_t k = PieceAt(Offset);
        const auto n = static_cast<size_t>(
            std::min<int64_t>(static_cast<int64_t>(Count), Starts[k + 1] - Offset));
        return platform::ReadHandleAt(Files[k]->Handle(), Buffer, n, Offset - Starts[k]);
    }
    int64_t LastWrite() const {
        int64_t newest = 0;
        for (const auto& f : Files)
            newest = std::max(newest, platform::StatHandle(f->Handle()).modified);
        return newest;
    }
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
    TJoinedSource(std::string Name, std::vector<std::string> Parts)
        : FName(std::move(Name)), FParts(std::move(Parts)) {}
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
    // The pieces are opened once, at the first use, and shared by every stream and reader
    // (they read at offsets, so they never move each other): a set of hundreds of pieces
    // then holds as many files open, not that many for each reader.
    std::shared_ptr<const TPieces> pieces() const {
        std::lock_guard<std::mutex> lock(FLock);
        if (!FPieces) FPieces = std::make_shared<const TPieces>(FParts);
        return FPieces;
    }
    std::string FName;
    std::vector<std::string> FParts;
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

std::unique_ptr<TArchiveSource> JoinedArchiveSource(std::string Name,
                                                    std::vector<std::string> Parts) {
    return std::make_unique<TJoinedSource>(std::move(Name), std::move(Parts));
}

} // namespace korvella
