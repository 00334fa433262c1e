// The directory reader from memory: the end record, the ZIP64 records, the central directory of
// one or more volumes or of the side file, and the rebuild from local headers. Anything but the
// engine's own exceptions, a sanitizer report, a hang or unbounded memory is a finding.
//
// Options (byte 0): bit 0 rebuilds a directory it cannot read from the local headers (as
// --recover does), bit 1 reads names as OEM text rather than flexibly, bit 2 reads every
// entry comment and the archive comment.
//
// Checked after every input: the entries come in the order of their local headers, by place
// alone or by disk and then place.
#include <cstddef>
#include <cstdint>

#include "FuzzArchive.h"

using namespace korvella;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size < 1) return 0;
    const uint8_t options = Data[0];
    TUnZip zip;
    zip.DoProcessMessages = false;
    zip.MemoryFiles = FuzzArchiveFiles(Data + 1, Size - 1);
    zip.IncompleteZipMode = (options & 1) ? izAssumeBad : izAssumeNotAZip;
    zip.OEMConvert = (options & 2) ? oemAlways : oemFlexible;
    volatile size_t sink = 0;
    try {
        zip.SetZipName(kFuzzArchiveName);
        zip.LoadZipDirectory();
        bool byPlace = true, byDiskAndPlace = true;
        for (int i = 1; i < zip.EntryCount(); ++i) {
            const TZipHeaderInfo& a = *zip.EntryAt(i - 1);
            const TZipHeaderInfo& b = *zip.EntryAt(i);
            byPlace = byPlace && a.HeaderOffset() <= b.HeaderOffset();
            byDiskAndPlace =
                byDiskAndPlace &&
                (a.StartDisk() < b.StartDisk() ||
                 (a.StartDisk() == b.StartDisk() && a.HeaderOffset() <= b.HeaderOffset()));
        }
        if (!byPlace && !byDiskAndPlace) __builtin_trap();
        for (int i = 0; i < zip.EntryCount(); ++i) {
            sink = sink + TouchEntry(*zip.EntryAt(i)) + zip.EntryName(i).size();
            if (options & 4) sink = sink + zip.EntryComment(i).size();
        }
        if (options & 4) sink = sink + zip.ArchiveComment().size();
    } catch (const Exception&) {
    }
    return 0;
}
