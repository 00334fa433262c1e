// A look at a movie file before it is handed to the emulator, so that a file that cannot be
// played is named as such instead of leaving a silent, empty player.
#pragma once

#include <QByteArray>
#include <QString>

class QIODevice;

// The most a movie may unpack to. A compressed movie of a few kilobytes can claim or unpack to
// gigabytes; the emulator would try to hold all of it in memory.
constexpr qint64 kMovieSizeLimit = 256 * 1024 * 1024;

// How much a zlib-compressed movie may unpack to beyond the length its header gives before
// the check stops and calls it damaged.
constexpr qint64 kMovieLengthSlack = 64 * 1024;

// Why the Flash movie at `path` cannot be played, as the end of a sentence that starts with
// the movie's name ("is not a Flash movie (SWF)", "is cut short ..."); empty when it looks
// playable. A movie is cut short when its header or one of its tags runs past the end of the
// data. A header whose length field is merely too large is no reason, as players ignore it;
// but a movie whose header or data is larger than kMovieSizeLimit is too large, and a
// zlib-compressed one that unpacks to more than its header gives (plus kMovieLengthSlack) is
// damaged. The movie is read a block at a time: nothing beyond a block is held, and nothing is
// unpacked past those bounds.
QString MovieProblem(const QString& path);

// The same for a movie read from `device` (open for reading), or already in memory.
QString MovieProblemOf(QIODevice& device);
QString MovieProblemOf(const QByteArray& movie);
