/*
 * Starts, counts and joins threads. Join empties the list, so Count drops to 0 and a later Join,
 * as in the destructor, has nothing left to wait for.
 */
#include "support/WorkerThreads.h"

#include <algorithm>

namespace korvella {

void TWorkerThreads::Start(std::function<void()> Body) {
    FThreads.emplace_back(std::move(Body));
}

void TWorkerThreads::Join() {
    for (std::thread& thread : FThreads)
        if (thread.joinable()) thread.join();
    FThreads.clear();
}

unsigned TWorkerThreads::Cores() {
    return std::max(1u, std::thread::hardware_concurrency());
}

} // namespace korvella
