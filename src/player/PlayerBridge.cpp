/*
 * Passes what the player page reports over the web channel to the owning TShockwaveFlash, either
 * as calls on it or as its signals, and records the chosen renderer on it.
 */
#include "player/PlayerBridge.h"

#include "player/PlayerEnvironment.h"
#include "player/ShockwaveFlash.h"

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcPlayer)

TPlayerBridge::TPlayerBridge(TShockwaveFlash* owner) : QObject(owner), FOwner(owner) {}

void TPlayerBridge::pageReady() {
    FOwner->OnPageReady();
}

void TPlayerBridge::fsCommand(const QString& command, const QString& args) {
    emit FOwner->FSCommand(command, args);
}

void TPlayerBridge::movieLoaded(const QString& url) {
    TraceStartup("movie-loaded");
    emit FOwner->MovieLoaded(QUrl(url));
}

void TPlayerBridge::movieFailed(const QString& url, const QString& error) {
    // Only the url's last segment goes into the message shown, so the server's token in its path
    // never reaches the screen.
    FOwner->ShowProblem(QStringLiteral("%1: %2").arg(QUrl(url).fileName(), error));
}

void TPlayerBridge::rendererChosen(const QString& renderer, const QString& graphics) {
    FOwner->FRenderer = QStringLiteral("%1 (%2)").arg(renderer, graphics);
    qCInfo(lcPlayer).noquote() << "renderer:" << FOwner->FRenderer;
}
