#include "app/UfrmLoading.h"

#include "app/UThreamProject.h"
#include "app/UfrmMain.h"
#include "app/Utility.h"
#include "platform/Platform.h"

#include <QEventLoop>
#include <QProgressBar>

#include <algorithm>

TfrmLoading* frmLoading = nullptr;

namespace {

const char* const OpenErrorsText = "Open Errors";

} // namespace

TfrmLoading::TfrmLoading(const std::string& ProjectFile, const std::string& PreviewDir,
                         QWidget* parent)
    // A title bar with a close box only: no minimise or maximise box.
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      UnZipPrj(std::make_unique<TUnZip>()), FProjectFile(ProjectFile), FPreviewDir(PreviewDir) {
    frmLoading = this;
    setObjectName(QStringLiteral("frmLoading"));
    setWindowTitle(QStringLiteral("Loading"));
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(11);
    setFont(font);
    setFixedSize(418, 78);
    setModal(true);

    pbload = new QProgressBar(this);
    pbload->setObjectName(QStringLiteral("pbload"));
    pbload->setGeometry(16, 24, 380, 25);
    pbload->setRange(0, 100);
    pbload->setValue(0);
    pbload->setTextVisible(false);

    // Books zipped on Linux carry UTF-8 names without saying so; read as code page 437 they
    // would come out garbled and the movie would not find its files.
    UnZipPrj->OEMConvert = oemFlexible;
    // The engine's "?" names ask with the reader's own dialogs.
    InstallChooserHooks(*UnZipPrj);
    // Raised on the worker; the bar moves on the user-interface thread.
    UnZipPrj->OnTotalPercentDone = [this](TObject*, int Percent) {
        HandOver({THandOverKind::Percent, Percent});
    };
}

TfrmLoading::~TfrmLoading() {
    StopWorker();
    if (frmLoading == this) frmLoading = nullptr;
}

bool TfrmLoading::WorkerRunning() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FWorkerRunning;
}

void TfrmLoading::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!FStarted) FormShow();
}

void TfrmLoading::FormShow() {
    FStarted = true;
    auto* thread = new TThreadProject;
    thread->FOnExecute = [this] { UnpackBook(); };
    thread->FOnFinish = [this](TThreadProject* Sender) {
        // Handed over while this dialog is certain to exist; then the component is free.
        HandOver({THandOverKind::Finish, 0, Sender});
        std::lock_guard<std::mutex> guard(FLock);
        FWorkerRunning = false;
        FChanged.notify_all();
    };
    {
        std::lock_guard<std::mutex> guard(FLock);
        FWorkerRunning = true;
    }
    try {
        thread->Start();
    } catch (...) {
        // No worker: the dialog stays until its close box ends it with Rejected.
        delete thread;
        std::lock_guard<std::mutex> guard(FLock);
        FWorkerRunning = false;
    }
}

void TfrmLoading::UnpackBook() {
    // Nothing here needs per-thread set-up on this system: the engine owns no windows or COM.
    try {
        UnZipPrj->SetZipName(FProjectFile);
        UnZipPrj->LoadZipDirectory();
        UnZipPrj->FilesList().push_back("*.*");
        UnZipPrj->DoAll = false;
        UnZipPrj->SetDestDir(FPreviewDir);
        UnZipPrj->RecreateDirs = true;
        UnZipPrj->RetainAttributes = true;
        const int count = UnZipPrj->ExtractFiles();
        HandOver({THandOverKind::Maximum, count});
    } catch (...) {
        FFailed = true;
        // The user who closed the dialog asked for the stop and is not told of it.
        if (!FCancelled.load()) ReportOpenErrors();
    }
}

void TfrmLoading::HandOver(THandOver Item) {
    bool wake;
    {
        std::lock_guard<std::mutex> guard(FLock);
        // A queue that was not empty has a delivery on its way already.
        wake = FHandOvers.empty();
        FHandOvers.push_back(Item);
    }
    if (wake) QMetaObject::invokeMethod(this, "DeliverHandOvers", Qt::QueuedConnection);
}

void TfrmLoading::ReportOpenErrors() {
    {
        std::lock_guard<std::mutex> guard(FLock);
        FBoxAnswered = false;
    }
    HandOver({THandOverKind::OpenErrors});
    std::unique_lock<std::mutex> lock(FLock);
    FChanged.wait(lock, [this] { return FBoxAnswered || FClosing; });
}

void TfrmLoading::DeliverHandOvers() {
    for (;;) {
        THandOver item{};
        bool closing;
        {
            std::lock_guard<std::mutex> guard(FLock);
            if (FHandOvers.empty()) return;
            item = FHandOvers.front();
            FHandOvers.pop_front();
            closing = FClosing;
        }
        switch (item.Kind) {
        case THandOverKind::Percent:
            if (!closing) UnZipPrjTotalPercentDone(UnZipPrj.get(), item.Value);
            break;
        case THandOverKind::Maximum:
            if (!closing) {
                // A position past the new maximum shows a full bar, as a finished bar should;
                // Qt would empty a bar whose maximum drops below its position.
                if (pbload->value() > item.Value) pbload->setValue(item.Value);
                // Qt draws a range of 0..0 as a busy bar: a book with nothing to unpack shows
                // an empty one instead.
                pbload->setMaximum(std::max(item.Value, 1));
            }
            break;
        case THandOverKind::OpenErrors:
            if (!closing)
                platform::ShowMessageBox(OpenErrorsText, ApplicationTitle, platform::MB_OK);
            {
                std::lock_guard<std::mutex> guard(FLock);
                FBoxAnswered = true;
                FChanged.notify_all();
            }
            break;
        case THandOverKind::Finish:
            FFinishSeen = true;
            if (FWaitLoop != nullptr)
                FWaitLoop->quit();
            else if (!closing)
                FinishLoading(item.Thread);
            break;
        }
    }
}

// Sender is the worker, which may have deleted itself already: it is not to be used.
void TfrmLoading::FinishLoading(TThreadProject*) {
    done(FFailed ? QDialog::Rejected : QDialog::Accepted);
}

void TfrmLoading::UnZipPrjTotalPercentDone(TObject*, int Percent) {
    pbload->setValue(Percent);
}

void TfrmLoading::reject() {
    StopWorker();
    QDialog::reject();
}

void TfrmLoading::StopWorker() {
    {
        // Closing also when the worker has just ended: a completion step still on its way
        // must not overturn the user's Cancel.
        std::lock_guard<std::mutex> guard(FLock);
        FClosing = true;
        FChanged.notify_all();
        if (!FWorkerRunning) return;
    }
    FCancelled.store(true);
    UnZipPrj->RequestCancel();
    // The worker may be waiting for this thread (a message box of the engine, say): events
    // keep moving until its completion step has been handed over.
    if (!FFinishSeen) {
        QEventLoop loop;
        FWaitLoop = &loop;
        DeliverHandOvers();
        if (!FFinishSeen) loop.exec();
        FWaitLoop = nullptr;
    }
    std::unique_lock<std::mutex> lock(FLock);
    FChanged.wait(lock, [this] { return !FWorkerRunning; });
}
