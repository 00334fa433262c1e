#include "app/UfrmMain.h"

#include "app/Application.h"
#include "app/FolderRemover.h"
#include "app/UfrmAbout.h"
#include "app/UfrmLoading.h"
#include "app/Utility.h"
#include "history/HistoryFiles.h"
#include "platform/Platform.h"
#include "player/PlayerEnvironment.h"
#include "player/ShockwaveFlash.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QScopeGuard>
#include <QScreen>
#include <QSettings>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <functional>
#include <memory>
#include <mutex>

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

const QColor linkBlue(0, 58, 117);
const QColor docGrey(105, 105, 105);
const QColor backdrop(72, 72, 72);

// A rectangle filled with one colour and outlined in black.
class TShape : public QWidget {
public:
    TShape(QWidget* parent, QColor brush) : QWidget(parent), FBrush(brush) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), FBrush);
        p.setPen(Qt::black);
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }

private:
    QColor FBrush;
};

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

QFont interfaceFont(int pixelSize, bool bold = false) {
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

// A strip of the card: a panel with a raised one-pixel bevel in the form's colour.
QFrame* makeStrip(QWidget* parent, const char* name, QRect geometry) {
    auto* strip = new QFrame(parent);
    strip->setObjectName(QLatin1String(name));
    strip->setFrameStyle(QFrame::Panel | QFrame::Raised);
    strip->setLineWidth(1);
    strip->setAutoFillBackground(true);
    strip->setGeometry(geometry);
    return strip;
}

struct LabelStyle {
    int pixelSize = 11;
    bool bold = false;
    QColor colour = QColor();
    bool wordWrap = false;
};

// Labels size themselves to their text as the form's labels do: a wrapped one keeps its
// width and grows downwards, any other one grows to the right.
QLabel* makeLabel(QWidget* parent, const char* name, QRect geometry, const QString& text,
                  LabelStyle style = {}) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setFont(interfaceFont(style.pixelSize, style.bold));
    if (style.colour.isValid()) {
        QPalette pal = label->palette();
        pal.setColor(QPalette::WindowText, style.colour);
        label->setPalette(pal);
    }
    label->setWordWrap(style.wordWrap);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->move(geometry.topLeft());
    if (style.wordWrap)
        label->resize(geometry.width(),
                      std::max(geometry.height(), label->heightForWidth(geometry.width())));
    else
        label->resize(std::max(geometry.width(), label->sizeHint().width()),
                      std::max(geometry.height(), label->sizeHint().height()));
    return label;
}

QLabel* makeImage(QWidget* parent, const char* name, QRect geometry, const QPixmap& picture,
                  bool stretch) {
    auto* image = new QLabel(parent);
    image->setObjectName(QLatin1String(name));
    image->setPixmap(picture);
    image->setScaledContents(stretch);
    image->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    image->setGeometry(geometry);
    return image;
}

} // namespace

// The pictures are compiled into this library; a static library has to register them itself.
static void registerPictures() {
    Q_INIT_RESOURCE(korvella);
}

void LoadReaderPictures() {
    static std::once_flag once;
    std::call_once(once, registerPictures);
}

void InitializeApplication() {
    LoadReaderPictures();
    QApplication::setApplicationName(QStringLiteral("korvella-reader"));
    QApplication::setOrganizationName(QStringLiteral("korvella"));
    QApplication::setApplicationVersion(QStringLiteral(KORVELLA_VERSION));
    QApplication::setApplicationDisplayName(QString::fromUtf8(ApplicationTitle));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/korvella-reader.png")));
    QApplication::setDesktopFileName(QStringLiteral("korvella-reader"));
    // The card is laid out for Tahoma; where it is missing, a face of nearly the same widths
    // keeps its labels on their lines instead of the wider default sans.
    QFont::insertSubstitutions(QStringLiteral("Tahoma"),
                               {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
                                QStringLiteral("Nimbus Sans"), QStringLiteral("Arial")});
    InstallMessageBoxHook();
}

int CentredOffset(int outer, int inner) {
    int spare = outer - inner;
    int half = spare >> 1; // the floor, also for a negative spare
    if ((spare & 1) != 0 && (half & 1) != 0) ++half;
    return half;
}

TfrmMain::TfrmMain(QWidget* parent) : QMainWindow(parent) {
    LoadReaderPictures();
    frmMain = this;
    FRemover = std::make_unique<TFolderRemover>();
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("3D Quirelle Reader"));
    setFont(interfaceFont(11));
    setMinimumSize(800, 600);
    setGeometry(254, 41, 888, 660);

    for (int i = 0; i < 3; ++i) {
        static const char* const pictures[] = {":/images/document16.png", ":/images/book16.png",
                                               ":/images/folder16.png"};
        ilRecentFile[i] = QPixmap(QLatin1String(pictures[i]));
    }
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
    pnlTopProject = new QWidget(client);
    pnlTopProject->setObjectName(QStringLiteral("pnlTopProject"));
    pnlTopProject->setGeometry(248, 117, 561, 452);
    shp1 = new TShape(pnlTopProject, backdrop);
    shp1->setObjectName(QStringLiteral("shp1"));
    shp1->setGeometry(pnlTopProject->rect());
    CreateWelcomeCard();
    pnlTopProject->raise();
}

