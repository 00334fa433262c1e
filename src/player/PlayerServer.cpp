#include "player/PlayerServer.h"
#include "player/PlayerRequest.h"

#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

Q_LOGGING_CATEGORY(lcServer, "korvella.player.server", QtWarningMsg)

namespace {

// A request head larger than this is not one our page sends.
constexpr qsizetype kMaxRequestHead = 16 * 1024;

QByteArray statusText(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 405:
        return "Method Not Allowed";
    case 431:
        return "Request Header Fields Too Large";
    default:
        return "Not Found";
    }
}

QByteArray contentType(const QString& path) {
    static const QHash<QString, QByteArray> types = {
        {"html", "text/html; charset=utf-8"},
        {"js", "text/javascript; charset=utf-8"},
        {"mjs", "text/javascript; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},
        {"json", "application/json"},
        {"map", "application/json"},
        {"wasm", "application/wasm"},
        {"swf", "application/x-shockwave-flash"},
        {"xml", "text/xml; charset=utf-8"},
        {"txt", "text/plain; charset=utf-8"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"svg", "image/svg+xml"},
        {"mp3", "audio/mpeg"},
        {"flv", "video/x-flv"},
        {"mp4", "video/mp4"},
    };
    return types.value(QFileInfo(path).suffix().toLower(), "application/octet-stream");
}

} // namespace

TPlayerServer::TPlayerServer(QObject* parent) : QObject(parent), FServer(new QTcpServer(this)) {
    // 256 bits from the system's generator.
    QByteArray secret(32, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(secret.data()),
                                          secret.size() / int(sizeof(quint32)));
    FToken = QString::fromLatin1(secret.toHex());
    // Connections past the limit wait in the system's queue, not as sockets of ours: Qt
    // accepts no more while one it accepted waits to be taken.
    FServer->setMaxPendingConnections(1);
    connect(FServer, &QTcpServer::newConnection, this, &TPlayerServer::OnNewConnection);
}

void TPlayerServer::SetIdleTimeout(int milliseconds) {
    FIdleTimeout = milliseconds;
}

void TPlayerServer::SetMaxConnections(int count) {
    FMaxConnections = std::max(count, 1);
}

TPlayerServer::~TPlayerServer() {
    // The sockets go with the server; they must not call back into a half-destroyed object.
    FServer->disconnect(this);
    for (QTcpSocket* socket : FServer->findChildren<QTcpSocket*>())
        socket->disconnect(this);
    for (QTcpSocket* socket : FConnections.keys())
        socket->disconnect(this);
    delete FServer;
}

bool TPlayerServer::Start() {
    if (FServer->isListening()) return true;
    return FServer->listen(QHostAddress::LocalHost, 0);
}

bool TPlayerServer::IsListening() const {
    return FServer->isListening();
}

quint16 TPlayerServer::Port() const {
    return FServer->serverPort();
}

QUrl TPlayerServer::BaseUrl() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1/%2/").arg(Port()).arg(FToken));
}

void TPlayerServer::SetRoot(const QString& name, const QString& dir) {
    QString canonical = dir.isEmpty() ? QString() : QFileInfo(dir).canonicalFilePath();
    if (canonical.isEmpty())
        FRoots.remove(name);
    else
        FRoots.insert(name, canonical);
}

QString TPlayerServer::Root(const QString& name) const {
    return FRoots.value(name);
}

void TPlayerServer::SetFile(const QString& urlPath, const QString& source) {
    FFiles.insert(urlPath, source);
}

QUrl TPlayerServer::UrlFor(const QString& name, const QString& relativePath) const {
    QStringList parts;
    for (const QString& part : relativePath.split('/', Qt::SkipEmptyParts))
        parts << QString::fromLatin1(QUrl::toPercentEncoding(part));
    return QUrl(BaseUrl().toString() + name + '/' + parts.join('/'), QUrl::StrictMode);
}

TPlayerServer::Reply TPlayerServer::Resolve(const QByteArray& method,
                                            const QByteArray& target) const {
    QString rest;
    if (int status = RequestPath(method, target, FToken.toLatin1(), rest); status != 0)
        return {status, {}};

    if (auto file = FFiles.constFind(rest); file != FFiles.constEnd()) return {200, *file};

    const QStringList parts = rest.split('/');
    for (const QString& part : parts)
        if (part.isEmpty() || part == "." || part == "..") return {404, {}};
    const QString root = FRoots.value(parts.first());
    if (root.isEmpty()) return {404, {}};
    if (parts.size() < 2) return {403, {}}; // the root folder itself: no listings

    const QString wanted = root + '/' + parts.mid(1).join('/');
    // The real path, symbolic links resolved, must still lie inside the root.
    const QFileInfo info(wanted);
    const QString real = info.canonicalFilePath();
    if (real.isEmpty() || !real.startsWith(root + '/')) return {404, {}};
    if (QFileInfo(real).isDir()) return {403, {}};
    if (!QFileInfo(real).isFile()) return {404, {}};
    return {200, real};
}

