#include "app/UfrmMain.h"

#include "app/Application.h"
#include "app/FolderRemover.h"
#include "app/ReaderPictures.h"
#include "app/UfrmAbout.h"
#include "app/UfrmLoading.h"
#include "app/Utility.h"
#include "app/WelcomeCard.h"
#include "history/HistoryFiles.h"
#include "platform/Platform.h"
#include "player/PlayerEnvironment.h"
#include "player/ShockwaveFlash.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QScopeGuard>
#include <QScreen>
#include <QSettings>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <functional>
#include <memory>

using namespace korvella;

#ifndef KORVELLA_WEB_BASE
#define KORVELLA_WEB_BASE "http://www.3dkorvella.com"
#endif
#ifndef KORVELLA_VERSION
#define KORVELLA_VERSION "1.0.0"
#endif

const char* const ApplicationTitle = "3D Korvella Reader";
TfrmMain* frmMain = nullptr;

namespace {

// The reader's folder under the temporary folder, and the history's under the data folder.
const char* const TempFolderName = "3DKORVELLA READER";
const char* const RecentsFolder = "3dkorvellareader\\Recents\\";
const char* const MainMovie = "files\\Quirelle3DMain.swf";
// Any other name will do: it only makes the next assignment of the main movie a change.
const char* const SpacerMovie = "aa.swf";
const char Escape = 27;

// Sees every event of the application before its receiver does.
class TApplicationHook : public QObject {
public:
    using Handler = std::function<bool(QObject*, QEvent*)>;
    TApplicationHook(QObject* owner, Handler handler)
        : QObject(owner), FHandler(std::move(handler)) {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override { return FHandler(watched, event); }

private:
    Handler FHandler;
};

// Frame on or off while the window stays on screen. Qt's way of changing a window's flags
// takes the window down and puts it up again, and a window put up again need not get the
// keyboard back: full screen without the keys to leave it.
void setFrameless(QWidget* window, bool frameless) {
    Qt::WindowFlags flags = window->windowFlags();
    flags.setFlag(Qt::FramelessWindowHint, frameless);
    if (flags == window->windowFlags()) return;
    window->overrideWindowFlags(flags);
    if (QWindow* handle = window->windowHandle()) handle->setFlags(flags);
}

// A handler for a Qt signal: what it raises goes to the application's default error handler.
template <class Handler> auto guarded(Handler handler) {
    return [handler] { RunGuarded(handler); };
}

QString toPlayerPath(const std::string& path) {
    return QString::fromStdString(platform::NativePath(path));
}

} // namespace

void InitializeApplication() {
    LoadReaderPictures();
    QApplication::setApplicationName(QStringLiteral("korvella-reader"));
    QApplication::setOrganizationName(QStringLiteral("korvella"));
    QApplication::setApplicationVersion(QStringLiteral(KORVELLA_VERSION));
    QApplication::setApplicationDisplayName(QString::fromUtf8(ApplicationTitle));
    QApplication::setWindowIcon(QIcon(QLatin1String(kReaderIconPicture)));
    QApplication::setDesktopFileName(QStringLiteral("korvella-reader"));
    // The card is laid out for Tahoma; where it is missing, a face of nearly the same widths
    // keeps its labels on their lines instead of the wider default sans.
    QFont::insertSubstitutions(QStringLiteral("Tahoma"),
                               {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
                                QStringLiteral("Nimbus Sans"), QStringLiteral("Arial")});
    InstallMessageBoxHook();
}

TfrmMain::TfrmMain(QWidget* parent) : QMainWindow(parent) {
    LoadReaderPictures();
    frmMain = this;
    FRemover = std::make_unique<TFolderRemover>();
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("3D Quirelle Reader"));
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(11);
    setFont(font);
    setMinimumSize(800, 600);
    setGeometry(254, 41, 888, 660);

    for (size_t i = 0; i < ilRecentFile.size(); ++i)
        ilRecentFile[i] = ReaderPicture(kRecentFilePictures[i]);
    CreateControls();
    CreateMenus();
    // Only now: the player makes Qt create the window anew, for drawing with OpenGL, and the
    // new window would start unmaximised.
    setWindowState(Qt::WindowMaximized);

