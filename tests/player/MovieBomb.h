// Compressed movies for the movie check's tests, bombs among them: a few kilobytes that
// unpack to a gigabyte, made without compressing a gigabyte.
#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <lzma.h>
#include <zlib.h>

namespace moviebomb {

inline QByteArray LengthField(quint32 length) {
    QByteArray field(4, '\0');
    for (int i = 0; i < 4; ++i)
        field[i] = char(length >> (8 * i));
    return field;
}

// Raw deflate of `data` ending in a full flush: byte-aligned, and independent of what came
// before, so the same output may be repeated to repeat the input.
inline QByteArray DeflateFlushed(const QByteArray& data) {
    z_stream stream{};
    deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    QByteArray out(qsizetype(deflateBound(&stream, uLong(data.size())) + 64), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FULL_FLUSH);
    out.truncate(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return out;
}

// A "CWS" movie whose body is `start` followed by zero bytes up to `bodySize` bytes in all
// (in whole mebibytes past `start`), with `declared` in its length field. The zlib stream is
// whole and its checksum right.
inline QByteArray ZlibMovie(const QByteArray& start, qint64 bodySize, quint32 declared) {
    constexpr qint64 kChunk = 1024 * 1024;
    const QByteArray zeros(kChunk, '\0');
    const QByteArray zerosPacked = DeflateFlushed(zeros);
    QByteArray stream("\x78\xda", 2);
    stream += DeflateFlushed(start);
    uLong check = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(start.data()),
                          uInt(start.size()));
    const uLong zerosCheck =
        adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(zeros.data()), kChunk);
    for (qint64 size = start.size(); size < bodySize; size += kChunk) {
        stream += zerosPacked;
        check = adler32_combine(check, zerosCheck, kChunk);
    }
    stream += QByteArray("\x03\x00", 2); // an empty final block
    for (int shift = 24; shift >= 0; shift -= 8)
        stream += char(check >> shift);
    return "CWS\x0a" + LengthField(declared) + stream;
}

// An "ZWS" movie of `body` (LZMA), with `declared` in its length field.
inline QByteArray LzmaMovie(const QByteArray& body, quint32 declared) {
    lzma_options_lzma options{};
    lzma_lzma_preset(&options, 6);
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_alone_encoder(&stream, &options) != LZMA_OK) return {};
    QByteArray out(body.size() + 1024, '\0');
    stream.next_in = reinterpret_cast<const uint8_t*>(body.data());
    stream.avail_in = size_t(body.size());
    stream.next_out = reinterpret_cast<uint8_t*>(out.data());
    stream.avail_out = size_t(out.size());
    while (lzma_code(&stream, LZMA_FINISH) == LZMA_OK) {
    }
    out.truncate(qsizetype(stream.total_out));
    lzma_end(&stream);
    // An ".lzma" file: 5 bytes of properties, the 8-byte length, the data. A movie keeps the
    // properties and the data, and gives the compressed length instead.
    const QByteArray data = out.mid(13);
    return "ZWS\x0d" + LengthField(declared) + LengthField(quint32(data.size())) + out.left(5) +
           data;
}

} // namespace moviebomb
