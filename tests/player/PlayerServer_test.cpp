// The player's loopback file server, spoken to over a raw socket so that paths reach it
// exactly as written, dot segments and percent-escapes included.
#include <QDir>
#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "player/PlayerServer.h"

namespace {

// The status is the second word of the answer's first line, e.g. 404 from "HTTP/1.1 404 Not
// Found", and stays 0 when that line has fewer than two words; Head ends before the blank line and
// Body starts after it.
struct Answer {
    int Status = 0;
    QByteArray Head;
    QByteArray Body;
};

// Sends one request line with a Host header and the blank line, then spins the event loop in 5 ms
// steps until the server closes the connection or 10 s pass, so every answer is read to the
// server's close.
Answer Ask(quint16 port, const QByteArray& requestLine) {
    QTcpSocket socket;
    QByteArray received;
    bool closed = false;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { received += socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::disconnected, [&] { closed = true; });
    socket.connectToHost(QHostAddress::LocalHost, port);
    // The connection completes inside the event loop that qWait runs below, so a handler connected
    // after connectToHost still sees the connected signal.
    QObject::connect(&socket, &QTcpSocket::connected,
                     [&] { socket.write(requestLine + "\r\nHost: 127.0.0.1\r\n\r\n"); });
    QElapsedTimer timer;
    timer.start();
    while (!closed && timer.elapsed() < 10000)
        QTest::qWait(5);
    // Picks up bytes that arrived after the last readyRead, for instance when the loop ended on
    // the 10 s limit rather than on a close.
    received += socket.readAll();

    Answer answer;
    // With no blank line in what came back, Head takes all of it and Body stays empty.
    const qsizetype split = received.indexOf("\r\n\r\n");
    answer.Head = received.left(split);
    answer.Body = split < 0 ? QByteArray() : received.mid(split + 4);
    const QList<QByteArray> statusLine = answer.Head.left(answer.Head.indexOf("\r\n")).split(' ');
    if (statusLine.size() >= 2) answer.Status = statusLine[1].toInt();
    return answer;
}

// A failed QVERIFY here only returns from this helper, so the calling test goes on and fails later
// on the missing file; QFile's destructor closes the file.
void Write(const QString& path, const QByteArray& data) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// The text of the file outside the root; no refused answer may contain it.
const QByteArray kSecret = "outside the root";

} // namespace

class PlayerServerTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void servesAFileInsideARoot();
    void refuses_data();
    void refuses();
    void refusesEveryMethodButGet_data();
    void refusesEveryMethodButGet();
    void listensOnLoopbackWithAFreshToken();
    void closesIdleConnections_data();
    void closesIdleConnections();
    void keepsAnAnswerThatMovesGoing();
    void boundsTheConnectionsItHolds();

private:
    // Puts the server's token in front as the first path segment: "book/files/movie.swf" becomes
    // "/<token>/book/files/movie.swf", and an empty rest gives "/<token>/".
    QByteArray Target(const QByteArray& rest) const {
        return '/' + FServer.Token().toLatin1() + '/' + rest;
    }

    QTemporaryDir FTemp;
    QByteArray FLarge; // larger than one block of the server's output
    // Shared by the tests that need no special timeout or limit; the others start a server of
    // their own.
    TPlayerServer FServer;
};

void PlayerServerTest::initTestCase() {
    // temp/book/files/movie.swf, temp/book/files/sub/, temp/outside/secret.txt, and two
    // symbolic links inside the book that lead out of it.
    QVERIFY(FTemp.isValid());
    const QString book = FTemp.path() + "/book";
    QVERIFY(QDir().mkpath(book + "/files/sub"));
    QVERIFY(QDir().mkpath(FTemp.path() + "/outside"));
    Write(book + "/files/movie.swf", "FWS-movie");
    Write(book + "/files/two words.txt", "spaced");
    // The pattern depends on the position, so a block sent twice, dropped or out of order shows up
    // as a mismatch in the body.
    FLarge.resize(3 * 1024 * 1024 + 17);
    for (qsizetype i = 0; i < FLarge.size(); ++i)
        FLarge[i] = char((i * 7) ^ (i >> 11));
    Write(book + "/files/large.bin", FLarge);
    Write(FTemp.path() + "/outside/secret.txt", kSecret);
    // Links that point out of the book, to check that the server judges a path by where it really
    // leads.
    QVERIFY(QFile::link(FTemp.path() + "/outside/secret.txt", book + "/files/link.txt"));
    QVERIFY(QFile::link(FTemp.path() + "/outside", book + "/files/linkdir"));

    // Requests name the root "book" after the token, and the server maps that name to the folder.
    FServer.SetRoot("book", book);
    QVERIFY(FServer.Start());
}

