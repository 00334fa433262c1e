#include "player/MovieCheck.h"

#include <QFile>

#include <zlib.h>

#include <array>
#include <cstdint>

namespace {

// "FWS" plain, "CWS" zlib after these 8 bytes, "ZWS" LZMA; then the version byte and the
// movie's length once uncompressed.
constexpr qsizetype kHeaderSize = 8;

const QString kCutShort = QStringLiteral("is cut short: its data ends in the middle of the movie");

// Inflates the body of a zlib-compressed movie; false when the data is damaged (an unreadable
// stream, not merely one that stops early).
bool inflateBody(const QByteArray& body, QByteArray& out) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return false;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
    stream.avail_in = uInt(body.size());
    std::array<char, 64 * 1024> block{};
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(block.data());
        stream.avail_out = uInt(block.size());
        status = inflate(&stream, Z_NO_FLUSH);
        out.append(block.data(), qsizetype(block.size() - stream.avail_out));
    }
    inflateEnd(&stream);
    // Z_BUF_ERROR: the input ran out before the stream's end.
    return status == Z_STREAM_END || status == Z_BUF_ERROR;
}

// Walks the tags of an uncompressed movie body (what follows the 8-byte header) and says
// whether every one of them lies whole inside it.
bool tagsAreWhole(const QByteArray& body) {
    const auto byte = [&](qsizetype at) { return uint8_t(body[at]); };
    if (body.isEmpty()) return false;
    // The stage rectangle: 5 bits of field width, then four fields of that width.
    const int bits = 5 + 4 * (byte(0) >> 3);
    qsizetype at = (bits + 7) / 8 + 4; // and the frame rate and frame count
    if (at > body.size()) return false;
    while (at < body.size()) {
        if (at + 2 > body.size()) return false;
        const uint16_t codeAndLength = uint16_t(byte(at) | byte(at + 1) << 8);
        at += 2;
        qint64 length = codeAndLength & 0x3f;
        if (length == 0x3f) {
            if (at + 4 > body.size()) return false;
            length = qint64(byte(at)) | qint64(byte(at + 1)) << 8 | qint64(byte(at + 2)) << 16 |
                     qint64(byte(at + 3)) << 24;
            at += 4;
        }
        if (length > body.size() - at) return false;
        at += qsizetype(length);
        if ((codeAndLength >> 6) == 0) return true; // the end tag
    }
    // Without an end tag the movie still plays: its last tag is whole.
    return true;
}

} // namespace

QString MovieProblemOf(const QByteArray& movie) {
    const QByteArray signature = movie.left(3);
    if (movie.size() < kHeaderSize ||
        (signature != "FWS" && signature != "CWS" && signature != "ZWS"))
        return QStringLiteral("is not a Flash movie (SWF)");
    if (signature == "FWS") return tagsAreWhole(movie.mid(kHeaderSize)) ? QString() : kCutShort;
    if (signature == "CWS") {
        QByteArray body;
        if (!inflateBody(movie.mid(kHeaderSize), body))
            return QStringLiteral("is damaged: its compressed data cannot be read");
        return tagsAreWhole(body) ? QString() : kCutShort;
    }
    // LZMA-compressed movies are left to the emulator, which says what it finds.
    return {};
}

QString MovieProblem(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("cannot be read");
    return MovieProblemOf(file.readAll());
}
