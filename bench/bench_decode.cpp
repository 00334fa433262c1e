// Decoder throughput: DecodeDeflated through the build's backend and through zlib, beside plain
// zlib and ISA-L inflate loops, on the same ~64 MiB of files found on the machine; and the older
// methods on the PKZIP fixture entries.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "unzip/codecs/UnZipDecode.h"

#if KORVELLA_ISAL
#include <isa-l/igzip_lib.h>
#endif

using namespace korvella;

namespace {

// The sample's fixed size, 64 << 20 = 67,108,864 bytes; RealishData always returns exactly this
// many, whatever the machine holds.
constexpr size_t kDeflateBytes = 64u << 20;

// Libraries, headers and documents: the mix an archive of real files holds.
std::string RealishData() {
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    for (const char* root : {"/usr/lib/x86_64-linux-gnu", "/usr/share/doc", "/usr/include"}) {
        // Passing an error_code keeps a missing or unreadable folder from throwing: iteration of
        // that root just stops at the first error and the next root is tried.
        std::error_code ec;
        for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end;
             it.increment(ec)) {
            // Links are skipped, so a file reached through a link does not add its bytes a second
            // time.
            if (it->is_regular_file(ec) && !it->is_symlink(ec)) files.push_back(it->path());
        }
    }
    // Directory iteration order is unspecified, so sorting keeps the chosen files, and thus the
    // sample, the same from run to run on one machine.
    std::sort(files.begin(), files.end());
    std::string data;
    data.reserve(kDeflateBytes);
    // Every third file, so the sample spans the folders instead of filling up from the first.
    for (size_t i = 0; i < files.size() && data.size() < kDeflateBytes; i += 3) {
        // A file that cannot be opened adds nothing to the sample.
        std::ifstream in(files[i], std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        data += s.str();
    }
    // Pads with text when the files fall short, so a sparse machine still gets the full size.
    while (data.size() < kDeflateBytes)
        data += "filler when the machine has few files\n";
    // The last file read can overshoot: 60 MiB so far plus a 10 MiB file gives 70 MiB, cut back to
    // 64 MiB here.
    data.resize(kDeflateBytes);
    return data;
}

// Plain holds the sample text; Packed holds its raw deflate stream.
struct TDeflateSample {
    std::string Plain;
    std::string Packed;
};

const TDeflateSample& Sample() {
    // Built once, on the first call, and shared by every benchmark in the process; each benchmark
    // calls Sample before its timed loop, so the file walk and the compression are not timed.
    static const TDeflateSample sample = [] {
        TDeflateSample s;
        s.Plain = RealishData();
        // compressBound bounds zlib-wrapped output, and a raw stream is smaller, so the single
        // Z_FINISH call below fits the whole stream without an output loop.
        uLongf size = compressBound(static_cast<uLong>(s.Plain.size()));
        s.Packed.resize(size);
        z_stream z{};
        // Window bits of -15 give raw deflate with no zlib header or trailer.
        deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        z.next_in = reinterpret_cast<Bytef*>(s.Plain.data());
        z.avail_in = static_cast<uInt>(s.Plain.size());
        z.next_out = reinterpret_cast<Bytef*>(s.Packed.data());
        z.avail_out = static_cast<uInt>(s.Packed.size());
        deflate(&z, Z_FINISH);
        // Trims the buffer to what deflate actually wrote.
        s.Packed.resize(z.total_out);
        deflateEnd(&z);
        return s;
    }();
    return sample;
}

// Times one decode function over the whole sample; the host, state and streams are built once and
// reset at the top of every iteration.
void DecodeDeflatedWith(benchmark::State& state, void (*Decode)(TDecodeState&)) {
    const TDeflateSample& s = Sample();
    TPlainDecodeHost host;
    TDecodeState decode(host);
    TMemoryStream archive;
    archive.Data() = s.Packed;
    TDiscardStream out;
    uint32_t crc = 0;
    for (auto _ : state) {
        // Rewinding the archive and output and calling StartEntry anew makes each iteration decode
        // the entry from its first byte.
        archive.SetPosition(0);
        out.SetSize(static_cast<int64_t>(s.Plain.size()));
        out.SetPosition(0);
        host.Packed = static_cast<int64_t>(s.Packed.size());
        decode.ArchiveStream = &archive;
        decode.OutputStream = &out;
        decode.StartEntry(host.Packed, static_cast<int64_t>(s.Plain.size()));
        Decode(decode);
        // Only the last iteration's value is checked; its complement is what the check below
        // compares with zlib's crc32 of the plain data.
        crc = ~decode.Crc;
    }
    if (crc !=
        crc32(0, reinterpret_cast<const Bytef*>(s.Plain.data()), static_cast<uInt>(s.Plain.size())))
        state.SkipWithError("wrong CRC");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.Plain.size()));
    // Packed over plain size: for example, 20 MiB packed from 64 MiB gives 0.3125.
    state.counters["ratio"] = static_cast<double>(s.Packed.size()) / s.Plain.size();
    // Comparing function pointers tells which path ran: InflateBackend names the built backend,
    // and anything else is labelled zlib.
    state.SetLabel(Decode == DecodeDeflated ? InflateBackend() : "zlib");
}
// The engine's decoder as built (ISA-L unless configured without), and its zlib reference.
void BM_DecodeDeflated(benchmark::State& state) {
    DecodeDeflatedWith(state, DecodeDeflated);
}
void BM_DecodeDeflatedZlib(benchmark::State& state) {
    DecodeDeflatedWith(state, DecodeDeflatedZlib);
}
BENCHMARK(BM_DecodeDeflated)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeDeflatedZlib)->Unit(benchmark::kMillisecond);

