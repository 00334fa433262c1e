#include "player/ShockwaveFlash.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QLabel>
#include <QLoggingCategory>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

#include "player/MovieCheck.h"
#include "player/PlayerBridge.h"
#include "player/PlayerEnvironment.h"
#include "player/PlayerServer.h"
#include "support/Exceptions.h"

using namespace korvella;

Q_LOGGING_CATEGORY(lcPlayer, "korvella.player", QtWarningMsg)

namespace {

const QString kRuffleRoot = QStringLiteral("ruffle");
const QString kBookRoot = QStringLiteral("book");

bool isWebAddress(const QUrl& url) {
    return url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
}

QUrl playerPageUrl(const TPlayerServer& server) {
    return QUrl(server.BaseUrl().toString() + QStringLiteral("page/player.html"));
}

// Our server under any of the loopback interface's names.
bool isOurServer(const QUrl& url, const TPlayerServer& server) {
    const QUrl base = server.BaseUrl();
    const bool loopback =
        url.host() == base.host() ||
        url.host().compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
        QHostAddress(url.host()).isLoopback();
    return url.scheme() == base.scheme() && url.port() == base.port() && loopback;
}

// What a book's own file may be opened as outside the reader: documents and pictures, which
// the desktop shows, never something it might run.
bool isBookDocument(const QString& path) {
    static const QStringList kinds = {"html", "htm", "xhtml", "pdf", "txt",
                                      "png",  "jpg", "jpeg",  "gif"};
    return kinds.contains(QFileInfo(path).suffix().toLower());
}

// A page the movie asks for, other than the player's own, goes to the desktop's browser as
// the Flash control's host would send it: a web address as it is, a document of the book as
// the file it is (the server's address carries its secret and must not leave the reader).
// Anything else is dropped.
void handOver(const QUrl& url, const TPlayerServer& server) {
    if (!isOurServer(url, server)) {
        if (isWebAddress(url)) QDesktopServices::openUrl(url);
        return;
    }
    const TPlayerServer::Reply reply =
        server.Resolve("GET", url.path(QUrl::FullyEncoded).toLatin1());
    const QString book = server.Root(kBookRoot);
    if (reply.Status == 200 && !book.isEmpty() && reply.FilePath.startsWith(book + '/') &&
        isBookDocument(reply.FilePath)) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(reply.FilePath));
        return;
    }
    qCInfo(lcPlayer) << "a navigation of the movie to one of the player's files was dropped";
}

// Stands for a window a movie asks for (a link with a target such as "_blank"): the address
// it is sent to goes where handOver sends it, and no window opens inside the reader.
class TLinkCatcher : public QWebEnginePage {
public:
    TLinkCatcher(QWebEngineProfile* profile, const TPlayerServer& server, QObject* parent)
        : QWebEnginePage(profile, parent), FServer(server) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
        if (!isMainFrame) return false;
        handOver(url, FServer);
        deleteLater();
        return false;
    }

private:
    const TPlayerServer& FServer;
};

// Keeps the view on our own page: its main frame shows the player page and nothing else (not
// even a page of the book from our own server, which would get the channel to the host), and
// it makes no frames. What a movie navigates to goes where handOver sends it.
class TPlayerPage : public QWebEnginePage {
public:
    TPlayerPage(QWebEngineProfile* profile, const TPlayerServer& server, QObject* parent)
        : QWebEnginePage(profile, parent), FServer(server) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
        if (!isMainFrame) return false;
        if (url.adjusted(QUrl::RemoveFragment) == playerPageUrl(FServer)) return true;
        handOver(url, FServer);
        return false;
    }

    QWebEnginePage* createWindow(WebWindowType) override {
        return new TLinkCatcher(profile(), FServer, this);
    }

    // The page's console goes to the "korvella.player" logging category.
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                  int line, const QString& source) override {
        // The token is the server's secret: it stays out of the log.
        QString text = QStringLiteral("%1 (%2:%3)").arg(message, QUrl(source).fileName()).arg(line);
        text.replace(FServer.Token(), QStringLiteral("…"));
        if (level == ErrorMessageLevel)
            qCWarning(lcPlayer).noquote() << text;
        else
            qCInfo(lcPlayer).noquote() << text;
    }