    // The player takes Esc for the movie while it has the focus, and it takes the focus after
    // every resize; so in full screen, where there is no menu or caption to leave by, Esc is
    // taken here first, wherever the focus is in this window.
    new TApplicationHook(this, [this](QObject* watched, QEvent* event) {
        if (event->type() != QEvent::KeyPress ||
            static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape)
            return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget == nullptr || widget->window() != this || !InFullScreen()) return false;
        RunGuarded([this] {
            char Key = Escape;
            FormKeyPress(Key);
        });
        return true;
    });
    // What goes wrong here (a history that cannot be saved, a player that cannot play the book
    // of the command line) is shown, and the window comes up all the same.
    RunGuarded([this] { FormCreate(); });
}

TfrmMain::~TfrmMain() {
    if (frmMain == this) frmMain = nullptr;
}

bool TfrmMain::FinishRemovals(int Milliseconds) {
    const bool done = FRemover->WaitUntilDone(Milliseconds);
    FRemover->Stop();
    return done;
}

void TfrmMain::CreateControls() {
    auto* client = new QWidget(this);
    setCentralWidget(client);
    auto* layout = new QVBoxLayout(client);
    layout->setContentsMargins(0, 0, 0, 0);

    flsPreview = new TShockwaveFlash(client);
    flsPreview->setObjectName(QStringLiteral("flsPreview"));
    flsPreview->setFocusPolicy(Qt::StrongFocus);
    layout->addWidget(flsPreview);
    connect(flsPreview, &TShockwaveFlash::FSCommand, this,
            [this](const QString& command, const QString& args) {
                RunGuarded([&] { flsPreviewFSCommand(command, args); });
            });

    // Not in the layout: LayoutWelcomePanel places it, above the player.
    pnlTopProject = new TWelcomeCard(client);
    shp1 = pnlTopProject->shp1;
    pnlProject = pnlTopProject->pnlProject;
    lblOpenPrj = pnlTopProject->lblOpenPrj;
    connect(pnlTopProject, &TWelcomeCard::OpenClicked, this, [this] { lblOpenPrjClick(); });
    connect(pnlTopProject, &TWelcomeCard::StandardClicked, this,
            [this] { RunGuarded([this] { lblSupportClick(); }); });
    connect(pnlTopProject, &TWelcomeCard::ProfessionalClicked, this,
            [this] { RunGuarded([this] { lbl1Click(); }); });
    pnlTopProject->raise();
}

