// The player's loopback file server, spoken to over a raw socket so that paths reach it
// exactly as written, dot segments and percent-escapes included.
#include <QDir>
#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include "player/PlayerServer.h"

namespace {

struct Answer {
    int Status = 0;
    QByteArray Head;
    QByteArray Body;
};

Answer Ask(quint16 port, const QByteArray& requestLine) {
    QTcpSocket socket;
    QByteArray received;
    bool closed = false;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { received += socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::disconnected, [&] { closed = true; });
    socket.connectToHost(QHostAddress::LocalHost, port);
    QObject::connect(&socket, &QTcpSocket::connected,
                     [&] { socket.write(requestLine + "\r\nHost: 127.0.0.1\r\n\r\n"); });
    QElapsedTimer timer;
    timer.start();
    while (!closed && timer.elapsed() < 10000)
        QTest::qWait(5);
    received += socket.readAll();

    Answer answer;
    const qsizetype split = received.indexOf("\r\n\r\n");
    answer.Head = received.left(split);
    answer.Body = split < 0 ? QByteArray() : received.mid(split + 4);
    const QList<QByteArray> statusLine = answer.Head.left(answer.Head.indexOf("\r\n")).split(' ');
    if (statusLine.size() >= 2) answer.Status = statusLine[1].toInt();
    return answer;
}

void Write(const QString& path, const QByteArray& data) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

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

private:
    QByteArray Target(const QByteArray& rest) const {
        return '/' + FServer.Token().toLatin1() + '/' + rest;
    }

    QTemporaryDir FTemp;
    QByteArray FLarge; // larger than one block of the server's output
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
    FLarge.resize(3 * 1024 * 1024 + 17);
    for (qsizetype i = 0; i < FLarge.size(); ++i)
        FLarge[i] = char((i * 7) ^ (i >> 11));
    Write(book + "/files/large.bin", FLarge);
    Write(FTemp.path() + "/outside/secret.txt", kSecret);
    QVERIFY(QFile::link(FTemp.path() + "/outside/secret.txt", book + "/files/link.txt"));
    QVERIFY(QFile::link(FTemp.path() + "/outside", book + "/files/linkdir"));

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
    const QUrl url = FServer.UrlFor("book", "files/two words.txt");
    QVERIFY(url.toString(QUrl::FullyEncoded).contains("two%20words.txt"));
    a = Ask(FServer.Port(), "GET " + url.path(QUrl::FullyEncoded).toLatin1() + " HTTP/1.1");
    QCOMPARE(a.Status, 200);
    QCOMPARE(a.Body, QByteArray("spaced"));

    a = Ask(FServer.Port(), "GET " + Target("book/files/large.bin") + " HTTP/1.1");
    QCOMPARE(a.Status, 200);
    QVERIFY(a.Body == FLarge);
}

void PlayerServerTest::refuses_data() {
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<bool>("withToken");
    QTest::addColumn<int>("status");

    QTest::newRow("no token") << QByteArray("/book/files/movie.swf") << false << 404;
    QTest::newRow("wrong token") << QByteArray("/0123456789abcdef/book/files/movie.swf") << false
                                 << 404;
    QTest::newRow("token prefix only")
        << ("/" + QByteArray(63, '0') + "/book/files/movie.swf") << false << 404;
    QTest::newRow("dot dot") << QByteArray("book/../outside/secret.txt") << true << 404;
    QTest::newRow("dot dot deep") << QByteArray("book/files/../../outside/secret.txt") << true
                                  << 404;
    QTest::newRow("encoded dot dot")
        << QByteArray("book/%2e%2e%2foutside%2fsecret.txt") << true << 404;
    QTest::newRow("encoded upper case")
        << QByteArray("book/files/%2E%2E/%2E%2E/outside/secret.txt") << true << 404;
    QTest::newRow("encoded slash in name")
        << QByteArray("book/files%2f..%2f..%2foutside%2fsecret.txt") << true << 404;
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
    QCOMPARE(FServer.Token().size(), 64);
    TPlayerServer other;
    QVERIFY(other.Token() != FServer.Token());
    // Garbage is answered, not crashed on.
    QCOMPARE(Ask(FServer.Port(), "NONSENSE").Status, 400);
}

QTEST_GUILESS_MAIN(PlayerServerTest)
#include "PlayerServer_test.moc"
