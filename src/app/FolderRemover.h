// Removes folders without holding up the window: a folder is given a new name beside it at
// once, so that its own name is free for new files, and is deleted on a thread of its own.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

class TFolderRemover {
public:
    TFolderRemover();
    // Stops at the next file and waits for the thread: what is left stays where it is.
    ~TFolderRemover();
    TFolderRemover(const TFolderRemover&) = delete;
    TFolderRemover& operator=(const TFolderRemover&) = delete;

    // Renames the folder (or file, or link) at the native path Dir to a free name beside it
    // ("NAME.removing-PID-N") and queues that for removal. Returns the new native path, or ""
    // when there was nothing to rename or the rename failed (nothing is queued then).
    std::string MoveAside(const std::string& Dir);
    // Queues the native path Path for removal: a folder with everything in it, a file, or a link
    // (removed as a link, its target never entered).
    void Remove(const std::string& Path);
    // Queues the removal of the folder Dir once everything queued before it is gone, only when
    // it is empty by then.
    void RemoveWhenEmpty(const std::string& Dir);

    // Waits until the queue is done, at most Milliseconds; true when it is.
    bool WaitUntilDone(int Milliseconds);
    // Nothing queued or under way.
    bool Done() const;
    // Stops at the next file; whatever is queued or left stays. Later requests are dropped.
    void Stop();

    // Names that MoveAside gives: whatever carries one is left from an earlier removal.
    static bool IsAsideName(const std::string& Name);

private:
    struct TJob {
        std::string Path;
        bool OnlyWhenEmpty;
    };
    void Queue(TJob Job);
    void Run();

    mutable std::mutex FLock;
    std::condition_variable FChanged;
    std::deque<TJob> FQueue;
    bool FWorking = false; // a job taken from the queue is under way
    std::atomic<bool> FStop{false};
    unsigned FAsideCount = 0;
    std::thread FThread;
};