void TPlayerServer::OnNewConnection() {
    while (FConnections.size() < FMaxConnections) {
        QTcpSocket* socket = FServer->nextPendingConnection();
        if (!socket) break;
        // The head must arrive whole within the timeout; reads do not extend it, so a head sent
        // a byte at a time cannot hold the connection. Once the answer goes out, each block
        // the client takes does.
        auto* idle = new QTimer(socket);
        idle->setSingleShot(true);
        idle->setInterval(FIdleTimeout);
        connect(idle, &QTimer::timeout, this, [this, socket] {
            qCInfo(lcServer) << "closing an idle connection";
            socket->abort();
            Drop(socket);
        });
        idle->start();
        FConnections.insert(socket, idle);
        FPending.insert(socket, {});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { OnReadyRead(socket); });
        connect(socket, &QTcpSocket::bytesWritten, idle, qOverload<>(&QTimer::start));
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { Drop(socket); });
        // While it waited to be taken, its request may have come, or the client may have gone.
        if (socket->state() != QAbstractSocket::ConnectedState)
            Drop(socket);
        else if (socket->bytesAvailable() > 0)
            OnReadyRead(socket);
    }
}

void TPlayerServer::Drop(QTcpSocket* socket) {
    if (!FConnections.remove(socket)) return;
    FPending.remove(socket);
    socket->disconnect(this);
    socket->deleteLater();
    // A connection that waited for room.
    QMetaObject::invokeMethod(this, &TPlayerServer::OnNewConnection, Qt::QueuedConnection);
}

void TPlayerServer::OnReadyRead(QTcpSocket* socket) {
    auto it = FPending.find(socket);
    if (it == FPending.end()) {
        socket->readAll(); // already answered
        return;
    }
    it->append(socket->readAll());
    const TRequestHead head = ParseRequestHead(*it, kMaxRequestHead);
    if (head.State == TRequestHead::Incomplete) return;
    FPending.erase(it);
    if (QTimer* idle = FConnections.value(socket)) idle->start();
    if (head.State != TRequestHead::Complete) {
        Respond(socket, {head.State == TRequestHead::TooLarge ? 431 : 400, {}});
        return;
    }
    const int status = Respond(socket, Resolve(head.Method, head.Target));
    // The token stays out of the log.
    qCInfo(lcServer).noquote() << head.Method
                               << QString::fromLatin1(head.Target).replace(FToken, "…") << status;
}

int TPlayerServer::Respond(QTcpSocket* socket, const Reply& reply) {
    int status = reply.Status;
    auto* file = status == 200 ? new QFile(reply.FilePath, socket) : nullptr;
    if (file && !file->open(QIODevice::ReadOnly)) {
        delete file;
        file = nullptr;
        status = 404;
    }
    const QByteArray message = statusText(status) + '\n';
    const qint64 length = file ? file->size() : message.size();

    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + statusText(status) + "\r\n";
    head += "Content-Type: " + (file ? contentType(reply.FilePath) : "text/plain; charset=utf-8") +
            "\r\n";
    if (status == 405) head += "Allow: GET\r\n";
    head += "Content-Length: " + QByteArray::number(length) + "\r\n";
    // A new book is unpacked to the same paths as the last one: never serve a stale copy.
    head += "Cache-Control: no-store\r\n";
    head += "X-Content-Type-Options: nosniff\r\n";
    head += "Connection: close\r\n\r\n";
    socket->write(head);
    if (!file) {
        socket->write(message);
        socket->disconnectFromHost();
        return status;
    }
    // Large files (a book's videos) go out a block at a time as the socket drains.
    auto sendMore = [socket, file] {
        constexpr qint64 kBlock = 256 * 1024;
        while (socket->bytesToWrite() < kBlock && !file->atEnd()) {
            const QByteArray block = file->read(kBlock);
            if (block.isEmpty()) break;
            socket->write(block);
        }
        if (file->atEnd() || file->error() != QFileDevice::NoError) {
            QObject::disconnect(socket, &QTcpSocket::bytesWritten, nullptr, nullptr);
            socket->disconnectFromHost();
        }
    };
    connect(socket, &QTcpSocket::bytesWritten, file, sendMore);
    sendMore();
    return status;
}
