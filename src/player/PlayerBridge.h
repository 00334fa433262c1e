// The object the player page sees over Qt WebChannel as "host".
#pragma once

#include <QObject>
#include <QString>

class TShockwaveFlash;

class TPlayerBridge : public QObject {
    Q_OBJECT

public:
    explicit TPlayerBridge(TShockwaveFlash* owner);

    // Called by the page.
    Q_INVOKABLE void pageReady();
    Q_INVOKABLE void fsCommand(const QString& command, const QString& args);
    Q_INVOKABLE void movieLoaded(const QString& url);
    Q_INVOKABLE void movieFailed(const QString& url, const QString& error);
    // The renderer the page chose for the emulator, and the WebGL behind it.
    Q_INVOKABLE void rendererChosen(const QString& renderer, const QString& graphics);

signals:
    // To the page: load this movie from its first frame; an empty url drops the movie.
    void movieRequested(const QString& url);
    void playRequested();

private:
    TShockwaveFlash* FOwner;
};
