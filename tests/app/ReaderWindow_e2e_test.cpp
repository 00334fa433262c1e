// The reader's window as its users handle it, on a real display with a window manager when
// one can be started: the menus and shortcuts from the keyboard, "Recent" after a first run
// with no books, the window after full screen, a book with no movie to play, the "Open Errors"
// box and Ctrl+Q. Needs a display (ctest runs it under xvfb-run when there is none).
#include "TestBooks.h"
#include "app/UfrmMain.h"
#include "history/HistoryFiles.h"
#include "player/PlayerEnvironment.h"
#include "player/ShockwaveFlash.h"
#include "samplebook/SampleBookLayout.h"

#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWindow>
#include <QtTest>

#include <memory>

using namespace samplebook;

namespace {

bool Near(QRgb pixel, QColor want, int tolerance = 16) {
    return std::abs(qRed(pixel) - want.red()) <= tolerance &&
           std::abs(qGreen(pixel) - want.green()) <= tolerance &&
           std::abs(qBlue(pixel) - want.blue()) <= tolerance;
}

// Whether the root window names a window manager that follows the desktop conventions.
bool WindowManagerRunning() {
    QProcess xprop;
    xprop.start("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"});
    return xprop.waitForFinished(5000) && xprop.readAllStandardOutput().contains("window id");
}

} // namespace

class ReaderWindowE2eTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void recentOpensAfterBeingEmpty();
    void menusAndShortcutsFromTheKeyboard();
    void fullScreenReturnsToTheWindowItLeft();
    void aBookWithoutItsMovieSaysWhy();
    void openErrorsShowsItsWholeCaption();
    void ctrlQEndsTheReader();

private:
    QString Book(const QString& name) const { return FHome.filePath("books/" + name); }
    QWidget* Player() const { return FWindow->flsPreview->focusProxy(); }
    void FocusPlayer();
    // The screen as it is, inside the player's area.
    QImage PlayerShot() const;
    int Count(const QImage& shot, QColor colour, int tolerance = 16) const;
    // Opens "Files" with a click on the menu bar and points at "Recent"; true when its
    // submenu opens.
    bool PointAtRecent();
    void CloseMenus();
    // Saves a picture of the screen as NAME.png in $KORVELLA_SCREENSHOTS, when that is set.
    void Keep(const QString& name) const;
    bool IsFullScreen() const;

    QTemporaryDir FHome;
    TestEnvironment FEnvironment;
    QString FTempRoot;
    QProcess FWindowManager;
    bool FHaveWindowManager = false;
    std::unique_ptr<TfrmMain> FWindow;
};

void ReaderWindowE2eTest::initTestCase() {
    if (TShockwaveFlash::RuffleDirectory().isEmpty()) QSKIP("Ruffle is not installed (npm ci)");
    if (!testbooks::HaveTools()) QSKIP("zip and python3 are needed to make books");
    if (QStandardPaths::findExecutable("xdotool").isEmpty()) QSKIP("xdotool is not installed");
    if (!QFileInfo(QStringLiteral(KV_SAMPLE_BOOK)).isFile()) QSKIP("the sample book was not built");
    QVERIFY(FHome.isValid());
    testbooks::UseFoldersIn(FEnvironment, FHome.path());
    FTempRoot = FHome.filePath("tmp/3DKORVELLA READER");

    // Title bars, restoring and maximising are the window manager's: one is started on a
    // display that has none.
    FHaveWindowManager = WindowManagerRunning();
    if (!FHaveWindowManager && !QStandardPaths::findExecutable("openbox").isEmpty()) {
        FWindowManager.start("openbox", {"--sm-disable"});
        QElapsedTimer waited;
        waited.start();
        while (!FHaveWindowManager && waited.elapsed() < 10000) {
            QTest::qWait(100);
            FHaveWindowManager = WindowManagerRunning();
        }
    }
    if (!FHaveWindowManager) qWarning("no window manager: the window's own frame is not tested");

    InitializeApplication();
    FWindow = std::make_unique<TfrmMain>();
    FWindow->show();
    FWindow->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(FWindow.get()));
    QVERIFY(FWindow->TempDirUsable());
}

void ReaderWindowE2eTest::cleanupTestCase() {
    FWindow.reset();
    if (FWindowManager.state() != QProcess::NotRunning) {
        FWindowManager.terminate();
        if (!FWindowManager.waitForFinished(5000)) FWindowManager.kill();
    }
}