// The same work without the engine: 32 KiB in, 32 KiB out, optionally with zlib's CRC-32.
void ZlibLoop(benchmark::State& state, bool WithCrc) {
    const TDeflateSample& s = Sample();
    // The 32 KiB input and output buffers, reused across iterations.
    std::vector<Bytef> in(32768), out(32768);
    for (auto _ : state) {
        // A fresh z_stream each iteration, so setup and teardown are timed as they are for the
        // engine's StartEntry.
        z_stream z{};
        inflateInit2(&z, -15);
        size_t at = 0;
        uLong crc = 0;
        int r = Z_OK;
        while (r != Z_STREAM_END) {
            // Input is refilled only once inflate has consumed all of it, at most 32768 bytes at a
            // time from where the last copy ended.
            if (z.avail_in == 0) {
                size_t n = std::min<size_t>(in.size(), s.Packed.size() - at);
                std::memcpy(in.data(), s.Packed.data() + at, n);
                at += n;
                z.next_in = in.data();
                z.avail_in = static_cast<uInt>(n);
            }
            // Each call writes from the start of out; earlier output is discarded.
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            r = inflate(&z, Z_NO_FLUSH);
            if (r < 0) {
                state.SkipWithError("inflate failed");
                break;
            }
            // Only the bytes this call produced are added: out.size() - avail_out, which is 32768
            // when the buffer filled.
            if (WithCrc) crc = crc32(crc, out.data(), static_cast<uInt>(out.size() - z.avail_out));
            benchmark::DoNotOptimize(out.data());
        }
        inflateEnd(&z);
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.Plain.size()));
}
void BM_ZlibInflate(benchmark::State& state) {
    ZlibLoop(state, false);
}
void BM_ZlibInflateCrc(benchmark::State& state) {
    ZlibLoop(state, true);
}
BENCHMARK(BM_ZlibInflate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibInflateCrc)->Unit(benchmark::kMillisecond);

#if KORVELLA_ISAL
// ISA-L without the engine: 32 KiB in, output in blocks of Range(0) bytes.
void BM_IsalInflate(benchmark::State& state) {
    const TDeflateSample& s = Sample();
    // The output block size, set by the Arg values below: 32 KiB, 512 KiB or 1 MiB.
    const size_t outSize = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> in(32768), out(outSize);
    // One state for all iterations; isal_inflate_init resets it at the top of each one.
    auto z = std::make_unique<inflate_state>();
    for (auto _ : state) {
        isal_inflate_init(z.get());
        size_t at = 0;
        // The loop ends when ISA-L reports the stream's final block done, not on a return code.
        while (z->block_state != ISAL_BLOCK_FINISH) {
            if (z->avail_in == 0) {
                size_t n = std::min<size_t>(in.size(), s.Packed.size() - at);
                std::memcpy(in.data(), s.Packed.data() + at, n);
                at += n;
                z->next_in = in.data();
                z->avail_in = static_cast<uint32_t>(n);
            }
            z->next_out = out.data();
            z->avail_out = static_cast<uint32_t>(out.size());
            // A negative return is a decode error.
            if (isal_inflate(z.get()) < 0) {
                state.SkipWithError("inflate failed");
                break;
            }
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.Plain.size()));
}
BENCHMARK(BM_IsalInflate)
    ->Arg(32 << 10)
    ->Arg(512 << 10)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMillisecond);
