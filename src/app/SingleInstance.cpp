#include "app/SingleInstance.h"

#include "app/Utility.h"
#include "platform/Platform.h"

#include <QCryptographicHash>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QTimer>
#include <QtEndian>

using namespace korvella;

namespace {

// A request is the book's name in UTF-8 after its length (4 bytes, big-endian); the answer is
// "OK" once the book is taken.
constexpr quint32 MaxRequest = 64 * 1024;
const QByteArray Answer = "OK";
constexpr int ConnectMs = 2000;
constexpr int AnswerMs = 10000;

std::string withoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// A folder the system made for the user: it must be a real folder of the user's, closed to
// everybody else.
bool privateFolder(const std::string& dir) {
    const platform::FileStatus st = platform::StatNativePath(dir);
    return st.isDirectory && st.owner == platform::EffectiveUserId() && (st.mode & 077) == 0;
}

} // namespace

TReaderInstance::TReaderInstance(QObject* parent) : QObject(parent) {}

TReaderInstance::~TReaderInstance() = default;

std::string TReaderInstance::SocketFolder() {
    const std::string runtime =
        withoutTrailingSlash(qEnvironmentVariable("XDG_RUNTIME_DIR").toStdString());
    const std::string base = !runtime.empty() && runtime[0] == '/' && privateFolder(runtime)
                                 ? runtime
                                 : withoutTrailingSlash(platform::TempDirectory());
    return base + "/korvella-reader-" + std::to_string(platform::EffectiveUserId());
}

std::string TReaderInstance::SocketPath() {
    const QByteArray temp = QByteArray::fromStdString(platform::TempDirectory());
    const QByteArray key =
        QCryptographicHash::hash(temp, QCryptographicHash::Sha256).toHex().left(16);
    return SocketFolder() + "/reader-" + key.toStdString();
}

TReaderInstance::TRole TReaderInstance::Claim(const std::string& Book, std::string& Problem) {
    Problem.clear();
    const std::string folder = SocketFolder();
    const TPrivateDirState state = PreparePrivateDirectory(folder);
    if (state != TPrivateDirState::Ready) {
        Problem = "The folder \"" + DisplayPath(folder) +
                  "\" cannot be made, or is not private to this user, so other readers cannot "
                  "hand their books to this one.";
        return TRole::Alone;
    }
    const std::string path = SocketPath();
    const QString name = QString::fromStdString(path);
    // Two readers started at once: one listens, the other finds it.
    QLockFile lock(name + ".lock");
    (void)lock.tryLock(ConnectMs + AnswerMs);

    const platform::FileStatus existing = platform::StatNativePath(path);
    if (existing.exists) {
        // Never talk to a socket, or remove a file, that somebody else put there.
        if (!existing.isSocket || existing.owner != platform::EffectiveUserId()) {
            Problem = "\"" + path +
                      "\" is not a socket of this user's, so other readers "
                      "cannot hand their books to this one.";
            return TRole::Alone;
        }
        QLocalSocket socket;
        socket.connectToServer(name);
        if (socket.waitForConnected(ConnectMs)) {
            if (!platform::SocketPeerIsCurrentUser(socket.socketDescriptor())) {
                socket.abort();
                Problem = "The reader's socket \"" + path + "\" is served by another account.";
                return TRole::Alone;
            }
            const QByteArray book = QByteArray::fromStdString(Book);
            QByteArray request(4, '\0');
            qToBigEndian<quint32>(quint32(book.size()), request.data());
            socket.write(request + book);
            QByteArray answer;
            while (answer.size() < Answer.size() && socket.waitForReadyRead(AnswerMs))
                answer += socket.readAll();
            if (answer.startsWith(Answer)) return TRole::HandedOver;
            Problem = "Another reader is running but did not take the book. Close it and try "
                      "again.";
            return TRole::NoAnswer;
        }
        // Nobody listens: a reader that ended without removing it.
        QLocalServer::removeServer(name);
    }

    FServer = new QLocalServer(this);
    FServer->setSocketOptions(QLocalServer::UserAccessOption);
    if (!FServer->listen(name)) {
        Problem = "Other readers cannot hand their books to this one: " +
                  FServer->errorString().toStdString();
        delete FServer;
        FServer = nullptr;
        return TRole::Alone;
    }
    connect(FServer, &QLocalServer::newConnection, this, &TReaderInstance::AcceptConnections);
    return TRole::First;
}

void TReaderInstance::AcceptConnections() {
    while (QLocalSocket* socket = FServer->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // Only this user's own programs hand books over (the folder keeps others out; root
        // could still come in).
        if (!platform::SocketPeerIsCurrentUser(socket->socketDescriptor())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { ReadRequest(socket); });
        // One that says nothing is not waited for.
        QTimer::singleShot(AnswerMs, socket, [socket] { socket->abort(); });
        ReadRequest(socket);
    }
}

void TReaderInstance::ReadRequest(QLocalSocket* socket) {
    if (socket->bytesAvailable() < 4) return;
    const quint32 size = qFromBigEndian<quint32>(socket->peek(4).constData());
    if (size > MaxRequest) {
        socket->abort();
        return;
    }
    if (socket->bytesAvailable() < qint64(4 + size)) return;
    socket->read(4);
    const std::string book = socket->read(size).toStdString();
    socket->write(Answer);
    socket->disconnectFromServer();
    // Only an absolute name means the same file here as for the reader that sent it.
    FPending.push_back(!book.empty() && book[0] == '/' ? book : std::string());
    Deliver();
}

void TReaderInstance::SetOnBookHandedOver(std::function<void(const std::string&)> handler) {
    FOnBookHandedOver = std::move(handler);
    Deliver();
}

void TReaderInstance::Release() {
    FOnBookHandedOver = nullptr;
    FPending.clear();
    // Closing the server removes its socket.
    delete FServer;
    FServer = nullptr;
}

void TReaderInstance::Deliver() {
    if (!FOnBookHandedOver || FPending.empty()) return;
    // Outside the socket's handler: opening a book runs a dialog of its own.
    QTimer::singleShot(0, this, [this] {
        while (FOnBookHandedOver && !FPending.empty()) {
            const std::string book = FPending.front();
            FPending.pop_front();
            FOnBookHandedOver(book);
        }
    });
}
