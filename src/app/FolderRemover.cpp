/*
 * Removes folders on one background thread, which the first queued job starts. MoveAside renames a
 * folder to an unused name containing AsideMark and queues that name for deletion, so the original
 * path is free at once. Remove queues a whole-tree delete. RemoveWhenEmpty queues the folder for
 * platform::RemoveNativeDirectory. Jobs run in queue order, with the lock released while each
 * runs. After Stop, no job is queued or taken, and the destructor joins the thread.
 */
#include "app/FolderRemover.h"

#include "app/Utility.h"
#include "platform/Platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <chrono>

using namespace korvella;

namespace {

const char* const AsideMark = ".removing-";

std::string withoutTrailingSlash(std::string path) {
    // The size check keeps a lone "/" as it is, while "a/b//" becomes "a/b".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

} // namespace

TFolderRemover::TFolderRemover() = default;

TFolderRemover::~TFolderRemover() {
    Stop();
    if (FThread.joinable()) FThread.join();
}

bool TFolderRemover::IsAsideName(const std::string& Name) {
    return Name.find(AsideMark) != std::string::npos;
}

std::string TFolderRemover::MoveAside(const std::string& Dir) {
    const std::string from = withoutTrailingSlash(Dir);
    if (from.empty() || !platform::StatNativePath(from).exists) return {};
    const QString source = QFile::decodeName(QByteArray::fromStdString(from));
    const QString pid = QString::number(QCoreApplication::applicationPid());
    // A name nobody has: the rename never replaces anything, so another try takes the next one.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString target =
            source + QLatin1String(AsideMark) + pid + '-' + QString::number(FAsideCount++);
        const std::string to = QFile::encodeName(target).toStdString();
        // FAsideCount has already moved on, so the next try takes the next number; after 100 taken
        // names the result is empty.
        if (platform::StatNativePath(to).exists) continue;
        // A failed rename returns empty and queues nothing.
        if (!QDir().rename(source, target)) return {};
        Remove(to);
        return to;
    }
    return {};
}

void TFolderRemover::Remove(const std::string& Path) {
    Queue({withoutTrailingSlash(Path), false});
}

void TFolderRemover::RemoveWhenEmpty(const std::string& Dir) {
    Queue({withoutTrailingSlash(Dir), true});
}

void TFolderRemover::Queue(TJob Job) {
    if (Job.Path.empty()) return;
    std::lock_guard<std::mutex> lock(FLock);
    if (FStop.load()) return;
    FQueue.push_back(std::move(Job));
    // The thread is started under the lock, so two callers cannot both start one.
    if (!FThread.joinable()) FThread = std::thread([this] { Run(); });
    FChanged.notify_all();
}

void TFolderRemover::Run() {
    std::unique_lock<std::mutex> lock(FLock);
    for (;;) {
        FChanged.wait(lock, [this] { return FStop.load() || !FQueue.empty(); });
        // A stop ends the loop even when jobs are still queued; they are dropped.
        if (FStop.load()) break;
        const TJob job = FQueue.front();
        FQueue.pop_front();
        FWorking = true;
        // While the delete runs, Queue and Done can take the lock, and FWorking keeps Done false.
        lock.unlock();
        if (job.OnlyWhenEmpty)
            platform::RemoveNativeDirectory(job.Path);
        else
            DeleteNativeTree(job.Path, &FStop);
        lock.lock();
        FWorking = false;
        FChanged.notify_all();
    }
    FWorking = false;
    FChanged.notify_all();
}

bool TFolderRemover::WaitUntilDone(int Milliseconds) {
    std::unique_lock<std::mutex> lock(FLock);
    // Stop also wakes the wait, but the result is true only when the queue is empty and no job is
    // running.
    return FChanged.wait_for(lock, std::chrono::milliseconds(Milliseconds),
                             [this] { return FStop.load() || (FQueue.empty() && !FWorking); }) &&
           FQueue.empty() && !FWorking;
}

bool TFolderRemover::Done() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FQueue.empty() && !FWorking;
}

void TFolderRemover::Stop() {
    std::lock_guard<std::mutex> lock(FLock);
    FStop.store(true);
    FChanged.notify_all();
}
