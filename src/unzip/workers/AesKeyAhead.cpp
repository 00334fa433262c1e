#include "unzip/workers/AesKeyAhead.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <openssl/crypto.h>

#include "platform/Platform.h"
#include "support/ByteOrder.h"
#include "support/uzSStrm.h"

namespace korvella {

namespace {

// The output blocks (SHA-1 chains) of a derivation at a key strength: 2, 3 or 4.
int chainsOf(int Strength) {
    return (AesDerivedLength(Strength) + 19) / 20;
}

// Entries are derived in batches: sixteen chains (four AES-256 entries) fill the wide vectors,
// the cheapest way per entry.
constexpr int kThreadChains = 16;
// Jobs of a whole batch at the strongest strength.
constexpr size_t kThreadBatch = kThreadChains / 4;

} // namespace

TAesKeyAhead::TAesKeyAhead(std::unique_ptr<TPositionalReader> Archive, const std::string& Password,
                           std::vector<TJob> Jobs, int Window)
    : FPassword(Password), FJobs(std::move(Jobs)), FWindow(std::max(1, Window)),
      FArchive(std::move(Archive)),
      FQueue([this](TBatch& Batch, unsigned,
                    const std::atomic<bool>& GiveUp) { Derive(Batch, GiveUp); },
             static_cast<size_t>(FWindow) + 1) {
    // Without a reader of its own nothing is derived ahead; the caller derives every key.
    if (!FArchive) return;
    FQueue.Start(1);
    Fill();
}

TAesKeyAhead::~TAesKeyAhead() {
    FQueue.GiveUpAll();
    while (FQueue.Pending() > 0)
        Discard();
    OPENSSL_cleanse(FPassword.data(), FPassword.size());
}

void TAesKeyAhead::Forget(TResult& Result) {
    OPENSSL_cleanse(&Result, sizeof Result);
}

void TAesKeyAhead::Discard() {
    FRanges.pop_front();
    TBatch batch = FQueue.TakeOldest();
    for (TResult& result : batch.Results)
        Forget(result);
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

void TAesKeyAhead::Fill() {
    if (!FArchive) return;
    // Whole batches only: one entry at a time, as the caller moves on, would not fill the wide
    // vectors. A window smaller than a batch takes what fits.
    const size_t room = std::min(kThreadBatch, static_cast<size_t>(FWindow));
    while (FNext < FJobs.size() && !FQueue.Full()) {
        const size_t limit = std::min(FJobs.size(), static_cast<size_t>(FAsked + 1 + FWindow));
        size_t last = FNext;
        int chains = 0;
        bool full = false;
        while (last < limit) {
            const int more = chainsOf(FJobs[last].Strength);
            if (last > FNext && chains + more > kThreadChains) {
                full = true;
                break;
            }
            chains += more;
            ++last;
        }
        if (last == FNext || !(full || last == FJobs.size() || last - FNext >= room)) return;
        TBatch batch;
        batch.First = FNext;
        batch.Last = last;
        FQueue.Submit(std::move(batch));
        FRanges.emplace_back(FNext, last);
        FNext = last;
    }
}

void TAesKeyAhead::Derive(TBatch& Batch, const std::atomic<bool>& GiveUp) const {
    if (GiveUp) return;
    Batch.Results.resize(Batch.Last - Batch.First);
    Batch.Made.assign(Batch.Results.size(), false);
    std::vector<TAesDerivation> items;
    for (size_t i = 0; i < Batch.Results.size(); ++i) {
        Batch.Made[i] = ReadSalt(Batch.First + i, Batch.Results[i]);
        if (Batch.Made[i])
            items.push_back(
                {Batch.Results[i].Salt, Batch.Results[i].Strength, Batch.Results[i].Derived});
    }
    if (!items.empty()) AesDeriveKeysMany(FPassword, items.data(), static_cast<int>(items.size()));
}

void TAesKeyAhead::Keys(int EntryIndex, const std::string& Password, const uint8_t* Salt,
                        int Strength, uint8_t Derived[AesDerivedMaxLength]) {
    auto found =
        std::lower_bound(FJobs.begin(), FJobs.end(), EntryIndex,
                         [](const TJob& Job, int Index) { return Job.EntryIndex < Index; });
    if (!FArchive || found == FJobs.end() || found->EntryIndex != EntryIndex ||
        !Take(static_cast<size_t>(found - FJobs.begin()), Password, Salt, Strength, Derived))
        AesDeriveKeys(Password, Salt, Strength, Derived);
}

bool TAesKeyAhead::Take(size_t Job, const std::string& Password, const uint8_t* Salt, int Strength,
                        uint8_t Derived[AesDerivedMaxLength]) {
    if (static_cast<long>(Job) > FAsked) FAsked = static_cast<long>(Job);
    // What lies before this entry will not be asked for again.
    while (!FRanges.empty() && FRanges.front().second <= Job) {
        FQueue.GiveUp(FQueue.Oldest());
        Discard();
    }
    // A job not handed over yet is derived by the caller alone, and the thread passes it by.
    if (Job >= FNext) {
        FNext = Job + 1;
        Fill();
        return false;
    }
    Fill();
    // One passed already.
    if (FRanges.empty() || Job < FRanges.front().first) return false;
    const uint64_t ticket = FQueue.Oldest();
    // Not started: the caller derives the batch itself. Being derived: rather than wait idle,
    // the caller derives the next batches meanwhile; where entries are small, derivation is the
    // work, and both threads share it.
    if (!FQueue.RunHere(ticket))
        while (!FQueue.Done(ticket) && FQueue.RunNextHere()) {
        }
    FQueue.Wait(ticket);
    TBatch& batch = FQueue.Job(ticket);
    if (batch.Results.empty()) return false; // given up
    TResult& result = batch.Results[Job - batch.First];
    const int saltLength = AesSaltLength(Strength);
    const bool usable = batch.Made[Job - batch.First] && result.Strength == Strength &&
                        saltLength > 0 &&
                        std::memcmp(result.Salt, Salt, static_cast<size_t>(saltLength)) == 0 &&
                        Password == FPassword;
    if (usable)
        std::memcpy(Derived, result.Derived, static_cast<size_t>(AesDerivedLength(Strength)));
    Forget(result);
    if (Job + 1 == batch.Last) Discard();
    return usable;
}

} // namespace korvella
