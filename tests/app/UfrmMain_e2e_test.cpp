// The reader plays the sample book in its window: Ruffle draws the first page, the movie's
// buttons switch full screen on and off, Esc leaves it, and closing clears the temporary
// folder. Needs a display (ctest runs it under xvfb-run when there is none).
#include "TestBooks.h"
#include "app/UfrmMain.h"
#include "player/PlayerEnvironment.h"
#include "player/ShockwaveFlash.h"
#include "samplebook/SampleBookLayout.h"

#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWindow>
#include <QtTest>

#include <memory>

using namespace samplebook;

namespace {

bool Near(QColor c, Colour want, int tolerance = 12) {
    return std::abs(c.red() - want.R) <= tolerance && std::abs(c.green() - want.G) <= tolerance &&
           std::abs(c.blue() - want.B) <= tolerance;
}

} // namespace

class ReaderE2eTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void showsTheFirstPage();
    void movieButtonsAndEscSwitchFullScreen();
    void escWhileWindowed();
    void commandsThatDoNothing_data();
    void commandsThatDoNothing();
    void showBookTwiceStartsFromTheFirstPage();
    void openCancelledPlaysTheLastBookAgain();
    void closingRemovesTheTemporaryFolder();

private:
    // A point of the movie's stage in the player's coordinates: the whole stage is shown,
    // scaled to fit and centred.
    QPoint StagePoint(int x, int y) const;
    // The pixel the screen shows there.
    QColor ScreenPixel(QPoint inPlayer) const;
    bool WaitForPage(int page, int timeoutMs = 30000);
    void ClickStage(const Box& button);
    bool IsWindowed() const;
    bool IsFullScreen() const;

    QTemporaryDir FHome;          // stands for the user's temporary and data folders
    TestEnvironment FEnvironment; // what the tests set, put back afterwards
    QString FTempRoot;
    std::unique_ptr<TfrmMain> FWindow;
};

void ReaderE2eTest::initTestCase() {
    const QString book = QStringLiteral(KV_SAMPLE_BOOK);
    if (!QFileInfo(book).isFile()) QSKIP("the sample book was not built");
    if (QStandardPaths::findExecutable("unzip").isEmpty()) QSKIP("unzip is not installed");
    if (TShockwaveFlash::RuffleDirectory().isEmpty()) QSKIP("Ruffle is not installed (npm ci)");
    QVERIFY(FHome.isValid());
    testbooks::UseFoldersIn(FEnvironment, FHome.path());
    FTempRoot = FHome.filePath("tmp/3DKORVELLA READER");
    InitializeApplication();

    FWindow = std::make_unique<TfrmMain>();
    // The window system is told too: the player makes Qt create the native window anew.
    QVERIFY(FWindow->windowHandle() != nullptr);
    QVERIFY(FWindow->windowHandle()->windowStates() & Qt::WindowMaximized);
    FWindow->show();
    FWindow->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(FWindow.get()));
    QVERIFY(FWindow->TempDirUsable());
    QVERIFY(FWindow->pnlTopProject->isVisible());

    // The book's files where unpacking puts them.
    const QString preview = FTempRoot + "/Preview/";
    QProcess unzip;
    unzip.start("unzip", {"-q", "-o", book, "-d", preview});
    QVERIFY(unzip.waitForFinished(30000));
    QCOMPARE(unzip.exitCode(), 0);
    QVERIFY(QFileInfo(preview + "files/Quirelle3DMain.swf").isFile());
}

QPoint ReaderE2eTest::StagePoint(int x, int y) const {
    const QSize view = FWindow->flsPreview->size();
    const double scale =
        std::min(view.width() / double(kStageWidth), view.height() / double(kStageHeight));
    const double left = (view.width() - kStageWidth * scale) / 2;
    const double top = (view.height() - kStageHeight * scale) / 2;
    return QPoint(qRound(left + x * scale), qRound(top + y * scale));
}

QColor ReaderE2eTest::ScreenPixel(QPoint inPlayer) const {
    // What is really on the screen, welcome panel and all, not what the player would draw.
    const QPoint global = FWindow->flsPreview->mapToGlobal(inPlayer);
    QScreen* screen = FWindow->screen();
    const QImage shot = screen
                            ->grabWindow(0, global.x() - screen->geometry().x(),
                                         global.y() - screen->geometry().y(), 1, 1)
                            .toImage();
    return shot.isNull() ? QColor() : shot.pixelColor(0, 0);
}

