// Listing, sorting and testing every entry of an archive from memory, with a password: the
// directory reader, the sorted views, the local headers, the password checks of both ciphers
// and every decoder behind them, as `korvella-unzip -t` runs them.
//
// Then the same archive is extracted (links made, as korvella-unzip makes them) into a fresh
// folder, and the engine's invariants are checked on what is there afterwards: nothing lies
// beside the destination, no link in it leads outside it, no more bytes were written than the
// directory's sizes declare, and when no file is left, no folder is left but those that folder
// entries name (and the folders on their way). With witnesses, every file entry's name in the
// destination itself is first taken by a hard link to a file outside it: a file that the run
// replaces is never written through, so that file keeps its bytes.
//
// Options (byte 0): bits 0-2 the sort mode, bit 3 the rebuild from local headers, bit 4 no
// password at all, bit 5 witnesses.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include "../tests/support/TestLinks.h"
#include "FuzzArchive.h"

using namespace korvella;

namespace {

namespace fs = std::filesystem;

// A folder of this process's own for the extractions: in memory when the system has one.
const fs::path& scratchRoot() {
    static const fs::path root = MakeFuzzScratchFolder("kv-fuzz");
    return root;
}

constexpr char kWitnessBytes[] = "witness";

std::string contentsOf(const fs::path& Path) {
    std::ifstream in(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Extracts the archive into root/a/b/out and checks the invariants; __builtin_trap on a breach.
void extractAndCheck(const uint8_t* Data, size_t Size, const std::string& Password,
                     bool Witnesses) {
    const fs::path root = scratchRoot() / "run";
    const fs::path witness = scratchRoot() / "witness";
    std::error_code ec;
    fs::remove_all(root, ec);
    fs::remove(witness, ec);
    const fs::path dest = root / "a" / "b" / "out";
    fs::create_directories(dest);
    struct stat witnessStat {};
    if (Witnesses) {
        std::ofstream(witness, std::ios::binary) << kWitnessBytes;
        if (stat(witness.c_str(), &witnessStat) != 0) __builtin_trap();
    }
    // A file in the destination that is still the witness was not replaced: it is not the run's.
    auto isWitness = [&](const fs::path& Path) {
        struct stat st {};
        return Witnesses && lstat(Path.c_str(), &st) == 0 && st.st_ino == witnessStat.st_ino &&
               st.st_dev == witnessStat.st_dev;
    };
    TUnZip zip;
    zip.DoProcessMessages = false;
    zip.MemoryFiles = FuzzArchiveFiles(Data, Size);
    zip.OEMConvert = oemFlexible;
    zip.Password = Password;
    zip.RestoreSymbolicLinks = true;
    zip.RecreateDirs = true;
    zip.OverwriteMode = TUZOverwriteMode::Always;
    zip.DoAll = true;
    zip.OnEntryFailed = [](TObject*, int, const std::string&, const std::string&) {};
    uint64_t declared = 0;
    try {
        zip.SetZipName(kFuzzArchiveName);
        zip.LoadZipDirectory();
        for (int i = 0; i < zip.EntryCount(); ++i) {
            const uint64_t size = zip.EntryAt(i)->UnpackedSize();
            declared = size > UINT64_MAX - declared ? UINT64_MAX : declared + size;
        }
        zip.SetDestDir(dest.string());
        if (Witnesses)
            for (int i = 0; i < zip.EntryCount(); ++i) {
                if (zip.EntryAt(i)->IsFolder()) continue;
                // The engine's names keep '\\' between folders; the system's take '/'.
                std::string native = zip.OutputName(i);
                std::replace(native.begin(), native.end(), '\\', '/');
                const fs::path name = fs::path(native).lexically_normal();
                if (name.parent_path() == dest.lexically_normal() && name.has_filename())
                    link(witness.c_str(), name.c_str());
            }
        zip.ExtractFiles();
    } catch (const Exception&) {
    }
    // The folders folder entries name, and those on their way (as the engine names them, and
    // with '\\' read as '/' too: a superset never finds a fault that is not there).
    std::set<fs::path> named;
    try {
        for (int i = 0; i < zip.EntryCount(); ++i) {
            if (!zip.EntryAt(i)->IsFolder()) continue;
            std::string name = zip.OutputName(i);
            for (int form = 0; form < 2; ++form) {
                if (form == 1) std::replace(name.begin(), name.end(), '\\', '/');
                for (fs::path p = fs::path(name).lexically_normal();
                     !p.empty() && p != p.parent_path(); p = p.parent_path())
                    named.insert(p.string().back() == '/' ? p.parent_path() : p);
            }
        }
    } catch (const Exception&) {
    }
    // Nothing beside the destination on any level above it.
    for (const fs::path& level : {root, root / "a", root / "a" / "b"}) {
        int count = 0;
        for (auto it = fs::directory_iterator(level, ec); !ec && it != fs::end(it);
             it.increment(ec))
            ++count;
        if (count != 1) __builtin_trap();
    }
    if (Witnesses && contentsOf(witness) != kWitnessBytes) __builtin_trap();
    // No link leads outside, and no more bytes than declared.
    if (!LinksLeadingOutside(dest.string()).empty()) __builtin_trap();
    uint64_t written = 0;
    for (auto it = fs::recursive_directory_iterator(dest, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        if (it->is_symlink()) {
            written += fs::read_symlink(it->path(), ec).string().size();
        } else if (it->is_regular_file(ec) && !isWitness(it->path())) {
            written += it->file_size(ec);
        }
    }
    if (written > declared) __builtin_trap();
    bool anyFile = false;
    std::vector<fs::path> folders;
    for (auto it = fs::recursive_directory_iterator(dest, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec))
            folders.push_back(it->path().lexically_normal());
        else if (!isWitness(it->path()))
            anyFile = true;
    }
    if (!anyFile)
        for (const fs::path& folder : folders)
            if (named.count(folder) == 0) __builtin_trap();
    fs::remove_all(root, ec);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size < 1) return 0;
    const uint8_t options = Data[0];
    TUnZip zip;
    zip.DoProcessMessages = false;
    zip.MemoryFiles = FuzzArchiveFiles(Data + 1, Size - 1);
    zip.IncompleteZipMode = (options & 8) ? izAssumeBad : izAssumeNotAZip;
    zip.OEMConvert = oemFlexible;
    zip.SortMode = static_cast<TZipSortMode>(options & 7);
    if ((options & 16) == 0) zip.Password = "password";
    // Failures are named and the run goes on; the names are read as a caller would.
    volatile size_t sink = 0;
    zip.OnEntryFailed = [&sink](TObject*, int, const std::string& Name, const std::string& Reason) {
        sink = sink + Name.size() + Reason.size();
    };
    try {
        zip.SetZipName(kFuzzArchiveName);
        zip.LoadZipDirectory();
        for (int mode = 0; mode <= static_cast<int>(ByNone); ++mode) {
            zip.ApplySortMode(static_cast<TZipSortMode>(mode));
            for (int i = 0; i < zip.EntryCount(); ++i)
                sink = sink + TouchEntry(*zip.EntryAt(i));
        }
        zip.ApplySortMode(zip.SortMode);
        zip.DoAll = true;
        int passed = zip.TestFiles();
        if (passed < 0 || passed > zip.EntryCount()) __builtin_trap();
    } catch (const Exception&) {
    }
    extractAndCheck(Data + 1, Size - 1, zip.Password, (options & 32) != 0);
    return 0;
}
