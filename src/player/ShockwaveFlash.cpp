#include "player/ShockwaveFlash.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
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

Q_LOGGING_CATEGORY(lcPlayer, "korvella.player", QtWarningMsg)

namespace {

const QString kRuffleRoot = QStringLiteral("ruffle");
const QString kBookRoot = QStringLiteral("book");

bool isWebAddress(const QUrl& url) {
    return url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
}

// Stands for a window a movie asks for (a link with a target such as "_blank"): the address
// it is sent to goes to the desktop's browser, and no window opens inside the reader.
class TLinkCatcher : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
        if (!isMainFrame) return false;
        if (isWebAddress(url)) QDesktopServices::openUrl(url);
        deleteLater();
        return false;
    }
};

// Keeps the view on our own page. A movie's link elsewhere goes to the desktop's browser, as
// the Flash control's host would do; the channel to the host is never offered to other pages.
class TPlayerPage : public QWebEnginePage {
public:
    TPlayerPage(QWebEngineProfile* profile, const TPlayerServer& server, QObject* parent)
        : QWebEnginePage(profile, parent), FServer(server) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
        const QUrl base = FServer.BaseUrl();
        if (url.scheme() == base.scheme() && url.host() == base.host() &&
            url.port() == base.port() && url.path().startsWith(base.path()))
            return true;
        if (isMainFrame && isWebAddress(url)) QDesktopServices::openUrl(url);
        return false;
    }

    QWebEnginePage* createWindow(WebWindowType) override {
        return new TLinkCatcher(profile(), this);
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
        if (!ok && !FRuffleDir.isEmpty())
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
                if (FServer->IsListening())
                    load(QUrl(FServer->BaseUrl().toString() + "page/player.html"));
            });

    if (FRuffleDir.isEmpty()) {
        ShowProblem(tr("The book player's files (Ruffle) were not found."));
        return;
    }
    if (!FServer->Start()) {
        ShowProblem(tr("The book player could not open its local port."));
        return;
    }
    load(QUrl(FServer->BaseUrl().toString() + "page/player.html"));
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
