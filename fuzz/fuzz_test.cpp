// Listing, sorting and testing every entry of an archive from memory, with a password: the
// directory reader, the sorted views, the local headers, the password checks of both ciphers
// and every decoder behind them, as `korvella-unzip -t` runs them.
//
// Options (byte 0): bits 0-2 the sort mode, bit 3 the rebuild from local headers, bit 4 no
// password at all.
#include <cstddef>
#include <cstdint>

#include "FuzzArchive.h"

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
    return 0;
}
