// A book whose movie cannot be played, or that has none: the reader's window says so in the
// player's area, on the screen. Needs a display (ctest runs it under xvfb-run when there is
// none).
#include "TestBooks.h"
#include "app/UfrmMain.h"
#include "platform/Platform.h"
#include "player/PlayerEnvironment.h"
#include "player/ShockwaveFlash.h"

#include <QDir>
#include <QImage>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWindow>
#include <QtTest>

#include <memory>

using namespace korvella;

class PlayerMessageE2eTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void brokenMovieIsExplainedInThePlayerArea();
    void bookWithoutMovieSaysSo();

private:
    // Light points of what the screen shows over the player.
    int LightPointsOnScreen() const;
    QString MainMovie() const;

    QTemporaryDir FHome;
    TestEnvironment FEnvironment; // what the tests set, put back afterwards
    std::unique_ptr<TfrmMain> FWindow;
};

void PlayerMessageE2eTest::initTestCase() {
    if (TShockwaveFlash::RuffleDirectory().isEmpty()) QSKIP("Ruffle is not installed (npm ci)");
    QVERIFY(FHome.isValid());
    testbooks::UseFoldersIn(FEnvironment, FHome.path());
    InitializeApplication();
    FWindow = std::make_unique<TfrmMain>();
    FWindow->show();
    QVERIFY(QTest::qWaitForWindowExposed(FWindow.get()));
    QVERIFY(FWindow->TempDirUsable());
}

QString PlayerMessageE2eTest::MainMovie() const {
    return QString::fromStdString(
        platform::NativePath(FWindow->PreviewDir() + "files\\Quirelle3DMain.swf"));
}

int PlayerMessageE2eTest::LightPointsOnScreen() const {
    TShockwaveFlash* player = FWindow->flsPreview;
    const QPoint at = player->mapToGlobal(QPoint(0, 0));
    QScreen* screen = FWindow->screen();
    const QImage shot =
        screen
            ->grabWindow(0, at.x() - screen->geometry().x(), at.y() - screen->geometry().y(),
                         player->width(), player->height())
            .toImage();
    int light = 0;
    for (int y = 0; y < shot.height(); y += 2)
        for (int x = 0; x < shot.width(); x += 2)
            light += qGray(shot.pixel(x, y)) > 160;
    return light;
}

void PlayerMessageE2eTest::brokenMovieIsExplainedInThePlayerArea() {
    QVERIFY(QDir().mkpath(QFileInfo(MainMovie()).path()));
    QFile movie(MainMovie());
    QVERIFY(movie.open(QIODevice::WriteOnly));
    movie.write("PK\x03\x04 a zip, not a movie");
    movie.close();

    QSignalSpy errors(FWindow->flsPreview, &TShockwaveFlash::PlayerError);
    FWindow->pnlTopProject->hide();
    FWindow->ShowBook();
    QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, 10000);
    QCOMPARE(FWindow->flsPreview->Problem(),
             "This book's movie could not be played. Quirelle3DMain.swf is not a Flash movie "
             "(SWF).");
    // Nothing else stands in front of it.
    QTRY_VERIFY_WITH_TIMEOUT(LightPointsOnScreen() > 40, 10000);
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
}

// Once a black window with no word; now the same kind of message, with the reason.
void PlayerMessageE2eTest::bookWithoutMovieSaysSo() {
    QVERIFY(QFile::remove(MainMovie()));
    QSignalSpy errors(FWindow->flsPreview, &TShockwaveFlash::PlayerError);
    FWindow->ShowBook();
    QCOMPARE(errors.count(), 1);
    QCOMPARE(FWindow->flsPreview->Problem(),
             QString("This book's movie could not be played. The book holds no movie "
                     "(files/Quirelle3DMain.swf)."));
    QCOMPARE(FWindow->flsPreview->Movie(), QString());
    QTRY_VERIFY_WITH_TIMEOUT(LightPointsOnScreen() > 40, 10000);
}

int main(int argc, char** argv) {
    PreparePlayerEnvironment();
    QApplication app(argc, argv);
    PlayerMessageE2eTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "PlayerMessage_e2e_test.moc"
