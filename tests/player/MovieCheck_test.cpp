// Which movie files the player refuses before the emulator sees them, and why.
#include <QTemporaryDir>
#include <QtTest>

#include "player/MovieCheck.h"
#include "samplebook/SwfWriter.h"

#include <zlib.h>

using namespace samplebook;

namespace {

QByteArray SmallMovie() {
    SwfWriter movie(200, 100, 24);
    movie.PlaceObject(movie.DefineRectangles({{0, 0, 50, 50}}, {200, 40, 40}), 1);
    movie.ShowFrame();
    const std::vector<uint8_t> bytes = movie.Finish();
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

// The same movie as a "CWS" one: the header stays, the rest is a zlib stream.
QByteArray Compressed(const QByteArray& plain) {
    const QByteArray body = plain.mid(8);
    uLongf size = compressBound(uLong(body.size()));
    QByteArray out(qsizetype(size), '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &size,
             reinterpret_cast<const Bytef*>(body.data()), uLong(body.size()));
    out.truncate(qsizetype(size));
    return "CWS" + plain.mid(3, 5) + out;
}

QByteArray WithLength(QByteArray movie, quint32 length) {
    for (int i = 0; i < 4; ++i)
        movie[4 + i] = char(length >> (8 * i));
    return movie;
}

} // namespace

class MovieCheckTest : public QObject {
    Q_OBJECT

private slots:
    void problems_data();
    void problems();
    void aFileThatCannotBeRead();
};

void MovieCheckTest::problems_data() {
    QTest::addColumn<QByteArray>("movie");
    QTest::addColumn<QString>("problem"); // the start of it; empty when playable
    const QByteArray plain = SmallMovie();
    const QByteArray packed = Compressed(plain);
    QTest::newRow("plain movie") << plain << "";
    QTest::newRow("compressed movie") << packed << "";
    // Players ignore the length field; so does the check.
    QTest::newRow("wrong length field") << WithLength(plain, 99999) << "";
    QTest::newRow("no end tag") << plain.left(plain.size() - 2) << "";
    QTest::newRow("LZMA movie left to the emulator") << QByteArray("ZWS\x0d\0\0\0\0", 9) << "";
    QTest::newRow("cut in a tag") << plain.left(plain.size() - 6) << "is cut short";
    QTest::newRow("cut in the header") << plain.left(9) << "is cut short";
    QTest::newRow("compressed, cut short") << packed.left(packed.size() / 2) << "is cut short";
    QTest::newRow("compressed, damaged")
        << QByteArray("CWS\x0a\x40\0\0\0") + QByteArray(64, 'x') << "is damaged";
    QTest::newRow("empty file") << QByteArray() << "is not a Flash movie";
    QTest::newRow("picture") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)
                             << "is not a Flash movie";
    QTest::newRow("only a signature") << QByteArray("FWS") << "is not a Flash movie";
}

void MovieCheckTest::problems() {
    QFETCH(QByteArray, movie);
    QFETCH(QString, problem);
    const QString found = MovieProblemOf(movie);
    if (problem.isEmpty())
        QVERIFY2(found.isEmpty(), qPrintable(found));
    else
        QVERIFY2(found.startsWith(problem), qPrintable(found));

    // The same from a file.
    QTemporaryDir dir;
    QFile file(dir.filePath("movie.swf"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(movie);
    file.close();
    QCOMPARE(MovieProblem(file.fileName()), found);
}

void MovieCheckTest::aFileThatCannotBeRead() {
    QTemporaryDir dir;
    QCOMPARE(MovieProblem(dir.filePath("missing.swf")), QStringLiteral("cannot be read"));
}

QTEST_GUILESS_MAIN(MovieCheckTest)
#include "MovieCheck_test.moc"
