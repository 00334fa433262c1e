// One reader per user: real reader processes started one after another, handing books over
// through the local socket, taking over a stale one, and never using a socket that is not the
// user's own.
#include "TestBooks.h"
#include "app/SingleInstance.h"
#include "platform/Platform.h"
#include "support/TestEnvironment.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace korvella;

using namespace testbooks;

class SingleInstanceTest : public QObject {
    Q_OBJECT

    QTemporaryDir FHome;
    TestEnvironment FEnvironment; // what the tests set, put back afterwards
    QProcessEnvironment FEnv;
    std::vector<std::unique_ptr<QProcess>> FReaders;

    QString Books() const { return FHome.filePath("books"); }
    QString Preview() const { return FHome.filePath("tmp/3DKORVELLA READER/Preview"); }
    QString Socket() const { return QString::fromStdString(TReaderInstance::SocketPath()); }
    QString Folder() const { return QString::fromStdString(TReaderInstance::SocketFolder()); }

    // The first book of the reader's "Recent" list, as its history file holds it.
    QString FirstRecent() const {
        QFile ini(FHome.filePath("data/3dkorvellareader/Recents/project.ini"));
        if (!ini.open(QIODevice::ReadOnly)) return {};
        for (const QByteArray& line : ini.readAll().split('\n'))
            if (line.startsWith("1=")) return QString::fromUtf8(line.mid(2));
        return {};
    }

    // Starts the reader in the books' folder with Args.
    QProcess* Start(const QStringList& args) {
        auto reader = std::make_unique<QProcess>();
        reader->setProcessEnvironment(FEnv);
        reader->setWorkingDirectory(Books());
        reader->start(KV_READER, args);
        if (!reader->waitForStarted(10000)) return nullptr;
        FReaders.push_back(std::move(reader));
        return FReaders.back().get();
    }

    static bool Running(QProcess* reader) { return reader->state() == QProcess::Running; }

private slots:
    void initTestCase() {
        QVERIFY(FHome.isValid());
        if (!HaveTools()) QSKIP("zip and python3 are needed to make books");
        QVERIFY(QDir().mkpath(FHome.filePath("tmp")));
        QVERIFY(QDir().mkpath(FHome.filePath("run")));
        QVERIFY(chmod(QFile::encodeName(FHome.filePath("run")).constData(), 0700) == 0);
        QVERIFY(WriteFile(FHome.filePath("ruffle/ruffle.js"), "// stand-in\n"));
        const QByteArray movie = "FWS\x08";
        QVERIFY(MakeBook(Books() + "/one.kvb",
                         {{"files/Quirelle3DMain.swf", movie}, {"files/one.txt", "1"}}));
        QVERIFY(MakeBook(Books() + "/two.kvb",
                         {{"files/Quirelle3DMain.swf", movie}, {"files/two.txt", "2"}}));

        // The readers and this test see the same folders, so the test knows the socket.
        const QList<std::pair<const char*, QString>> vars = {
            {"TMPDIR", FHome.filePath("tmp")},
            {"XDG_RUNTIME_DIR", FHome.filePath("run")},
            {"XDG_DATA_HOME", FHome.filePath("data")},
            {"XDG_CONFIG_HOME", FHome.filePath("config")},
            {"KORVELLA_RUFFLE_DIR", FHome.filePath("ruffle")},
            {"QT_QPA_PLATFORM", "offscreen"}};
        FEnv = QProcessEnvironment::systemEnvironment();
        for (const auto& [name, value] : vars) {
            FEnv.insert(name, value);
            FEnvironment.Set(name, value.toStdString());
        }
    }

    void cleanup() {
        for (auto& reader : FReaders) {
            reader->kill();
            reader->waitForFinished(10000);
        }
        FReaders.clear();
        QFile::remove(Socket());
        QFile::remove(Folder());
        QDir(Folder()).removeRecursively();
        QFile::remove(FHome.filePath("data/3dkorvellareader/Recents/project.ini"));
    }

    // A second reader hands its book, named relative to where it was started, to the first,
    // and ends; the first opens it as its command line would. A third without a book only
    // brings the first to the front.
    void secondReaderHandsItsBookOver() {
        QProcess* first = Start({});
        QVERIFY(first);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(Socket()), 60000);
        QCOMPARE(platform::StatPath(Folder().toStdString()).mode & 0777, 0700u);

        QProcess* second = Start({"one.kvb"});
        QVERIFY(second);
        QVERIFY(second->waitForFinished(30000));
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(FirstRecent(), Books() + "/one.kvb", 30000);
        QTRY_COMPARE_WITH_TIMEOUT(FilesUnder(Preview()),
                                  QStringList({"files/Quirelle3DMain.swf", "files/one.txt"}),
                                  30000);

