// Keys of the coming AES entries, derived ahead on a second thread while the current entry
// decodes. Each AES entry derives its keys with 1000 iterations of PBKDF2, which on an archive
// of many small entries costs more than decoding them; the salts sit at the start of each
// entry's data, so the derivation need not wait for the entries before it.
#pragma once

#include "support/WorkerThreads.h"
#include "unzip/archive/ArchiveSource.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "unzip/codecs/uzAES.h"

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

    // Jobs First..Last-1.
    struct TRange {
        size_t First = 0, Last = 0;
        bool Holds(size_t Job) const { return Job >= First && Job < Last; }
    };

    void Run();
    // Keys() when the thread's keys can be handed out; false otherwise.
    bool Take(int EntryIndex, const std::string& Password, const uint8_t* Salt, int Strength,
              uint8_t Derived[AesDerivedMaxLength]);
    // Marks the next jobs as taken, as many as fill MaxChains SHA-1 chains (at least one);
    // an empty range when none may start yet.
    TRange Claim(int MaxChains);
    // The room the thread waits for at the edge of the window.
    size_t BatchRoom() const;
    // Reads a job's salt; false when it cannot be read.
    bool ReadSalt(size_t Job, TResult& Result) const;
    // Derives the jobs of Range with the lock released and files the results.
    void DeriveUnlocked(std::unique_lock<std::mutex>& Lock, TRange Range);
    static void Forget(TResult& Result);

    std::string FPassword;
    const std::vector<TJob> FJobs;
    const int FWindow;
    std::unique_ptr<TPositionalReader> FArchive;

    std::mutex FLock;
    std::condition_variable FChanged;
    bool FStop = false;
    bool FWaiting = false; // the thread waits for room in the window
    size_t FNext = 0;      // the next job the thread looks at
    long FAsked = -1;      // the last job the caller asked for
    TRange FBusy;          // the jobs the thread is deriving now (the caller waits for them)
    std::map<size_t, TResult> FDone;
    TWorkerThreads FThread;
};
