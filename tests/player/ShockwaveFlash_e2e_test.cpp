// The player widget alone, with the sample book: Ruffle draws the first page, the buttons
// turn pages and send FSCommand to C++, and setting the movie again restarts it. Needs a
// display (ctest runs it under xvfb-run when there is none).
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "player/PlayerEnvironment.h"
#include "player/ShockwaveFlash.h"
#include "samplebook/SampleBookLayout.h"
#include "support/Exceptions.h"

using namespace samplebook;

namespace {

bool Near(QColor c, Colour want, int tolerance = 12) {
    return std::abs(c.red() - want.R) <= tolerance && std::abs(c.green() - want.G) <= tolerance &&
           std::abs(c.blue() - want.B) <= tolerance;
}

} // namespace

class ShockwaveFlashE2eTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void drawsTheFirstPageAndCarriesFullScreenCommands();
    void missingPlayerFilesMakePlayFail();

private:
    QColor PixelAt(int x, int y);
    bool WaitForColour(int x, int y, Colour want, int timeoutMs = 30000);
    void Click(int x, int y);

    QTemporaryDir FBook;
    QString FMovie;
    std::unique_ptr<TShockwaveFlash> FPlayer;
};

void ShockwaveFlashE2eTest::initTestCase() {
    const QString book = QStringLiteral(KV_SAMPLE_BOOK);
    if (!QFileInfo(book).isFile()) QSKIP("the sample book was not built");
    if (QStandardPaths::findExecutable("unzip").isEmpty()) QSKIP("unzip is not installed");
    if (TShockwaveFlash::RuffleDirectory().isEmpty()) QSKIP("Ruffle is not installed (npm ci)");
    QVERIFY(FBook.isValid());
    QProcess unzip;
    unzip.start("unzip", {"-q", "-o", book, "-d", FBook.path()});
    QVERIFY(unzip.waitForFinished(30000));
    QCOMPARE(unzip.exitCode(), 0);
    FMovie = FBook.path() + "/files/Quirelle3DMain.swf";
    QVERIFY(QFileInfo(FMovie).isFile());
}

QColor ShockwaveFlashE2eTest::PixelAt(int x, int y) {
    const QImage shot = FPlayer->grab().toImage();
    if (shot.isNull() || x >= shot.width() || y >= shot.height()) return {};
    // grab() works in device pixels when the screen is scaled.
    const qreal ratio = shot.devicePixelRatio();
    return shot.pixelColor(int(x * ratio), int(y * ratio));
}

bool ShockwaveFlashE2eTest::WaitForColour(int x, int y, Colour want, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        if (Near(PixelAt(x, y), want)) return true;
        QTest::qWait(200);
    }
    qWarning() << "pixel" << x << y << "is" << PixelAt(x, y);
    return false;
}

void ShockwaveFlashE2eTest::Click(int x, int y) {
    // The page is drawn by a child widget of the view, which takes the mouse events.
    QWidget* target = FPlayer->focusProxy() ? FPlayer->focusProxy() : FPlayer.get();
    const QPoint at(x, y);
    QTest::mouseMove(target, at);
    QTest::qWait(100);
    QTest::mousePress(target, Qt::LeftButton, {}, at);
    QTest::qWait(50);
    QTest::mouseRelease(target, Qt::LeftButton, {}, at);
}

void ShockwaveFlashE2eTest::drawsTheFirstPageAndCarriesFullScreenCommands() {
    FPlayer = std::make_unique<TShockwaveFlash>();
    // At the stage's own size the movie is drawn one to one, so stage points are widget points.
    FPlayer->resize(kStageWidth, kStageHeight);
    FPlayer->show();
    QVERIFY(QTest::qWaitForWindowExposed(FPlayer.get()));

    QSignalSpy loaded(FPlayer.get(), &TShockwaveFlash::MovieLoaded);
    QSignalSpy commands(FPlayer.get(), &TShockwaveFlash::FSCommand);
    QSignalSpy errors(FPlayer.get(), &TShockwaveFlash::PlayerError);
    FPlayer->SetContentRoot(FBook.path());
    FPlayer->SetMovie(FMovie);
    FPlayer->Play();
    QCOMPARE(FPlayer->Movie(), FMovie);
    QVERIFY2(loaded.wait(60000) || loaded.count() > 0, "the movie did not load");
    QCOMPARE(errors.count(), 0);

    QVERIFY2(WaitForColour(kProbeX, kProbeY, kPageColours[0]), "page 1 was not drawn");

    Click(kFullScreenButton.CentreX(), kFullScreenButton.CentreY());
    QTRY_COMPARE_WITH_TIMEOUT(commands.count(), 1, 10000);
    QCOMPARE(commands[0], (QList<QVariant>{"fullscreen", "true"}));

    Click(kWindowButton.CentreX(), kWindowButton.CentreY());
    QTRY_COMPARE_WITH_TIMEOUT(commands.count(), 2, 10000);
    QCOMPARE(commands[1], (QList<QVariant>{"fullscreen", "false"}));

    // The page buttons turn the page.
    Click(kNextButton.CentreX(), kNextButton.CentreY());
    QVERIFY2(WaitForColour(kProbeX, kProbeY, kPageColours[1], 10000), "page 2 was not shown");

    // Another name first, then the same movie again: it starts anew from page 1.
    FPlayer->SetMovie("aa.swf");
    FPlayer->Play();
    FPlayer->SetMovie(FMovie);
    FPlayer->Play();
    QVERIFY2(WaitForColour(kProbeX, kProbeY, kPageColours[0]), "the movie did not restart");
    QCOMPARE(errors.count(), 0);

    // An empty movie drops it: the view shows no page any more.
    FPlayer->SetMovie(QString());
    QTRY_VERIFY_WITH_TIMEOUT(!Near(PixelAt(kProbeX, kProbeY), kPageColours[0]), 10000);
}

void ShockwaveFlashE2eTest::missingPlayerFilesMakePlayFail() {
    FPlayer.reset();
    QTemporaryDir empty;
    qputenv("KORVELLA_RUFFLE_DIR", empty.path().toUtf8());
    TShockwaveFlash player;
    qunsetenv("KORVELLA_RUFFLE_DIR");
    QVERIFY(TShockwaveFlash::RuffleDirectory().size() > 0);
    player.SetMovie(FMovie); // accepted; there is simply nothing to play it with
    QCOMPARE(player.Movie(), FMovie);
    try {
        player.Play();
        QFAIL("Play() did not fail");
    } catch (const Exception& e) {
        QVERIFY2(QString::fromStdString(e.Message()).contains("KORVELLA_RUFFLE_DIR"), e.what());
    }
}

int main(int argc, char** argv) {
    PreparePlayerEnvironment();
    QApplication app(argc, argv);
    ShockwaveFlashE2eTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ShockwaveFlash_e2e_test.moc"
