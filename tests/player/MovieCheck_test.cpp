// Which movie files the player refuses before the emulator sees them, and why.
#include <QTemporaryDir>
#include <QtTest>

#include "MovieBomb.h"
#include "player/MovieCheck.h"
#include "samplebook/SwfWriter.h"

#include <zlib.h>

using namespace samplebook;
using namespace moviebomb;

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
    const QByteArray body = plain.mid(8);
    const quint32 size = quint32(plain.size());
    const QByteArray lzma = LzmaMovie(body, size);
    QTest::newRow("LZMA movie") << lzma << "";
    QTest::newRow("LZMA, cut short") << lzma.left(24) << "is cut short";
    QTest::newRow("LZMA, cut in its header") << lzma.left(15) << "is cut short";
    QByteArray lzmaDamaged = lzma;
    lzmaDamaged[17] = '\xff'; // the range coder's first byte is always 0
    QTest::newRow("LZMA, damaged") << lzmaDamaged << "is damaged";
    QTest::newRow("cut in a tag") << plain.left(plain.size() - 6) << "is cut short";
    QTest::newRow("cut in the header") << plain.left(9) << "is cut short";
    QTest::newRow("compressed, cut short") << packed.left(packed.size() / 2) << "is cut short";
    QTest::newRow("compressed, damaged")
        << QByteArray("CWS\x0a\x40\0\0\0", 8) + QByteArray(64, 'x') << "is damaged";

    // Bombs and lengths: nothing past the header's length or the limit is unpacked. A real
    // length of a gigabyte, a small one in front of a gigabyte, the limit itself in front of a
    // gigabyte, the same cut short, and a large length in front of a small movie.
    constexpr qint64 kGiB = 1024 * 1024 * 1024;
    const QByteArray bomb = ZlibMovie(body, kGiB, quint32(kGiB + 8));
    QTest::newRow("zlib bomb, its length in the header") << bomb << "is too large";
    QTest::newRow("zlib bomb, cut short") << bomb.left(bomb.size() / 2) << "is too large";
    const QByteArray hidden = ZlibMovie(body, kGiB, size);
    QTest::newRow("zlib bomb behind a small length") << hidden << "is damaged: it unpacks to more";
    QTest::newRow("zlib bomb behind a small length, cut short")
        << hidden.left(hidden.size() / 2) << "is damaged: it unpacks to more";
    QTest::newRow("zlib bomb behind the limit")
        << ZlibMovie(body, kGiB, quint32(kMovieSizeLimit + 8)) << "is too large";
    QTest::newRow("zlib, a little longer than its header")
        << ZlibMovie(body, 2 * 1024 * 1024, size + 2 * 1024 * 1024 - 1000) << "";
    QTest::newRow("zlib, header one byte over the limit")
        << WithLength(packed, quint32(kMovieSizeLimit + 9)) << "is too large";
    QTest::newRow("zlib, header at its largest")
        << WithLength(packed, 0xffffffff) << "is too large";
    QTest::newRow("plain, header at its largest")
        << WithLength(plain, 0xffffffff) << "is too large";
    QTest::newRow("LZMA, header at its largest") << WithLength(lzma, 0xffffffff) << "is too large";
    // LZMA data is unpacked to the header's length and no further, so what lies beyond is
    // never read.
    // A dictionary of 4 GiB asked for by the properties is not allocated: none larger than
    // the movie is needed.
    QByteArray hugeDictionary = lzma;
    for (int i = 13; i < 17; ++i)
        hugeDictionary[i] = '\xff';
    QTest::newRow("LZMA, 4 GiB dictionary") << hugeDictionary << "";
    QTest::newRow("LZMA, longer than its header")
        << LzmaMovie(body + QByteArray(4 * 1024 * 1024, '\x7f'), size) << "";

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
