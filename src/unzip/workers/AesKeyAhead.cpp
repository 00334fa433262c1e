#include "unzip/workers/AesKeyAhead.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <openssl/crypto.h>

#include "platform/Platform.h"
#include "support/ByteOrder.h"
#include "support/uzSStrm.h"

namespace {

// The output blocks (SHA-1 chains) of a derivation at a key strength: 2, 3 or 4.
int chainsOf(int Strength) {
    return (AesDerivedLength(Strength) + 19) / 20;
}

// Both threads derive several entries at once: sixteen chains (four AES-256 entries) fill the
// wide vectors, the cheapest way per entry.
constexpr int kThreadChains = 16;
constexpr int kCallerChains = 16;
// Jobs of a whole batch at the strongest strength.
constexpr size_t kThreadBatch = kThreadChains / 4;

} // namespace

TAesKeyAhead::TAesKeyAhead(std::unique_ptr<TPositionalReader> Archive, const std::string& Password,
                           std::vector<TJob> Jobs, int Window)
    : FPassword(Password), FJobs(std::move(Jobs)), FWindow(std::max(1, Window)),
      FArchive(std::move(Archive)) {
    // Without a reader of its own nothing is derived ahead; the caller derives every key.
    if (FArchive) FThread.Start([this] { Run(); });
}

TAesKeyAhead::~TAesKeyAhead() {
    {
        std::lock_guard<std::mutex> lock(FLock);
        FStop = true;
    }
    FChanged.notify_all();
    FThread.Join();
    for (auto& [index, result] : FDone)
        Forget(result);
    OPENSSL_cleanse(FPassword.data(), FPassword.size());
}

void TAesKeyAhead::Forget(TResult& Result) {
    OPENSSL_cleanse(&Result, sizeof Result);
}

bool TAesKeyAhead::ReadSalt(size_t Job, TResult& Result) const {
    // Both threads read here at once: positioned reads leave the handle's offset alone.
    const TJob& job = FJobs[Job];
    Result.Strength = job.Strength;
    const int saltLength = AesSaltLength(job.Strength);
    uint8_t header[30];
    if (saltLength == 0 || job.HeaderOffset < 0 ||
        !FArchive->ReadAt(job.HeaderOffset, header, sizeof header))
        return false;
    if (header[0] != 'P' || header[1] != 'K' || header[2] != 3 || header[3] != 4) return false;
    const int64_t data = job.HeaderOffset + 30 + le16(header + 26) + le16(header + 28);
    return FArchive->ReadAt(data, Result.Salt, static_cast<size_t>(saltLength));
}

size_t TAesKeyAhead::BatchRoom() const {
    return std::min(kThreadBatch, static_cast<size_t>(FWindow));
}

TAesKeyAhead::TRange TAesKeyAhead::Claim(int MaxChains) {
    const size_t first = std::max(FNext, static_cast<size_t>(FAsked + 1));
    size_t last = first;
    int chains = 0;
    while (last < FJobs.size() && static_cast<long>(last) <= FAsked + FWindow) {
        const int more = chainsOf(FJobs[last].Strength);
        if (last > first && chains + more > MaxChains) break;
        chains += more;
        ++last;
    }
    if (last > first) FNext = last;
    return {first, last};
}

void TAesKeyAhead::DeriveUnlocked(std::unique_lock<std::mutex>& Lock, TRange Range) {
    Lock.unlock();
    std::vector<TResult> results(Range.Last - Range.First);
    std::vector<TAesDerivation> items;
    std::vector<bool> made(results.size(), false);
    for (size_t i = 0; i < results.size(); ++i) {
        made[i] = ReadSalt(Range.First + i, results[i]);
        if (made[i]) items.push_back({results[i].Salt, results[i].Strength, results[i].Derived});
    }
    if (!items.empty()) AesDeriveKeysMany(FPassword, items.data(), static_cast<int>(items.size()));
    Lock.lock();
    for (size_t i = 0; i < results.size(); ++i) {
        // An entry already asked for and passed will not be asked for again.
        if (made[i] && static_cast<long>(Range.First + i) >= FAsked)
            FDone.emplace(Range.First + i, results[i]);
        Forget(results[i]);
    }
}

void TAesKeyAhead::Run() {
    std::unique_lock<std::mutex> lock(FLock);
    while (!FStop) {
        // At the edge of the window, wait until a whole batch fits: one entry at a time, as the
        // caller moves on, would not fill the wide vectors.
        const size_t first = std::max(FNext, static_cast<size_t>(FAsked + 1));
        if (first >= FJobs.size()) break;
        const size_t end = std::min(FJobs.size(), static_cast<size_t>(FAsked + 1 + FWindow));
        if (end < FJobs.size() && end < first + BatchRoom()) {
            FWaiting = true;
            FChanged.wait(lock);
            FWaiting = false;
            continue;
        }
        const TRange range = Claim(kThreadChains);
        FBusy = range;
        DeriveUnlocked(lock, range);
        FBusy = {};
        FChanged.notify_all();
    }
    FBusy = {};
    FChanged.notify_all();
}

void TAesKeyAhead::Keys(int EntryIndex, const std::string& Password, const uint8_t* Salt,
                        int Strength, uint8_t Derived[AesDerivedMaxLength]) {
    if (!Take(EntryIndex, Password, Salt, Strength, Derived))
        AesDeriveKeys(Password, Salt, Strength, Derived);
}

bool TAesKeyAhead::Take(int EntryIndex, const std::string& Password, const uint8_t* Salt,
                        int Strength, uint8_t Derived[AesDerivedMaxLength]) {
    auto found =
        std::lower_bound(FJobs.begin(), FJobs.end(), EntryIndex,
                         [](const TJob& Job, int Index) { return Job.EntryIndex < Index; });
    if (!FThread.Started() || found == FJobs.end() || found->EntryIndex != EntryIndex) return false;
    const size_t job = static_cast<size_t>(found - FJobs.begin());

    std::unique_lock<std::mutex> lock(FLock);
    if (static_cast<long>(job) > FAsked) {
        FAsked = static_cast<long>(job);
        // The window moved on: wake the thread when a whole batch fits in it now.
        if (FWaiting && static_cast<size_t>(FAsked + 1 + FWindow) >= FNext + BatchRoom())
            FChanged.notify_all();
    }
    // The thread is deriving this entry's keys. Rather than wait idle, derive the next entries
    // meanwhile: where entries are small, derivation is the work, and both threads share it.
    while (FBusy.Holds(job)) {
        const TRange next = Claim(kCallerChains);
        if (next.First == next.Last) {
            FChanged.wait(lock, [&] { return !FBusy.Holds(job); });
            break;
        }
        DeriveUnlocked(lock, next);
    }
    // What lies before this entry will not be asked for again.
    for (auto it = FDone.begin(); it != FDone.end() && it->first < job;) {
        Forget(it->second);
        it = FDone.erase(it);
    }
    auto made = FDone.find(job);
    if (made == FDone.end()) return false;
    TResult& result = made->second;
    const int saltLength = AesSaltLength(Strength);
    const bool usable = result.Strength == Strength && saltLength > 0 &&
                        std::memcmp(result.Salt, Salt, static_cast<size_t>(saltLength)) == 0 &&
                        Password == FPassword;
    if (usable)
        std::memcpy(Derived, result.Derived, static_cast<size_t>(AesDerivedLength(Strength)));
    Forget(result);
    FDone.erase(made);
    return usable;
}
