// The unpacking dialog: unpacks one book into the preview folder on a worker thread and shows
// the progress, ending with Accepted (the book is there) or Rejected (it is not).
#pragma once

#include "unzip/UnZip.h"

#include <QDialog>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

class QEventLoop;
class QProgressBar;
class TThreadProject;

class TfrmLoading : public QDialog {
    Q_OBJECT
public:
    // ProjectFile: the book; PreviewDir: the folder it is unpacked into (emptied by the caller).
    TfrmLoading(const std::string& ProjectFile, const std::string& PreviewDir,
                QWidget* parent = nullptr);
    // Stops a worker that is still running (as the close box does) before the component goes.
    ~TfrmLoading() override;

    QProgressBar* pbload = nullptr;
    // Belongs to the worker from FormShow until the worker's completion step.
    std::unique_ptr<TUnZip> UnZipPrj;

    // True from the worker's start until its last use of UnZipPrj.
    bool WorkerRunning() const;

    // The close box: while the worker runs it asks the engine to stop, waits for the worker,
    // and ends the dialog with Rejected.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private slots:
    // Applies, in order, what the worker has handed over.
    void DeliverHandOvers();

private:
    // Starts the worker (once).
    void FormShow();
    // The work, on the worker.
    void UnpackBook();
    // The completion step, on the user-interface thread: Accepted unless the work failed.
    void FinishLoading(TThreadProject* Sender);
    void UnZipPrjTotalPercentDone(TObject* Sender, int Percent);

    // What the worker hands to the user-interface thread, in the order it happens.
    enum class THandOverKind { Percent, Maximum, OpenErrors, Finish };
    struct THandOver {
        THandOverKind Kind;
        int Value = 0;
        TThreadProject* Thread = nullptr;
    };
    // On the worker: queue an item and make sure the user-interface thread drains the queue.
    void HandOver(THandOver Item);
    // On the worker: show "Open Errors" on the user-interface thread and wait until it is
    // dismissed (or the dialog is closing).
    void ReportOpenErrors();
    // On the user-interface thread: ask the worker to stop and wait until it no longer uses the
    // component, keeping the events moving so that nothing it waits for is held up.
    void StopWorker();

    const std::string FProjectFile;
    const std::string FPreviewDir;

    mutable std::mutex FLock;
    std::condition_variable FChanged;
    std::deque<THandOver> FHandOvers; // guarded by FLock
    bool FWorkerRunning = false;      // guarded by FLock
    bool FBoxAnswered = false;        // guarded by FLock
    bool FClosing = false;            // guarded by FLock; the user closed the dialog
    bool FFailed = false;             // written by the worker before its completion step

    std::atomic<bool> FCancelled{false}; // the user asked the work to stop
    bool FStarted = false;               // user-interface thread only
    bool FFinishSeen = false;            // user-interface thread only
    QEventLoop* FWaitLoop = nullptr;     // user-interface thread only
};

// The dialog while it exists.
extern TfrmLoading* frmLoading;
