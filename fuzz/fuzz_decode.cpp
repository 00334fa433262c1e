// Feeds arbitrary bytes to every decoder through a plain host. Anything but the engine's own
// exceptions, a sanitizer report, a hang or unbounded memory is a finding.
//
// Input layout: byte 0 picks the decoder (low 4 bits) and the implode variant (bits 4 and 5),
// bytes 1-3 the declared uncompressed size (at most 1 MiB), byte 4 whether the data is split
// over two volumes and where; the rest is the entry's compressed data.
//
// KV_FUZZ_METHODS (say "9" or "12,14,93,95") keeps a run to some of the methods, so that each
// decoder can be given a run of its own; byte 0 then picks among those.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "unzip/UnZipErrors.h"
#include "unzip/codecs/UnZipDecode.h"

using namespace korvella;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size < 5) return 0;
    static const std::vector<int> methods = [] {
        std::vector<int> all = {0, 1, 2, 3, 4, 5, 6, 8, 9, 12, 14, 93, 95, 98};
        const char* only = std::getenv("KV_FUZZ_METHODS");
        if (only == nullptr || *only == '\0') return all;
        std::vector<int> chosen;
        for (const char* p = only; *p != '\0';) {
            char* end = nullptr;
            const long m = std::strtol(p, &end, 10);
            if (end == p) break;
            chosen.push_back(static_cast<int>(m));
            p = *end == ',' ? end + 1 : end;
        }
        return chosen.empty() ? all : chosen;
    }();
    const int method = methods[(Data[0] & 15) % methods.size()];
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
