// CRC-32 and buffered-stream throughput.
#include "support/uzSStrm.h"
#include "support/uzUtil.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>
#include <zlib.h>

using namespace korvella;

namespace {

// The 64 << 20 = 67,108,864 bytes shared by the CRC benchmarks.
constexpr size_t kCrcBytes = 64u << 20;

const std::vector<uint8_t>& crcData() {
    // A fixed seed of 1 gives the same bytes every run; each 64-bit draw fills 8 bytes, low byte
    // first, and the size is a multiple of 8, so the loop ends exactly at the end.
    static const std::vector<uint8_t> data = [] {
        std::vector<uint8_t> d(kCrcBytes);
        std::mt19937_64 rng(1);
        for (size_t i = 0; i < d.size(); i += 8) {
            uint64_t v = rng();
            for (int k = 0; k < 8; ++k)
                d[i + k] = static_cast<uint8_t>(v >> (8 * k));
        }
        return d;
    }();
    return data;
}

void BM_UpdateCrc32(benchmark::State& state) {
    const auto& d = crcData();
    for (auto _ : state)
        benchmark::DoNotOptimize(UpdateCrc32(0xFFFFFFFF, d.data(), d.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.size()));
}
BENCHMARK(BM_UpdateCrc32)->Unit(benchmark::kMillisecond);

void BM_ZlibCrc32(benchmark::State& state) {
    const auto& d = crcData();
    for (auto _ : state)
        benchmark::DoNotOptimize(crc32(0, d.data(), static_cast<uInt>(d.size())));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.size()));
}
BENCHMARK(BM_ZlibCrc32)->Unit(benchmark::kMillisecond);

void BM_CrcStepBytewise(benchmark::State& state) {
    const auto& d = crcData();
    for (auto _ : state) {
        uint32_t c = 0xFFFFFFFF;
        // Only the first 8 MiB (8,388,608 bytes), and the byte count reported below uses the same
        // figure.
        for (size_t i = 0; i < (8u << 20); ++i)
            c = CrcStep(c, d[i]);
        benchmark::DoNotOptimize(c);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (8u << 20)));
}
BENCHMARK(BM_CrcStepBytewise)->Unit(benchmark::kMillisecond);

// A 16 MiB file read through TBufferedFileStream with the engine's 8192-byte blocks.
struct StreamFile {
    std::string path;
    // mkstemp creates the file and fills in the name; sixteen 1 MiB blocks of 0x5A make 16 MiB,
    // and a failed write stops early.
    StreamFile() {
        char tmpl[] = "/tmp/kvbench-XXXXXX";
        int fd = mkstemp(tmpl);
        path = tmpl;
        std::vector<uint8_t> block(1 << 20, 0x5A);
        for (int i = 0; i < 16; ++i)
            if (write(fd, block.data(), block.size()) < 0) break;
        close(fd);
    }
    // Deletes the file when the static instance is destroyed at exit.
    ~StreamFile() { unlink(path.c_str()); }
};

// Created on first use and shared by both stream benchmarks.
const StreamFile& streamFile() {
    static const StreamFile f;
    return f;
}

void BM_BufferStreamByteAtATime(benchmark::State& state) {
    const auto& f = streamFile();
    for (auto _ : state) {
        // Reopened every iteration, so opening the file is part of the time.
        TBufferedFileStream s(f.path, fmOpenRead | fmShareDenyWrite, false, 8192);
        uint8_t b;
        int64_t total = 0;
        // Stops once Read returns anything but 1, at end of file; summing the bytes keeps the
        // reads from being optimised away.
        while (s.Read(&b, 1) == 1)
            total += b;
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (16 << 20));
}
BENCHMARK(BM_BufferStreamByteAtATime)->Unit(benchmark::kMillisecond);

void BM_BufferStream32KiBBlocks(benchmark::State& state) {
    const auto& f = streamFile();
    std::vector<uint8_t> buf(32768);
    for (auto _ : state) {
        TBufferedFileStream s(f.path, fmOpenRead | fmShareDenyWrite, false, 8192);
        int64_t total = 0;
        // Each 32 KiB request spans four 8192-byte blocks; Read returning 0 ends the loop.
        while (int32_t n = s.Read(buf.data(), 32768))
            total += n;
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (16 << 20));
}
BENCHMARK(BM_BufferStream32KiBBlocks)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
