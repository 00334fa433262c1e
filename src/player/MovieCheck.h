// A look at a movie file before it is handed to the emulator, so that a file that cannot be
// played is named as such instead of leaving a silent, empty player.
#pragma once

#include <QByteArray>
#include <QString>

// Why the Flash movie at `path` cannot be played, as the end of a sentence that starts with
// the movie's name ("is not a Flash movie (SWF)", "is cut short ..."); empty when it looks
// playable. A movie is cut short when its header or one of its tags runs past the end of the
// data; a header whose length field is merely wrong is no reason, as players ignore it.
QString MovieProblem(const QString& path);

// The same for a movie's bytes already in memory.
QString MovieProblemOf(const QByteArray& movie);
