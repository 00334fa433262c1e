#include "app/UfrmLoading.h"

#include "app/UThreamProject.h"
#include "app/UfrmMain.h"
#include "app/Utility.h"
#include "platform/Platform.h"

#include <QEventLoop>
#include <QProgressBar>

#include <algorithm>

using namespace korvella;

TfrmLoading* frmLoading = nullptr;

namespace {

const char* const OpenErrorsText = "Open Errors";
// The book's movie, as the engine names entries and as the preview folder holds it.
const char* const MainMovieEntry = "files\\Quirelle3DMain.swf";
const char* const MainMovieShown = "files/Quirelle3DMain.swf";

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
    UnZipPrj->OnTotalPercentDone = [this](TObject*, int Percent) { HandOverPercent(Percent); };
}

TfrmLoading::~TfrmLoading() {
    StopWorker();
    if (frmLoading == this) frmLoading = nullptr;
}

bool TfrmLoading::WorkerRunning() const {
    return FWorkerRunning.load();
}

void TfrmLoading::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!FStarted) FormShow();
}

void TfrmLoading::FormShow() {
    FStarted = true;
    auto* thread = new TThreadProject;
    thread->FOnExecute = [this] { UnpackBook(); };
    thread->FOnFinish = [this](TThreadProject* Sender) { HandOverFinish(Sender); };
    FWorkerRunning.store(true);
    try {
        thread->Start();
        FWorkerStarted = true;
    } catch (...) {
        // No worker: the dialog stays until its close box ends it with Rejected.
        delete thread;
        FWorkerRunning.store(false);
    }
}

void TfrmLoading::UnpackBook() {
    try {
        UnZipPrj->SetZipName(FProjectFile);
        UnZipPrj->LoadZipDirectory();
        UnZipPrj->FilesList().push_back("*.*");
        UnZipPrj->DoAll = false;
        UnZipPrj->SetDestDir(FPreviewDir);
        UnZipPrj->RecreateDirs = true;
        UnZipPrj->RetainAttributes = true;
        const int count = UnZipPrj->ExtractFiles();
        HandOverMaximum(count);
    } catch (...) {
        FFailed = true;
        // The user who closed the dialog asked for the stop and is not told of it.
        if (!FCancelled.load()) ReportOpenErrors();
    }
}

std::string TfrmLoading::MovieProblem() const {
    // The component is the worker's until its completion step has arrived.
    if (FCancelled.load()) return "The book was not unpacked: loading it was stopped.";
    if (!FWorkerStarted || !FFinishSeen || FFailed) return "The book could not be opened.";
    const platform::FileStatus movie = platform::StatPath(FPreviewDir + MainMovieEntry);
    if (movie.exists && !movie.isDirectory) {
        if (movie.size > 0) return {};
        return "The book's movie (" + std::string(MainMovieShown) + ") is empty.";
    }
    const platform::FileStatus book = platform::StatPath(FProjectFile);
    if (book.exists && book.isRegular && book.size == 0) return "The book file is empty.";
    const int count = UnZipPrj->EntryCount();
    if (count == 0) return "The book holds no files.";
    const TZipHeaderInfo* found = nullptr;
    const TZipHeaderInfo* foldedMatch = nullptr;
    const QString wanted = QString::fromLatin1(MainMovieEntry);
    for (int i = 0; i < count && found == nullptr; ++i) {
        const TZipHeaderInfo* entry = UnZipPrj->EntryAt(i);
        const std::string name = entry->FullName();
        if (name == MainMovieEntry)
            found = entry;
        else if (foldedMatch == nullptr &&
                 QString::fromStdString(name).compare(wanted, Qt::CaseInsensitive) == 0)
            foldedMatch = entry;
    }
    if (found == nullptr && foldedMatch != nullptr) {
        std::string stored = foldedMatch->FullName();
        std::replace(stored.begin(), stored.end(), '\\', '/');
        return "The book holds its movie as " + stored + ", but a book's movie must be " +
               MainMovieShown + " (the letter case counts).";
    }
    if (found == nullptr) return "The book holds no movie (" + std::string(MainMovieShown) + ").";
    if (found->IsEncrypted()) return "The book's movie is encrypted.";
    return "The book's movie could not be unpacked.";
}

void TfrmLoading::HandOverPercent(int Percent) {
    QMetaObject::invokeMethod(
        this,
        [this, Percent] {
            if (!FClosing) UnZipPrjTotalPercentDone(UnZipPrj.get(), Percent);
        },
        Qt::QueuedConnection);
}

void TfrmLoading::HandOverMaximum(int Count) {
    QMetaObject::invokeMethod(
        this,
        [this, Count] {
            if (FClosing) return;
            // A position past the new maximum shows a full bar, as a finished bar should;
            // Qt would empty a bar whose maximum drops below its position.
            if (pbload->value() > Count) pbload->setValue(Count);
            // Qt draws a range of 0..0 as a busy bar: a book with nothing to unpack shows an
            // empty one instead.
            pbload->setMaximum(std::max(Count, 1));
        },
        Qt::QueuedConnection);
}

void TfrmLoading::ReportOpenErrors() {
    // The user-interface thread answers even while it waits for this worker to stop.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!FClosing)
                platform::ShowMessageBox(OpenErrorsText, ApplicationTitle, platform::MB_OK);
        },
        Qt::BlockingQueuedConnection);
}

void TfrmLoading::HandOverFinish(TThreadProject* Sender) {
    FWorkerRunning.store(false);
    QMetaObject::invokeMethod(
        this,
        [this, Sender] {
            FFinishSeen = true;
            if (FWaitLoop != nullptr)
                FWaitLoop->quit();
            else if (!FClosing)
                FinishLoading(Sender);
        },
        Qt::QueuedConnection);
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
    // Closing also when the worker has just ended: a completion step still on its way must not
    // overturn the user's Cancel.
    FClosing = true;
    if (!FWorkerStarted || FFinishSeen) return;
    FCancelled.store(true);
    UnZipPrj->RequestCancel();
    // The worker may be waiting for this thread (a message box of the engine, say): events
    // keep moving until its completion step has arrived.
    QEventLoop loop;
    FWaitLoop = &loop;
    loop.exec();
    FWaitLoop = nullptr;
}
