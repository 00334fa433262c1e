// One reader per user and temporary folder, so that the preview folder has one owner: a second
// reader hands its book to the first through a local socket that only this user can reach,
// and ends.
#pragma once

#include <QObject>

#include <deque>
#include <functional>
#include <string>

class QLocalServer;
class QLocalSocket;

class TReaderInstance : public QObject {
    Q_OBJECT
public:
    enum class TRole {
        First,      // no reader was running: this one takes the books of later ones
        HandedOver, // a reader is running and has the book now: this one ends
        NoAnswer,   // a reader is running but did not take the book
        Alone,      // the socket cannot be used safely: this reader runs on its own
    };

    explicit TReaderInstance(QObject* parent = nullptr);
    ~TReaderInstance() override;

    // The folder of the socket: "korvella-reader-<uid>", private to the user, in
    // $XDG_RUNTIME_DIR when that is set and the user's own, else in the temporary folder.
    static std::string SocketFolder();
    // The socket for the reader's temporary folder (readers with another TMPDIR keep apart).
    static std::string SocketPath();

    // Hands Book (an absolute name; empty to bring the running reader to the front) to the
    // reader that runs already. When none runs, or it left only a stale socket, this reader
    // becomes the one that later readers hand their books to. Problem tells what went wrong
    // for NoAnswer and Alone.
    TRole Claim(const std::string& Book, std::string& Problem);

    // Receives each book handed over, on the user-interface thread, outside the socket's own
    // handlers. Books that came before it was set follow as soon as it is.
    void SetOnBookHandedOver(std::function<void(const std::string& Book)> handler);

    // For a reader on its way out: it takes no more books, and a reader started from now on
    // runs as the first.
    void Release();

private:
    void AcceptConnections();
    void ReadRequest(QLocalSocket* socket);
    void Deliver();

    QLocalServer* FServer = nullptr;
    std::function<void(const std::string&)> FOnBookHandedOver;
    std::deque<std::string> FPending;
};
