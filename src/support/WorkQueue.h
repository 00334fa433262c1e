// The engine's one way of doing work beside the caller's thread: a small queue of jobs that a few
// threads of its own run, the jobs given back with their results in the order they were handed
// over. Every worker of the engine (the block and file writers, the decoding workers, the keys
// derived ahead, the authentication code computed aside) is such a queue and a body.
//
// The rules:
// - One thread owns the queue: it hands jobs over, gives them up, waits for them and takes them
//   back. The bodies run on the queue's threads (or on the owner's, through RunHere) and see
//   nothing of the queue but their job, their worker number and their job's give-up flag.
// - Jobs are started in the order they were handed over, and taken back in that order, each
//   once it is done: run to its end, or given up before it started. A job stays where it is
//   until it is taken back, so a body may keep a reference to its job while it runs.
// - A queue given a cost starts the costliest job waiting first instead (the oldest of equal
//   cost), so that the longest jobs do not end up last; they are still taken back in order.
// - At most Bound jobs are handed over and not yet taken back: the owner takes the oldest back
//   before it hands over another (a full queue refuses it).
// - A job given up while it runs finds its flag set; its body stops at the next convenient
//   point. One given up before it started never starts.
// - The queue gives every job up and waits for its threads when it goes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "support/WorkerThreads.h"

