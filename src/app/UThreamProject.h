// The worker that unpacks a book off the user-interface thread.
#pragma once

#include <functional>

// Created suspended; Start runs Execute on a thread of its own, and the object deletes itself
// when Execute is over. Nobody keeps it: its owner hears of the end through FOnFinish only,
// which runs on the worker, so anything it hands to the user-interface thread must be queued.
class TThreadProject {
public:
    TThreadProject() = default;
    virtual ~TThreadProject() = default;
    TThreadProject(const TThreadProject&) = delete;
    TThreadProject& operator=(const TThreadProject&) = delete;

    // The completion step, called with this thread after the work.
    std::function<void(TThreadProject* Sender)> FOnFinish;
    // The work.
    std::function<void()> FOnExecute;

    // Starts the thread. When the system refuses a thread this throws std::system_error and the
    // object still belongs to the caller; once started it belongs to the thread.
    void Start();

protected:
    // FOnExecute, then FOnFinish. Runs on the worker.
    virtual void Execute();
};
