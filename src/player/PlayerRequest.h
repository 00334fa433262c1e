// The player server's reading of a request: the request head as it arrives, and the file path
// its target names under the server's secret prefix. Pure functions over bytes (Qt Core only),
// so they can be tested and fuzzed without a socket.
#pragma once

#include <QByteArray>
#include <QString>

struct TRequestHead {
    enum TState { Incomplete, TooLarge, Malformed, Complete };
    TState State = Incomplete;
    QByteArray Method;
    QByteArray Target;
};

// Reads the bytes received so far: Incomplete until the blank line that ends the head (or
// TooLarge once more than MaxHead bytes came without one), Malformed when the request line is
// not "METHOD TARGET HTTP/1.x", else Complete with its method and target.
TRequestHead ParseRequestHead(const QByteArray& Received, qsizetype MaxHead);

// The path a GET target names after "/TOKEN/": query and fragment cut off, percent-decoded
// once. Returns 0 with Path set, or the status to answer (405, 404 or 403).
int RequestPath(const QByteArray& Method, const QByteArray& Target, const QByteArray& Token,
                QString& Path);