private:
    const TPlayerServer& FServer;
};

bool isRuffleDirectory(const QString& dir) {
    return !dir.isEmpty() && QFileInfo(dir + "/ruffle.js").isFile();
}

} // namespace

QString TShockwaveFlash::RuffleDirectory() {
    QStringList candidates;
    // An explicit choice is the only one tried.
    if (qEnvironmentVariableIsSet("KORVELLA_RUFFLE_DIR")) {
        const QString dir = qEnvironmentVariable("KORVELLA_RUFFLE_DIR");
        return isRuffleDirectory(dir) ? QDir::cleanPath(QFileInfo(dir).absoluteFilePath())
                                      : QString();
    }
    if (QCoreApplication::instance())
        candidates << QCoreApplication::applicationDirPath() + "/../" KV_RUFFLE_INSTALL_DIR;
#ifdef KV_RUFFLE_BUILD_DIR
    candidates << QStringLiteral(KV_RUFFLE_BUILD_DIR);
#endif
    for (const QString& dir : candidates)
        if (isRuffleDirectory(dir)) return QDir::cleanPath(QFileInfo(dir).absoluteFilePath());
    return {};
}

TShockwaveFlash::TShockwaveFlash(QWidget* parent)
    : QWebEngineView(parent), FServer(new TPlayerServer(this)), FBridge(new TPlayerBridge(this)),
      FChannel(new QWebChannel(this)), FProblem(new QLabel(this)) {
    TraceStartup("player-created");
    // The page lives in this static library's resources.
    Q_INIT_RESOURCE(player);
    FRuffleDir = RuffleDirectory();
    FServer->SetRoot(kRuffleRoot, FRuffleDir);
    FServer->SetFile("page/player.html", ":/korvella/player/player.html");
    FServer->SetFile("page/player.js", ":/korvella/player/player.js");
    FServer->SetFile("page/qwebchannel.js", ":/qtwebchannel/qwebchannel.js");

    // An off-the-record profile of our own: nothing a book does is kept on disk.
    auto* profile = new QWebEngineProfile(this);
    profile->setHttpCacheType(QWebEngineProfile::NoCache);
    auto* page = new TPlayerPage(profile, *FServer, this);
    QWebEngineSettings* settings = page->settings();
    settings->setAttribute(QWebEngineSettings::ShowScrollBars, false);
    settings->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, false);
    settings->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    page->setBackgroundColor(Qt::black);
    FChannel->registerObject(QStringLiteral("host"), FBridge);
    page->setWebChannel(FChannel);
    // The channel to the host is for the player page alone: should the main frame ever show
    // another page, it finds none.
    connect(page, &QWebEnginePage::urlChanged, this, [this, page](const QUrl& url) {
        const bool ours = url.adjusted(QUrl::RemoveFragment) == playerPageUrl(*FServer);
        page->setWebChannel(ours ? FChannel : nullptr);
    });
    setPage(page);
    setContextMenuPolicy(Qt::NoContextMenu);

    // Over the whole player, light on black as the player's own background.
    FProblem->setObjectName(QStringLiteral("playerProblem"));
    FProblem->setAlignment(Qt::AlignCenter);
    FProblem->setWordWrap(true);
    FProblem->setTextFormat(Qt::RichText);
    FProblem->setContentsMargins(32, 32, 32, 32);
    FProblem->setStyleSheet(QStringLiteral("QLabel { background: #000; color: #ddd; }"));
    FProblem->hide();

    connect(page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        TraceStartup("page-loaded");
        // A navigation refused while the page plays ends in a failed load as well; the page
        // itself is still there.
        if (!ok && !FRuffleDir.isEmpty() && !FPageReady)
            ShowProblem(tr("The book player's page could not be loaded."));
    });
    // A movie that brings the page down must not leave a dead view: the page comes back empty
    // and the reader can open another book.
    connect(page, &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus status, int) {
                if (status == QWebEnginePage::NormalTerminationStatus) return;
                FPageReady = false;
                FMovie.clear();
                ShowProblem(tr("The book player stopped unexpectedly."));
                if (FServer->IsListening()) load(playerPageUrl(*FServer));
            });

    if (FRuffleDir.isEmpty()) {
        ShowProblem(tr("The book player's files (Ruffle) were not found."));
        return;
    }
    if (!FServer->Start()) {
        ShowProblem(tr("The book player could not open its local port."));
        return;
    }
    load(playerPageUrl(*FServer));
}