void TfrmMain::CreateMenus() {
    // Each caption's first letter is its access key (Alt+F, Alt+H, then the item's letter);
    // "Exit" takes the x, as desktop programs have it.
    actOpen = new QAction(QStringLiteral("&Open File"), this);
    actOpen->setObjectName(QStringLiteral("actOpen"));
    actOpen->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    connect(actOpen, &QAction::triggered, this, guarded([this] { actOpenExecute(); }));
    actabout = new QAction(QStringLiteral("&About 3D Korvella Reader"), this);
    actabout->setObjectName(QStringLiteral("actabout"));
    connect(actabout, &QAction::triggered, this, guarded([this] { actaboutExecute(); }));
    actFullScreen = new QAction(QStringLiteral("&Full Screen"), this);
    actFullScreen->setObjectName(QStringLiteral("actFullScreen"));
    actFullScreen->setShortcut(QKeySequence(Qt::Key_F11));
    connect(actFullScreen, &QAction::triggered, this, guarded([this] {
                if (InFullScreen())
                    LeaveFullScreen();
                else
                    EnterFullScreen();
            }));

    QMenuBar* mm1 = menuBar();
    mm1->setObjectName(QStringLiteral("mm1"));
    Files1 = mm1->addMenu(QStringLiteral("&Files"));
    Files1->setObjectName(QStringLiteral("Files1"));
    Files1->addAction(actOpen);
    OpenFile1 = actOpen;
    Recent1 = Files1->addMenu(QStringLiteral("&Recent"));
    Recent1->setObjectName(QStringLiteral("Recent1"));
    Files1->addAction(actFullScreen);
    FullScreen1 = actFullScreen;
    N1 = Files1->addSeparator();
    Exit1 = Files1->addAction(QStringLiteral("E&xit"));
    Exit1->setObjectName(QStringLiteral("Exit1"));
    Exit1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(Exit1, &QAction::triggered, this, guarded([this] { Exit1Click(); }));

    Help1 = mm1->addMenu(QStringLiteral("&Help"));
    Help1->setObjectName(QStringLiteral("Help1"));
    Help1->addAction(actabout);
    About1 = actabout;
    N2 = Help1->addSeparator();
    BuyNow1 = Help1->addAction(QStringLiteral("&Buy 3D Korvella Products..."));
    BuyNow1->setObjectName(QStringLiteral("BuyNow1"));
    connect(BuyNow1, &QAction::triggered, this, guarded([this] { BuyNow1Click(); }));
    Contactus1 = Help1->addAction(QStringLiteral("&Contact us"));
    Contactus1->setObjectName(QStringLiteral("Contactus1"));
    connect(Contactus1, &QAction::triggered, this, guarded([this] { Contactus1Click(); }));
    // A shortcut works only while a widget that holds its action is visible: the window holds
    // them too, for full screen, where the menu bar is hidden.
    addActions({actOpen, actFullScreen, Exit1});

    hsfiles = new THistoryFiles(this);
    hsfiles->setObjectName(QStringLiteral("hsfiles"));
    hsfiles->SetIniKey("History Files");
    hsfiles->SetParentMenu(Recent1);
    hsfiles->OnClickHistoryItem = [this](THistoryFiles*, QAction* Item,
                                         const std::string& Filename) {
        RunGuarded([&] { hsfilesClickHistoryItem(Item, Filename); });
    };
    hsfiles->OnCreateItem = [this](THistoryFiles*, QAction* Item, const std::string& Filename) {
        hsfilesCreateItem(Item, Filename);
    };
    // An empty "Recent" is greyed out and does not open: a submenu opened with nothing in it
    // stays open, unseen, and would not open again once it has items.
    Recent1->installEventFilter(this);
    UpdateRecentMenu();
}

void TfrmMain::FormCreate() {
    setWindowTitle(QGuiApplication::applicationDisplayName());

    // The temporary folder is shared with other accounts: ours must be our own real folder,
    // or the deletions at close and before each book could be steered elsewhere.
    const std::string tempRoot = IncludeBackslash(GetTempDirectory()) + TempFolderName;
    FPreviewDir = tempRoot + "\\Preview\\";
    FTempRoot = platform::NativePath(tempRoot);
    TPrivateDirState state = PreparePrivateDirectory(tempRoot);
    FTempDirUsable = state == TPrivateDirState::Ready;
    if (FTempDirUsable) {
        // Whatever an earlier run left (its last book, folders it had no time to delete) goes
        // in the background; the preview folder starts empty.
        RemoveTempContents(false);
        platform::ForceDirectories(FPreviewDir);
        // A book's movie may read the rest of the book from here.
        flsPreview->SetContentRoot(toPlayerPath(FPreviewDir));
    } else if (state == TPrivateDirState::SymbolicLink || state == TPrivateDirState::ForeignOwner)
        platform::ShowMessageBox(PrivateDirectoryMessage(tempRoot, state), "",
                                 platform::MB_OK | platform::MB_ICONERROR);

    const std::string recents = IncludeBackslash(GetCommonAppDataDirectory()) + RecentsFolder;
    platform::ForceDirectories(recents);
    hsfiles->SetLocalPath(recents);
    hsfiles->SetIniFile(recents + "project.ini");
    hsfiles->UpdateMenu();

    LayoutWelcomePanel();
    if (QCoreApplication::arguments().size() > 1) OpenCommandLineFile();
}

void TfrmMain::closeEvent(QCloseEvent* event) {
    TraceStartup("close");
    RunGuarded([this] { FormClose(); });
    event->accept();
}

void TfrmMain::FormClose() {
    // Only a folder that passed the check at start is ours to delete. A book of many thousand
    // files takes long to delete: that goes on after the window has gone (FinishRemovals).
    if (FTempDirUsable) RemoveTempContents(true);
}