void TfrmMain::CreateWelcomeCard() {
    pnlProject = new QFrame(pnlTopProject);
    pnlProject->setObjectName(QStringLiteral("pnlProject"));
    pnlProject->setAutoFillBackground(true);
    pnlProject->setGeometry(34, 32, 480, 377);

    // The strips inside the card's one-pixel border: top and bottom span the width, the right
    // column and the left one share the height between them.
    const QRect inner = pnlProject->rect().adjusted(1, 1, -1, -1);
    const int topHeight = 72, bottomHeight = 88, rightWidth = 231;
    const int middleTop = inner.top() + topHeight;
    const int middleHeight = inner.height() - topHeight - bottomHeight;
    const int rightLeft = inner.right() + 1 - rightWidth;

    pnlLeftProj = makeStrip(pnlProject, "pnlLeftProj",
                            QRect(inner.left(), middleTop, rightLeft - inner.left(), middleHeight));
    pnlBottomProj =
        makeStrip(pnlProject, "pnlBottomProj",
                  QRect(inner.left(), middleTop + middleHeight, inner.width(), bottomHeight));
    pnlRightProj = makeStrip(pnlProject, "pnlRightProj",
                             QRect(rightLeft, middleTop, rightWidth, middleHeight));
    pnlTopProj = makeStrip(pnlProject, "pnlTopProj",
                           QRect(inner.left(), inner.top(), inner.width(), topHeight));

    const QPixmap book(QStringLiteral(":/images/book48.png"));
    img2 = makeImage(pnlTopProj, "img2", pnlTopProj->rect().adjusted(1, 1, -1, -1),
                     QPixmap(QStringLiteral(":/images/gradient.png")), false);
    lblTopTitle = makeLabel(pnlTopProj, "lblTopTitle", QRect(74, 20, 266, 33),
                            QStringLiteral("3D Korvella Reader"), {27, true});
    lblTopTitle->setAttribute(Qt::WA_TranslucentBackground);
    img1 = makeImage(pnlTopProj, "img1", QRect(21, 13, 48, 48), book, true);

    img7 = makeImage(pnlBottomProj, "img7", QRect(21, 16, 48, 48), book, true);
    lblDoc =
        makeLabel(pnlBottomProj, "lblDoc", QRect(78, 25, 363, 30),
                  QStringLiteral("3DKorvella aims to offer a wide range of 3D eBook with great 3D "
                                 "vision for all users!"),
                  {12, false, docGrey, true});

    lblSupport = makeLabel(pnlRightProj, "lblSupport", QRect(7, 27, 120, 13),
                           QStringLiteral("3D Korvella Standard"), {11, true});
    lblContactus = makeLabel(pnlRightProj, "lblContactus", QRect(12, 47, 204, 13),
                             QStringLiteral("Create 3D page turning effect, 360 vision!"),
                             {11, false, linkBlue, true});
    lbl2 = makeLabel(pnlRightProj, "lbl2", QRect(12, 65, 179, 13),
                     QStringLiteral("Templates & comprehensive settings."),
                     {11, false, linkBlue, true});
    lbl1 = makeLabel(pnlRightProj, "lbl1", QRect(7, 112, 126, 13),
                     QStringLiteral("3D Korvella Pressional"), {11, true});
    lblFAQ = makeLabel(pnlRightProj, "lblFAQ", QRect(12, 133, 198, 13),
                       QStringLiteral("Multimedia content, includes 3D Objects. "),
                       {11, false, linkBlue});
    lbl3 = makeLabel(pnlRightProj, "lbl3", QRect(12, 151, 158, 13),
                     QStringLiteral("3D Image Sphere, 3D video, etc."), {11, false, linkBlue});

    lblRecentProject = makeLabel(pnlLeftProj, "lblRecentProject", QRect(20, 20, 51, 13),
                                 QStringLiteral("Open File"), {11, true});
    img4 = makeImage(pnlLeftProj, "img4", QRect(32, 40, 18, 18),
                     QPixmap(QStringLiteral(":/images/folder18.png")), true);
    lblOpenPrj = makeLabel(pnlLeftProj, "lblOpenPrj", QRect(56, 40, 38, 13),
                           QStringLiteral("Open..."), {11, false, linkBlue});

    for (QLabel* link : {lblSupport, lbl1})
        link->setCursor(Qt::PointingHandCursor);
    lblOpenPrj->setMouseTracking(true);
    for (QLabel* label : {lblOpenPrj, lblSupport, lbl1})
        label->installEventFilter(this);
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
    // The panel takes the window's outer size less 50; in a maximised window it reaches a
    // little past the client area and is clipped there.
    const QRect outer = frameGeometry();
    pnlTopProject->setGeometry(0, 0, outer.width(), outer.height() - 50);
    shp1->setGeometry(pnlTopProject->rect());
    pnlProject->move(CentredOffset(pnlTopProject->width(), pnlProject->width()),
                     CentredOffset(pnlTopProject->height(), pnlProject->height()));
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
    auto* label = qobject_cast<QLabel*>(watched);
    if (label == lblOpenPrj && event->type() == QEvent::MouseMove) lblOpenPrjMouseMove(label);
    if (label == lblOpenPrj && event->type() == QEvent::Leave) lblOpenPrjMouseLeave(label);
    if (label != nullptr && event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton &&
            label->rect().contains(mouse->position().toPoint())) {
            if (label == lblOpenPrj) lblOpenPrjClick();
            if (label == lblSupport) RunGuarded([this] { lblSupportClick(); });
            if (label == lbl1) RunGuarded([this] { lbl1Click(); });
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TfrmMain::lblOpenPrjMouseMove(QLabel* Sender) {
    Sender->setCursor(Qt::PointingHandCursor);
    QFont font = Sender->font();
    font.setBold(false);
    font.setItalic(false);
    font.setStrikeOut(false);
    font.setUnderline(true);
    Sender->setFont(font);
}

void TfrmMain::lblOpenPrjMouseLeave(QLabel* Sender) {
    QFont font = Sender->font();
    font.setBold(false);
    font.setItalic(false);
    font.setStrikeOut(false);
    font.setUnderline(false);
    Sender->setFont(font);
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
