// Feeds arbitrary bytes to every decoder through a plain host. Anything but the engine's own
// exceptions, a sanitizer report, a hang or unbounded memory is a finding.
//
// Input layout: byte 0 picks the decoder and the implode variant, bytes 1-3 the declared
// uncompressed size (at most 1 MiB), byte 4 whether the data is split over two volumes and
// where; the rest is the entry's compressed data.
#include <cstddef>
#include <cstdint>
#include <string>

#include "unzip/UnZipDecode.h"
#include "unzip/UnZipErrors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size < 5) return 0;
    static const int methods[] = {0, 1, 2, 3, 4, 5, 6, 8};
    const int method = methods[Data[0] & 7];
    const uint16_t flags = static_cast<uint16_t>((Data[0] >> 3) & 6);
    const int64_t unpacked = (Data[1] | (Data[2] << 8) | (Data[3] << 16)) & 0xFFFFF;
    const bool split = (Data[4] & 1) != 0;
    const std::string packed(reinterpret_cast<const char*>(Data + 5), Size - 5);

    TPlainDecodeHost host;
    host.Method = method;
    host.Flags = flags;
    host.Packed = static_cast<int64_t>(packed.size());
    host.MultiDisk = split;
    TMemoryStream first, second;
    if (split) {
        size_t cut = packed.size() * (Data[4] >> 1) / 128;
        first.Data() = packed.substr(0, cut);
        second.Data() = packed.substr(cut);
        host.FollowingVolumes.push_back(&second);
    } else {
        first.Data() = packed;
    }
    TDiscardStream out;
    out.SetSize(unpacked);

    TDecodeState state(host);
    state.ArchiveStream = &first;
    state.OutputStream = &out;
    state.StartEntry(host.Packed, unpacked);
    try {
        DecodeByMethod(state, method);
    } catch (const EUnZipException&) {
    } catch (const EZLibError&) {
    }
    // Nothing may pass the declared size.
    if (state.BytesWritten > unpacked) __builtin_trap();
    return 0;
}
