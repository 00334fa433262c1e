// The cost of an AES entry: its key derivation (paid once per entry: 1000 iterations of
// PBKDF2-HMAC-SHA1) and the data path (counter-mode key stream and HMAC-SHA1 per byte).
#include "unzip/codecs/uzAES.h"

#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace korvella;

namespace {

const std::string kPassword = "bench-password";
const uint8_t kSalt[16] = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3};

// The derivation of one entry; level 0: the portable rounds, 1: the processor's SHA instructions
// (where it has them).
void BM_AesDeriveKeys(benchmark::State& state) {
    const int previous = AesSetDerivationLevel(static_cast<int>(state.range(1)));
    const int strength = static_cast<int>(state.range(0));
    uint8_t derived[AesDerivedMaxLength];
    for (auto _ : state) {
        AesDeriveKeys(kPassword, kSalt, strength, derived);
        benchmark::DoNotOptimize(derived);
    }
    AesSetDerivationLevel(previous);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AesDeriveKeys)
    ->ArgsProduct({{1, 3}, {0, 1}})
    ->ArgNames({"strength", "level"})
    ->Unit(benchmark::kMicrosecond);

// Four AES-256 entries at once, per entry; level 2 puts their sixteen chains in wide vectors.
void BM_AesDeriveKeysMany(benchmark::State& state) {
    const int previous = AesSetDerivationLevel(static_cast<int>(state.range(0)));
    uint8_t derived[4][AesDerivedMaxLength];
    const TAesDerivation items[4] = {{kSalt, 3, derived[0]},
                                     {kSalt, 3, derived[1]},
                                     {kSalt, 3, derived[2]},
                                     {kSalt, 3, derived[3]}};
    for (auto _ : state) {
        AesDeriveKeysMany(kPassword, items, 4);
        benchmark::DoNotOptimize(derived);
    }
    AesSetDerivationLevel(previous);
    state.SetItemsProcessed(state.iterations() * 4);
}
BENCHMARK(BM_AesDeriveKeysMany)->Arg(1)->Arg(2)->ArgName("level")->Unit(benchmark::kMicrosecond);

// OpenSSL's own PBKDF2 for the same 66 bytes of AES-256, for comparison.
void BM_OpenSslPbkdf2Aes256(benchmark::State& state) {
    uint8_t derived[AesDerivedMaxLength];
    for (auto _ : state) {
        PKCS5_PBKDF2_HMAC_SHA1(kPassword.data(), static_cast<int>(kPassword.size()), kSalt,
                               sizeof kSalt, 1000, AesDerivedMaxLength, derived);
        benchmark::DoNotOptimize(derived);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenSslPbkdf2Aes256)->Unit(benchmark::kMicrosecond);

// Decrypting and authenticating 64 KiB chunks of an AES-256 entry.
void BM_AesDecryptBuffer(benchmark::State& state) {
    uint8_t derived[AesDerivedMaxLength];
    AesDeriveKeys(kPassword, kSalt, 3, derived);
    const uint8_t verifier[2] = {derived[64], derived[65]};
    TAesContext aes;
    aes.StartWithKeys(derived, 3, verifier);
    std::vector<uint8_t> chunk(64 * 1024, 0x5A);
    for (auto _ : state) {
        aes.AesDecryptBuffer(chunk.data(), chunk.size());
        benchmark::DoNotOptimize(chunk.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * chunk.size()));
}
BENCHMARK(BM_AesDecryptBuffer)->Unit(benchmark::kMicrosecond);

// Setting an entry up once its keys are derived: the key schedule and the HMAC key, paid per
// entry like the derivation.
void BM_AesStartWithKeys(benchmark::State& state) {
    uint8_t derived[AesDerivedMaxLength];
    AesDeriveKeys(kPassword, kSalt, 3, derived);
    const uint8_t verifier[2] = {derived[64], derived[65]};
    TAesContext aes;
    for (auto _ : state)
        benchmark::DoNotOptimize(aes.StartWithKeys(derived, 3, verifier));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AesStartWithKeys)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
