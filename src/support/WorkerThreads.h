// The engine's threads. Only the work queue (support/WorkQueue.h) starts them: every piece of
// work the engine does beside the caller's thread (the decoding workers, the block and file
// writers, the keys derived ahead, the authentication code computed aside) is a queue of jobs.
// The queue tells its threads to stop, through its own state, before they are joined.
#pragma once

#include <functional>
#include <thread>
#include <vector>

namespace korvella {

class TWorkerThreads {
public:
    TWorkerThreads() = default;
    // Joins the threads still running: their owner has told them to stop.
    ~TWorkerThreads() { Join(); }
    TWorkerThreads(const TWorkerThreads&) = delete;
    TWorkerThreads& operator=(const TWorkerThreads&) = delete;

    // Starts one more thread running Body; std::system_error when the system gives none.
    void Start(std::function<void()> Body);
    // Threads started and not yet joined.
    size_t Count() const { return FThreads.size(); }
    bool Started() const { return !FThreads.empty(); }
    // Waits for every thread to end.
    void Join();

    // The cores this machine has (at least 1).
    static unsigned Cores();

private:
    std::vector<std::thread> FThreads;
};

} // namespace korvella
