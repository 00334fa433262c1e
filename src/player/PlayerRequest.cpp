/*
 * Turns received bytes into a request head and maps a GET target under the secret token prefix to
 * a percent-decoded relative path; the server calls ParseRequestHead as bytes arrive, then
 * RequestPath once the head is complete.
 */
#include "player/PlayerRequest.h"

#include <QList>

namespace {

// Equal-time comparison, so the token cannot be found a character at a time.
bool sameSecret(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size()) return false;
    // The lengths differ openly, but equal-length inputs are ORed byte by byte over every position
    // with no early return, so the time taken does not depend on where they first differ.
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

} // namespace

TRequestHead ParseRequestHead(const QByteArray& Received, qsizetype MaxHead) {
    TRequestHead head;
    const qsizetype end = Received.indexOf("\r\n\r\n");
    if (end < 0) {
        if (Received.size() > MaxHead) head.State = TRequestHead::TooLarge;
        return head;
    }
    // Only the first line is read; a CRLF is sure to exist here because the blank line was found.
    const QByteArray requestLine = Received.left(Received.indexOf("\r\n"));
    const QList<QByteArray> fields = requestLine.split(' ');
    if (fields.size() != 3 || !fields[2].startsWith("HTTP/1.")) {
        head.State = TRequestHead::Malformed;
        return head;
    }
    head.State = TRequestHead::Complete;
    head.Method = fields[0];
    head.Target = fields[1];
    return head;
}

int RequestPath(const QByteArray& Method, const QByteArray& Target, const QByteArray& Token,
                QString& Path) {
    if (Method != "GET") return 405;
    QByteArray path = Target;
    if (qsizetype cut = path.indexOf('?'); cut >= 0) path.truncate(cut);
    if (qsizetype cut = path.indexOf('#'); cut >= 0) path.truncate(cut);

    const QByteArray prefix = '/' + Token + '/';
    if (path.size() < prefix.size() || !sameSecret(path.left(prefix.size()), prefix)) return 404;
    // Decoded once and checked after decoding, so "%2e%2e%2f" is a ".." like any other.
    const QByteArray decoded = QByteArray::fromPercentEncoding(path.mid(prefix.size()));
    if (decoded.contains('\0') || decoded.contains('\\')) return 404;
    Path = QString::fromUtf8(decoded);
    if (Path.isEmpty() || Path.endsWith('/')) return 403;
    return 0;
}