void TfrmMain::RemoveTempContents(bool Itself) {
    for (const std::string& name : platform::NativeFolderNames(FTempRoot)) {
        const std::string path = FTempRoot + "/" + name;
        // The preview folder's name is taken again at once: it is renamed before it goes, or
        // deleted here when it cannot be renamed.
        if (name == "Preview") {
            if (FRemover->MoveAside(path).empty()) DeleteNativeTree(path);
            continue;
        }
        FRemover->Remove(path);
    }
    if (Itself) FRemover->RemoveWhenEmpty(FTempRoot);
}

void TfrmMain::showEvent(QShowEvent* event) {
    TraceStartup("window-shown");
    QMainWindow::showEvent(event);
    KeepOuterMinimum();
}

void TfrmMain::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    KeepOuterMinimum();
    if (FMaximizeWhenFramed && frameGeometry() != geometry()) MaximizeAfterFullScreen();
}

// The smallest size, 800 x 600, counts the frame and title bar, as the welcome panel's
// layout does; Qt's minimum counts the inside only, and the frame is known once shown.
void TfrmMain::KeepOuterMinimum() {
    const QSize frame = frameGeometry().size() - geometry().size();
    setMinimumSize(QSize(800, 600) - frame);
}

void TfrmMain::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    if (FMaximizeWhenFramed && frameGeometry() != geometry()) MaximizeAfterFullScreen();
    RunGuarded([this] { FormResize(); });
}

void TfrmMain::FormResize() {
    // Clearing first makes the player take the focus anew even when it already had it.
    if (QWidget* focused = focusWidget()) focused->clearFocus();
    flsPreview->setFocus(Qt::OtherFocusReason);
    LayoutWelcomePanel();
}

void TfrmMain::LayoutWelcomePanel() {
    // The outer size counts the frame and the title bar.
    pnlTopProject->Place(frameGeometry().size());
}

void TfrmMain::UpdateRecentMenu() {
    bool any = false;
    for (const QAction* item : Recent1->actions())
        any = any || !item->isSeparator();
    Recent1->menuAction()->setEnabled(any);
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Recent1 &&
        (event->type() == QEvent::ActionAdded || event->type() == QEvent::ActionRemoved))
        UpdateRecentMenu();
    return QMainWindow::eventFilter(watched, event);
}

void TfrmMain::lblOpenPrjClick() {
    actOpen->trigger();
}

void TfrmMain::Exit1Click() {
    close();
}

void TfrmMain::actOpenExecute() {
    flsPreview->SetMovie(QString());
    flsPreview->Play();
    pnlTopProject->setVisible(true);
    QFileDialog dialog(nullptr);
    dialog.setNameFilter(QStringLiteral("3D Quirelle File(*.kvb)"));
    const QString folder = LastBookFolder();
    if (!folder.isEmpty()) dialog.setDirectory(folder);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // A typed name that does not exist is accepted; the unpacking reports it.
    dialog.setFileMode(QFileDialog::AnyFile);
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
        FProjectFile = ExpandFileName(dialog.selectedFiles().constFirst().toStdString());
        hsfiles->AddFile(FProjectFile);
        LoadProject();
    } else if (platform::FileExists(FPreviewDir + MainMovie)) {
        pnlTopProject->setVisible(false);
        ShowBook();
    }
}

QString TfrmMain::LastBookFolder() const {
    // The book of this run, else the last one of the history (the newest is on top).
    QString book = QString::fromStdString(FProjectFile);
    if (book.isEmpty() && !hsfiles->Files().isEmpty()) book = hsfiles->Files().constFirst();
    if (book.isEmpty()) return {};
    const QFileInfo info(QString::fromStdString(platform::NativePath(book.toStdString())));
    const QString folder = info.absolutePath();
    return QFileInfo(folder).isDir() ? folder : QString();
}

void TfrmMain::OpenCommandLineFile() {
    const QStringList args = QCoreApplication::arguments();
    if (args.size() > 1) OpenBookFile(args[1].toStdString());
}

// The command line's way: a name of an existing file only, recorded in the history, loaded.
// A relative name counts from the folder the reader was started in, also in the history.
void TfrmMain::OpenBookFile(const std::string& FileName) {
    if (FileName.empty() || !platform::FileExists(FileName)) return;
    FProjectFile = ExpandFileName(FileName);
    hsfiles->AddFile(FProjectFile);
    LoadProject();
}

