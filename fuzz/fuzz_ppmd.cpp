// Feeds arbitrary bytes to the PPMd decoder through a plain host. Anything but the engine's own
// exceptions, a sanitizer report, a hang or unbounded memory is a finding, and so is output past
// the declared size.
//
// Input layout: bytes 0-2 the declared uncompressed size (at most 1 MiB: its low 20 bits; the
// next two choose how the open states are summed, so that each way is fuzzed), then the entry's
// data as the decoder reads it: the two-byte header (its memory field is cut down to 1 or 2 MB, so
// that a run of many inputs stays small; its order and restore fields are taken as they stand)
// and the coded stream.
#include <cstddef>
#include <cstdint>
#include <string>

#include "unzip/UnZipErrors.h"
#include "unzip/codecs/UnZipDecode.h"
#include "unzip/codecs/UnZipDecodePpmd.h"

using namespace korvella;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size < 5) return 0;
    const int64_t unpacked = (Data[0] | (Data[1] << 8) | (Data[2] << 16)) & 0xFFFFF;
    constexpr TPpmdOpenSum kWays[4] = {TPpmdOpenSum::Fastest, TPpmdOpenSum::Table,
                                       TPpmdOpenSum::Bits, TPpmdOpenSum::List};
    TPpmdTrace trace;
    trace.OpenSum = kWays[(Data[2] >> 4) & 3];
    std::string packed(reinterpret_cast<const char*>(Data + 3), Size - 3);
    // Memory field (bits 4-11 of the little-endian header) kept to its lowest bit.
    packed[0] = static_cast<char>(packed[0] & 0x1F);
    packed[1] = static_cast<char>(packed[1] & 0xF0);

    TPlainDecodeHost host;
    host.Method = 98;
    host.Packed = static_cast<int64_t>(packed.size());
    TMemoryStream archive;
    archive.Data() = packed;
    TDiscardStream out;
    out.SetSize(unpacked);

    TDecodeState state(host);
    state.ArchiveStream = &archive;
    state.OutputStream = &out;
    state.StartEntry(host.Packed, unpacked);
    try {
        DecodePpmd(state, &trace);
    } catch (const EUnZipException&) {
    }
    if (state.BytesWritten > unpacked) __builtin_trap();
    return 0;
}