void ReaderWindowE2eTest::FocusPlayer() {
    FWindow->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(FWindow.get()));
    Player()->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), Player());
}

QImage ReaderWindowE2eTest::PlayerShot() const {
    const QRect area(FWindow->flsPreview->mapToGlobal(QPoint(0, 0)), FWindow->flsPreview->size());
    QScreen* screen = FWindow->screen();
    return screen
        ->grabWindow(0, area.x() - screen->geometry().x(), area.y() - screen->geometry().y(),
                     area.width(), area.height())
        .toImage();
}

int ReaderWindowE2eTest::Count(const QImage& shot, QColor colour, int tolerance) const {
    int count = 0;
    for (int y = 0; y < shot.height(); y += 2)
        for (int x = 0; x < shot.width(); x += 2)
            count += Near(shot.pixel(x, y), colour, tolerance);
    return count;
}

void ReaderWindowE2eTest::Keep(const QString& name) const {
    const QString dir = qEnvironmentVariable("KORVELLA_SCREENSHOTS");
    if (dir.isEmpty()) return;
    FWindow->screen()->grabWindow(0).save(dir + "/" + name + ".png");
}

bool ReaderWindowE2eTest::IsFullScreen() const {
    return !FWindow->menuBar()->isVisible() && (FWindow->windowState() & Qt::WindowFullScreen) &&
           FWindow->frameGeometry() == FWindow->screen()->geometry();
}

// The pointer is moved and clicked through the X server (xdotool), as a user's would be: the
// fault of an empty "Recent" showed with real input only.
bool ReaderWindowE2eTest::PointAtRecent() {
    const auto pointAt = [](QWidget* widget, QPoint at, bool click) {
        const QPoint global = widget->mapToGlobal(at);
        QStringList args = {"mousemove", QString::number(global.x()), QString::number(global.y())};
        if (click)
            args << "click"
                 << "1";
        QProcess::execute("xdotool", args);
    };
    QMenuBar* bar = FWindow->menuBar();
    pointAt(bar, bar->actionGeometry(FWindow->Files1->menuAction()).center(), true);
    if (!QTest::qWaitFor([&] { return FWindow->Files1->isVisible(); }, 5000)) return false;
    QTest::qWait(200);
    pointAt(FWindow->Files1,
            FWindow->Files1->actionGeometry(FWindow->Recent1->menuAction()).center(), false);
    return QTest::qWaitFor([&] { return FWindow->Recent1->isVisible(); }, 2000);
}

void ReaderWindowE2eTest::CloseMenus() {
    for (int i = 0; i < 3 && QApplication::activePopupWidget() != nullptr; ++i) {
        QProcess::execute("xdotool", {"key", "Escape"});
        QTest::qWait(200);
    }
    QTRY_VERIFY(QApplication::activePopupWidget() == nullptr);
    // Esc leaves the menu bar with the keyboard; the window has it back.
    FWindow->activateWindow();
}

// The usual first run: no book yet. Pointing at "Recent" then opens nothing, and once a book
// is in the history, "Recent" opens with it, every time.
void ReaderWindowE2eTest::recentOpensAfterBeingEmpty() {
    QVERIFY(FWindow->Recent1->actions().isEmpty());
    QVERIFY(!PointAtRecent());
    Keep("recent-empty");
    CloseMenus();

    QVERIFY(testbooks::MakeBook(Book("first.kvb"), {{"files/pages/one.jpg", "1"}}));
    FWindow->hsfiles->AddFile(Book("first.kvb").toStdString());
    for (int round = 0; round < 2; ++round) {
        QVERIFY2(PointAtRecent(), "Recent did not open");
        QCOMPARE(FWindow->Recent1->actions().size(), 1);
        QVERIFY(FWindow->Recent1->actionGeometry(FWindow->Recent1->actions()[0]).height() > 0);
        if (round == 0) Keep("recent-with-a-book");
        CloseMenus();
    }
}