void TfrmMain::BookHandedOver(const std::string& FileName) {
    FHandedBooks.push_back(FileName);
    if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
    raise();
    activateWindow();
    OpenHandedBooks();
}

void TfrmMain::OpenHandedBooks() {
    // A book loading, or any dialog of the reader up (a file dialog, a message, the about box):
    // the books wait until it is over, so that no load starts inside another.
    if (FLoading || QApplication::activeModalWidget() != nullptr) {
        if (FHandOverTimer == nullptr) {
            FHandOverTimer = new QTimer(this);
            FHandOverTimer->setSingleShot(true);
            FHandOverTimer->setInterval(200);
            connect(FHandOverTimer, &QTimer::timeout, this, &TfrmMain::OpenHandedBooks);
        }
        FHandOverTimer->start();
        return;
    }
    while (!FHandedBooks.empty()) {
        const std::string book = FHandedBooks.front();
        FHandedBooks.pop_front();
        RunGuarded([&] { OpenBookFile(book); });
    }
}

void TfrmMain::hsfilesClickHistoryItem(QAction*, const std::string& Filename) {
    if (!platform::FileExists(Filename)) return;
    FProjectFile = Filename;
    // The preview folder's movie is played whatever the load's outcome, also when it raised.
    try {
        LoadProject();
    } catch (...) {
        ShowBook();
        throw;
    }
    ShowBook();
}

void TfrmMain::hsfilesCreateItem(QAction* Item, const std::string&) {
    Item->setIcon(QIcon(ilRecentFile[1]));
}

void TfrmMain::LoadProject() {
    // A temporary folder refused at start is not ours to empty or fill.
    if (!FTempDirUsable) {
        platform::ShowMessageBox("Open Errors", ApplicationTitle, platform::MB_OK);
        return;
    }
    FLoading = true;
    const auto loaded = qScopeGuard([this] { FLoading = false; });
    // The last book's files are moved out of the way at once and deleted in the background;
    // only when they cannot be moved are they deleted here.
    if (FRemover->MoveAside(platform::NativePath(FPreviewDir)).empty())
        DeleteDirectoryTree(FPreviewDir);
    platform::ForceDirectories(FPreviewDir);
    FMovieProblem.clear();
    // Parented only so that it opens centred on this window; it goes when this routine ends.
    const std::unique_ptr<TfrmLoading> loading =
        std::make_unique<TfrmLoading>(FProjectFile, FPreviewDir, this);
    TraceStartup("unpack-start");
    const int result = loading->exec();
    TraceStartup("unpack-end");
    FMovieProblem = loading->MovieProblem();
    if (result == QDialog::Accepted) {
        pnlTopProject->setVisible(false);
        ShowBook();
    }
}

void TfrmMain::ShowBook() {
    // The main movie's path is the same for every book: another name first, so that it is
    // loaded anew, from its first frame.
    flsPreview->SetMovie(QString::fromLatin1(SpacerMovie));
    flsPreview->Play();
    flsPreview->SetMovie(toPlayerPath(FPreviewDir + MainMovie));
    flsPreview->Play();
    // A book without a movie to play says so, instead of leaving a black window.
    if (!FMovieProblem.empty())
        flsPreview->ShowUnplayable(QString::fromStdString(FMovieProblem));
    else if (!platform::FileExists(FPreviewDir + MainMovie))
        flsPreview->ShowUnplayable(
            QStringLiteral("The book holds no movie (files/Quirelle3DMain.swf)."));
}

void TfrmMain::flsPreviewFSCommand(const QString& command, const QString& args) {
    if (command == QLatin1String("fullscreen") && args == QLatin1String("true"))
        EnterFullScreen();
    else if (command == QLatin1String("fullscreen") && args == QLatin1String("false"))
        LeaveFullScreen();
}

// Full-screen mode is nothing but the window's look: no menu bar, or no frame, or the
// full-screen state.
bool TfrmMain::InFullScreen() const {
    return menuBar()->isHidden() || (windowFlags() & Qt::FramelessWindowHint) ||
           (windowState() & Qt::WindowFullScreen);
}

