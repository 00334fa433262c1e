// The player's own file server on the loopback interface. The embedded browser engine cannot
// load the player's WebAssembly from file: or custom-scheme URLs, so the player's files, the
// book's files and the page that hosts them are served over HTTP, to this process only in
// practice: every URL carries a random token, only GET is answered, and a path never leaves
// the folder it names.
//
// Written here on QTcpServer rather than taken from a server library: it answers one kind of
// request from one client, and every refusal (token, method, escapes in the path, links out of
// a root, folders) is a rule of ours that PlayerServer_test checks and fuzz_player_request
// reads hostile requests against; a general server would add surface the player never needs.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QUrl>

class QTcpServer;
class QTimer;
class QTcpSocket;

class TPlayerServer : public QObject {
    Q_OBJECT

public:
    explicit TPlayerServer(QObject* parent = nullptr);
    ~TPlayerServer() override;

    // Listens on 127.0.0.1 at a free port. False when no port could be had.
    bool Start();
    bool IsListening() const;
    quint16 Port() const;
    // The secret first segment of every path.
    const QString& Token() const { return FToken; }
    // http://127.0.0.1:PORT/TOKEN/
    QUrl BaseUrl() const;

    // A connection is closed when its request head has not arrived whole this long after it
    // was made, or when its answer has made no progress for this long (a client that stopped
    // reading). 30 s unless set; settable for tests.
    void SetIdleTimeout(int milliseconds);
    int IdleTimeout() const { return FIdleTimeout; }
    // The most connections served at once; further ones wait, unaccepted, until one closes.
    // The server then holds at most this many plus one that waits accepted.
    void SetMaxConnections(int count);
    int MaxConnections() const { return FMaxConnections; }
    int ConnectionCount() const { return int(FConnections.size()); }

    // Serves the files under `dir` at BaseUrl()/NAME/...; an empty dir withdraws the root.
    void SetRoot(const QString& name, const QString& dir);
    QString Root(const QString& name) const;
    // Serves one file (a path or a Qt resource such as ":/x/y.js") at BaseUrl()/PATH.
    void SetFile(const QString& urlPath, const QString& source);
    // The URL of `relativePath` ('/' separated, not encoded) under root `name`.
    QUrl UrlFor(const QString& name, const QString& relativePath) const;

    struct Reply {
        int Status = 404;
        QString FilePath; // set when Status is 200
    };
    // What the server answers to a request line's method and target; public for tests.
    Reply Resolve(const QByteArray& method, const QByteArray& target) const;

private:
    void OnNewConnection();
    void OnReadyRead(QTcpSocket* socket);
    // Forgets a closed or timed-out connection and takes one that waits, if any.
    void Drop(QTcpSocket* socket);
    // Sends the answer and closes; returns the status sent.
    int Respond(QTcpSocket* socket, const Reply& reply);

    QTcpServer* FServer;
    QString FToken;
    QHash<QString, QString> FRoots;           // name -> canonical folder
    QHash<QString, QString> FFiles;           // url path -> source
    QHash<QTcpSocket*, QByteArray> FPending;  // connections whose head is still arriving
    QHash<QTcpSocket*, QTimer*> FConnections; // every connection held, with its idle timer
    int FIdleTimeout = 30000;
    int FMaxConnections = 32;
};
