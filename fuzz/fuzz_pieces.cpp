// An archive cut into pieces by size (NAME.001, NAME.002, ...) and read through the pieces
// joined end to end, against the same archive read whole from memory.
//
// The property, checked after every input: wherever the cuts fall (none, empty pieces, pieces
// of one byte, cuts inside any record), the engine sees the same archive through both. The
// directory (or the failure to read it), every entry's fields, the archive comment, the number
// of entries that pass the test and every failure's name and reason are the same. The check
// the command line makes before it takes numbered pieces for one archive runs on the same
// pieces, and when it takes them, it names the first piece.
//
// Input: byte 0 holds the options: bit 0 rebuilds a directory it cannot read from the local
// headers, bit 1 tests with the password "password", bits 2-4 give the number of cuts (0-7),
// bit 5 keeps only one piece open at a time (every move to another piece opens it again).
// Then two bytes per cut (little-endian, taken modulo the archive's size + 1), then the archive.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "FuzzArchive.h"
#include "cli/CliOptions.h"
#include "unzip/archive/ArchiveSource.h"

using namespace korvella;

namespace {

namespace fs = std::filesystem;

// A folder of this process's own for the pieces: in memory when the system has one.
const fs::path& scratchRoot() {
    static const fs::path root = MakeFuzzScratchFolder("kv-fuzz-pieces");
    return root;
}

// What a caller sees of the archive: the directory, each entry, the comment and the test.
std::string whatIsSeen(TUnZip& zip, const std::string& Name, uint8_t Options) {
    std::string seen;
    zip.DoProcessMessages = false;
    zip.IncompleteZipMode = (Options & 1) ? izAssumeBad : izAssumeNotAZip;
    zip.OEMConvert = oemFlexible;
    if (Options & 2) zip.Password = "password";
    std::vector<std::string> failures;
    zip.OnEntryFailed = [&failures](TObject*, int, const std::string& Entry,
                                    const std::string& Reason) {
        failures.push_back(Entry + '\n' + Reason);
    };
    try {
        zip.SetZipName(Name);
        zip.LoadZipDirectory();
        for (int i = 0; i < zip.EntryCount(); ++i) {
            const TZipHeaderInfo& e = *zip.EntryAt(i);
            seen += Format("%s|%lld|%lld|%u|%u|%d|%d|%lld\n", e.FullName().c_str(),
                           static_cast<long long>(e.UnpackedSize()),
                           static_cast<long long>(e.PackedSize()), e.Checksum, e.DosStamp,
                           e.EffectiveMethod(), e.IsEncrypted() ? 1 : 0,
                           static_cast<long long>(e.HeaderOffset()));
        }
        seen += "comment " + zip.ArchiveComment() + '\n';
        zip.DoAll = true;
        seen += Format("passed %d\n", zip.TestFiles());
    } catch (const Exception& e) {
        seen += std::string("stopped: ") + e.what() + '\n';
    }
    // The decoding workers may name failures in another order.
    std::sort(failures.begin(), failures.end());
    for (const std::string& f : failures)
        seen += f + '\n';
    return seen;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size < 1) return 0;
    const uint8_t options = Data[0];
    const size_t cutCount = (options >> 2) & 7;
    if (Size < 1 + 2 * cutCount) return 0;
    const uint8_t* archive = Data + 1 + 2 * cutCount;
    const size_t archiveSize = Size - 1 - 2 * cutCount;
    std::vector<size_t> cuts;
    for (size_t k = 0; k < cutCount; ++k)
        cuts.push_back((Data[1 + 2 * k] | (Data[2 + 2 * k] << 8)) % (archiveSize + 1));
    std::sort(cuts.begin(), cuts.end());
    cuts.push_back(archiveSize);

    const fs::path root = scratchRoot();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(root, ec))
        fs::remove(entry.path(), ec);
    std::vector<std::string> parts;
    size_t from = 0;
    for (size_t cut : cuts) {
        parts.push_back((root / Format("a.%3.3d", static_cast<int>(parts.size() + 1))).string());
        std::ofstream(parts.back(), std::ios::binary)
            .write(reinterpret_cast<const char*>(archive + from),
                   static_cast<std::streamsize>(cut - from));
        from = cut;
    }
    const std::string& name = parts.front();

    // Every other name reads as the file of that name in both: the pieces after the first, which
    // the engine may open as the volumes of a set named by numbers.
    TUnZip whole;
    auto files = std::make_shared<TMemoryFiles>();
    for (size_t k = 1; k < parts.size(); ++k) {
        const size_t start = cuts[k - 1];
        (*files)[parts[k]] =
            std::string(reinterpret_cast<const char*>(archive + start), cuts[k] - start);
    }
    (*files)[name] = std::string(reinterpret_cast<const char*>(archive), archiveSize);
    whole.MemoryFiles = files;
    TUnZip joined;
    joined.CustomSource = JoinedArchiveSource(name, parts, (options & 0x20) ? 1 : 16);
    if (whatIsSeen(whole, name, options) != whatIsSeen(joined, name, options)) __builtin_trap();

    // The command line's check of numbered pieces: when it takes them, it reads them from the
    // first.
    std::string first;
    const auto taken = cli::piecesCutBySize(parts.back(), first);
    if (taken != nullptr && first != name) __builtin_trap();
    return 0;
}
