// Shared by the engine's fuzz targets: an input becomes a set of archive files in memory.
//
// Input layout: byte 0 holds the target's options; the rest is one or more files separated by
// kPartSeparator. The first is the archive "f.zip", the second (when not empty) its directory
// side file "f.zfc", and every further one a volume "f.z01", "f.z02", ... of a split set whose
// last volume is "f.zip".
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>

#include "unzip/UnZip.h"

inline constexpr std::string_view kPartSeparator = "|KVPART|";
inline constexpr const char* kFuzzArchiveName = "f.zip";

inline std::shared_ptr<const korvella::TMemoryFiles> FuzzArchiveFiles(const uint8_t* Data,
                                                                      size_t Size) {
    auto files = std::make_shared<korvella::TMemoryFiles>();
    std::string_view rest(reinterpret_cast<const char*>(Data), Size);
    for (int part = 0;; ++part) {
        size_t cut = rest.find(kPartSeparator);
        std::string_view piece = rest.substr(0, cut);
        if (part == 0)
            (*files)[kFuzzArchiveName] = std::string(piece);
        else if (part == 1 && !piece.empty())
            (*files)["f.zfc"] = std::string(piece);
        else if (part > 1)
            (*files)[korvella::Format("f.z%2.2d", part - 1)] = std::string(piece);
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + kPartSeparator.size());
    }
    return files;
}

// Reads everything the listing shows of an entry, so that a sanitizer sees each field used.
inline size_t TouchEntry(const korvella::TZipHeaderInfo& e) {
    size_t sum = e.FullName().size() + e.BaseName.size() + e.FolderPath.size();
    sum += static_cast<size_t>(e.UnpackedSize() ^ e.PackedSize() ^ e.Checksum ^ e.DosStamp);
    sum += static_cast<size_t>(e.EffectiveMethod() + e.IsEncrypted() + e.HeaderOffset());
    return sum;
}

// A fresh folder of this process's own, named Tag and the process number, for the files a target
// makes: in memory when the system has one.
inline std::filesystem::path MakeFuzzScratchFolder(const std::string& Tag) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path base =
        fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
    fs::path made = base / (Tag + "-" + std::to_string(::getpid()));
    fs::remove_all(made, ec);
    fs::create_directories(made);
    return made;
}
