#include "player/MovieCheck.h"

#include <QBuffer>
#include <QFile>

#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>

namespace {

// "FWS" plain, "CWS" zlib after these 8 bytes, "ZWS" LZMA; then the version byte and the
// movie's length once uncompressed, header included.
constexpr qsizetype kHeaderSize = 8;
// An LZMA movie adds the compressed length (4 bytes) and the LZMA properties (5 bytes).
constexpr qsizetype kLzmaHeaderSize = kHeaderSize + 4 + 5;
constexpr qint64 kBlock = 64 * 1024;

const QString kCutShort = QStringLiteral("is cut short: its data ends in the middle of the movie");
const QString kUnreadable = QStringLiteral("is damaged: its compressed data cannot be read");

QString tooLarge() {
    return QStringLiteral("is too large: it unpacks to more than %1 MB")
        .arg(kMovieSizeLimit / (1024 * 1024));
}

// Walks the tags of an uncompressed movie body (what follows the 8-byte header) as its bytes
// arrive, keeping none of them, and says whether every tag lies whole inside the data.
class TTagWalker {
public:
    void Feed(const uint8_t* data, qint64 size) {
        while (size > 0 && !FEnded) {
            if (FSkip > 0) {
                const qint64 step = std::min(FSkip, size);
                FSkip -= step;
                data += step;
                size -= step;
                if (FSkip == 0 && FInEndTag) FEnded = true;
                continue;
            }
            FHead[FHeadSize++] = *data++;
            --size;
            if (!FFrameRead) {
                // The stage rectangle: 5 bits of field width, then four fields of that width;
                // then the frame rate and frame count.
                const int bits = 5 + 4 * (FHead[0] >> 3);
                FSkip = (bits + 7) / 8 + 4 - 1;
                FFrameRead = true;
                FHeadSize = 0;
            } else if (FHeadSize == 2 && (FHead[0] & 0x3f) != 0x3f) {
                StartTag(FHead[0] & 0x3f);
            } else if (FHeadSize == 6) {
                StartTag(qint64(FHead[2]) | qint64(FHead[3]) << 8 | qint64(FHead[4]) << 16 |
                         qint64(FHead[5]) << 24);
            }
        }
    }

    // Whether the data fed so far ends on a tag's end (or after the end tag).
    bool Whole() const { return FEnded || (FFrameRead && FHeadSize == 0 && FSkip == 0); }

private:
    void StartTag(qint64 length) {
        FInEndTag = (FHead[0] | FHead[1] << 8) >> 6 == 0;
        FHeadSize = 0;
        FSkip = length;
        if (FSkip == 0 && FInEndTag) FEnded = true;
    }

    std::array<uint8_t, 6> FHead{}; // a tag's code and length as they arrive
    int FHeadSize = 0;
    qint64 FSkip = 0; // bytes of the current field or tag still to pass over
    bool FFrameRead = false;
    bool FInEndTag = false;
    bool FEnded = false; // the end tag was passed: what follows is not played
};

enum class TDecoded { Ended, CutShort, Damaged };

// Feeds the walker the body a decoder produces, a block at a time, and stops once more than
// `limit` bytes came. `decode` fills the block it is given and says how much it wrote, or
// returns one of the TDecoded endings; `produced` counts what came.
template <class Decode>
TDecoded pump(Decode decode, qint64 limit, TTagWalker& walker, qint64& produced) {
    std::array<uint8_t, kBlock> block{};
    for (;;) {
        // Never more than one byte past the limit: enough to know the limit was passed.
        const qint64 room = std::min<qint64>(kBlock, limit - produced + 1);
        qint64 written = 0;
        const auto ending = decode(block.data(), room, written);
        walker.Feed(block.data(), written);
        produced += written;
        if (produced > limit) return TDecoded::Ended;
        if (ending) return *ending;
    }
}

// Reads `device` a block at a time into the decoder's input.
class TInput {
public:
    explicit TInput(QIODevice& device) : FDevice(device) {}
    // Refills when empty; false at the end of the file (or a read error).
    bool Fill() {
        if (FAvailable > 0) return true;
        const qint64 got = FDevice.read(reinterpret_cast<char*>(FBuffer.data()), kBlock);
        FAvailable = std::max<qint64>(got, 0);
        FNext = FBuffer.data();
        return FAvailable > 0;
    }
    const uint8_t* FNext = nullptr;
    qint64 FAvailable = 0;

private:
    QIODevice& FDevice;
    std::array<uint8_t, kBlock> FBuffer{};
};

using TEnding = std::optional<TDecoded>;

TDecoded readPlain(QIODevice& device, qint64 limit, TTagWalker& walker, qint64& produced) {
    return pump(
        [&](uint8_t* out, qint64 room, qint64& written) -> TEnding {
            written = std::max<qint64>(device.read(reinterpret_cast<char*>(out), room), 0);
            return written == 0 ? TEnding(TDecoded::Ended) : std::nullopt;
        },
        limit, walker, produced);
}

TDecoded readZlib(QIODevice& device, qint64 limit, TTagWalker& walker, qint64& produced) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return TDecoded::Damaged;
    TInput input(device);
    const TDecoded result = pump(
        [&](uint8_t* out, qint64 room, qint64& written) -> TEnding {
            const bool more = input.Fill();
            stream.next_in = const_cast<Bytef*>(input.FNext);
            stream.avail_in = uInt(input.FAvailable);
            stream.next_out = out;
            stream.avail_out = uInt(room);
            const int status = inflate(&stream, Z_NO_FLUSH);
            written = room - stream.avail_out;
            input.FAvailable = stream.avail_in;
            input.FNext = stream.next_in;
            if (status == Z_STREAM_END) return TDecoded::Ended;
            if (status == Z_OK || (status == Z_BUF_ERROR && more)) return std::nullopt;
            // Z_BUF_ERROR with the file read whole: the data stops before the stream's end.
            return status == Z_BUF_ERROR ? TDecoded::CutShort : TDecoded::Damaged;
        },
        limit, walker, produced);
    inflateEnd(&stream);
    return result;
}