void PlayerServerTest::servesAFileInsideARoot() {
    Answer a = Ask(FServer.Port(), "GET " + Target("book/files/movie.swf") + " HTTP/1.1");
    QCOMPARE(a.Status, 200);
    QCOMPARE(a.Body, QByteArray("FWS-movie"));
    QVERIFY(a.Head.contains("Content-Type: application/x-shockwave-flash"));
    QVERIFY(a.Head.contains("Cache-Control: no-store"));

    // Query strings are ignored and escapes decoded; UrlFor builds such a URL.
    a = Ask(FServer.Port(), "GET " + Target("book/files/movie.swf?load=7") + " HTTP/1.1");
    QCOMPARE(a.Body, QByteArray("FWS-movie"));
    // The space is escaped as %20 in the path sent, so the 200 proves the server decodes it.
    const QUrl url = FServer.UrlFor("book", "files/two words.txt");
    QVERIFY(url.toString(QUrl::FullyEncoded).contains("two%20words.txt"));
    a = Ask(FServer.Port(), "GET " + url.path(QUrl::FullyEncoded).toLatin1() + " HTTP/1.1");
    QCOMPARE(a.Status, 200);
    QCOMPARE(a.Body, QByteArray("spaced"));

    a = Ask(FServer.Port(), "GET " + Target("book/files/large.bin") + " HTTP/1.1");
    QCOMPARE(a.Status, 200);
    // QVERIFY rather than QCOMPARE, so a failure does not print two 3 MiB arrays.
    QVERIFY(a.Body == FLarge);
}

void PlayerServerTest::refuses_data() {
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<bool>("withToken");
    QTest::addColumn<int>("status");

    // Rows without a token are sent exactly as written; the others get Target's prefix.
    QTest::newRow("no token") << QByteArray("/book/files/movie.swf") << false << 404;
    QTest::newRow("wrong token") << QByteArray("/0123456789abcdef/book/files/movie.swf") << false
                                 << 404;
    // The token has 64 characters, so 63 can only match a prefix of it.
    QTest::newRow("token prefix only")
        << ("/" + QByteArray(63, '0') + "/book/files/movie.swf") << false << 404;
    // Every escape attempt gets the same 404 as a file that does not exist.
    QTest::newRow("dot dot") << QByteArray("book/../outside/secret.txt") << true << 404;
    QTest::newRow("dot dot deep") << QByteArray("book/files/../../outside/secret.txt") << true
                                  << 404;
    QTest::newRow("encoded dot dot")
        << QByteArray("book/%2e%2e%2foutside%2fsecret.txt") << true << 404;
    QTest::newRow("encoded upper case")
        << QByteArray("book/files/%2E%2E/%2E%2E/outside/secret.txt") << true << 404;
    QTest::newRow("encoded slash in name")
        << QByteArray("book/files%2f..%2f..%2foutside%2fsecret.txt") << true << 404;
    // %252e decodes once to %2e, which must then stay a literal name and not be decoded again.
    QTest::newRow("double encoded")
        << QByteArray("book/%252e%252e/outside/secret.txt") << true << 404;
    QTest::newRow("backslash") << QByteArray("book/files\\..\\..\\outside\\secret.txt") << true
                               << 404;
    QTest::newRow("nul byte") << QByteArray("book/files/movie.swf%00.txt") << true << 404;
    QTest::newRow("absolute path") << QByteArray("/etc/passwd") << true << 404;
    QTest::newRow("unknown root") << QByteArray("outside/secret.txt") << true << 404;
    QTest::newRow("link to a file outside") << QByteArray("book/files/link.txt") << true << 404;
    QTest::newRow("link to a folder outside")
        << QByteArray("book/files/linkdir/secret.txt") << true << 404;
    QTest::newRow("missing file") << QByteArray("book/files/none.swf") << true << 404;
    // Folders, the root and the token alone get 403, with no listing.
    QTest::newRow("folder") << QByteArray("book/files") << true << 403;
    QTest::newRow("folder with slash") << QByteArray("book/files/sub/") << true << 403;
    QTest::newRow("root folder") << QByteArray("book") << true << 403;
    QTest::newRow("token only") << QByteArray("") << true << 403;
}

