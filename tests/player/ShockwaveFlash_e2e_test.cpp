// The player widget alone, with the sample book: Ruffle draws the first page, the buttons
// turn pages and send FSCommand to C++, and setting the movie again restarts it. Then movies
// from a real ActionScript 3 compiler (haxe, sources in movies/): files loaded by relative
// URLs, keys, web links and a failing first frame. Needs a display (ctest runs it under
// xvfb-run when there is none).
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInterceptor>
#include <QtTest>

#include <csignal>

#include "MovieBomb.h"
#include "player/PlayerEnvironment.h"
#include "player/PlayerServer.h"
#include "player/ShockwaveFlash.h"
#include "samplebook/SampleBookLayout.h"
#include "samplebook/SwfWriter.h"
#include "support/Exceptions.h"
#include "support/TestEnvironment.h"

using namespace korvella;

using namespace samplebook;

namespace {

bool Near(QColor c, Colour want, int tolerance = 12) {
    return std::abs(c.red() - want.R) <= tolerance && std::abs(c.green() - want.G) <= tolerance &&
           std::abs(c.blue() - want.B) <= tolerance;
}

// The haxe movies' stage: 480 x 320, cells of 80 pixels; results on the top row, buttons on
// the third (movies/Probe.hx).
constexpr int kMovieWidth = 480, kMovieHeight = 320, kCell = 80;
constexpr int CellX(int column) {
    return column * kCell + kCell / 2;
}
constexpr int kResultRowY = kCell / 2, kButtonRowY = 2 * kCell + kCell / 2;
constexpr Colour kPictureColour = {200, 60, 40};
constexpr Colour kTextColour = {0x33, 0xcc, 0x66};
constexpr Colour kXmlColour = {0x66, 0x33, 0xcc};
constexpr Colour kKeyColour = {0xe0, 0xc0, 0x20};

// Every request the page makes, by path.
class TRequestLog : public QWebEngineUrlRequestInterceptor {
public:
    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        Paths << info.requestUrl().path();
    }
    bool Requested(const QString& suffix) const {
        return std::any_of(Paths.begin(), Paths.end(),
                           [&](const QString& path) { return path.endsWith(suffix); });
    }
    QStringList Paths;
};

} // namespace

// Stands for the desktop's browser: web addresses the player hands to QDesktopServices.
class TBrowserStandIn : public QObject {
    Q_OBJECT
public:
    QList<QUrl> Opened;
public slots:
    void Open(const QUrl& url) { Opened << url; }
};

class ShockwaveFlashE2eTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void drawsTheFirstPageAndCarriesFullScreenCommands();
    void compiledMovieLoadsItsFilesRelativeToItself();
    void compiledMovieCommandsKeysAndLinks();
    void olderMovieLoadsItsFilesRelativeToItself();
    void movieThatThrowsAtItsFirstFrameStillDraws();
    void unplayableMovieSaysWhy_data();
    void unplayableMovieSaysWhy();
    void rendererFailureSaysSoAndThePlayerComesBack();
    void filtersAndBlendModesAreDrawn();
    void movieCannotLeaveThePlayerPage();
    void missingPlayerFilesMakePlayFail();

private:
    // Lays out a book in FCompiledBook with `swf` as its main movie and the files the test
    // movies load, and plays it in a player of the movies' size.
    void PlayBook(const QByteArray& swf, bool expectLoad = true);
    // The player, made once for the whole run: a reader keeps one player for every book.
    void EnsurePlayer();
    void PlayCompiledMovie(const QString& movie);
    QColor PixelAt(int x, int y);
    bool WaitForColour(int x, int y, Colour want, int timeoutMs = 30000);
    void Click(int x, int y);

    QTemporaryDir FBook;
    QString FMovie;
    QTemporaryDir FCompiledBook;
    // Before the player: its profile refers to the log until it goes.
    std::unique_ptr<TRequestLog> FRequests;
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
    QTest::qWait(1000);
    QTest::mousePress(target, Qt::LeftButton, {}, at);
    QTest::qWait(300);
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