#endif

// ---- The older methods on the largest fixture entries ----

struct TFixtureEntry {
    // Method stays -1 when the entry is not found; Flags, Method and Unpacked come from the
    // entry's local header.
    std::string Data;
    int Method = -1;
    uint16_t Flags = 0;
    int64_t Unpacked = 0;
};

// Reads Bytes bytes at At as little-endian: the bytes 50 4B 03 04 give 0x04034b50.
uint32_t Le(const std::string& D, size_t At, unsigned Bytes) {
    uint32_t v = 0;
    for (unsigned i = 0; i < Bytes; ++i)
        v |= static_cast<uint32_t>(static_cast<uint8_t>(D[At + i])) << (8 * i);
    return v;
}

// The named entry of a fixture archive, by its local header; Method stays -1 when absent. The
// fixtures folder is KV_FIXTURES_DIR, or ../shared/fixtures from the source tree's root.
TFixtureEntry FixtureEntry(const char* Archive, const char* Name) {
    TFixtureEntry e;
    const char* dir = std::getenv("KV_FIXTURES_DIR");
    // An archive that cannot be opened reads as empty, so the entry is reported absent.
    std::ifstream in(std::string(dir ? dir : "../shared/fixtures") + "/pkzip-dos/" + Archive,
                     std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    const std::string zip = s.str();
    // Walks consecutive local headers from the start of the file; it stops at the first other
    // signature or when fewer than the header's 30 fixed bytes remain.
    for (size_t at = 0; at + 30 <= zip.size() && Le(zip, at, 4) == 0x04034b50;) {
        // ZIP local header offsets: packed size at 18, name length at 26, extra length at 28; data
        // begins after the name and extra field.
        uint32_t packed = Le(zip, at + 18, 4), nameLen = Le(zip, at + 26, 2);
        size_t data = at + 30 + nameLen + Le(zip, at + 28, 2);
        // Compares the whole stored name with Name; if the name appears twice, the later entry
        // wins.
        if (zip.compare(at + 30, nameLen, Name) == 0) {
            e.Flags = static_cast<uint16_t>(Le(zip, at + 6, 2));
            e.Method = static_cast<int>(Le(zip, at + 8, 2));
            e.Unpacked = Le(zip, at + 22, 4);
            e.Data = zip.substr(data, packed);
        }
        // Steps over the data by the local header's packed size to reach the next header.
        at = data + packed;
    }
    return e;
}

void BM_DecodeLegacy(benchmark::State& state, const char* Archive, const char* Name) {
    // Read once, before timing.
    const TFixtureEntry e = FixtureEntry(Archive, Name);
    if (e.Method < 0) {
        state.SkipWithError("fixtures absent");
        return;
    }
    TPlainDecodeHost host;
    // The header's general-purpose flags are passed to the host for the decoder.
    host.Flags = e.Flags;
    TDecodeState decode(host);
    TMemoryStream archive;
    archive.Data() = e.Data;
    TDiscardStream out;
    for (auto _ : state) {
        archive.SetPosition(0);
        out.SetSize(e.Unpacked);
        out.SetPosition(0);
        host.Packed = static_cast<int64_t>(e.Data.size());
        decode.ArchiveStream = &archive;
        decode.OutputStream = &out;
        decode.StartEntry(host.Packed, e.Unpacked);
        // Dispatches on the method number read from the fixture's header.
        DecodeByMethod(decode, e.Method);
    }
    // iterations is widened to int64 before the multiplication.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * e.Unpacked);
}
// Each capture names one archive and the entry timed from it.
BENCHMARK_CAPTURE(BM_DecodeLegacy, shrunk_exe, "PKZ110ES.ZIP", "TEST.EXE")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodeLegacy, reduced4_exe, "PKZ90B4.ZIP", "TEST.EXE")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodeLegacy, imploded_exe, "PKZ110EX.ZIP", "TEST.EXE")
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