void PlayerServerTest::refuses() {
    QFETCH(QByteArray, target);
    QFETCH(bool, withToken);
    QFETCH(int, status);
    const Answer a =
        Ask(FServer.Port(), "GET " + (withToken ? Target(target) : target) + " HTTP/1.1");
    QCOMPARE(a.Status, status);
    QVERIFY(!a.Body.contains(kSecret));
    QVERIFY(!a.Body.contains("FWS-movie"));
    QVERIFY(!a.Body.contains("sub")); // no listing
}

void PlayerServerTest::refusesEveryMethodButGet_data() {
    QTest::addColumn<QByteArray>("method");
    // "get" in lower case is refused like any other method, so the method name must match exactly;
    // HEAD is refused too.
    for (const char* m : {"POST", "PUT", "DELETE", "HEAD", "OPTIONS", "PATCH", "get"})
        QTest::newRow(m) << QByteArray(m);
}

void PlayerServerTest::refusesEveryMethodButGet() {
    QFETCH(QByteArray, method);
    const Answer a =
        Ask(FServer.Port(), method + ' ' + Target("book/files/movie.swf") + " HTTP/1.1");
    QCOMPARE(a.Status, 405);
    QVERIFY(a.Head.contains("Allow: GET"));
    QVERIFY(!a.Body.contains("FWS-movie"));
}

void PlayerServerTest::listensOnLoopbackWithAFreshToken() {
    QVERIFY(FServer.IsListening());
    QCOMPARE(FServer.BaseUrl().host(), QString("127.0.0.1"));
    // Each server makes its own token when it is created, so a second one differs.
    QCOMPARE(FServer.Token().size(), 64);
    TPlayerServer other;
    QVERIFY(other.Token() != FServer.Token());
    // Garbage is answered, not crashed on.
    QCOMPARE(Ask(FServer.Port(), "NONSENSE").Status, 400);
}

// Connections that stall in each way a client can: nothing sent, half a head, a head sent a
// byte at a time, and an answer the client stops reading. Each is closed after the timeout.
void PlayerServerTest::closesIdleConnections_data() {
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<int>("trickle"); // ms between bytes; 0 sends at once
    QTest::addColumn<bool>("readsNothing");
    QTest::newRow("nothing sent") << QByteArray() << 0 << false;
    QTest::newRow("half a head") << QByteArray("GET /x HTTP/1.1\r\nHo") << 0 << false;
    // The head has no blank line and never completes; the server's own token replaces FServer's
    // before it is sent.
    QTest::newRow("head a byte at a time")
        << QByteArray("GET /" + FServer.Token().toLatin1() + "/book/files/movie.swf HTTP/1.1\r\n")
        << 50 << false;
    QTest::newRow("answer not read")
        << ("GET " + Target("book/files/huge.bin") + " HTTP/1.1\r\n\r\n") << 0 << true;
}

void PlayerServerTest::closesIdleConnections() {
    QFETCH(QByteArray, sent);
    QFETCH(int, trickle);
    QFETCH(bool, readsNothing);
    // Larger than every buffer between the two ends, so the answer stalls when not read.
    const QString huge = FTemp.path() + "/book/files/huge.bin";
    if (!QFileInfo::exists(huge)) Write(huge, QByteArray(64 * 1024 * 1024, 'h'));

    TPlayerServer server;
    server.SetRoot("book", FTemp.path() + "/book");
    server.SetIdleTimeout(400);
    QVERIFY(server.Start());
    QTcpSocket socket;
    // A 1 KiB read buffer keeps the socket from draining the kernel's, so the server's writes back
    // up and stall.
    if (readsNothing) socket.setReadBufferSize(1024);
    bool closed = false;
    QObject::connect(&socket, &QTcpSocket::disconnected, [&] { closed = true; });
    socket.connectToHost(QHostAddress::LocalHost, server.Port());
    QVERIFY(socket.waitForConnected(5000));
    // Sending waits until the server has taken the connection, so the later drop to 0 means it was
    // closed.
    QTRY_COMPARE_WITH_TIMEOUT(server.ConnectionCount(), 1, 5000);
    if (trickle == 0) {
        socket.write(sent.replace(FServer.Token().toLatin1(), server.Token().toLatin1()));
    } else {
        QByteArray head = sent;
        head.replace(FServer.Token().toLatin1(), server.Token().toLatin1());
        // About a hundred bytes at 50 ms each take some 5 s, while each byte follows the last well
        // within the 400 ms timeout; the row passes only if the server closes a head that keeps
        // trickling in, and the loop stops once it has.
        for (qsizetype i = 0; i < head.size() && !closed; ++i) {
            socket.write(head.mid(i, 1));
            QTest::qWait(trickle);
        }
    }
    QTRY_COMPARE_WITH_TIMEOUT(server.ConnectionCount(), 0, 10000);
    // A client that reads nothing does not look at its socket either.
    if (!readsNothing) QTRY_VERIFY_WITH_TIMEOUT(closed, 5000);
    // The server goes on answering.
    QCOMPARE(Ask(server.Port(),
                 "GET " + server.Token().toLatin1().prepend('/') + "/book/files/movie.swf HTTP/1.1")
                 .Body,
             QByteArray("FWS-movie"));
}