TShockwaveFlash::~TShockwaveFlash() {
    // The page must go before the profile it was made with.
    QWebEnginePage* old = page();
    setPage(nullptr);
    delete old;
}

void TShockwaveFlash::SetContentRoot(const QString& dir) {
    FContentRoot = dir;
}

void TShockwaveFlash::SetMovie(const QString& path) {
    if (path == FMovie) return;
    FMovie = path;
    ++FLoadCount;
    ClearProblem();
    // A name that is no file shows nothing, as before; a file that is no playable movie says so.
    FMovieRefused = false;
    if (!path.isEmpty() && QFileInfo(path).isFile()) {
        const QString problem = MovieProblem(path);
        FMovieRefused = !problem.isEmpty();
        if (FMovieRefused) ShowProblem(QFileInfo(path).fileName() + ' ' + problem + '.');
    }
    SendMovie();
}

QString TShockwaveFlash::Problem() const {
    return FProblemText;
}

void TShockwaveFlash::ShowProblem(const QString& reason) {
    const QString headline = tr("This book's movie could not be played.");
    FProblem->setText(QStringLiteral("<p style='font-size:15px'><b>%1</b></p><p>%2</p>")
                          .arg(headline.toHtmlEscaped(), reason.toHtmlEscaped()));
    FProblem->setGeometry(rect());
    FProblem->show();
    FProblem->raise();
    FProblemText = headline + ' ' + reason;
    emit PlayerError(FProblemText);
}

void TShockwaveFlash::ClearProblem() {
    FProblem->hide();
    FProblemText.clear();
}

void TShockwaveFlash::resizeEvent(QResizeEvent* event) {
    QWebEngineView::resizeEvent(event);
    FProblem->setGeometry(rect());
}

void TShockwaveFlash::Play() {
    if (FRuffleDir.isEmpty())
        throw Exception("The book player cannot play: its files (Ruffle) were not found. Set "
                        "KORVELLA_RUFFLE_DIR to the folder that holds ruffle.js.");
    if (!FServer->IsListening())
        throw Exception("The book player cannot play: it could not open its local port.");
    if (FPageReady) emit FBridge->playRequested();
}

void TShockwaveFlash::OnPageReady() {
    TraceStartup("page-ready");
    FPageReady = true;
    if (!FMovie.isEmpty()) SendMovie();
}

QUrl TShockwaveFlash::MovieUrl() {
    const QFileInfo movie(FMovie);
    if (FMovie.isEmpty() || FMovieRefused || !movie.isFile()) {
        FServer->SetRoot(kBookRoot, {});
        return {};
    }
    const QString moviePath = movie.canonicalFilePath();
    QString root = FContentRoot.isEmpty() ? QString() : QFileInfo(FContentRoot).canonicalFilePath();
    if (root.isEmpty() || !moviePath.startsWith(root + '/')) root = movie.canonicalPath();
    FServer->SetRoot(kBookRoot, root);
    QUrl url = FServer->UrlFor(kBookRoot, moviePath.mid(root.size() + 1));
    // A distinct address for every load, so nothing between us and the file reuses an old copy.
    url.setQuery(QStringLiteral("load=%1").arg(FLoadCount));
    return url;
}

void TShockwaveFlash::SendMovie() {
    if (!FPageReady) return; // sent when the page is ready
    const QUrl url = MovieUrl();
    if (!url.isEmpty()) TraceStartup("movie-sent");
    emit FBridge->movieRequested(url.toString());
}

void TShockwaveFlash::ShowUnplayable(const QString& reason) {
    SetMovie(QString());
    ShowProblem(reason);
}