void ShockwaveFlashE2eTest::EnsurePlayer() {
    if (!FPlayer) FPlayer = std::make_unique<TShockwaveFlash>();
    FPlayer->resize(kMovieWidth, kMovieHeight);
    FPlayer->show();
    QVERIFY(QTest::qWaitForWindowExposed(FPlayer.get()));
    if (!FRequests) {
        FRequests = std::make_unique<TRequestLog>();
        FPlayer->page()->profile()->setUrlRequestInterceptor(FRequests.get());
    }
}

void ShockwaveFlashE2eTest::PlayCompiledMovie(const QString& movie) {
    QFile swf(QStringLiteral(KV_TEST_MOVIES "/") + movie + ".swf");
    if (!swf.exists()) QSKIP("the haxe test movies were not built (haxe missing)");
    QVERIFY(swf.open(QIODevice::ReadOnly));
    PlayBook(swf.readAll());
}

void ShockwaveFlashE2eTest::PlayBook(const QByteArray& swf, bool expectLoad) {
    QVERIFY(FCompiledBook.isValid());
    // The book's folders as a real book lays them out: the movie in files/, the rest beside.
    QDir root(FCompiledBook.path());
    for (const char* dir : {"files", "pages", "data", "media"})
        QVERIFY(root.mkpath(dir));
    auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile file(root.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    };
    write("files/Quirelle3DMain.swf", swf);
    write("files/colour.txt", "33cc66\n");
    write("data/vars.txt", "colour=33cc66");
    write("data/loadvars.txt", "colour=33cc66");
    write("data/book.xml", "<?xml version=\"1.0\"?>\n<book><page colour=\"6633cc\"/>"
                           "<page colour=\"000000\"/></book>\n");
    // Only the requests for these matter; their contents are not played.
    write("media/tone.mp3", QByteArray(64, '\0'));
    // An FLV header and no tags: a video with nothing in it.
    write("media/clip.flv", QByteArray("FLV\x01\x05\0\0\0\x09\0\0\0\0", 13));
    QImage picture(kCell, kCell, QImage::Format_RGB32);
    picture.fill(QColor(kPictureColour.R, kPictureColour.G, kPictureColour.B));
    QVERIFY(picture.save(root.filePath("pages/picture.png")));

    EnsurePlayer();
    FRequests->Paths.clear();
    FPlayer->SetMovie(QString());
    QSignalSpy loaded(FPlayer.get(), &TShockwaveFlash::MovieLoaded);
    FPlayer->SetContentRoot(root.path());
    FPlayer->SetMovie(root.filePath("files/Quirelle3DMain.swf"));
    FPlayer->Play();
    if (!expectLoad) return;
    QVERIFY2(loaded.wait(60000) || loaded.count() > 0, "the movie did not load");
}