// A client that reads an answer slowly, but steadily, gets all of it although it takes longer
// than the timeout.
void PlayerServerTest::keepsAnAnswerThatMovesGoing() {
    const QString huge = FTemp.path() + "/book/files/huge.bin";
    if (!QFileInfo::exists(huge)) Write(huge, QByteArray(64 * 1024 * 1024, 'h'));
    TPlayerServer server;
    server.SetRoot("book", FTemp.path() + "/book");
    server.SetIdleTimeout(400);
    QVERIFY(server.Start());
    QTcpSocket socket;
    // A 4 MiB buffer read every 100 ms lets through at most about 4 MiB per pass, so 64 MiB takes
    // well over a second, longer than the 400 ms timeout.
    socket.setReadBufferSize(4 * 1024 * 1024);
    socket.connectToHost(QHostAddress::LocalHost, server.Port());
    QVERIFY(socket.waitForConnected(5000));
    socket.write("GET /" + server.Token().toLatin1() + "/book/files/huge.bin HTTP/1.1\r\n\r\n");
    qint64 received = 0;
    QElapsedTimer timer;
    timer.start();
    // Keeps reading while connected or while bytes are left buffered, for at most 60 s.
    while (socket.state() == QAbstractSocket::ConnectedState || socket.bytesAvailable() > 0) {
        QTest::qWait(100);
        received += socket.read(64 * 1024 * 1024).size();
        if (timer.elapsed() > 60000) break;
    }
    QVERIFY2(timer.elapsed() > 400, "the answer did not outlast the timeout");
    // received counts the head as well, so only the whole 64 MiB body plus its head exceeds 64
    // MiB.
    QVERIFY2(received > 64 * 1024 * 1024, qPrintable(QString::number(received)));
}

// More clients than the limit: the server holds no more than the limit (and one waiting), and
// once the idle ones are closed, the one with a real request is answered.
void PlayerServerTest::boundsTheConnectionsItHolds() {
    TPlayerServer server;
    server.SetRoot("book", FTemp.path() + "/book");
    server.SetIdleTimeout(1500);
    server.SetMaxConnections(4);
    QVERIFY(server.Start());
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    // Twelve clients against a limit of four; none of them sends anything.
    for (int i = 0; i < 12; ++i) {
        idle.push_back(std::make_unique<QTcpSocket>());
        idle.back()->connectToHost(QHostAddress::LocalHost, server.Port());
    }
    QTRY_COMPARE_WITH_TIMEOUT(server.ConnectionCount(), 4, 5000);
    // The connections served, and every socket the server holds open (served or waiting).
    int most = 0, held = 0;
    // Samples every 5 ms the most connections served at once and the most open sockets among the
    // server's child sockets.
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        most = std::max(most, server.ConnectionCount());
        int open = 0;
        for (const QTcpSocket* s : server.findChildren<QTcpSocket*>())
            open += s->state() != QAbstractSocket::UnconnectedState;
        held = std::max(held, open);
    });
    sampler.start(5);
    // This request is answered only after idle connections time out after 1500 ms and free a
    // place; Ask waits up to 10 s.
    const Answer a =
        Ask(server.Port(), "GET /" + server.Token().toLatin1() + "/book/files/movie.swf HTTP/1.1");
    QCOMPARE(a.Body, QByteArray("FWS-movie"));
    QVERIFY2(most <= 4, qPrintable(QString::number(most)));
    // Four served plus at most one waiting.
    QVERIFY2(held <= 5, qPrintable(QString::number(held)));
    // Once the idle ones time out, the server holds none.
    QTRY_COMPARE_WITH_TIMEOUT(server.ConnectionCount(), 0, 10000);
}

QTEST_GUILESS_MAIN(PlayerServerTest)
#include "PlayerServer_test.moc"
