// Keys of the coming AES entries, derived ahead on a second thread while the current entry
// decodes. Each AES entry derives its keys with 1000 iterations of PBKDF2, which on an archive
// of many small entries costs more than decoding them; the salts sit at the start of each
// entry's data, so the derivation need not wait for the entries before it.
#pragma once

#include "support/WorkQueue.h"
#include "unzip/archive/ArchiveSource.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "unzip/codecs/uzAES.h"

namespace korvella {

class TAesKeyAhead {
public:
    struct TJob {
        int EntryIndex;       // the entry's place in the run
        int64_t HeaderOffset; // its local header in the archive file
        int Strength;
    };

    // Starts deriving, in order, the keys of Jobs (in rising EntryIndex) with Password, reading
    // their salts from the archive through Archive, a reader of its own (none: nothing is
    // derived ahead). It keeps at most Window entries ahead of the last one asked for.
    TAesKeyAhead(std::unique_ptr<TPositionalReader> Archive, const std::string& Password,
                 std::vector<TJob> Jobs, int Window = 4096);
    // Stops the thread and waits for it: at most the batch it is on, under a millisecond.
    ~TAesKeyAhead();
    TAesKeyAhead(const TAesKeyAhead&) = delete;
    TAesKeyAhead& operator=(const TAesKeyAhead&) = delete;

    const std::string& Password() const { return FPassword; }

    // The derived keys of the entry at EntryIndex, for Password, its Salt and Strength: the
    // thread's when it made them from the same three, else derived here (and the thread passes
    // that entry by). Waits while the thread is deriving them, deriving the next entries
    // meanwhile rather than idle. Only one thread may ask.
    void Keys(int EntryIndex, const std::string& Password, const uint8_t* Salt, int Strength,
              uint8_t Derived[AesDerivedMaxLength]);

private:
    struct TResult {
        uint8_t Salt[16];
        int Strength;
        uint8_t Derived[AesDerivedMaxLength];
    };
    // Jobs First..Last-1, derived together, and their keys (Made: the salt could be read).
    struct TBatch {
        size_t First = 0, Last = 0;
        std::vector<TResult> Results;
        std::vector<bool> Made;
    };

    // Hands the next whole batches within the window over to the thread.
    void Fill();
    // Takes the oldest batch back and forgets its keys.
    void Discard();
    // Keys() when the thread's keys can be handed out; false otherwise.
    bool Take(size_t Job, const std::string& Password, const uint8_t* Salt, int Strength,
              uint8_t Derived[AesDerivedMaxLength]);
    // Reads a job's salt; false when it cannot be read.
    bool ReadSalt(size_t Job, TResult& Result) const;
    // Derives a batch's keys (on the thread, or on the caller's while it would wait).
    void Derive(TBatch& Batch, const std::atomic<bool>& GiveUp) const;
    static void Forget(TResult& Result);

    std::string FPassword;
    const std::vector<TJob> FJobs;
    const int FWindow;
    std::unique_ptr<TPositionalReader> FArchive;
    size_t FNext = 0; // the first job not handed over
    // The jobs of the batches handed over and not taken back, in their order.
    std::deque<std::pair<size_t, size_t>> FRanges;
    long FAsked = -1; // the last job the caller asked for
    // Last: its thread ends before anything it reads goes.
    TWorkQueue<TBatch> FQueue;
};

} // namespace korvella