void ShockwaveFlashE2eTest::compiledMovieLoadsItsFilesRelativeToItself() {
    PlayCompiledMovie("Probe");
    // A picture from another folder (Loader), a text file beside the movie and an XML file
    // in another folder (URLLoader), each drawn when it arrived.
    QVERIFY2(WaitForColour(CellX(0), kResultRowY, kPictureColour), "the picture did not arrive");
    QVERIFY2(WaitForColour(CellX(1), kResultRowY, kTextColour), "the text file did not arrive");
    QVERIFY2(WaitForColour(CellX(2), kResultRowY, kXmlColour), "the XML file did not arrive");
    // Sound and NetStream asked for their files where they lie.
    QTRY_VERIFY_WITH_TIMEOUT(FRequests->Requested("/book/media/tone.mp3"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(FRequests->Requested("/book/media/clip.flv"), 10000);
    // Each was asked for in the book's folders only, never beside the player's own page.
    for (const QString& path : FRequests->Paths)
        for (const char* file : {"/files/colour.txt", "/pages/picture.png", "/data/book.xml"})
            if (path.endsWith(QLatin1String(file).mid(QLatin1String(file).indexOf('/', 1))))
                QVERIFY2(path.endsWith(QLatin1String("/book") + QLatin1String(file)),
                         qPrintable(path));
}

void ShockwaveFlashE2eTest::compiledMovieCommandsKeysAndLinks() {
    PlayCompiledMovie("Probe");
    QVERIFY(WaitForColour(CellX(1), kResultRowY, kTextColour));
    QSignalSpy commands(FPlayer.get(), &TShockwaveFlash::FSCommand);
    Click(CellX(0), kButtonRowY);
    QTRY_COMPARE_WITH_TIMEOUT(commands.count(), 1, 10000);
    QCOMPARE(commands[0], (QList<QVariant>{"fullscreen", "true"}));
    Click(CellX(1), kButtonRowY);
    QTRY_COMPARE_WITH_TIMEOUT(commands.count(), 2, 10000);
    QCOMPARE(commands[1], (QList<QVariant>{"fullscreen", "false"}));

    // Keys reach the movie while the player has the focus.
    FPlayer->activateWindow();
    FPlayer->setFocus();
    QWidget* keys = FPlayer->focusProxy() ? FPlayer->focusProxy() : FPlayer.get();
    QTest::keyClick(keys, Qt::Key_K);
    QVERIFY2(WaitForColour(CellX(3), kResultRowY, kKeyColour, 10000), "the key did not arrive");

    // Web links go to the desktop's browser, in a new window or not, and the player stays on
    // its page with no window of its own opened.
    TBrowserStandIn browser;
    struct Handlers {
        explicit Handlers(QObject* to) {
            for (const char* scheme : {"http", "https"})
                QDesktopServices::setUrlHandler(scheme, to, "Open");
        }
        ~Handlers() {
            for (const char* scheme : {"http", "https"})
                QDesktopServices::unsetUrlHandler(scheme);
        }
    } handlers(&browser);
    const QUrl page = FPlayer->url();
    const auto windows = [] {
        int shown = 0;
        for (const QWidget* w : QApplication::topLevelWidgets())
            shown += w->isVisible() && !(w->windowType() == Qt::ToolTip);
        return shown;
    };
    const int windowsBefore = windows();
    const auto pages = [this] { return FPlayer->findChildren<QWebEnginePage*>().size(); };
    const qsizetype pagesBefore = pages();
    Click(CellX(2), kButtonRowY);
    QTRY_COMPARE_WITH_TIMEOUT(browser.Opened.size(), 1, 10000);
    Click(CellX(3), kButtonRowY);
    QTRY_COMPARE_WITH_TIMEOUT(browser.Opened.size(), 2, 10000);
    // The emulator sends the links with an empty query ("...?").
    QCOMPARE(browser.Opened[0].adjusted(QUrl::RemoveQuery),
             QUrl("https://example.com/korvella/blank"));
    QCOMPARE(browser.Opened[1].adjusted(QUrl::RemoveQuery),
             QUrl("https://example.com/korvella/self"));
    QCOMPARE(FPlayer->url(), page);
    QCOMPARE(windows(), windowsBefore);
    // The page that stood for the new window is gone too.
    QTRY_COMPARE_WITH_TIMEOUT(pages(), pagesBefore, 5000);
    // The movie goes on playing.
    QTest::keyClick(keys, Qt::Key_J);
    QVERIFY(WaitForColour(CellX(3), kResultRowY, {0x80, 0x80, 0x80}, 10000));
}

void ShockwaveFlashE2eTest::olderMovieLoadsItsFilesRelativeToItself() {
    // ActionScript 2's ways of loading, all on the first frame: loadMovieNum, loadVariables,
    // LoadVars.load, XML.load and Sound.loadSound.
    Actions frame;
    frame.GetUrl("../pages/level.swf", "_level5");
    frame.Push("../data/vars.txt").Push("_root").GetUrl2(true, true);
    for (const char* type : {"LoadVars", "XML"}) {
        frame.Push(std::string(type) == "XML" ? "../data/book.xml" : "../data/loadvars.txt");
        frame.Push(1).Push(0).Push(type).NewObject().Push("load").CallMethod().Pop();
    }
    frame.PushBool(false).Push("../media/tone.mp3").Push(2);
    frame.Push(0).Push("Sound").NewObject().Push("loadSound").CallMethod().Pop();
    frame.Stop();
    SwfWriter movie(kMovieWidth, kMovieHeight, 30);
    movie.DoAction(frame);
    movie.ShowFrame();
    const std::vector<uint8_t> bytes = movie.Finish();
    {
        QFile level(QDir(FCompiledBook.path()).filePath("pages/level.swf"));
        QVERIFY(QDir(FCompiledBook.path()).mkpath("pages"));
        QVERIFY(level.open(QIODevice::WriteOnly));
        SwfWriter empty(kMovieWidth, kMovieHeight, 30);
        empty.ShowFrame();
        const std::vector<uint8_t> emptyBytes = empty.Finish();
        level.write(reinterpret_cast<const char*>(emptyBytes.data()), qint64(emptyBytes.size()));
    }
    PlayBook(QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
    for (const char* path :
         {"/book/pages/level.swf", "/book/data/vars.txt", "/book/data/loadvars.txt",
          "/book/data/book.xml", "/book/media/tone.mp3"})
        QTRY_VERIFY2_WITH_TIMEOUT(FRequests->Requested(path), path, 10000);
}

void ShockwaveFlashE2eTest::movieThatThrowsAtItsFirstFrameStillDraws() {
    PlayCompiledMovie("Throws");
    QVERIFY2(WaitForColour(CellX(0), kResultRowY, {0x40, 0xc0, 0x60}), "drawn before the throw");
    QVERIFY2(WaitForColour(CellX(1), kResultRowY, {0x40, 0x60, 0xc0}), "drawn after the throw");
}

void ShockwaveFlashE2eTest::unplayableMovieSaysWhy_data() {
    QTest::addColumn<QByteArray>("movie");
    QTest::addColumn<QString>("reason");
    QFile sample(FMovie);
    QVERIFY(sample.open(QIODevice::ReadOnly));
    const QByteArray whole = sample.readAll();
    QTest::newRow("not a movie") << QByteArray("<html>not a movie</html>\n")
                                 << "Quirelle3DMain.swf is not a Flash movie (SWF).";
    QTest::newRow("cut short") << whole.left(whole.size() / 2) << "Quirelle3DMain.swf is cut short";
    QTest::newRow("LZMA data unreadable")
        << QByteArray("ZWS\x0d\x40\0\0\0\x10\0\0\0\x5d\0\0\x10\0", 17) + QByteArray(32, 'x')
        << "Quirelle3DMain.swf is damaged: its compressed data cannot be read.";
    // A megabyte that unpacks to a gigabyte, with its length in the header or a small one.
    constexpr qint64 kGiB = 1024 * 1024 * 1024;
    const QByteArray start = whole.mid(8, 64);
    QTest::newRow("zlib bomb")
        << moviebomb::ZlibMovie(start, kGiB, quint32(kGiB + 8))
        << "Quirelle3DMain.swf is too large: it unpacks to more than 256 MB.";
    QTest::newRow("zlib bomb behind a small length")
        << moviebomb::ZlibMovie(start, kGiB, 72)
        << "Quirelle3DMain.swf is damaged: it unpacks to more than the 72 bytes its header gives.";
}

void ShockwaveFlashE2eTest::unplayableMovieSaysWhy() {
    QFETCH(QByteArray, movie);
    QFETCH(QString, reason);
    EnsurePlayer();
    QSignalSpy errors(FPlayer.get(), &TShockwaveFlash::PlayerError);
    PlayBook(movie, false);
    QTRY_VERIFY_WITH_TIMEOUT(errors.count() > 0, 30000);
    const QString message = errors.last().at(0).toString();
    QVERIFY2(message.startsWith("This book's movie could not be played. " + reason),
             qPrintable(message));
    QCOMPARE(FPlayer->Problem(), message);
    // Shown in the player's area: light text on the black of the player.
    const auto lightPixels = [this] {
        const QImage shot = FPlayer->grab().toImage();
        int light = 0;
        for (int y = 0; y < shot.height(); y += 2)
            for (int x = 0; x < shot.width(); x += 2)
                light += qGray(shot.pixel(x, y)) > 160;
        return light;
    };
    QTRY_VERIFY_WITH_TIMEOUT(lightPixels() > 40, 10000);

    // A book without a movie shows nothing, and no message.
    FPlayer->SetMovie(QDir(FCompiledBook.path()).filePath("files/none.swf"));
    QVERIFY(FPlayer->Problem().isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(lightPixels(), 0, 10000);
}

void ShockwaveFlashE2eTest::rendererFailureSaysSoAndThePlayerComesBack() {
    PlayCompiledMovie("Throws");
    const qint64 renderer = FPlayer->page()->renderProcessPid();
    QVERIFY(renderer > 0);
    QSignalSpy errors(FPlayer.get(), &TShockwaveFlash::PlayerError);
    QVERIFY(::kill(pid_t(renderer), SIGKILL) == 0);
    QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, 30000);
    QCOMPARE(FPlayer->Problem(),
             "This book's movie could not be played. The book player stopped unexpectedly.");
    // The next book plays.
    PlayCompiledMovie("Throws");
    QVERIFY(FPlayer->Problem().isEmpty());
    QVERIFY(WaitForColour(CellX(0), kResultRowY, {0x40, 0xc0, 0x60}));
}

// Blur, glow, drop shadow and a blend mode (movies/Effects.hx) are drawn, with or without a
// graphics card: each shows where only the background would be without it.
void ShockwaveFlashE2eTest::filtersAndBlendModesAreDrawn() {
    PlayCompiledMovie("Effects");
    QVERIFY2(WaitForColour(40, 280, {0x30, 0xc0, 0x40}), "the first frame was not drawn");
    struct Check {
        const char* What;
        int X, Y;
        std::function<bool(QColor)> Holds;
    };
    // The background is #202428.
    const Check checks[] = {
        {"blur spreads red past the square's edge", 33, 80,
         [](QColor c) { return c.red() > 70 && c.green() < 60; }},
        {"the blurred square is still red inside", 60, 80, [](QColor c) { return c.red() > 150; }},
        {"glow puts green around the blue square", 153, 80,
         [](QColor c) { return c.green() > 110 && c.red() < 80; }},
        {"the glowing square is still blue", 180, 80, [](QColor c) { return c.blue() > 200; }},
        {"the drop shadow is yellow below and right", 326, 104,
         [](QColor c) { return c.red() > 150 && c.green() > 150 && c.blue() < 110; }},
        {"no shadow above and left", 274, 56,
         [](QColor c) { return c.red() < 60 && c.green() < 60; }},
        {"difference of white over blue is its complement", 430, 70,
         [](QColor c) {
             return Near(c, {0xcf, 0x9f, 0x3f}, 24);
         }},
    };
    for (const Check& check : checks) {
        QTRY_VERIFY2_WITH_TIMEOUT(check.Holds(PixelAt(check.X, check.Y)),
                                  qPrintable(QStringLiteral("%1: %2 at %3,%4 under %5")
                                                 .arg(check.What)
                                                 .arg(PixelAt(check.X, check.Y).name())
                                                 .arg(check.X)
                                                 .arg(check.Y)
                                                 .arg(FPlayer->Renderer())),
                                  10000);
    }
    // Drawn with WebGL, never the canvas that draws no effects.
    QVERIFY2(FPlayer->Renderer().startsWith("webgl") || FPlayer->Renderer().startsWith("wgpu"),
             qPrintable(FPlayer->Renderer()));
}

// A movie that sends the main frame or a new window to a page of the book, to the player's
// own files or to a data file (movies/Navigate.hx) leaves the player page where it is; the
// page of the book goes to the desktop's browser as the file it is, the rest nowhere. The
// page, had it replaced the player, would have asked for full screen over the host's channel.
void ShockwaveFlashE2eTest::movieCannotLeaveThePlayerPage() {
    QDir book(FCompiledBook.path());
    QVERIFY(book.mkpath("pages"));
    {
        QFile page(book.filePath("pages/page.html"));
        QVERIFY(page.open(QIODevice::WriteOnly | QIODevice::Truncate));
        page.write("<!DOCTYPE html><html><body style='background:#f00'>\n"
                   "<script src='../../page/qwebchannel.js'></script>\n<script>\n"
                   "new QWebChannel(qt.webChannelTransport, (channel) => {\n"
                   "  channel.objects.host.fsCommand('fullscreen', 'true');\n"
                   "});\n</script></body></html>\n");
    }
    PlayCompiledMovie("Navigate");
    QVERIFY2(WaitForColour(CellX(0), kResultRowY, {0x30, 0xc0, 0x40}), "the movie did not start");

    TBrowserStandIn browser;
    struct Handlers {
        explicit Handlers(QObject* to) {
            for (const char* scheme : {"http", "https", "file"})
                QDesktopServices::setUrlHandler(scheme, to, "Open");
        }
        ~Handlers() {
            for (const char* scheme : {"http", "https", "file"})
                QDesktopServices::unsetUrlHandler(scheme);
        }
    } handlers(&browser);
    QSignalSpy commands(FPlayer.get(), &TShockwaveFlash::FSCommand);
    const QUrl playerPage = FPlayer->url();
    const auto pages = [this] { return FPlayer->findChildren<QWebEnginePage*>().size(); };
    const qsizetype pagesBefore = pages();
    const QUrl bookPage =
        QUrl::fromLocalFile(QFileInfo(book.filePath("pages/page.html")).canonicalFilePath());

    struct Try {
        const char* What;
        bool Opened; // the book's page goes to the browser
    };
    const Try tries[] = {{"_self", true},          {"_top", true},           {"_blank", true},
                         {"a named window", true}, {"player's file", false}, {"data file", false}};
    // The buttons of the third row, then the second of the fourth.
    for (int column = 0; column < int(std::size(tries)); ++column) {
        const qsizetype before = browser.Opened.size();
        if (column == int(std::size(tries)) - 1)
            Click(CellX(1), kButtonRowY + kCell);
        else
            Click(CellX(column), kButtonRowY);
        if (tries[column].Opened) {
            QTRY_VERIFY_WITH_TIMEOUT(browser.Opened.size() > before, 10000);
        } else {
            QTest::qWait(1500);
        }
        // Only ever the book's page (a window may hand it over twice), nothing else.
        for (const QUrl& opened : browser.Opened)
            QVERIFY2(opened == bookPage, qPrintable(QStringLiteral("%1: %2").arg(
                                             tries[column].What, opened.toString())));
        QVERIFY2(FPlayer->url() == playerPage, tries[column].What);
    }
    QTRY_COMPARE_WITH_TIMEOUT(pages(), pagesBefore, 5000);
    // The movie still plays, and nothing but the movie spoke to the host.
    Click(CellX(0), kButtonRowY + kCell);
    QTRY_COMPARE_WITH_TIMEOUT(commands.count(), 1, 10000);
    QTest::qWait(500);
    QCOMPARE(commands.count(), 1);
    QCOMPARE(commands[0], (QList<QVariant>{"alive", "yes"}));
    QVERIFY2(FPlayer->Problem().isEmpty(), qPrintable(FPlayer->Problem()));
    QVERIFY(WaitForColour(CellX(0), kResultRowY, {0x30, 0xc0, 0x40}));
}

void ShockwaveFlashE2eTest::missingPlayerFilesMakePlayFail() {
    FPlayer.reset();
    FRequests.reset();
    QTemporaryDir empty;
    TestEnvironment environment;
    environment.Set("KORVELLA_RUFFLE_DIR", empty.path().toStdString());
    TShockwaveFlash player;
    environment.Restore(); // what the user set (or nothing) again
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