void TfrmMain::EnterFullScreen() {
    // Where to come back to. The normal bounds of a maximised window are those it had before it
    // was maximised.
    if (FMaximizeWhenFramed) {
        // Back into full screen before the window was maximised again: it still counts as
        // maximised, at the same normal bounds.
        FMaximizeWhenFramed = false;
        FWindowedKnown = true;
    } else if (!InFullScreen()) {
        FWindowedMaximized = (windowState() & Qt::WindowMaximized) != 0;
        FWindowedGeometry = FWindowedMaximized ? normalGeometry() : geometry();
        FWindowedKnown = FWindowedGeometry.isValid();
    }
    menuBar()->hide();
    setFrameless(this, true);
    // A window manager covers the screen for the state; without one the bounds do it. Bounds
    // set afterwards would end the state.
    if (QScreen* display = screen()) setGeometry(display->geometry());
    setWindowState(Qt::WindowFullScreen);
}

void TfrmMain::LeaveFullScreen() {
    const bool wasFullScreen = InFullScreen();
    menuBar()->show();
    setFrameless(this, false);
    if (!wasFullScreen || !FWindowedKnown) {
        setWindowState(Qt::WindowMaximized);
        return;
    }
    // Back to the normal bounds first, so that a window maximised again keeps them for its
    // restore: the full screen's own bounds would put the title bar above the screen.
    setWindowState(Qt::WindowNoState);
    setGeometry(FWindowedGeometry);
    FWindowedKnown = false;
    // Maximised again once the window manager has framed the window at those bounds, or when
    // no frame comes (no window manager): maximised at once, the bounds it would keep for the
    // restore would still be the full screen's.
    if (FWindowedMaximized) {
        FMaximizeWhenFramed = true;
        QTimer::singleShot(MaximizeWaitMs, this, [this] { MaximizeAfterFullScreen(); });
    }
}

void TfrmMain::MaximizeAfterFullScreen() {
    if (!FMaximizeWhenFramed) return;
    FMaximizeWhenFramed = false;
    if (!InFullScreen()) setWindowState(Qt::WindowMaximized);
}

bool TfrmMain::HasPlayerFocus() const {
    const QWidget* focused = QApplication::focusWidget();
    return focused != nullptr && (focused == flsPreview || flsPreview->isAncestorOf(focused));
}

// Reached by keys that nothing in the window took. Esc typed into the player belongs to the
// movie while windowed; in full screen the application hook has taken it already.
void TfrmMain::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && !HasPlayerFocus()) {
        RunGuarded([this] {
            char Key = Escape;
            FormKeyPress(Key);
        });
        event->accept();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

void TfrmMain::FormKeyPress(char& Key) {
    if (Key == Escape) LeaveFullScreen();
}

void TfrmMain::actaboutExecute() {
    // Parented to the main window only so that it opens centred on it.
    // Released once the queue has run dry, also when showing it raised.
    std::unique_ptr<TfrmAbout, void (*)(TfrmAbout*)> about(new TfrmAbout(this),
                                                           [](TfrmAbout* form) {
                                                               if (frmAbout == form)
                                                                   frmAbout = nullptr;
                                                               form->deleteLater();
                                                           });
    frmAbout = about.get();
    about->exec();
}

std::string TfrmMain::WebAddress(const char* path) {
    QSettings settings(QStringLiteral("korvella"), QStringLiteral("korvella-reader"));
    QString base =
        settings.value(QStringLiteral("Web/BaseAddress"), QStringLiteral(KORVELLA_WEB_BASE))
            .toString();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return (base + QLatin1String(path)).toStdString();
}

void TfrmMain::lblSupportClick() {
    OpenWithShell(WebAddress("/korvella-3d/index.html"));
}
void TfrmMain::lbl1Click() {
    OpenWithShell(WebAddress("/korvella-3d-pro/index.html"));
}
void TfrmMain::BuyNow1Click() {
    OpenWithShell(WebAddress("/order.html"));
}
void TfrmMain::Contactus1Click() {
    OpenWithShell(WebAddress("/contact.html"));
}
