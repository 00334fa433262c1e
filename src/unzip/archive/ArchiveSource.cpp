#include "unzip/archive/ArchiveSource.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/Platform.h"
#include "support/Exceptions.h"
#include "support/uzSStrm.h"

namespace korvella {

namespace {

// ---- the file system ------------------------------------------------------------------------

class TFileReader : public TPositionalReader {
public:
    explicit TFileReader(std::unique_ptr<TFileStream> File) : FFile(std::move(File)) {}
    bool ReadAt(int64_t Offset, void* Buffer, size_t Count) const override {
        auto* p = static_cast<uint8_t*>(Buffer);
        while (Count > 0) {
            const int64_t n = platform::ReadHandleAt(FFile->Handle(), p, Count, Offset);
            if (n <= 0) return false;
            p += n;
            Offset += n;
            Count -= static_cast<size_t>(n);
        }
        return true;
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
        const int64_t base = Origin == soFromBeginning ? 0
                             : Origin == soFromCurrent ? FPosition
                                                       : static_cast<int64_t>(FData.size());
        int64_t target = 0;
        if (__builtin_add_overflow(base, Offset, &target)) target = base;
        FPosition = std::max<int64_t>(0, target);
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

} // namespace

const TArchiveSource& FileArchiveSource() {
    static const TFileSource source;
    return source;
}

std::unique_ptr<TArchiveSource> MemoryArchiveSource(std::shared_ptr<const TMemoryFiles> Files) {
    return std::make_unique<TMemorySource>(std::move(Files));
}

} // namespace korvella