// Alt+F and Alt+H open the menus, Ctrl+O the open dialog, F11 switches full screen on and off,
// with the keyboard in the player as it always is.
void ReaderWindowE2eTest::menusAndShortcutsFromTheKeyboard() {
    FocusPlayer();
    QTest::keyClick(Player(), Qt::Key_F, Qt::AltModifier);
    QTRY_VERIFY(FWindow->Files1->isVisible());
    Keep("files-menu");
    CloseMenus();
    FocusPlayer();
    QTest::keyClick(Player(), Qt::Key_H, Qt::AltModifier);
    QTRY_VERIFY(FWindow->Help1->isVisible());
    Keep("help-menu");
    // An item's own key: "A" for the about box.
    QWidget* about = nullptr;
    QTimer::singleShot(500, this, [&] {
        about = QApplication::activeModalWidget();
        if (about != nullptr) about->close();
    });
    QTest::keyClick(FWindow->Help1, Qt::Key_A);
    QTRY_VERIFY(about != nullptr);
    QCOMPARE(about->windowTitle(), QString("About 3D Korvella Reader"));
    CloseMenus();

    for (bool fullScreen : {false, true}) {
        if (fullScreen) {
            FocusPlayer();
            QTest::keyClick(Player(), Qt::Key_F11);
            QTRY_VERIFY_WITH_TIMEOUT(IsFullScreen(), 10000);
        }
        FocusPlayer();
        bool asked = false;
        QTimer::singleShot(500, this, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr) return;
            asked = true;
            dialog->reject();
        });
        QTest::keyClick(Player(), Qt::Key_O, Qt::ControlModifier);
        QTRY_VERIFY2(asked, fullScreen ? "Ctrl+O in full screen" : "Ctrl+O");
        FocusPlayer();
        QTest::keyClick(Player(), Qt::Key_F11);
        QTRY_VERIFY_WITH_TIMEOUT(fullScreen ? !FWindow->isFullScreen() : IsFullScreen(), 10000);
        if (!fullScreen) {
            Keep("full-screen-by-f11");
            FocusPlayer();
            QTest::keyClick(Player(), Qt::Key_F11);
            QTRY_VERIFY_WITH_TIMEOUT(!FWindow->isFullScreen(), 10000);
        }
        QTRY_VERIFY(FWindow->menuBar()->isVisible());
        QTRY_VERIFY(FWindow->windowState() & Qt::WindowMaximized);
    }
}

// Out of full screen, the window is where and as it was before: a normal window at its
// bounds, a maximised one maximised, and restoring that gives the bounds it had before it was
// maximised, title bar on the screen.
void ReaderWindowE2eTest::fullScreenReturnsToTheWindowItLeft() {
    if (!FHaveWindowManager) QSKIP("no window manager to restore and maximise windows");
    const QRect screen = FWindow->screen()->geometry();
    FWindow->setWindowState(Qt::WindowNoState);
    QTRY_VERIFY(!(FWindow->windowState() & Qt::WindowMaximized));
    FWindow->setGeometry(QRect(140, 110, 900, 640));
    QTest::qWait(500);
    const QRect normal = FWindow->geometry();
    QVERIFY(normal.width() < screen.width());

    const auto roundTrip = [&] {
        FocusPlayer();
        QTest::keyClick(Player(), Qt::Key_F11);
        QTRY_VERIFY_WITH_TIMEOUT(IsFullScreen(), 10000);
        FocusPlayer();
        QTest::keyClick(Player(), Qt::Key_F11);
        QTRY_VERIFY_WITH_TIMEOUT(!FWindow->isFullScreen(), 10000);
    };
    roundTrip();
    QTRY_COMPARE(FWindow->geometry(), normal);
    QVERIFY(!(FWindow->windowState() & Qt::WindowMaximized));
    QVERIFY(FWindow->frameGeometry().top() >= screen.top());
    QVERIFY(FWindow->menuBar()->isVisible());

    // The movie's own command, from a maximised window.
    FWindow->setWindowState(Qt::WindowMaximized);
    QTRY_VERIFY(FWindow->windowState() & Qt::WindowMaximized);
    QTest::qWait(300);
    emit FWindow->flsPreview->FSCommand("fullscreen", "true");
    QTRY_VERIFY_WITH_TIMEOUT(IsFullScreen(), 10000);
    emit FWindow->flsPreview->FSCommand("fullscreen", "false");
    QTRY_VERIFY_WITH_TIMEOUT(!FWindow->isFullScreen(), 10000);
    QTRY_VERIFY(FWindow->windowState() & Qt::WindowMaximized);
    // Really maximised: the window manager gave it the screen, all but its title bar (and a
    // border the manager may put just past the edge).
    const QRect available = FWindow->screen()->availableGeometry();
    QTRY_VERIFY(FWindow->geometry().width() >= available.width() - 8 &&
                FWindow->geometry().height() >= available.height() - 60);
    QVERIFY(FWindow->menuBar()->isVisible());
    Keep("maximised-after-full-screen");

    // Restored as the user would: back to the bounds before maximising, title bar on screen.
    FWindow->setWindowState(Qt::WindowNoState);
    QTRY_VERIFY(!(FWindow->windowState() & Qt::WindowMaximized));
    QTRY_COMPARE(FWindow->geometry(), normal);
    QVERIFY2(FWindow->frameGeometry().top() >= screen.top(),
             qPrintable(QString("frame top %1").arg(FWindow->frameGeometry().top())));
    QVERIFY(FWindow->frameGeometry().top() < FWindow->geometry().top()); // a title bar
    Keep("restored-after-full-screen");
    FWindow->setWindowState(Qt::WindowMaximized);
    QTRY_VERIFY(FWindow->windowState() & Qt::WindowMaximized);
}

