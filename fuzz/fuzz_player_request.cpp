// The player server's reading of a request: the head as the bytes arrive, then the path its
// target names. Besides memory errors and hangs: a path that passes never holds a NUL or a
// backslash, never is empty and never ends with '/'.
#include <cstddef>
#include <cstdint>

#include "player/PlayerRequest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const QByteArray received(reinterpret_cast<const char*>(Data), static_cast<qsizetype>(Size));
    // The same bytes arriving in two pieces, as a socket may deliver them.
    const qsizetype firstPiece =
        Size > 0 ? static_cast<qsizetype>(Data[0]) % (received.size() + 1) : 0;
    const TRequestHead early = ParseRequestHead(received.left(firstPiece), 16 * 1024);
    // A head complete in the first piece is the same head when more bytes follow.
    const TRequestHead head = ParseRequestHead(received, 16 * 1024);
    if (early.State == TRequestHead::Complete &&
        (head.State != TRequestHead::Complete || head.Target != early.Target))
        __builtin_trap();
    if (head.State != TRequestHead::Complete) return 0;
    QString path;
    if (RequestPath(head.Method, head.Target, "0123abcd", path) != 0) return 0;
    if (path.isEmpty() || path.endsWith('/') || path.contains(QChar(0)) || path.contains('\\'))
        __builtin_trap();
    return 0;
}