bool ReaderE2eTest::WaitForPage(int page, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    const QPoint probe = StagePoint(kProbeX, kProbeY);
    while (timer.elapsed() < timeoutMs) {
        if (Near(ScreenPixel(probe), kPageColours[page])) return true;
        QTest::qWait(200);
    }
    qWarning() << "page" << page + 1 << "not shown: pixel" << probe << "is" << ScreenPixel(probe);
    return false;
}

void ReaderE2eTest::ClickStage(const Box& button) {
    // The page is drawn by a child of the view, which takes the mouse.
    QWidget* target = FWindow->flsPreview->focusProxy();
    QVERIFY(target != nullptr);
    const QPoint at = StagePoint(button.CentreX(), button.CentreY());
    QTest::mouseMove(target, at);
    QTest::qWait(100);
    QTest::mousePress(target, Qt::LeftButton, {}, at);
    QTest::qWait(50);
    QTest::mouseRelease(target, Qt::LeftButton, {}, at);
}

bool ReaderE2eTest::IsWindowed() const {
    const QMenuBar* menu = FWindow->menuBar();
    return menu->isVisible() && menu->actions().size() == 2 &&
           menu->actions()[0]->text() == "&Files" && menu->actions()[1]->text() == "&Help" &&
           !(FWindow->windowFlags() & Qt::FramelessWindowHint) &&
           (FWindow->windowState() & Qt::WindowMaximized) &&
           !(FWindow->windowState() & Qt::WindowFullScreen);
}

bool ReaderE2eTest::IsFullScreen() const {
    return !FWindow->menuBar()->isVisible() && (FWindow->windowFlags() & Qt::FramelessWindowHint) &&
           (FWindow->windowState() & Qt::WindowFullScreen) &&
           FWindow->frameGeometry() == FWindow->screen()->geometry() &&
           FWindow->flsPreview->size() == FWindow->size();
}

void ReaderE2eTest::showsTheFirstPage() {
    QSignalSpy loaded(FWindow->flsPreview, &TShockwaveFlash::MovieLoaded);
    QSignalSpy errors(FWindow->flsPreview, &TShockwaveFlash::PlayerError);
    FWindow->pnlTopProject->hide();
    FWindow->ShowBook();
    QCOMPARE(QDir::cleanPath(FWindow->flsPreview->Movie()),
             FTempRoot + "/Preview/files/Quirelle3DMain.swf");
    QVERIFY2(loaded.wait(60000) || loaded.count() > 0, "the movie did not load");
    QVERIFY2(WaitForPage(0), "page 1 was not drawn");
    QCOMPARE(errors.count(), 0);
}

void ReaderE2eTest::movieButtonsAndEscSwitchFullScreen() {
    QVERIFY(IsWindowed());
    ClickStage(kFullScreenButton);
    QTRY_VERIFY_WITH_TIMEOUT(IsFullScreen(), 10000);
    // The movie follows the window: the page is drawn at the new size.
    QVERIFY(WaitForPage(0, 10000));

    ClickStage(kWindowButton);
    QTRY_VERIFY_WITH_TIMEOUT(IsWindowed(), 10000);

    // Esc leaves full screen although the player has the focus and the movie has no use for it.
    ClickStage(kFullScreenButton);
    QTRY_VERIFY_WITH_TIMEOUT(IsFullScreen(), 10000);
    QWidget* player = FWindow->flsPreview->focusProxy();
    QTRY_COMPARE(QApplication::focusWidget(), player);
    QTest::keyClick(player, Qt::Key_Escape);
    QTRY_VERIFY_WITH_TIMEOUT(IsWindowed(), 10000);
    QVERIFY(WaitForPage(0, 10000));
}

void ReaderE2eTest::escWhileWindowed() {
    // Restored to a smaller window: Esc typed into the player is the movie's, and changes
    // nothing; Esc reaching the window itself maximises it again with its menu.
    FWindow->setWindowState(Qt::WindowNoState);
    QTRY_VERIFY(!(FWindow->windowState() & Qt::WindowMaximized));
    QWidget* player = FWindow->flsPreview->focusProxy();
    player->setFocus();
    QTest::keyClick(player, Qt::Key_Escape);
    QTest::qWait(200);
    QVERIFY(!(FWindow->windowState() & Qt::WindowMaximized));

    FWindow->setFocus();
    QTest::keyClick(FWindow.get(), Qt::Key_Escape);
    QTRY_VERIFY_WITH_TIMEOUT(IsWindowed(), 10000);
}