namespace korvella {

template <class TJob> class TWorkQueue {
public:
    // What a worker does with a job. Worker: the number of the thread running it, from 0 (the
    // owner's thread, in RunHere, is number Threads()), for state a thread keeps to itself;
    // GiveUp: set once the job is no longer wanted.
    using TBody = std::function<void(TJob& Job, unsigned Worker, const std::atomic<bool>& GiveUp)>;
    // How long a job is expected to take, in any unit.
    using TCost = std::function<uint64_t(const TJob& Job)>;

    TWorkQueue(TBody Body, size_t Bound, TCost Cost = nullptr)
        : FBody(std::move(Body)), FBound(Bound), FCost(std::move(Cost)) {}
    ~TWorkQueue() {
        {
            std::lock_guard<std::mutex> hold(FLock);
            FStop = true;
            for (auto& slot : FSlots)
                slot->GiveUp = true;
        }
        FChanged.notify_all();
        FThreads.Join();
    }
    TWorkQueue(const TWorkQueue&) = delete;
    TWorkQueue& operator=(const TWorkQueue&) = delete;

    // Makes sure Count threads run jobs (more are never stopped); returns how many do. Throws
    // std::system_error when the system gives none at all.
    unsigned Start(unsigned Count) {
        while (FThreads.Count() < Count) {
            const unsigned worker = static_cast<unsigned>(FThreads.Count());
            try {
                FThreads.Start([this, worker] { Run(worker); });
            } catch (const std::system_error&) {
                if (FThreads.Count() == 0) throw;
                break;
            }
        }
        return static_cast<unsigned>(FThreads.Count());
    }
    unsigned Threads() const { return static_cast<unsigned>(FThreads.Count()); }

    // Hands a job over; its ticket counts the jobs handed over before it. Without Wake, no
    // idle thread is woken for it until Wake() (so that a queue with a cost sees several jobs
    // before it chooses).
    uint64_t Submit(TJob&& Job, bool Wake = true) {
        if (FSlots.size() >= FBound) throw std::logic_error("work queue full");
        auto slot = std::make_unique<TSlot>(std::move(Job));
        {
            std::lock_guard<std::mutex> hold(FLock);
            if (FCost) slot->Cost = FCost(slot->Job);
            FSlots.push_back(std::move(slot));
        }
        if (Wake) FChanged.notify_one();
        return FFront + FSlots.size() - 1;
    }
    // Wakes the idle threads for the jobs handed over.
    void Wake() { FChanged.notify_all(); }

    // Jobs handed over and not taken back.
    size_t Pending() const { return FSlots.size(); }
    bool Full() const { return FSlots.size() >= FBound; }
    // The ticket of the oldest job not taken back.
    uint64_t Oldest() const { return FFront; }

    // Whether the job of Ticket (handed over, not taken back) is done.
    bool Done(uint64_t Ticket) {
        std::lock_guard<std::mutex> hold(FLock);
        return SlotOf(Ticket).State == TSlot::sDone;
    }
    // Waits until the job of Ticket is done.
    void Wait(uint64_t Ticket) {
        std::unique_lock<std::mutex> hold(FLock);
        TSlot& slot = SlotOf(Ticket);
        FChanged.wait(hold, [&] { return slot.State == TSlot::sDone; });
    }
    // Waits until every job handed over is done.
    void WaitAll() {
        std::unique_lock<std::mutex> hold(FLock);
        FChanged.wait(hold, [&] {
            for (const auto& slot : FSlots)
                if (slot->State != TSlot::sDone) return false;
            return true;
        });
    }
    // A done job, still in the queue (its results may be read, its data taken).
    TJob& Job(uint64_t Ticket) {
        std::lock_guard<std::mutex> hold(FLock);
        TSlot& slot = SlotOf(Ticket);
        if (slot.State != TSlot::sDone) throw std::logic_error("work queue job not done");
        return slot.Job;
    }

    // Waits for the oldest job and takes it back; Ran tells whether it ran (it was not given
    // up before it started). What its body raised is raised here.
    TJob TakeOldest(bool* Ran = nullptr) {
        Wait(FFront);
        std::unique_ptr<TSlot> slot;
        {
            std::lock_guard<std::mutex> hold(FLock);
            slot = std::move(FSlots.front());
            FSlots.pop_front();
        }
        ++FFront;
        if (Ran != nullptr) *Ran = slot->Ran;
        if (slot->Failure) std::rethrow_exception(slot->Failure);
        return std::move(slot->Job);
    }

    // The job of Ticket is not wanted: it never starts, or its body finds its flag set.
    void GiveUp(uint64_t Ticket) {
        std::lock_guard<std::mutex> hold(FLock);
        GiveUpSlot(SlotOf(Ticket));
        FChanged.notify_all();
    }
    void GiveUpAll() {
        std::lock_guard<std::mutex> hold(FLock);
        for (auto& slot : FSlots)
            GiveUpSlot(*slot);
        FChanged.notify_all();
    }

    // Runs the job of Ticket on the owner's thread when no thread has started it; false when
    // one has (or it is done).
    bool RunHere(uint64_t Ticket) {
        TSlot* slot;
        {
            std::lock_guard<std::mutex> hold(FLock);
            slot = &SlotOf(Ticket);
            if (slot->State != TSlot::sWaiting) return false;
            slot->State = TSlot::sRunning;
        }
        RunSlot(*slot, Threads());
        return true;
    }
    // Runs the next job no thread has started (the oldest, or the costliest) on the owner's
    // thread; false when there is none.
    bool RunNextHere() {
        TSlot* slot = nullptr;
        {
            std::lock_guard<std::mutex> hold(FLock);
            slot = TakeWaiting();
            if (slot == nullptr) return false;
        }
        RunSlot(*slot, Threads());
        return true;
    }

private:
    struct TSlot {
        explicit TSlot(TJob&& AJob) : Job(std::move(AJob)) {}
        TJob Job;
        enum { sWaiting, sRunning, sDone } State = sWaiting;
        std::atomic<bool> GiveUp{false};
        bool Ran = false;
        uint64_t Cost = 0;
        std::exception_ptr Failure;
    };

    // With the lock held.
    TSlot& SlotOf(uint64_t Ticket) {
        if (Ticket < FFront || Ticket - FFront >= FSlots.size())
            throw std::logic_error("work queue ticket not held");
        return *FSlots[static_cast<size_t>(Ticket - FFront)];
    }
    void GiveUpSlot(TSlot& Slot) {
        Slot.GiveUp = true;
        if (Slot.State == TSlot::sWaiting) Slot.State = TSlot::sDone;
    }
    // The next job not started, marked as running; with the lock held.
    TSlot* TakeWaiting() {
        TSlot* next = nullptr;
        for (auto& slot : FSlots)
            if (slot->State == TSlot::sWaiting) {
                if (!FCost) {
                    next = slot.get();
                    break;
                }
                if (next == nullptr || slot->Cost > next->Cost) next = slot.get();
            }
        if (next != nullptr) next->State = TSlot::sRunning;
        return next;
    }
    // Runs a job marked as running, with the lock released, and marks it done.
    void RunSlot(TSlot& Slot, unsigned Worker) {
        try {
            FBody(Slot.Job, Worker, Slot.GiveUp);
        } catch (...) {
            Slot.Failure = std::current_exception();
        }
        {
            std::lock_guard<std::mutex> hold(FLock);
            Slot.Ran = true;
            Slot.State = TSlot::sDone;
        }
        FChanged.notify_all();
    }
    void Run(unsigned Worker) {
        std::unique_lock<std::mutex> hold(FLock);
        for (;;) {
            TSlot* slot = nullptr;
            FChanged.wait(hold, [&] { return FStop || (slot = TakeWaiting()) != nullptr; });
            if (slot == nullptr) return;
            hold.unlock();
            RunSlot(*slot, Worker);
            hold.lock();
        }
    }

    const TBody FBody;
    const size_t FBound;
    const TCost FCost;
    std::mutex FLock;
    std::condition_variable FChanged;
    // In the order handed over; FFront is the ticket of the first. Changed by the owner only,
    // with the lock held; read by the threads with it held.
    std::deque<std::unique_ptr<TSlot>> FSlots;
    uint64_t FFront = 0;
    bool FStop = false;
    TWorkerThreads FThreads;
};

} // namespace korvella
