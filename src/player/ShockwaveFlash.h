// The book player: Ruffle, the Flash Player emulator, running in an embedded browser view.
// It keeps the surface the reader uses: the Movie property, Play() and the FSCommand event.
#pragma once

#include <QString>
#include <QUrl>
#include <QWebEngineView>

class QLabel;
class QWebChannel;
class TPlayerBridge;
class TPlayerServer;

class TShockwaveFlash : public QWebEngineView {
    Q_OBJECT

public:
    explicit TShockwaveFlash(QWidget* parent = nullptr);
    ~TShockwaveFlash() override;

    // The movie's path as last set. An empty path drops the current movie; a path that names
    // no file is accepted and shows nothing. Setting the value it already has does nothing;
    // any other value loads the movie afresh, from its first frame.
    QString Movie() const { return FMovie; }
    void SetMovie(const QString& path);

    // Starts (resumes) the loaded movie. Throws Exception when the player's own files are
    // missing, so nothing could play.
    void Play();

    // The folder a movie may read its other files from (the book's preview folder). A movie
    // outside it may read only from its own folder, which is also the default.
    void SetContentRoot(const QString& dir);

    // Where the player's files (ruffle.js and its WebAssembly) were found; empty when nowhere.
    // $KORVELLA_RUFFLE_DIR when set, else the installed copy beside the program
    // (../share/korvella/ruffle), else the build tree's node_modules.
    static QString RuffleDirectory();

    // For tests and diagnostics: the emulator's renderer and the WebGL it draws with, e.g.
    // "wgpu-webgl (software WebGL 2: llvmpipe ...)", or "canvas (no WebGL)"; empty until the
    // page has said.
    QString Renderer() const { return FRenderer; }

signals:
    // The movie sent a command to its host, e.g. ("fullscreen", "true").
    void FSCommand(const QString& command, const QString& args);
    // The movie at `url` was loaded and has started.
    void MovieLoaded(const QUrl& url);
    // The movie could not be loaded or the player could not start. The player shows the same
    // message in its own area until the next movie is set.
    void PlayerError(const QString& message);

public:
    // The message shown over the player when a movie could not be played; empty when none is.
    QString Problem() const;
    // Drops any movie and shows, as for a damaged movie, that the book's movie cannot be played
    // and why: `reason` is a sentence of its own, chosen by the caller (no movie in the book,
    // an encrypted one, ...).
    void ShowUnplayable(const QString& reason);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class TPlayerBridge;
    // Shows why nothing plays, in the player's own area, and raises PlayerError. `reason` is a
    // sentence of its own.
    void ShowProblem(const QString& reason);
    void ClearProblem();
    void OnPageReady();
    void SendMovie();
    QUrl MovieUrl();

    TPlayerServer* FServer;
    TPlayerBridge* FBridge;
    QWebChannel* FChannel;
    QString FMovie;
    QString FContentRoot;
    QString FRuffleDir;
    QLabel* FProblem;
    QString FProblemText;
    QString FRenderer;
    bool FMovieRefused = false; // the movie file was found unplayable before loading
    bool FPageReady = false;
    quint64 FLoadCount = 0;
};