void ReaderE2eTest::commandsThatDoNothing_data() {
    QTest::addColumn<bool>("fullScreen");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("args");
    for (bool full : {false, true}) {
        const char* mode = full ? "full screen" : "windowed";
        const char* same = full ? "true" : "false"; // the command to stay where it is
        const char* other = full ? "false" : "true";
        QTest::addRow("%s: FullScreen/%s", mode, other) << full << "FullScreen" << other;
        QTest::addRow("%s: FULLSCREEN/%s", mode, other) << full << "FULLSCREEN" << other;
        QTest::addRow("%s: fullscreen/%s", mode, full ? "FALSE" : "TRUE")
            << full << "fullscreen" << (full ? "FALSE" : "TRUE");
        QTest::addRow("%s: fullscreen/%s", mode, full ? "0" : "1")
            << full << "fullscreen" << (full ? "0" : "1");
        QTest::addRow("%s: fullscreen with no argument", mode) << full << "fullscreen"
                                                               << "";
        QTest::addRow("%s: ' fullscreen'/%s", mode, other) << full << " fullscreen" << other;
        QTest::addRow("%s: fullscreen/'%s '", mode, other)
            << full << "fullscreen" << QString(other) + " ";
        QTest::addRow("%s: another command", mode) << full << "quit" << other;
        QTest::addRow("%s: fullscreen/%s again", mode, same) << full << "fullscreen" << same;
    }
}

void ReaderE2eTest::commandsThatDoNothing() {
    QFETCH(bool, fullScreen);
    QFETCH(QString, command);
    QFETCH(QString, args);
    if (fullScreen != IsFullScreen()) {
        emit FWindow->flsPreview->FSCommand("fullscreen", fullScreen ? "true" : "false");
        QTRY_VERIFY_WITH_TIMEOUT(fullScreen ? IsFullScreen() : IsWindowed(), 10000);
    }
    const QRect before = FWindow->frameGeometry();
    emit FWindow->flsPreview->FSCommand(command, args);
    QTest::qWait(100);
    QVERIFY(fullScreen ? IsFullScreen() : IsWindowed());
    QCOMPARE(FWindow->frameGeometry(), before);
}

void ReaderE2eTest::showBookTwiceStartsFromTheFirstPage() {
    emit FWindow->flsPreview->FSCommand("fullscreen", "false");
    QTRY_VERIFY_WITH_TIMEOUT(IsWindowed(), 10000);
    QVERIFY(WaitForPage(0));
    ClickStage(kNextButton);
    QVERIFY2(WaitForPage(1, 10000), "NEXT did not turn to page 2");
    QSignalSpy loaded(FWindow->flsPreview, &TShockwaveFlash::MovieLoaded);
    FWindow->ShowBook();
    FWindow->ShowBook();
    QVERIFY2(WaitForPage(0), "the book did not start again from page 1");
    QTRY_VERIFY_WITH_TIMEOUT(loaded.count() >= 1, 10000);
}

void ReaderE2eTest::openCancelledPlaysTheLastBookAgain() {
    ClickStage(kNextButton);
    QVERIFY2(WaitForPage(1, 10000), "NEXT did not turn to page 2");
    QString movieWhileAsked = "unchanged";
    bool welcomeWhileAsked = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) return;
        movieWhileAsked = FWindow->flsPreview->Movie();
        welcomeWhileAsked = FWindow->pnlTopProject->isVisible();
        dialog->reject();
    });
    FWindow->actOpen->trigger();
    // The player was emptied and the welcome panel shown while the dialog was up.
    QCOMPARE(movieWhileAsked, QString());
    QVERIFY(welcomeWhileAsked);
    QVERIFY(!FWindow->pnlTopProject->isVisible());
    QVERIFY2(WaitForPage(0), "the last book did not play again from page 1");
}

void ReaderE2eTest::closingRemovesTheTemporaryFolder() {
    QVERIFY(QFileInfo(FTempRoot + "/Preview/files/Quirelle3DMain.swf").isFile());
    FWindow->close();
    QVERIFY(!FWindow->isVisible());
    QVERIFY(FWindow->FinishRemovals(10000));
    QVERIFY(!QFileInfo::exists(FTempRoot));
    FWindow.reset();
}

int main(int argc, char** argv) {
    PreparePlayerEnvironment();
    QApplication app(argc, argv);
    ReaderE2eTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "UfrmMain_e2e_test.moc"
