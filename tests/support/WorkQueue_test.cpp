// The work queue every worker of the engine runs on: order, bounds, giving up, running a job on
// the owner's thread, failures, and going away with work still in it.
#include "support/WorkQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace korvella;

namespace {

struct Job {
    int Value = 0;
    int Result = 0;
    unsigned Worker = 99;
    bool SawGiveUp = false;
};

// A gate the bodies wait at until the test opens it (or their job is given up).
struct Gate {
    std::atomic<bool> Open{false};
    std::atomic<int> Waiting{0};
    void Pass(const std::atomic<bool>& GiveUp) {
        ++Waiting;
        while (!Open && !GiveUp)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        --Waiting;
    }
    void AwaitWaiting(int Count) const {
        while (Waiting < Count)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
};

} // namespace

TEST(WorkQueue, JobsComeBackInTheOrderHandedOverWhateverOrderTheyEnd) {
    for (unsigned threads : {1u, 2u, 4u}) {
        SCOPED_TRACE(threads);
        TWorkQueue<Job> queue(
            [](Job& J, unsigned Worker, const std::atomic<bool>&) {
                // Later jobs end sooner.
                std::this_thread::sleep_for(std::chrono::microseconds(50 * (20 - J.Value % 20)));
                J.Result = J.Value * J.Value;
                J.Worker = Worker;
            },
            5);
        EXPECT_EQ(queue.Start(threads), threads);
        std::vector<int> seen;
        for (int i = 0; i < 200; ++i) {
            if (queue.Full()) {
                const Job j = queue.TakeOldest();
                EXPECT_EQ(j.Result, j.Value * j.Value);
                EXPECT_LT(j.Worker, threads);
                seen.push_back(j.Value);
            }
            EXPECT_EQ(queue.Submit(Job{i}), static_cast<uint64_t>(i));
        }
        while (queue.Pending() > 0)
            seen.push_back(queue.TakeOldest().Value);
        ASSERT_EQ(seen.size(), 200u);
        for (int i = 0; i < 200; ++i)
            EXPECT_EQ(seen[static_cast<size_t>(i)], i);
    }
}

TEST(WorkQueue, AQueueWithACostStartsTheCostliestWaitingJobFirstAndGivesThemBackInOrder) {
    Gate gate;
    std::mutex lock;
    std::vector<int> started;
    TWorkQueue<Job> queue(
        [&](Job& J, unsigned, const std::atomic<bool>& GiveUp) {
            {
                std::lock_guard<std::mutex> hold(lock);
                started.push_back(J.Value);
            }
            if (J.Value == 0) gate.Pass(GiveUp);
            J.Result = J.Value;
        },
        8, [](const Job& J) { return static_cast<uint64_t>(J.Value % 100); });
    queue.Start(1);
    queue.Submit(Job{0});
    gate.AwaitWaiting(1);
    // Handed over while the one thread is busy, some without waking it: it chooses among them
    // all once it is free, the costliest first, the older of two of equal cost first.
    for (int value : {3, 9, 105, 5, 7})
        queue.Submit(Job{value}, value != 5);
    // The owner's thread takes the costliest itself.
    EXPECT_TRUE(queue.RunNextHere());
    gate.Open = true;
    std::vector<int> back;
    while (queue.Pending() > 0)
        back.push_back(queue.TakeOldest().Value);
    EXPECT_EQ(started, (std::vector<int>{0, 9, 7, 105, 5, 3}));
    EXPECT_EQ(back, (std::vector<int>{0, 3, 9, 105, 5, 7}));
}

TEST(WorkQueue, AFullQueueRefusesAndTicketsNotHeldAreRefused) {
    TWorkQueue<Job> queue(
        [](Job& J, unsigned Worker, const std::atomic<bool>&) { J.Worker = Worker; }, 2);
    queue.Submit(Job{1});
    queue.Submit(Job{2});
    EXPECT_TRUE(queue.Full());
    EXPECT_THROW(queue.Submit(Job{3}), std::logic_error);
    // No thread yet: nothing has run, and a job not done cannot be read.
    EXPECT_FALSE(queue.Done(0));
    EXPECT_THROW(queue.Job(0), std::logic_error);
    EXPECT_THROW(queue.Done(2), std::logic_error);
    // The owner runs them itself.
    EXPECT_TRUE(queue.RunHere(1));
    EXPECT_FALSE(queue.RunHere(1));
    EXPECT_TRUE(queue.RunNextHere());
    EXPECT_FALSE(queue.RunNextHere());
    bool ran = false;
    EXPECT_EQ(queue.TakeOldest(&ran).Worker, 0u); // the owner's number: no threads
    EXPECT_TRUE(ran);
    EXPECT_THROW(queue.Done(0), std::logic_error);
}

TEST(WorkQueue, GivingUp) {
    Gate gate;
    std::atomic<int> started{0};
    TWorkQueue<Job> queue(
        [&](Job& J, unsigned, const std::atomic<bool>& GiveUp) {
            ++started;
            gate.Pass(GiveUp);
            J.SawGiveUp = GiveUp;
            J.Result = 1;
        },
        8);
    queue.Start(1);
    const uint64_t running = queue.Submit(Job{0});
    gate.AwaitWaiting(1);
    const uint64_t waiting = queue.Submit(Job{1});
    const uint64_t kept = queue.Submit(Job{2});
    // Given up before it starts: it never does, and it is done at once.
    queue.GiveUp(waiting);
    EXPECT_TRUE(queue.Done(waiting));
    // Given up while it runs: its body sees the flag and stops.
    queue.GiveUp(running);
    queue.Wait(running);
    bool ran = false;
    Job first = queue.TakeOldest(&ran);
    EXPECT_TRUE(ran);
    EXPECT_TRUE(first.SawGiveUp);
    Job second = queue.TakeOldest(&ran);
    EXPECT_FALSE(ran);
    EXPECT_EQ(second.Result, 0);
    EXPECT_EQ(second.Value, 1);
    gate.Open = true;
    Job third = queue.TakeOldest(&ran);
    EXPECT_TRUE(ran);
    EXPECT_FALSE(third.SawGiveUp);
    EXPECT_EQ(third.Value, 2);
    EXPECT_EQ(started, 2);
    (void)kept;
}

TEST(WorkQueue, WhatABodyRaisesIsRaisedWhereItsJobIsTakenBack) {
    TWorkQueue<Job> queue(
        [](Job& J, unsigned, const std::atomic<bool>&) {
            if (J.Value == 1) throw std::runtime_error("body failed");
            J.Result = 1;
        },
        4);
    queue.Start(2);
    for (int i = 0; i < 3; ++i)
        queue.Submit(Job{i});
    EXPECT_EQ(queue.TakeOldest().Result, 1);
    EXPECT_THROW(queue.TakeOldest(), std::runtime_error);
    EXPECT_EQ(queue.TakeOldest().Result, 1);
}

TEST(WorkQueue, GoesAwayWithWorkStillInIt) {
    // Jobs waiting, running and done: the queue gives them up and waits for its threads.
    for (int done : {0, 1}) {
        SCOPED_TRACE(done);
        Gate gate;
        std::atomic<int> started{0};
        {
            TWorkQueue<Job> queue(
                [&](Job&, unsigned, const std::atomic<bool>& GiveUp) {
                    ++started;
                    if (done == 0) gate.Pass(GiveUp);
                },
                16);
            queue.Start(2);
            for (int i = 0; i < 16; ++i)
                queue.Submit(Job{i});
            if (done == 0) {
                gate.AwaitWaiting(2);
            } else {
                queue.WaitAll();
                EXPECT_EQ(started, 16);
            }
        }
        EXPECT_EQ(started, done == 0 ? 2 : 16);
    }
}