        QProcess* third = Start({});
        QVERIFY(third);
        QVERIFY(third->waitForFinished(30000));
        QCOMPARE(third->exitCode(), 0);
        QVERIFY(Running(first));
        QCOMPARE(FirstRecent(), Books() + "/one.kvb");
    }

    // A reader that was killed leaves its socket behind: the next one takes its place, and a
    // later one hands its book to that.
    void staleSocketIsTakenOver() {
        QProcess* killed = Start({});
        QVERIFY(killed);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(Socket()), 60000);
        killed->kill();
        QVERIFY(killed->waitForFinished(10000));
        QVERIFY(platform::StatPath(Socket().toStdString()).exists);

        QProcess* next = Start({"two.kvb"});
        QVERIFY(next);
        QTRY_COMPARE_WITH_TIMEOUT(FirstRecent(), Books() + "/two.kvb", 60000);
        QVERIFY(Running(next));

        QProcess* later = Start({"one.kvb"});
        QVERIFY(later);
        QVERIFY(later->waitForFinished(30000));
        QCOMPARE(later->exitCode(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(FirstRecent(), Books() + "/one.kvb", 30000);
        QVERIFY(Running(next));
    }

    // What a reader takes from the socket: a name in full as it is, a relative one as no name
    // (it would mean another file here), the request also when it comes in pieces; a length
    // beyond any file name ends the connection with nothing taken.
    void requests_data() {
        QTest::addColumn<QList<QByteArray>>("pieces");
        QTest::addColumn<QString>("taken"); // "-": nothing
        const auto frame = [](const QByteArray& name) {
            QByteArray bytes(4, '\0');
            qToBigEndian<quint32>(quint32(name.size()), bytes.data());
            return bytes + name;
        };
        QTest::newRow("full name")
            << QList<QByteArray>{frame("/books/Sea.kvb")} << "/books/Sea.kvb";
        QTest::newRow("relative name") << QList<QByteArray>{frame("Sea.kvb")} << "";
        QTest::newRow("no name") << QList<QByteArray>{frame("")} << "";
        const QByteArray whole = frame("/books/my Sea.kvb");
        QTest::newRow("in pieces")
            << QList<QByteArray>{whole.left(2), whole.mid(2, 5), whole.mid(7)}
            << "/books/my Sea.kvb";
        QTest::newRow("too long") << QList<QByteArray>{QByteArray("\x7f\xff\xff\xff", 4) + "/x"}
                                  << "-";
    }

    void requests() {
        QFETCH(QList<QByteArray>, pieces);
        QFETCH(QString, taken);
        TReaderInstance instance;
        std::string problem;
        QCOMPARE(instance.Claim("", problem), TReaderInstance::TRole::First);
        QStringList books;
        instance.SetOnBookHandedOver(
            [&](const std::string& book) { books << QString::fromStdString(book); });

        QLocalSocket client;
        client.connectToServer(Socket());
        QVERIFY(client.waitForConnected(5000));
        for (const QByteArray& piece : pieces) {
            client.write(piece);
            client.flush();
            QTest::qWait(50);
        }
        QTRY_VERIFY(client.state() == QLocalSocket::UnconnectedState);
        QTest::qWait(50);
        if (taken == "-") {
            QVERIFY(books.isEmpty());
        } else {
            QCOMPARE(client.readAll(), QByteArray("OK"));
            QCOMPARE(books, QStringList({taken}));
        }
    }

    // A socket folder that is a link elsewhere, or a socket of another account: the reader
    // never connects to it, says why, and runs on its own.
    void foreignSocketIsNeverUsed_data() {
        QTest::addColumn<bool>("link");
        QTest::addColumn<QString>("message");
        QTest::newRow("folder is a symbolic link") << true << "not private to this user";
        if (platform::RunningAsRoot())
            QTest::newRow("another account's socket") << false << "is not a socket of this user";
    }

    void foreignSocketIsNeverUsed() {
        QFETCH(bool, link);
        QFETCH(QString, message);
        const QString elsewhere = FHome.filePath("elsewhere");
        QVERIFY(QDir().mkpath(link ? elsewhere : Folder()));
        if (link) QVERIFY(QFile::link(elsewhere, Folder()));
        QLocalServer trap;
        QVERIFY(trap.listen(Socket()));
        if (!link) QVERIFY(chown(QFile::encodeName(Socket()).constData(), 65534, 65534) == 0);

        QProcess* reader = Start({"one.kvb"});
        QVERIFY(reader);
        // It opens the book itself: nobody took it.
        QTRY_COMPARE_WITH_TIMEOUT(FirstRecent(), Books() + "/one.kvb", 60000);
        QVERIFY(Running(reader));
        QCoreApplication::processEvents();
        QVERIFY(!trap.hasPendingConnections());
        QVERIFY(platform::StatPath(Socket().toStdString()).exists);
        reader->kill();
        reader->waitForFinished(10000);
        const QString said = QString::fromLocal8Bit(reader->readAllStandardError());
        QVERIFY2(said.contains(message), qPrintable(said));
        trap.close();
        QFile::remove(Folder());
        QDir(elsewhere).removeRecursively();
    }
};

QTEST_MAIN(SingleInstanceTest)
#include "SingleInstance_test.moc"