// The LZMA data of a movie: raw LZMA with the movie's 5 bytes of properties, unpacked to the
// length its header gives and no further (the data may go on, or end early without an end
// marker).
TDecoded readLzma(QIODevice& device, const QByteArray& properties, qint64 length,
                  TTagWalker& walker, qint64& produced) {
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_properties_decode(&filters[0], nullptr,
                               reinterpret_cast<const uint8_t*>(properties.constData()),
                               size_t(properties.size())) != LZMA_OK)
        return TDecoded::Damaged;
    // No match reaches further back than the movie's length: a larger dictionary is never
    // needed, whatever the properties ask for.
    auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
    options->dict_size =
        uint32_t(std::min<qint64>(std::max<qint64>(length, LZMA_DICT_SIZE_MIN),
                                  std::max(options->dict_size, LZMA_DICT_SIZE_MIN)));
    lzma_stream stream = LZMA_STREAM_INIT;
    const lzma_ret started = lzma_raw_decoder(&stream, filters);
    free(options);
    if (started != LZMA_OK) return TDecoded::Damaged;
    TInput input(device);
    const TDecoded result = pump(
        [&](uint8_t* out, qint64 room, qint64& written) -> TEnding {
            written = 0;
            room = std::min(room, length - produced);
            if (room <= 0) return TDecoded::Ended;
            bool more = true;
            if (stream.avail_in == 0) {
                more = input.Fill();
                stream.next_in = input.FNext;
                stream.avail_in = size_t(input.FAvailable);
                input.FAvailable = 0;
            }
            stream.next_out = out;
            stream.avail_out = size_t(room);
            const lzma_ret status = lzma_code(&stream, LZMA_RUN);
            written = room - qint64(stream.avail_out);
            if (status == LZMA_STREAM_END) return TDecoded::Ended;
            if (status == LZMA_OK) return more || written > 0 ? TEnding() : TDecoded::CutShort;
            return status == LZMA_BUF_ERROR ? TDecoded::CutShort : TDecoded::Damaged;
        },
        kMovieSizeLimit, walker, produced);
    lzma_end(&stream);
    return result;
}

} // namespace

QString MovieProblemOf(QIODevice& device) {
    const QByteArray header = device.read(kHeaderSize);
    const QByteArray signature = header.left(3);
    if (header.size() < kHeaderSize ||
        (signature != "FWS" && signature != "CWS" && signature != "ZWS"))
        return QStringLiteral("is not a Flash movie (SWF)");
    const auto byte = [&](int at) { return quint32(uint8_t(header[at])); };
    const qint64 declared = byte(4) | byte(5) << 8 | byte(6) << 16 | byte(7) << 24;
    if (declared - kHeaderSize > kMovieSizeLimit) return tooLarge();
    const qint64 declaredBody = std::max<qint64>(declared - kHeaderSize, 0);

    TTagWalker walker;
    qint64 produced = 0;
    TDecoded ending;
    // Bodies past the limit are refused; a zlib one past its header's length too, as the
    // emulator would unpack all of it.
    qint64 limit = kMovieSizeLimit;
    if (signature == "FWS") {
        ending = readPlain(device, limit, walker, produced);
    } else if (signature == "CWS") {
        limit = std::min(limit, declaredBody + kMovieLengthSlack);
        ending = readZlib(device, limit, walker, produced);
    } else {
        const QByteArray rest = device.read(kLzmaHeaderSize - kHeaderSize);
        if (rest.size() < kLzmaHeaderSize - kHeaderSize) return kCutShort;
        // Unpacked to the header's length and no further, as players do.
        ending = readLzma(device, rest.right(5), declaredBody, walker, produced);
    }
    if (produced > kMovieSizeLimit) return tooLarge();
    if (produced > limit)
        return QStringLiteral("is damaged: it unpacks to more than the %1 bytes its header gives")
            .arg(declared);
    if (ending == TDecoded::Damaged) return kUnreadable;
    return walker.Whole() ? QString() : kCutShort;
}

QString MovieProblemOf(const QByteArray& movie) {
    QBuffer buffer;
    buffer.setData(movie);
    buffer.open(QIODevice::ReadOnly);
    return MovieProblemOf(buffer);
}

QString MovieProblem(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("cannot be read");
    return MovieProblemOf(file);
}
