// The unpacking dialog: unpacks one book into the preview folder on a worker thread and shows
// the progress, ending with Accepted (the book is there) or Rejected (it is not).
#pragma once

#include "unzip/UnZip.h"

#include <QDialog>

#include <atomic>
#include <memory>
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
    std::unique_ptr<korvella::TUnZip> UnZipPrj;

    // True from the worker's start until its last use of UnZipPrj.
    bool WorkerRunning() const;

    // Once the dialog has ended: why the preview folder holds no movie to play (a sentence for
    // the user: the book file is empty, it holds no movie, its movie is encrypted or empty, it
    // could not be opened or unpacked), or "" when the movie is there.
    std::string MovieProblem() const;

    // The close box: while the worker runs it asks the engine to stop, waits for the worker,
    // and ends the dialog with Rejected.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Starts the worker (once).
    void FormShow();
    // The work, on the worker.
    void UnpackBook();
    // The completion step, on the user-interface thread: Accepted unless the work failed.
    void FinishLoading(TThreadProject* Sender);
    void UnZipPrjTotalPercentDone(korvella::TObject* Sender, int Percent);

    // What the worker hands to the user-interface thread goes there as queued calls, which
    // arrive in the order they were made. Each does nothing once the dialog is closing.
    void HandOverPercent(int Percent);
    void HandOverMaximum(int Count);
    // Shows "Open Errors" and returns once it is dismissed (or the dialog is closing).
    void ReportOpenErrors();
    // The worker's last call: after it the worker touches neither the dialog nor the component.
    void HandOverFinish(TThreadProject* Sender);
    // On the user-interface thread: ask the worker to stop and wait until its completion step
    // has arrived, keeping the events moving so that nothing it waits for is held up.
    void StopWorker();

    const std::string FProjectFile;
    const std::string FPreviewDir;

    bool FFailed = false; // written by the worker before its completion step

    std::atomic<bool> FWorkerRunning{false};
    std::atomic<bool> FCancelled{false}; // the user asked the work to stop
    // User-interface thread only.
    bool FStarted = false;
    bool FWorkerStarted = false;
    bool FClosing = false; // the user closed the dialog
    bool FFinishSeen = false;
    QEventLoop* FWaitLoop = nullptr;
};

// The dialog while it exists.
extern TfrmLoading* frmLoading;