// A book without its movie: the player says why, light on black, where it used to stay
// silent and black; the sample book then plays as usual.
void ReaderWindowE2eTest::aBookWithoutItsMovieSaysWhy() {
    QVERIFY(testbooks::MakeBook(Book("nomovie.kvb"), {{"pages/page.jpg", "no files folder"}}));
    FWindow->BookHandedOver(Book("nomovie.kvb").toStdString());
    QTRY_VERIFY_WITH_TIMEOUT(!FWindow->flsPreview->Problem().isEmpty(), 30000);
    QCOMPARE(FWindow->flsPreview->Problem(),
             QString("This book's movie could not be played. The book holds no movie "
                     "(files/Quirelle3DMain.swf)."));
    QVERIFY(FWindow->pnlTopProject->isHidden());
    QTest::qWait(500);
    const QImage shot = PlayerShot();
    Keep("book-without-movie");
    const int light = Count(shot, QColor(0xdd, 0xdd, 0xdd), 40);
    const int black = Count(shot, Qt::black, 8);
    const int all = (shot.width() / 2) * (shot.height() / 2);
    QVERIFY2(light > 100, qPrintable(QString("%1 light pixels").arg(light)));
    QVERIFY2(black > all / 2, "the message is drawn on the player's black");

    FWindow->BookHandedOver(KV_SAMPLE_BOOK);
    const QColor page(kPageColours[0].R, kPageColours[0].G, kPageColours[0].B);
    QTRY_VERIFY_WITH_TIMEOUT(Count(PlayerShot(), page) > 1000, 60000);
    QCOMPARE(FWindow->flsPreview->Problem(), QString());
}

// A file that is no book: "Open Errors", with no icon, in a box wide enough for its title bar
// to show the whole caption, centred on the screen.
void ReaderWindowE2eTest::openErrorsShowsItsWholeCaption() {
    QVERIFY(testbooks::WriteFile(Book("letter.kvb"), "Dear reader,\n"));
    QString text, title;
    QRect frame, inside;
    int needed = 0;
    bool hasIcon = true;
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible()) return;
        poll.stop();
        QTest::qWait(800); // the window manager's frame
        text = box->text();
        title = box->windowTitle();
        hasIcon = box->icon() != QMessageBox::NoIcon;
        frame = box->frameGeometry();
        inside = box->geometry();
        QFont bold = box->font();
        bold.setBold(true);
        needed = QFontMetrics(bold).horizontalAdvance(title) + 100;
        Keep("open-errors");
        box->accept();
    });
    poll.start(50);
    FWindow->BookHandedOver(Book("letter.kvb").toStdString());
    QTRY_VERIFY_WITH_TIMEOUT(!text.isEmpty(), 30000);
    QCOMPARE(text, QString("Open Errors"));
    QCOMPARE(title, QString("3D Korvella Reader"));
    QVERIFY(!hasIcon);
    QVERIFY2(frame.width() >= needed,
             qPrintable(QString("%1 < %2").arg(frame.width()).arg(needed)));
    const QPoint centre = FWindow->screen()->geometry().center();
    QVERIFY(std::abs(inside.center().x() - centre.x()) <= 40);
    QVERIFY(std::abs(inside.center().y() - centre.y()) <= 40);
}

void ReaderWindowE2eTest::ctrlQEndsTheReader() {
    FocusPlayer();
    QTest::keyClick(Player(), Qt::Key_Q, Qt::ControlModifier);
    QTRY_VERIFY(!FWindow->isVisible());
    QVERIFY(FWindow->FinishRemovals(10000));
    QVERIFY(!QFileInfo::exists(FTempRoot));
}

int main(int argc, char** argv) {
    PreparePlayerEnvironment();
    QApplication app(argc, argv);
    ReaderWindowE2eTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ReaderWindow_e2e_test.moc"
